#pragma once
// Scene objects: the nodes of a scene graph. An object is empty, a group of child objects, a mesh drawn
// with a shader, a camera, a light or a text, placed by its transform relative to its parent.
//
// Each type keeps its own values in its own fields, and freeing releases every pointer field that is set,
// so changing an object's type never makes one type's value read or released as another's.

#include <stdbool.h>
#include <stdint.h>

#include <functional>

#include "type/ZelBlendMode.h"
#include "type/ZelBox.h"
#include "type/ZelColor.h"
#include "type/ZelCubemap.h"
#include "type/ZelFont.h"
#include "type/ZelImage.h"
#include "type/ZelMesh.h"
#include "type/ZelPoint3d.h"
#include "type/ZelShader.h"
#include "type/ZelText.h"
#include "type/ZelTransform.h"

struct json_object;

typedef enum : uint32_t {
  ZelSceneObjectSubType_Empty = 0,
  ZelSceneObjectSubType_Group = 1,
  ZelSceneObjectSubType_Mesh = 2,
  ZelSceneObjectSubType_PerspectiveCamera = 3,
  ZelSceneObjectSubType_StereoCamera = 4,
  ZelSceneObjectSubType_OrthographicCamera = 5,
  ZelSceneObjectSubType_FisheyeCamera = 6,
  ZelSceneObjectSubType_AmbientLight = 7,
  ZelSceneObjectSubType_PointLight = 8,
  ZelSceneObjectSubType_Spotlight = 9,
  ZelSceneObjectSubType_Text = 10,
} ZelSceneObjectSubType;

typedef const struct ZelList_ZelSceneObject_struct *ZelList_ZelSceneObject;

struct ZelSceneObject_struct {
  ZelSceneObjectSubType type;
  uint64_t id;
  ZelText name;
  ZelTransform transform;  // relative to the parent
  ZelMesh mesh;
  ZelShader shader;
  bool isRealSize;  // drawn at its image's pixel size, facing the camera
  bool preservePhysicalSize;
  ZelBlendMode blendMode;

  // Group.
  ZelList_ZelSceneObject childObjects;

  // Cameras.
  float cameraFieldOfView;  // degrees
  float cameraWidth;        // scene units (orthographic)
  float cameraDistanceMin;
  float cameraDistanceMax;
  float cameraConfocalDistance;  // stereo
  float cameraIntraocularDistance;
  float cameraVignetteWidth;  // fisheye
  float cameraVignetteSharpness;

  // Lights.
  ZelColor lightColor;
  float lightBrightness;
  float lightRange;
  float lightCone;       // radians (spot)
  float lightSharpness;  // 0..1

  // Text.
  ZelText text;
  ZelFont textFont;
  bool textScaleWithScene;
  float textWrapWidth;  // scene units
};
typedef struct ZelSceneObject_struct *ZelSceneObject;

// The walks hand each object with its world matrix (16 floats, column-major) to the block. A visit block
// returns false to stop the whole walk.
using ZelSceneObjectVisitBlock = std::function<bool(ZelSceneObject object, const float *worldMatrix)>;
using ZelSceneObjectApplyBlock = std::function<void(ZelSceneObject object, const float *worldMatrix)>;

