#pragma once
// What the shader module's sources share.

#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "type/ZelShader.h"
#include "type/ZelTime.h"

// Per context, the GL program that the shader module last made current in it (0 after a reset), and the
// semaphore that guards it (made before main runs).
extern ZelDispatchSemaphore *ZelShaderContext_semaphore;
extern std::unordered_map<ZelGlContextRef, GLuint> &ZelShaderContextMap;

// Image macros: rewrite one stage's text before it is compiled (the caller holds the shader's lock).
void ZelShader_replaceImageMacros(ZelShader shader, std::string &text, ZelShaderFile::Stage stage,
                                  ZelShaderIssues *issues);
void ZelShader_replaceImageMacro(ZelShader shader, std::string &text, std::map<std::string, GLenum> &imagesFound,
                                 const char *macro, bool isThisForm, const char *function2D,
                                 const char *functionRectangle, ZelShaderFile::Stage stage, ZelShaderIssues *issues);
void ZelShader_replaceSizeMacro(std::string &text, const char *macro, const char *suffix);

namespace zel::shader {

// The program an element assembly method draws with.
inline ZelShaderProgram &programFor(ZelShader shader, unsigned int elementAssemblyMethod) {
  if (elementAssemblyMethod <= 2) return shader->triangleProgram;
  if (elementAssemblyMethod <= 4) return shader->lineProgram;
  return shader->pointProgram;
}

// The method's name as log lines show it.
inline const char *methodName(unsigned int elementAssemblyMethod) {
  static const char *const names[] = {"individualTriangles", "triangleStrip", "triangleFan",
                                      "individualLines",     "lineStrip",     "points"};
  return elementAssemblyMethod < 6 ? names[elementAssemblyMethod] : "unknown";
}

inline bool typeIs(const ZelShaderUniform &u, const char *type) { return u.type && strcmp(u.type, type) == 0; }

// Whether an entry of this type holds a reference-counted value.
inline bool isReferenceCounted(const char *type) {
  return type && (strcmp(type, "ZelImage") == 0 || strncmp(type, "ZelList_", 8) == 0 || strcmp(type, "mat2") == 0 ||
                  strcmp(type, "mat3") == 0 || strcmp(type, "mat4") == 0);
}

// The reference-counted value an entry holds, NULL for plain values.
inline const void *handleOf(const ZelShaderUniform &u) {
  if (!isReferenceCounted(u.type)) return nullptr;
  if (strcmp(u.type, "ZelImage") == 0) return u.value.image;
  if (strncmp(u.type, "ZelList_", 8) == 0) return u.value.list;
  return u.value.matrix;
}

inline void lock(ZelShader shader) { ZelDispatchSemaphore_wait(shader->lock, ZEL_DISPATCH_FOREVER); }
inline void unlock(ZelShader shader) { ZelDispatchSemaphore_signal(shader->lock); }

// Holds a semaphore used as a lock (a shader's, the context map's) for its scope.
class SemaphoreScope {
 public:
  explicit SemaphoreScope(const ZelDispatchSemaphore &semaphore) : semaphore_(semaphore) {
    ZelDispatchSemaphore_wait(semaphore_, ZEL_DISPATCH_FOREVER);
  }
  ~SemaphoreScope() { ZelDispatchSemaphore_signal(semaphore_); }
  SemaphoreScope(const SemaphoreScope &) = delete;
  SemaphoreScope &operator=(const SemaphoreScope &) = delete;

 private:
  const ZelDispatchSemaphore &semaphore_;
};

// Holds the shader's lock for its scope.
class ShaderLock : public SemaphoreScope {
 public:
  explicit ShaderLock(ZelShader shader) : SemaphoreScope(shader->lock) {}
};

// The DATE uniform of a time: year, month, day of the month and seconds since local midnight; false when
// the time has no local calendar form.
bool dateUniform(ZelTime time, float out[4]);

}  // namespace zel::shader
