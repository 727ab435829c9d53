// Mesh GPU buffers on the shared GL context: the section layout, upload and download, sharing between
// copies, and the pool references a mesh gives back.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gl/ZelGl.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/gl/pool/ZelGlPoolTesting.h"
#include "platform/heap/ZelHeapTesting.h"
#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/type/ZelTypeTestSupport.h"
#include "type/ZelMesh.h"
#include "type/ZelMeshTesting.h"

namespace {

class ZelMeshGpuTest : public ZelHeapCheckedTest {};

template <class T>
std::vector<T> readBuffer(GLuint buffer, size_t offset, size_t count) {
  std::vector<T> data(count);
  ZelGlContext_perform([&](ZelGlContextRef) {
    glGetNamedBufferSubData(buffer, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(count * sizeof(T)),
                            data.data());
  });
  return data;
}

// The arrays of a mesh of `v` vertices, filled with distinct values so that any misplaced section shows.
struct Arrays {
  unsigned int v, e;
  std::vector<float> positions, normals, textureCoordinates, colors;
  std::vector<unsigned int> elements;

  Arrays(unsigned int vertices, unsigned int elementCount) : v(vertices), e(elementCount) {
    for (unsigned int i = 0; i < v * 3; ++i) positions.push_back(float(i));
    for (unsigned int i = 0; i < v * 3; ++i) normals.push_back(100.f + i);
    for (unsigned int i = 0; i < v * 2; ++i) textureCoordinates.push_back(200.f + i);
    for (unsigned int i = 0; i < v * 4; ++i) colors.push_back(300.f + i);
    for (unsigned int i = 0; i < e; ++i) elements.push_back((i * 7) % v);
  }

  // A mesh over malloc'd copies of the arrays named in `sections` ("p", "n", "t", "c", "e").
  ZelMesh make(const std::string &sections, ZelMesh_ElementAssemblyMethod method = ZelMesh_IndividualTriangles) const {
    float *p = nullptr, *n = nullptr, *t = nullptr, *c = nullptr;
    unsigned int *el = nullptr;
    bool hasElements = sections.find('e') != std::string::npos;
    ZelMesh_allocateCPUBuffers(v, sections.find('p') != std::string::npos ? &p : nullptr,
                               sections.find('n') != std::string::npos ? &n : nullptr,
                               sections.find('t') != std::string::npos ? &t : nullptr,
                               sections.find('c') != std::string::npos ? &c : nullptr, hasElements ? e : 0,
                               hasElements ? &el : nullptr);
    if (p) memcpy(p, positions.data(), positions.size() * 4);
    if (n) memcpy(n, normals.data(), normals.size() * 4);
    if (t) memcpy(t, textureCoordinates.data(), textureCoordinates.size() * 4);
    if (c) memcpy(c, colors.data(), colors.size() * 4);
    if (el) memcpy(el, elements.data(), elements.size() * 4);
    return ZelMesh_makeFromCPUBuffers(v, p, n, t, c, hasElements ? e : 0, el, method);
  }
};

template <class T>
void expectArray(const T *actual, const std::vector<T> &expected, const char *what) {
  ASSERT_NE(actual, nullptr) << what;
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(actual[i], expected[i]) << what << " " << i;
}

}  // namespace

