#pragma once
// GLSL shaders and programs on the shared context, compiled once per source and kept for the process,
// the include files that built-in shaders include, and the issue list that compiling fills.
//
// Sources may include the library's GLSL files with `#include "name"`; the directive is replaced by the
// file's text, and code that follows the directive on the same line stays on a line of its own after it.
// Line numbers in issues are those of the source as given.
//
// Geometry stages: their source names "#version 120" like the other stages but is written in GLSL 1.50
// (inputs declared as arrays, `gl_in[i].gl_Position`, EmitVertex/EndPrimitive). It is compiled as
// "#version 150 compatibility", with the input primitive taken from the program's element assembly
// method (triangles, lines or points) and a triangle-strip output of at most three vertices per expected
// output primitive, unless the source declares its own layout.

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/gl/ZelGl.h"
#include "platform/gl/context/ZelGlContext.h"

class ZelShaderIssues;

// A shader read from files: a name and the sources of its stages.
class ZelShaderFile {
 public:
  enum Stage { Vertex = 0, Geometry = 1, Fragment = 2, Program = 3 };

  ZelShaderFile(std::string name, std::string vertexSource, std::string geometrySource, std::string fragmentSource)
      : name_(std::move(name)),
        vertexSource_(std::move(vertexSource)),
        geometrySource_(std::move(geometrySource)),
        fragmentSource_(std::move(fragmentSource)) {}

  const std::string &name() const { return name_; }
  // The stage's source with its includes expanded (empty when the stage has none).
  std::string expandedVertexSource(ZelShaderIssues *issues = nullptr) const;
  std::string expandedGeometrySource(ZelShaderIssues *issues = nullptr) const;
  std::string expandedFragmentSource(ZelShaderIssues *issues = nullptr) const;

  // Replaces every include directive of the source by the included file's text (recursively). Unknown
  // files are reported for the stage and their directive removed (ZelGlShader_use then fails).
  static std::string expandIncludes(const std::string &source, Stage stage, ZelShaderIssues *issues);
  // The text of one of the library's GLSL include files, or NULL.
  static const char *getInclude(const char *name);

 private:
  std::string name_, vertexSource_, geometrySource_, fragmentSource_;
};

// What compiling and linking found, per stage; line numbers are of the stage's source, or NoLine.
class ZelShaderIssues {
 public:
  static constexpr int NoLine = -1;

  struct Issue {
    ZelShaderFile::Stage stage;
    int lineNumber;
    std::string message;
  };

  void addIssue(ZelShaderFile::Stage stage, int lineNumber, std::string message) {
    issues_.push_back(Issue{stage, lineNumber, std::move(message)});
  }
  const std::vector<Issue> &getIssues() const { return issues_; }
  bool isEmpty() const { return issues_.empty(); }

 private:
  std::vector<Issue> issues_;
};

struct ZelGlProgramInternal;

// A linked program as the library returns it: the GL program name (0 when it failed) and the library's
// record of it.
struct ZelGlProgram {
  GLuint programName;
  ZelGlProgramInternal *program;
};

extern "C" {

// A compiled shader of the stage (GL_VERTEX_SHADER, GL_GEOMETRY_SHADER_EXT or GL_FRAGMENT_SHADER), or 0 with
// the compiler's messages added to `issues` (or logged without one). The shader stays the library's.
GLuint ZelGlShader_use(ZelGlContextRef context, GLenum stage, const char *source, ZelShaderIssues *issues);
// A shader of the stage compiled in the context current on the calling thread (a window's own context,
// say), without include expansion and not kept: the caller deletes it. 0 when it fails, with the compiler's
// messages added to `issues` (or logged without one), as ZelGlShader_use reports them; on success a log the
// compiler left is logged as it is.
GLuint ZelGlShader_compile(GLenum stage, const char *source, ZelShaderIssues *issues);
// A linked program of the compiled shaders (geometry and fragment may be 0), for drawing with the element
// assembly method (0-2 triangles, 3-4 lines, 5 points). The program stays the library's.
ZelGlProgram ZelGlProgram_use(ZelGlContextRef context, const char *description, GLuint vertexShader,
                              GLuint geometryShader, GLuint fragmentShader, int elementAssemblyMethod,
                              unsigned int expectedOutputPrimitiveCount, ZelShaderIssues *issues);
// The location of the program's uniform, -1 when it has none (looked up once per name).
GLint ZelGlProgram_getUniformLocation(ZelGlProgram program, const char *name);
}
