#pragma once
// Meshes: vertices with optional normals, texture coordinates and colours, optional elements (vertex
// indices) and the element assembly method that makes triangles, lines or points of them.
//
// A mesh keeps its data in up to two places: CPU arrays, and two pooled GL buffers that the renderer draws
// from. The vertex buffer holds every per-vertex array in consecutive sections (positions at offset 0,
// then normals, texture coordinates and colours, each only when present; an offset of 0 marks an absent
// section); the element buffer holds the elements as 32-bit indices. A mesh without elements has no
// element buffer. Constructors upload at once; missing CPU arrays are read back from the buffers the
// first time they are asked for, and then kept.

#include <stdint.h>

#include "type/ZelBox.h"
#include "type/ZelPoint2d.h"
#include "type/ZelPoint3d.h"
#include "type/list/ZelList_ZelColor.h"
#include "type/list/ZelList_ZelPoint2d.h"
#include "type/list/ZelList_ZelPoint3d.h"

struct json_object;

typedef enum : uint32_t {
  ZelMesh_IndividualTriangles = 0,
  ZelMesh_TriangleStrip = 1,
  ZelMesh_TriangleFan = 2,
  ZelMesh_IndividualLines = 3,
  ZelMesh_LineStrip = 4,
  ZelMesh_Points = 5,
} ZelMesh_ElementAssemblyMethod;

// Face culling values.
enum : uint32_t { ZelMesh_CullNone = 0, ZelMesh_CullBackFaces = 1, ZelMesh_CullFrontFaces = 2 };

struct ZelMesh_struct {
  uint32_t vertexCount;
  float *positions;           // vertexCount x (x, y, z), or NULL
  float *normals;             // vertexCount x (x, y, z), or NULL
  float *textureCoordinates;  // vertexCount x (u, v), or NULL
  float *colors;              // vertexCount x (r, g, b, a), or NULL
  uint32_t elementCount;
  uint32_t *elements;  // or NULL
  ZelMesh_ElementAssemblyMethod elementAssemblyMethod;
  double primitiveSize;  // of points and lines
  uint32_t faceCulling;

  uint32_t vertexBuffer;  // GL buffer names; each mesh holds one pool reference to each
  uint32_t vertexBufferSize;
  uint64_t normalOffset;  // byte offsets of the sections, 0 when absent
  uint64_t textureCoordinateOffset;
  uint64_t colorOffset;
  uint32_t elementBuffer;
  uint32_t elementBufferSize;
};
typedef struct ZelMesh_struct *ZelMesh;