TEST_F(ZelMeshGpuTest, SectionsFollowEachOther) {
  const Arrays a(4, 6);
  struct Case {
    const char *sections;
    unsigned long size, normal, textureCoordinate, color;
  } cases[] = {
      {"p", 48, 0, 0, 0},
      {"pnt", 128, 48, 96, 0},
      {"pc", 112, 0, 0, 48},
      {"pntc", 192, 48, 96, 128},
      {"ptc", 144, 0, 48, 80},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sections);
    ZelMesh mesh = a.make(c.sections);
    unsigned int vertexBuffer, elementBuffer;
    unsigned long normalOffset, textureCoordinateOffset, colorOffset;
    ZelMesh_getGPUBuffers(mesh, nullptr, &vertexBuffer, &normalOffset, &textureCoordinateOffset, &colorOffset, nullptr,
                          &elementBuffer);
    ASSERT_NE(vertexBuffer, 0u);
    EXPECT_EQ(mesh->vertexBufferSize, c.size);
    EXPECT_EQ(normalOffset, c.normal);
    EXPECT_EQ(textureCoordinateOffset, c.textureCoordinate);
    EXPECT_EQ(colorOffset, c.color);
    EXPECT_EQ(elementBuffer, 0u);  // no elements, no element buffer
    EXPECT_EQ(ZelMesh_getElementBufferSize(mesh), 0u);

    // The buffer holds each array at its offset.
    expectArray(readBuffer<float>(vertexBuffer, 0, 12).data(), a.positions, "positions");
    if (c.normal) expectArray(readBuffer<float>(vertexBuffer, c.normal, 12).data(), a.normals, "normals");
    if (c.textureCoordinate)
      expectArray(readBuffer<float>(vertexBuffer, c.textureCoordinate, 8).data(), a.textureCoordinates, "uv");
    if (c.color) expectArray(readBuffer<float>(vertexBuffer, c.color, 16).data(), a.colors, "colors");
    ZelRelease(mesh);
  }

  ZelMesh mesh = a.make("pe");
  unsigned int elementBuffer;
  ZelMesh_getGPUBuffers(mesh, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &elementBuffer);
  ASSERT_NE(elementBuffer, 0u);
  EXPECT_EQ(ZelMesh_getElementBufferSize(mesh), 24u);
  expectArray(readBuffer<unsigned int>(elementBuffer, 0, 6).data(), a.elements, "elements");
  ZelRelease(mesh);
}

TEST_F(ZelMeshGpuTest, UploadThenDownloadGivesTheSameArrays) {
  const Arrays a(5, 9);
  ZelMesh mesh = a.make("pntce");
  // A shallow copy has only the buffers: everything it returns was read back from the GPU.
  ZelMesh gpuOnly = ZelMesh_copyShallow(mesh);
  EXPECT_EQ(zelTake(ZelMesh_getSummary(gpuOnly)),
            "<div>5 vertices, 3 triangles</div><div>✓ positions</div><div>✓ normals</div>"
            "<div>✓ texture coordinates</div><div>✓ vertex colors</div>");
  unsigned long downloads = ZelMesh_getDownloadCount();
  unsigned int v, e;
  float *p, *n, *t, *c;
  unsigned int *el;
  ZelMesh_getCPUBuffers(gpuOnly, &v, &p, &n, &t, &c, &e, &el);
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(e, 9u);
  expectArray(p, a.positions, "positions");
  expectArray(n, a.normals, "normals");
  expectArray(t, a.textureCoordinates, "uv");
  expectArray(c, a.colors, "colors");
  expectArray(el, a.elements, "elements");
  EXPECT_EQ(ZelMesh_getDownloadCount(), downloads + 1);

  // Once read, the arrays stay: a second query reads nothing, even after the buffer changed.
  unsigned int vertexBuffer;
  ZelMesh_getGPUBuffers(gpuOnly, nullptr, &vertexBuffer, nullptr, nullptr, nullptr, nullptr, nullptr);
  const float zeros[15] = {};
  ZelGlContext_perform([&](ZelGlContextRef) { glNamedBufferSubData(vertexBuffer, 0, sizeof zeros, zeros); });
  float *again;
  ZelMesh_getCPUBuffers(gpuOnly, nullptr, &again, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(again, p);
  expectArray(again, a.positions, "positions");
  ZelBox box = ZelMesh_bounds(gpuOnly, std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}.data());
  EXPECT_EQ(box.size.x, 12);
  EXPECT_EQ(ZelMesh_getDownloadCount(), downloads + 1);

  ZelRelease(gpuOnly);
  ZelRelease(mesh);

  // A mesh without elements has no element buffer, so its copy is complete after one read.
  mesh = a.make("pn", ZelMesh_Points);
  gpuOnly = ZelMesh_copyShallow(mesh);
  downloads = ZelMesh_getDownloadCount();
  for (int i = 0; i < 3; ++i) {
    ZelMesh_getCPUBuffers(gpuOnly, nullptr, &p, &n, nullptr, nullptr, &e, &el);
    expectArray(n, a.normals, "normals");
    EXPECT_EQ(e, 0u);
    EXPECT_EQ(el, nullptr);
  }
  EXPECT_EQ(ZelMesh_getDownloadCount(), downloads + 1);
  ZelRelease(gpuOnly);
  ZelRelease(mesh);
}

