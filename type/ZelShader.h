#pragma once
// Shaders: a named, reference-counted record of up to three GLSL programs (for points, lines and
// triangles) and a table of named, typed uniform values. Programs are compiled on first need and kept.
//
// Each shader has a lock that guards its fields. Activation takes it and deactivation gives it back, so
// one shader is drawn by one thread at a time and its uniforms cannot change while it is active: set them
// before activating. Lock order: the GL lock, then a shader's lock, then ZelShaderContext_semaphore, then
// the pool mutexes. Setters release the values they replace after giving the lock back.

#include <stdbool.h>
#include <stdint.h>

#include <map>
#include <string>

#include "platform/dispatch/ZelDispatch.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/gl/pool/ZelGlProgram.h"
#include "type/ZelBoolean.h"
#include "type/ZelColor.h"
#include "type/ZelImage.h"
#include "type/ZelInteger.h"
#include "type/ZelPoint2d.h"
#include "type/ZelPoint3d.h"
#include "type/ZelPoint4d.h"
#include "type/ZelReal.h"
#include "type/ZelText.h"
#include "type/list/ZelList_ZelBoolean.h"
#include "type/list/ZelList_ZelColor.h"
#include "type/list/ZelList_ZelInteger.h"
#include "type/list/ZelList_ZelPoint2d.h"
#include "type/list/ZelList_ZelPoint3d.h"
#include "type/list/ZelList_ZelPoint4d.h"
#include "type/list/ZelList_ZelReal.h"

struct json_object;

// One GLSL program. A program without a vertex source does not exist.
struct ZelShaderProgram {
  ZelText vertexSource;
  GLuint vertexShaderName;
  ZelText geometrySource;
  GLuint geometryShaderName;
  uint32_t expectedOutputPrimitiveCount;  // primitives the geometry stage emits per input primitive
  bool mayChangeOutputPrimitiveCount;
  ZelText fragmentSource;
  GLuint fragmentShaderName;
  ZelGlProgram program;   // program name 0 until linked
  bool compileAttempted;  // compiling is tried once, never again
};

// One entry of the uniform table. `type` is the type text of the setter that wrote it ("ZelImage",
// "ZelList_ZelColor", "mat4", ...).
struct ZelShaderUniform {
  ZelText name;
  ZelText type;
  union {
    ZelImage image;
    ZelBoolean boolean;
    ZelInteger integer;
    ZelReal real;
    ZelPoint2d point2d;
    ZelPoint3d point3d;
    ZelPoint4d point4d;
    ZelColor color;  // premultiplied
    const void *list;
    float *matrix;  // heap-registered, column after column
  } value;
  uint32_t compiledTextureTarget;  // the target the image macros saw at compile time, 0 for none
};

struct ZelShader_struct {
  ZelText name;
  ZelShaderProgram pointProgram;
  ZelShaderProgram lineProgram;
  ZelShaderProgram triangleProgram;
  ZelShaderUniform *uniforms;  // in order of first setting
  uint32_t uniformCount;
  float objectScale;  // size of the drawn shape relative to its quad
  bool isTransparent;
  ZelImage colorBufferImage;  // framebuffer copies held from activation to deactivation
  ZelImage depthBufferImage;
  uint64_t activationCount;
  double lastActivationTime;
  ZelDispatchSemaphore lock;
};
typedef struct ZelShader_struct *ZelShader;