extern "C" {

extern const char *ZelMesh__moduleDetails;

// Allocates (uninitialised) each array whose out pointer is not NULL; no elements for an element count of 0.
void ZelMesh_allocateCPUBuffers(unsigned int vertexCount, float **positions, float **normals,
                                float **textureCoordinates, float **colors, unsigned int elementCount,
                                unsigned int **elements);
// Takes over the arrays (any may be NULL) and uploads them.
ZelMesh ZelMesh_makeFromCPUBuffers(unsigned int vertexCount, float *positions, float *normals,
                                   float *textureCoordinates, float *colors, unsigned int elementCount,
                                   unsigned int *elements, ZelMesh_ElementAssemblyMethod method);
// Takes over the caller's pool reference to both buffers (an element buffer of 0 for none).
ZelMesh ZelMesh_makeFromGPUBuffers(unsigned int vertexCount, unsigned int vertexBuffer, unsigned int vertexBufferSize,
                                   unsigned long normalOffset, unsigned long textureCoordinateOffset,
                                   unsigned long colorOffset, unsigned int elementCount, unsigned int elementBuffer,
                                   unsigned int elementBufferSize, ZelMesh_ElementAssemblyMethod method);
// The shared meshes: the same handle on every call, never freed.
ZelMesh ZelMesh_makeQuad(void);
ZelMesh ZelMesh_makeQuadWithoutNormals(void);
ZelMesh ZelMesh_makeEquilateralTriangle(void);
ZelMesh ZelMesh_makeCube(void);
ZelMesh ZelMesh_makePlane(int64_t columns, int64_t rows);
ZelMesh ZelMesh_make_ZelPoint2d(ZelList_ZelPoint2d points, ZelList_ZelColor colors,
                                ZelMesh_ElementAssemblyMethod method, double primitiveSize);
ZelMesh ZelMesh_make_ZelPoint3d(ZelList_ZelPoint3d points, ZelList_ZelColor colors,
                                ZelMesh_ElementAssemblyMethod method, double primitiveSize);
// Copies share the GL buffers; ZelMesh_copy also copies every CPU array, ZelMesh_copyShallow none.
ZelMesh ZelMesh_copy(ZelMesh mesh);
ZelMesh ZelMesh_copyShallow(ZelMesh mesh);
void ZelMesh_free(void *mesh);

// Replaces every array (an old array is freed where the pointer differs) and uploads anew.
void ZelMesh_setCPUBuffers(ZelMesh mesh, unsigned int vertexCount, float *positions, float *normals,
                           float *textureCoordinates, float *colors, unsigned int elementCount,
                           unsigned int *elements);
void ZelMesh_removeTextureCoordinates(ZelMesh mesh);
void ZelMesh_setFaceCulling(ZelMesh mesh, unsigned int faceCulling);
void ZelMesh_setPrimitiveSize(ZelMesh mesh, double primitiveSize);

// Reads back whatever the CPU lacks first; the arrays stay the mesh's.
void ZelMesh_getCPUBuffers(ZelMesh mesh, unsigned int *vertexCount, float **positions, float **normals,
                           float **textureCoordinates, float **colors, unsigned int *elementCount,
                           unsigned int **elements);
// Uploads first when the mesh has no vertex buffer.
void ZelMesh_getGPUBuffers(ZelMesh mesh, unsigned int *vertexCount, unsigned int *vertexBuffer,
                           unsigned long *normalOffset, unsigned long *textureCoordinateOffset,
                           unsigned long *colorOffset, unsigned int *elementCount, unsigned int *elementBuffer);
void ZelMesh_upload(ZelMesh mesh);
void ZelMesh_download(ZelMesh mesh);

ZelMesh_ElementAssemblyMethod ZelMesh_getElementAssemblyMethod(ZelMesh mesh);
unsigned int ZelMesh_getFaceCulling(ZelMesh mesh);
unsigned int ZelMesh_getFaceCullingGL(ZelMesh mesh);
double ZelMesh_getPrimitiveSize(ZelMesh mesh);
unsigned int ZelMesh_getElementBufferSize(ZelMesh mesh);
unsigned int ZelMesh_getGlMode(ZelMesh mesh);
unsigned long ZelMesh_getCompleteElementCount(ZelMesh mesh);
unsigned long ZelMesh_getCompleteElementCountInternal(unsigned long count, ZelMesh_ElementAssemblyMethod method);
unsigned long ZelMesh_getSplitPrimitiveCount(ZelMesh mesh);
unsigned long ZelMesh_getSplitVertexCount(ZelMesh mesh);
bool ZelMesh_isPopulated(ZelMesh mesh);
// The box around every vertex transformed by the 4x4 matrix; the all-zero box without vertices.
ZelBox ZelMesh_bounds(ZelMesh mesh, const float *matrix);

ZelMesh_ElementAssemblyMethod ZelMesh_elementAssemblyMethodFromCString(const char *text);
const char *ZelMesh_cStringForElementAssemblyMethod(ZelMesh_ElementAssemblyMethod method);

// {"pointer": address}: meaningful inside the process only; nothing is retained.
ZelMesh ZelMesh_makeFromJson(struct json_object *js);
// Why the JSON does not read as a mesh (malloc'd), or NULL: null, or an object whose "pointer", when
// there, names a live mesh (or none).
char *ZelMesh_getJsonProblem(struct json_object *js);
struct json_object *ZelMesh_getJson(ZelMesh mesh);
struct json_object *ZelMesh_getInterprocessJson(ZelMesh mesh);
ZelMesh ZelMesh_makeFromString(const char *text);
char *ZelMesh_getString(ZelMesh mesh);
char *ZelMesh_getInterprocessString(ZelMesh mesh);
char *ZelMesh_getSummary(ZelMesh mesh);
void ZelMesh_retain(ZelMesh mesh);
void ZelMesh_release(ZelMesh mesh);
}