TEST_F(ZelMeshGpuTest, MeshesFromGpuBuffersAreReadOnce) {
  const float data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const unsigned int indices[3] = {2, 1, 0};
  for (bool withElements : {false, true}) {
    SCOPED_TRACE(withElements ? "with elements" : "without elements");
    GLuint vertexBuffer = 0, elementBuffer = 0;
    ZelGlContext_perform([&](ZelGlContextRef context) {
      vertexBuffer = ZelGlPool_use(context, ZelGlPool_ArrayBuffer, sizeof data);
      ZelGlPool_retain(vertexBuffer);
      glNamedBufferSubData(vertexBuffer, 0, sizeof data, data);
      if (withElements) {
        elementBuffer = ZelGlPool_use(context, ZelGlPool_ElementArrayBuffer, sizeof indices);
        ZelGlPool_retain(elementBuffer);
        glNamedBufferSubData(elementBuffer, 0, sizeof indices, indices);
      }
    });
    ZelMesh mesh = ZelMesh_makeFromGPUBuffers(3, vertexBuffer, sizeof data, 0, 0, 0, withElements ? 3 : 0,
                                              elementBuffer, withElements ? sizeof indices : 0, ZelMesh_Points);
    EXPECT_EQ(zelTake(ZelMesh_getSummary(mesh)),
              "<div>3 vertices, 3 points</div><div>✓ positions</div><div>◻ normals</div>"
              "<div>◻ texture coordinates</div><div>◻ vertex colors</div>");
    unsigned long downloads = ZelMesh_getDownloadCount();
    float *positions, *normals;
    unsigned int elementCount, *elements;
    ZelMesh_getCPUBuffers(mesh, nullptr, &positions, &normals, nullptr, nullptr, &elementCount, &elements);
    expectArray(positions, std::vector<float>(data, data + 9), "positions");
    EXPECT_EQ(normals, nullptr);
    if (withElements) {
      EXPECT_EQ(elementCount, 3u);
      expectArray(elements, std::vector<unsigned int>(indices, indices + 3), "elements");
    } else {
      EXPECT_EQ(elements, nullptr);
    }
    // Nothing is left to read: a mesh without elements is not read again on every query.
    for (int i = 0; i < 3; ++i)
      ZelMesh_getCPUBuffers(mesh, nullptr, &positions, nullptr, nullptr, nullptr, nullptr, &elements);
    EXPECT_EQ(ZelMesh_getDownloadCount(), downloads + 1);

    size_t pooled = ZelGlPool_getFreeCount(ZelGlPool_ArrayBuffer, sizeof data);
    ZelRelease(mesh);  // the mesh held the caller's references
    EXPECT_EQ(ZelGlPool_getFreeCount(ZelGlPool_ArrayBuffer, sizeof data), pooled + 1);
    EXPECT_EQ(ZelGlPool_getRetainCount(vertexBuffer), 0);
    if (withElements) {
      EXPECT_EQ(ZelGlPool_getRetainCount(elementBuffer), 0);
    }
  }
}