extern "C" {

extern const char *ZelShader__moduleDetails;

// Making and sources.
ZelShader ZelShader_make(const char *name);
// Sets the sources of the program that the method selects. An empty vertex source installs a default one
// (with vertex colours when the fragment source mentions fragmentVertexColor); empty geometry and fragment
// sources leave the program's as they were.
void ZelShader_addSource(ZelShader shader, unsigned int elementAssemblyMethod, const char *vertexSource,
                         const char *geometrySource, const char *fragmentSource);
ZelShader ZelShader_makeFromFile(const ZelShaderFile *file);
// The shader itself, or the default shader for NULL.
ZelShader ZelShader_make_ZelShader(ZelShader shader);
// The one default shader of the process (a checkerboard); releasing it never frees it.
ZelShader ZelShader_makeDefaultShader(void);

// The other built-in shaders (new, count zero). Each sets its uniforms; the image makers for rectangle
// textures and the lit ones give NULL for a NULL image.
ZelShader ZelShader_makeUnlitImageShader(ZelImage image, ZelReal alpha);
ZelShader ZelShader_makeUnlitAlphaPassthruImageShader(ZelImage image, bool flipped);
ZelShader ZelShader_makeGlTextureRectangleShader(ZelImage image, ZelReal alpha);
ZelShader ZelShader_makeGlTextureRectangleAlphaPassthruShader(ZelImage image, bool flipped);
ZelShader ZelShader_makeUnlitColorShader(ZelColor color);
// specularPower = 1 / (1.0001 - shininess).
ZelShader ZelShader_makeLitColorShader(ZelColor color, ZelColor highlightColor, ZelReal shininess);
// Lit, with a white highlight and shininess 0.9.
ZelShader ZelShader_make_ZelColor(ZelColor color);
ZelShader ZelShader_makeLitImageShader(ZelImage image, ZelReal alpha, ZelColor highlightColor, ZelReal shininess);
// Lit, alpha 1, with a white highlight and shininess 0.9.
ZelShader ZelShader_make_ZelImage(ZelImage image);
ZelShader ZelShader_makeLitImageDetailsShader(ZelImage image, ZelImage specularImage, ZelImage normalImage,
                                              ZelReal alpha);
// Transparent; its values come from ZelShader_setFrostedGlassShaderValues.
ZelShader ZelShader_makeFrostedGlassShader(void);
void ZelShader_setFrostedGlassShaderValues(ZelShader shader, ZelColor color, ZelReal brightness,
                                           ZelPoint2d noisePosition, ZelReal noiseTime, ZelReal noiseAmount,
                                           ZelReal noiseScale, ZelReal chromaticAberration, ZelInteger levels,
                                           ZelInteger iterations, ZelReal roughness, ZelReal spacing,
                                           float aspectRatio);

// Program settings.
void ZelShader_setExpectedOutputPrimitiveCount(ZelShader shader, unsigned int elementAssemblyMethod, int64_t count);
void ZelShader_setMayChangeOutputPrimitiveCount(ZelShader shader, unsigned int elementAssemblyMethod, bool mayChange);
unsigned int ZelShader_getExpectedOutputPrimitiveCount(ZelShader shader, unsigned int elementAssemblyMethod);
bool ZelShader_getMayChangeOutputPrimitiveCount(ZelShader shader, unsigned int elementAssemblyMethod);
// True when no program has a compiled fragment stage.
bool ZelShader_isTransformFeedback(ZelShader shader);
void ZelShader_setTransparent(ZelShader shader, bool isTransparent);

// Uniforms. A name keeps its entry (and its place in the table) when it is set again, with any type.
void ZelShader_setUniform_ZelImage(ZelShader shader, const char *name, ZelImage image);
void ZelShader_setUniform_ZelBoolean(ZelShader shader, const char *name, ZelBoolean value);
void ZelShader_setUniform_ZelInteger(ZelShader shader, const char *name, ZelInteger value);
void ZelShader_setUniform_ZelReal(ZelShader shader, const char *name, ZelReal value);
void ZelShader_setUniform_ZelPoint2d(ZelShader shader, const char *name, ZelPoint2d value);
void ZelShader_setUniform_ZelPoint3d(ZelShader shader, const char *name, ZelPoint3d value);
void ZelShader_setUniform_ZelPoint4d(ZelShader shader, const char *name, ZelPoint4d value);
// Stored premultiplied by alpha.
void ZelShader_setUniform_ZelColor(ZelShader shader, const char *name, ZelColor value);
void ZelShader_setUniform_ZelList_ZelBoolean(ZelShader shader, const char *name, ZelList_ZelBoolean value);
void ZelShader_setUniform_ZelList_ZelInteger(ZelShader shader, const char *name, ZelList_ZelInteger value);
void ZelShader_setUniform_ZelList_ZelReal(ZelShader shader, const char *name, ZelList_ZelReal value);
void ZelShader_setUniform_ZelList_ZelPoint2d(ZelShader shader, const char *name, ZelList_ZelPoint2d value);
void ZelShader_setUniform_ZelList_ZelPoint3d(ZelShader shader, const char *name, ZelList_ZelPoint3d value);
void ZelShader_setUniform_ZelList_ZelPoint4d(ZelShader shader, const char *name, ZelList_ZelPoint4d value);
// Stores a premultiplied copy; the caller's list is left as it was.
void ZelShader_setUniform_ZelList_ZelColor(ZelShader shader, const char *name, ZelList_ZelColor value);
// Matrices are copied from `matrix` (column after column: 4, 9 or 16 floats).
void ZelShader_setUniform_mat2(ZelShader shader, const char *name, const float *matrix);
void ZelShader_setUniform_mat3(ZelShader shader, const char *name, const float *matrix);
void ZelShader_setUniform_mat4(ZelShader shader, const char *name, const float *matrix);
// The image of the image uniform of that name, not retained; NULL when there is none.
ZelImage ZelShader_getUniform_ZelImage(ZelShader shader, const char *name);
// The value of the first image uniform (which may be NULL), not retained; NULL when there is none.
ZelImage ZelShader_getFirstImage(ZelShader shader);

// Queries.
bool ZelShader_isOpaque(ZelShader shader);
bool ZelShader_isPopulated(ZelShader shader);
// From scene units on the image (width 2, centred) to 0..1 texture coordinates.
ZelPoint2d ZelShader_samplerCoordinatesFromZelCoordinates(ZelImage image, ZelPoint2d point);
ZelReal ZelShader_samplerSizeFromZelSize(ZelReal size);
ZelPoint2d ZelShader_samplerRectCoordinatesFromNormalizedCoordinates(ZelPoint2d point, ZelInteger pixelsWide,
                                                                    ZelInteger pixelsHigh);

// Forms. The JSON names the handle ({"pointer": address}) and is meaningful inside this process only.
struct json_object *ZelShader_getJson(ZelShader shader);
struct json_object *ZelShader_getInterprocessJson(ZelShader shader);
ZelShader ZelShader_makeFromJson(struct json_object *js);
// Why the JSON does not read as a shader (malloc'd), or NULL: null, or an object whose "pointer", when
// there, names a live shader (or none); an object without it reads as the default shader.
char *ZelShader_getJsonProblem(struct json_object *js);
ZelShader ZelShader_makeFromString(const char *text);
char *ZelShader_getString(ZelShader shader);
char *ZelShader_getInterprocessString(ZelShader shader);
char *ZelShader_getSummary(ZelShader shader);
void ZelShader_retain(ZelShader shader);
void ZelShader_release(ZelShader shader);
void ZelShader_free(void *shader);

// Upload and activation. Each runs inside a GL block, on the block's context.
// Compiles and links the method's program unless it is (the caller holds the shader's lock).
bool ZelShader_ensureUploaded(ZelShader shader, unsigned int elementAssemblyMethod, ZelGlContextRef context,
                              ZelShaderIssues *issues);
// Compiles ahead, collecting the compiler's issues.
bool ZelShader_upload(ZelShader shader, unsigned int elementAssemblyMethod, ZelGlContextRef context,
                      ZelShaderIssues *issues);
// Attribute locations of "position", "normal", "textureCoordinate" and "vertexColor" (-1 when absent);
// any out pointer may be NULL.
bool ZelShader_getAttributeLocations(ZelShader shader, unsigned int elementAssemblyMethod, ZelGlContextRef context,
                                     int32_t *positionLocation, int32_t *normalLocation,
                                     int32_t *textureCoordinateLocation, int32_t *colorLocation);
// Makes the program current with every uniform and built-in set, and keeps the shader's lock until
// ZelShader_deactivate (with the same method and context).
bool ZelShader_activate(ZelShader shader, unsigned int elementAssemblyMethod, ZelGlContextRef context,
                        ZelGlProgram *outProgram);
void ZelShader_deactivate(ZelShader shader, unsigned int elementAssemblyMethod, ZelGlContextRef context);
// For code that made another program current in the context.
void ZelShader_resetContext(ZelGlContextRef context);

// Makes the semaphore that guards the per-context program map; runs before main.
void ZelShaderContext_init(void);
// The noise textures (0 until first used).
extern GLuint ZelShader_perlinTexture;
extern GLuint ZelShader_gradTexture;

}

// The shape and gradient shaders.
#include "type/ZelShaderShapes.h"