extern "C" {

extern const char *ZelSceneObject__moduleDetails;

uint64_t ZelSceneObject_getNextId(void);

// Constructors: new objects with a count of zero and id 0.
ZelSceneObject ZelSceneObject_makeEmpty(void);
ZelSceneObject ZelSceneObject_makeGroup(ZelList_ZelSceneObject childObjects, ZelTransform transform);
// A mesh without a shader is drawn with the default shader; no mesh keeps no shader.
ZelSceneObject ZelSceneObject_makeMesh(ZelMesh mesh, ZelShader shader, ZelTransform transform);
// Rotation in degrees.
ZelSceneObject ZelSceneObject_makeQuad(ZelShader shader, ZelPoint3d center, ZelPoint3d rotation, double width,
                                       double height);
ZelSceneObject ZelSceneObject_makeQuadWithNormals(ZelShader shader, ZelPoint3d center, ZelPoint3d rotation,
                                                  double width, double height);
// NULL for a NULL image; the height follows the image's aspect.
ZelSceneObject ZelSceneObject_makeImage(ZelImage image, ZelPoint3d center, ZelPoint3d rotation, double width,
                                        double alpha);
ZelSceneObject ZelSceneObject_makeLitImage(ZelImage image, ZelPoint3d center, ZelPoint3d rotation, double width,
                                           double alpha, ZelColor highlightColor, double shininess);
ZelSceneObject ZelSceneObject_makeCube(ZelTransform transform, ZelShader frontShader, ZelShader leftShader,
                                       ZelShader rightShader, ZelShader backShader, ZelShader topShader,
                                       ZelShader bottomShader);
ZelSceneObject ZelSceneObject_makeCube1(ZelShader shader, ZelTransform transform);
ZelSceneObject ZelSceneObject_makeCube_ZelShader(ZelShader shader, ZelTransform transform);
ZelSceneObject ZelSceneObject_makeCube_ZelImage(ZelImage image, ZelTransform transform);
ZelSceneObject ZelSceneObject_makeCube_ZelColor(ZelColor color, ZelTransform transform);
// A 2x2x2 cube grid with each face's image.
ZelSceneObject ZelSceneObject_makeCube_ZelCubemap(ZelCubemap cubemap, ZelTransform transform);
// Columns, rows and slices are clamped to 2..512.
ZelSceneObject ZelSceneObject_makeCubeMulti(ZelTransform transform, int64_t columns, int64_t rows, int64_t slices,
                                            ZelShader frontShader, ZelShader leftShader, ZelShader rightShader,
                                            ZelShader backShader, ZelShader topShader, ZelShader bottomShader);
ZelSceneObject ZelSceneObject_makeText(ZelText text, ZelFont font, bool scaleWithScene, float wrapWidth);
ZelSceneObject ZelSceneObject_makePerspectiveCamera(ZelText name, ZelTransform transform, float fieldOfView,
                                                    float distanceMin, float distanceMax);
ZelSceneObject ZelSceneObject_makeStereoCamera(ZelText name, ZelTransform transform, float fieldOfView,
                                               float distanceMin, float distanceMax, float confocalDistance,
                                               float intraocularDistance);
ZelSceneObject ZelSceneObject_makeOrthographicCamera(ZelText name, ZelTransform transform, float width,
                                                     float distanceMin, float distanceMax);
// Depth range 0 to 1000.
ZelSceneObject ZelSceneObject_makeFisheyeCamera(ZelText name, ZelTransform transform, float fieldOfView,
                                                float vignetteWidth, float vignetteSharpness);
ZelSceneObject ZelSceneObject_makeDefaultCamera(void);
ZelSceneObject ZelSceneObject_makeAmbientLight(ZelColor color, float brightness);
// Sharpness is clamped to 0..1 (NaN gives 1).
ZelSceneObject ZelSceneObject_makePointLight(ZelColor color, float brightness, ZelPoint3d position, float range,
                                             float sharpness);
ZelSceneObject ZelSceneObject_makeSpotlight(ZelColor color, float brightness, ZelTransform transform, float cone,
                                            float range, float sharpness);

// Setters: each retains a new heap value before releasing the old one.
void ZelSceneObject_setChildObjects(ZelSceneObject object, ZelList_ZelSceneObject childObjects);  // groups only
void ZelSceneObject_setMesh(ZelSceneObject object, ZelMesh mesh);
void ZelSceneObject_setShader(ZelSceneObject object, ZelShader shader);
void ZelSceneObject_setName(ZelSceneObject object, ZelText name);
void ZelSceneObject_setText(ZelSceneObject object, ZelText text);      // text objects only
void ZelSceneObject_setTextFont(ZelSceneObject object, ZelFont font);  // text objects only
void ZelSceneObject_setTransform(ZelSceneObject object, ZelTransform transform);
void ZelSceneObject_setTranslation(ZelSceneObject object, ZelPoint3d translation);
void ZelSceneObject_setScale(ZelSceneObject object, ZelPoint3d scale);
void ZelSceneObject_setType(ZelSceneObject object, ZelSceneObjectSubType type);
void ZelSceneObject_setId(ZelSceneObject object, uint64_t id);
void ZelSceneObject_setRealSize(ZelSceneObject object, bool isRealSize);
void ZelSceneObject_setPreservePhysicalSize(ZelSceneObject object, bool preservePhysicalSize);
void ZelSceneObject_setCameraFieldOfView(ZelSceneObject object, float fieldOfView);
void ZelSceneObject_setCameraDistanceMin(ZelSceneObject object, float distanceMin);
void ZelSceneObject_setCameraDistanceMax(ZelSceneObject object, float distanceMax);
// The object's transform first, then `transform`.
void ZelSceneObject_transform(ZelSceneObject object, ZelTransform transform);
void ZelSceneObject_translate(ZelSceneObject object, ZelPoint3d translation);
void ZelSceneObject_scale(ZelSceneObject object, ZelPoint3d scale);
// For the object and every descendant.
void ZelSceneObject_setBlendMode(ZelSceneObject object, ZelBlendMode blendMode);
// Gives the object and every descendant with a mesh a shallow mesh copy with that culling; the old meshes
// keep theirs.
void ZelSceneObject_setFaceCulling(ZelSceneObject object, unsigned int faceCulling);

// Getters lend their values.
ZelSceneObjectSubType ZelSceneObject_getType(ZelSceneObject object);
uint64_t ZelSceneObject_getId(ZelSceneObject object);
ZelText ZelSceneObject_getName(ZelSceneObject object);
ZelMesh ZelSceneObject_getMesh(ZelSceneObject object);
ZelShader ZelSceneObject_getShader(ZelSceneObject object);
ZelBlendMode ZelSceneObject_getBlendMode(ZelSceneObject object);
bool ZelSceneObject_isRealSize(ZelSceneObject object);
bool ZelSceneObject_shouldPreservePhysicalSize(ZelSceneObject object);
ZelTransform ZelSceneObject_getTransform(ZelSceneObject object);
ZelPoint3d ZelSceneObject_getTranslation(ZelSceneObject object);
ZelList_ZelSceneObject ZelSceneObject_getChildObjects(ZelSceneObject object);  // NULL but for a group
ZelText ZelSceneObject_getText(ZelSceneObject object);
ZelFont ZelSceneObject_getTextFont(ZelSceneObject object);
bool ZelSceneObject_shouldTextScaleWithScene(ZelSceneObject object);
float ZelSceneObject_getTextWrapWidth(ZelSceneObject object);
float ZelSceneObject_getCameraFieldOfView(ZelSceneObject object);
float ZelSceneObject_getCameraWidth(ZelSceneObject object);
float ZelSceneObject_getCameraDistanceMin(ZelSceneObject object);
float ZelSceneObject_getCameraDistanceMax(ZelSceneObject object);
float ZelSceneObject_getCameraConfocalDistance(ZelSceneObject object);
float ZelSceneObject_getCameraIntraocularDistance(ZelSceneObject object);
float ZelSceneObject_getCameraVignetteWidth(ZelSceneObject object);
float ZelSceneObject_getCameraVignetteSharpness(ZelSceneObject object);
ZelColor ZelSceneObject_getLightColor(ZelSceneObject object);
float ZelSceneObject_getLightBrightness(ZelSceneObject object);
float ZelSceneObject_getLightRange(ZelSceneObject object);
float ZelSceneObject_getLightCone(ZelSceneObject object);
float ZelSceneObject_getLightSharpness(ZelSceneObject object);

bool ZelSceneObject_isPopulated(ZelSceneObject object);
// A new tree of records sharing the leaves (names, meshes, shaders, texts, font names); the id is kept.
ZelSceneObject ZelSceneObject_copy(ZelSceneObject object);
void ZelSceneObject_retain(ZelSceneObject object);
void ZelSceneObject_release(ZelSceneObject object);
void ZelSceneObject_free(void *object);

// Traversal. visit: iterative, a whole sibling list at a time, may stop early. apply: strict pre-order.
extern "C++" void ZelSceneObject_visit(ZelSceneObject object, const ZelSceneObjectVisitBlock &block);
extern "C++" void ZelSceneObject_apply(ZelSceneObject object, const ZelSceneObjectApplyBlock &block);
// Depth-first searches. On success the groups from `object` down to the found object's parent are appended
// to `ancestors`; on failure `ancestors` and `*foundObject` are left as they were.
bool ZelSceneObject_find(ZelSceneObject object, ZelText name, ZelList_ZelSceneObject ancestors,
                         ZelSceneObject *foundObject);
bool ZelSceneObject_findById(ZelSceneObject object, uint64_t id, ZelList_ZelSceneObject ancestors,
                             ZelSceneObject *foundObject);
bool ZelSceneObject_findWithType(ZelSceneObject object, ZelSceneObjectSubType type, ZelList_ZelSceneObject ancestors,
                                 ZelSceneObject *foundObject);
// The first camera whose name contains `name` (any camera for NULL), as a new copy placed in world space.
bool ZelSceneObject_findCamera(ZelSceneObject object, ZelText name, ZelSceneObject *foundCamera);
// Every light of the tree (point and spot lights as world-space copies in new lists), or the default rig
// when the tree has none.
void ZelSceneObject_findLights(ZelSceneObject object, ZelColor *ambientColor, float *ambientBrightness,
                               ZelList_ZelSceneObject *pointLights, ZelList_ZelSceneObject *spotLights);

// JSON, text and summary forms.
ZelSceneObject ZelSceneObject_makeFromJson(struct json_object *js);
// Why the JSON does not read as a scene object (malloc'd), or NULL: null, or an object whose "type" names
// a kind of scene object other than empty and whose other members, each optional, read as their types
// (children included).
char *ZelSceneObject_getJsonProblem(struct json_object *js);
struct json_object *ZelSceneObject_getJson(ZelSceneObject object);
ZelSceneObject ZelSceneObject_makeFromString(const char *text);
char *ZelSceneObject_getString(ZelSceneObject object);
char *ZelSceneObject_getSummary(ZelSceneObject object);
// "empty" for 0 and every unknown value.
const char *ZelSceneObject_cStringForType(ZelSceneObjectSubType type);
// Adds the tree's descendants and the vertices and elements of every mesh in it to the counters.
void ZelSceneObject_getStatistics(ZelSceneObject object, uint64_t *descendantCount, uint64_t *vertexCount,
                                  uint64_t *elementCount);
// Of the object's own mesh; may read the mesh back from the GPU.
unsigned long ZelSceneObject_getVertexCount(ZelSceneObject object);
unsigned long ZelSceneObject_getElementCount(ZelSceneObject object);
// Writes the tree to the standard error stream.
void ZelSceneObject_dump(ZelSceneObject object);

// Geometry. The bounds of the object's own mesh placed by `matrix` (a real-size or text object counts as
// the one point it is drawn at); false without vertices.
bool ZelSceneObject_meshBounds(ZelSceneObject object, ZelBox *box, const float *matrix);
// The bounds of the whole tree in the space of the object's parent; the all-zero box when nothing has any.
ZelBox ZelSceneObject_bounds(ZelSceneObject object);
// Moves the object so that the centre of its bounds lies at its parent's origin.
void ZelSceneObject_center(ZelSceneObject object);
// Scales the object so that the largest extent of its bounds becomes 1.
void ZelSceneObject_normalize(ZelSceneObject object);
// Every mesh of the tree baked into world space: one mesh object per class of primitive (triangles, lines,
// points), grouped when there are several; NULL when the tree has no whole primitive.
ZelSceneObject ZelSceneObject_flatten(ZelSceneObject object);
}