TEST_F(ZelMeshGpuTest, CopiesShareBuffersUntilTheLastIsFreed) {
  const Arrays a(4, 6);
  ZelMesh mesh = a.make("pne");
  unsigned int vertexBuffer, elementBuffer;
  ZelMesh_getGPUBuffers(mesh, nullptr, &vertexBuffer, nullptr, nullptr, nullptr, nullptr, &elementBuffer);
  ASSERT_NE(vertexBuffer, 0u);
  ASSERT_NE(elementBuffer, 0u);
  EXPECT_EQ(ZelGlPool_getRetainCount(vertexBuffer), 1);
  size_t pooledVertices = ZelGlPool_getFreeCount(ZelGlPool_ArrayBuffer, 96);
  size_t pooledElements = ZelGlPool_getFreeCount(ZelGlPool_ElementArrayBuffer, 24);

  ZelMesh copy = ZelMesh_copy(mesh);
  ZelMesh shallow = ZelMesh_copyShallow(mesh);
  for (ZelMesh m : {copy, shallow}) {
    unsigned int vb, eb;
    ZelMesh_getGPUBuffers(m, nullptr, &vb, nullptr, nullptr, nullptr, nullptr, &eb);
    EXPECT_EQ(vb, vertexBuffer);
    EXPECT_EQ(eb, elementBuffer);
  }
  EXPECT_EQ(ZelGlPool_getRetainCount(vertexBuffer), 3);
  EXPECT_EQ(ZelGlPool_getRetainCount(elementBuffer), 3);

  // Freeing the source leaves the copies' buffers usable.
  ZelRelease(mesh);
  float *positions;
  unsigned int *elements;
  ZelMesh_getCPUBuffers(shallow, nullptr, &positions, nullptr, nullptr, nullptr, nullptr, &elements);
  expectArray(positions, a.positions, "positions");
  expectArray(elements, a.elements, "elements");
  ZelRelease(copy);
  EXPECT_EQ(ZelGlPool_getRetainCount(vertexBuffer), 1);
  EXPECT_EQ(ZelGlPool_getFreeCount(ZelGlPool_ArrayBuffer, 96), pooledVertices);

  // The last one gives both buffers back to the pool.
  ZelRelease(shallow);
  EXPECT_EQ(ZelHeap_getLiveCount("mesh"), 0u);
  EXPECT_EQ(ZelGlPool_getFreeCount(ZelGlPool_ArrayBuffer, 96), pooledVertices + 1);
  EXPECT_EQ(ZelGlPool_getFreeCount(ZelGlPool_ElementArrayBuffer, 24), pooledElements + 1);
  EXPECT_EQ(ZelGlPool_getRetainCount(vertexBuffer), 0);
  EXPECT_EQ(ZelGlPool_getRetainCount(elementBuffer), 0);
}

TEST_F(ZelMeshGpuTest, NewArraysGetNewBuffers) {
  const Arrays a(4, 6);
  ZelMesh mesh = a.make("pe");
  unsigned int oldVertexBuffer = mesh->vertexBuffer, oldElementBuffer = mesh->elementBuffer;
  size_t pooledVertices = ZelGlPool_getFreeCount(ZelGlPool_ArrayBuffer, 48);
  size_t pooledElements = ZelGlPool_getFreeCount(ZelGlPool_ElementArrayBuffer, 24);

  float *positions, *colors;
  ZelMesh_getCPUBuffers(mesh, nullptr, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
  ZelMesh_allocateCPUBuffers(4, nullptr, nullptr, nullptr, &colors, 0, nullptr);
  memcpy(colors, a.colors.data(), 64);
  ZelMesh_setCPUBuffers(mesh, 4, positions, nullptr, nullptr, colors, 0, nullptr);

  EXPECT_EQ(ZelGlPool_getFreeCount(ZelGlPool_ArrayBuffer, 48), pooledVertices + 1);
  EXPECT_EQ(ZelGlPool_getFreeCount(ZelGlPool_ElementArrayBuffer, 24), pooledElements + 1);
  EXPECT_EQ(ZelGlPool_getRetainCount(oldVertexBuffer), 0);
  EXPECT_EQ(ZelGlPool_getRetainCount(oldElementBuffer), 0);
  unsigned int vertexBuffer, elementBuffer;
  unsigned long colorOffset;
  ZelMesh_getGPUBuffers(mesh, nullptr, &vertexBuffer, nullptr, nullptr, &colorOffset, nullptr, &elementBuffer);
  EXPECT_EQ(mesh->vertexBufferSize, 112u);
  EXPECT_EQ(colorOffset, 48u);
  EXPECT_EQ(elementBuffer, 0u);
  expectArray(readBuffer<float>(vertexBuffer, 48, 16).data(), a.colors, "colors");
  ZelRelease(mesh);
}

TEST_F(ZelMeshGpuTest, RemovedTextureCoordinatesStayRemoved) {
  const Arrays a(4, 0);
  ZelMesh mesh = a.make("pt");
  ZelMesh shallow = ZelMesh_copyShallow(mesh);
  ZelMesh_removeTextureCoordinates(shallow);
  float *positions, *textureCoordinates;
  unsigned long offset;
  ZelMesh_getCPUBuffers(shallow, nullptr, &positions, nullptr, &textureCoordinates, nullptr, nullptr, nullptr);
  EXPECT_NE(positions, nullptr);
  EXPECT_EQ(textureCoordinates, nullptr);
  ZelMesh_getGPUBuffers(shallow, nullptr, nullptr, nullptr, &offset, nullptr, nullptr, nullptr);
  EXPECT_EQ(offset, 0u);
  // The source still names its section of the shared buffer.
  ZelMesh_getGPUBuffers(mesh, nullptr, nullptr, nullptr, &offset, nullptr, nullptr, nullptr);
  EXPECT_EQ(offset, 48u);
  ZelRelease(shallow);
  ZelRelease(mesh);
}

namespace {

GLuint compile(GLenum stage, const char *source) {
  GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  EXPECT_TRUE(ok);
  return shader;
}

// Draws the mesh's triangles from its buffers into an 8 x 8 image with the given face culled, colouring each
// fragment by its normal, and returns the middle pixel (RGBA).
std::vector<unsigned char> drawMiddlePixel(ZelMesh mesh, GLenum culledFace) {
  std::vector<unsigned char> pixel(4);
  ZelGlContext_perform([&](ZelGlContextRef) {
    GLuint vs = compile(GL_VERTEX_SHADER,
                        "#version 330\n"
                        "layout(location = 0) in vec3 position;\n"
                        "layout(location = 1) in vec3 normal;\n"
                        "out vec3 n;\n"
                        "void main() { n = normal; gl_Position = vec4(position, 1.0); }\n");
    GLuint fs = compile(GL_FRAGMENT_SHADER,
                        "#version 330\n"
                        "in vec3 n;\n"
                        "out vec4 color;\n"
                        "void main() { color = vec4(n * 0.5 + 0.5, 1.0); }\n");
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);

    GLuint texture, framebuffer, vertexArray;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, GL_RGBA8, 8, 8);
    glCreateFramebuffers(1, &framebuffer);
    glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, texture, 0);

    unsigned int vertexBuffer, elementBuffer;
    unsigned long normalOffset;
    ZelMesh_getGPUBuffers(mesh, nullptr, &vertexBuffer, &normalOffset, nullptr, nullptr, nullptr, &elementBuffer);
    glCreateVertexArrays(1, &vertexArray);
    glVertexArrayVertexBuffer(vertexArray, 0, vertexBuffer, 0, 12);
    glVertexArrayVertexBuffer(vertexArray, 1, vertexBuffer, static_cast<GLintptr>(normalOffset), 12);
    for (GLuint i = 0; i < 2; ++i) {
      glEnableVertexArrayAttrib(vertexArray, i);
      glVertexArrayAttribFormat(vertexArray, i, 3, GL_FLOAT, GL_FALSE, 0);
      glVertexArrayAttribBinding(vertexArray, i, i);
    }
    glVertexArrayElementBuffer(vertexArray, elementBuffer);

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, 8, 8);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_CULL_FACE);
    glCullFace(culledFace);
    glUseProgram(program);
    glBindVertexArray(vertexArray);
    glDrawElements(ZelMesh_getGlMode(mesh), static_cast<GLsizei>(ZelMesh_getCompleteElementCount(mesh)),
                   GL_UNSIGNED_INT, nullptr);
    glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());

    glBindVertexArray(0);
    glUseProgram(0);
    glCullFace(GL_BACK);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  });
  return pixel;
}

}  // namespace

namespace {
// Normals (0, 0, 1) and (0, 0, -1) as colours: 127.5 may round either way.
void expectColour(const std::vector<unsigned char> &pixel, int blue, int alpha) {
  ASSERT_EQ(pixel.size(), 4u);
  if (alpha == 0) {
    EXPECT_EQ(pixel, (std::vector<unsigned char>{0, 0, 0, 0}));
    return;
  }
  EXPECT_NEAR(pixel[0], 128, 1);
  EXPECT_NEAR(pixel[1], 128, 1);
  EXPECT_EQ(pixel[2], blue);
  EXPECT_EQ(pixel[3], alpha);
}
}  // namespace

TEST_F(ZelMeshGpuTest, DrawnShapesFaceTheViewer) {
  // The quad is front-facing: drawn with back faces culled, gone with front faces culled.
  expectColour(drawMiddlePixel(ZelMesh_makeQuad(), GL_BACK), 255, 255);
  expectColour(drawMiddlePixel(ZelMesh_makeQuad(), GL_FRONT), 0, 0);
  // Of the cube only the face towards +z survives back-face culling; the back face is drawn later and
  // would cover it.
  expectColour(drawMiddlePixel(ZelMesh_makeCube(), GL_BACK), 255, 255);
  expectColour(drawMiddlePixel(ZelMesh_makeCube(), GL_FRONT), 0, 255);
}
