#include "platform/gl/pool/ZelGlProgram.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "platform/heap/ZelHeap.h"

struct ZelGlProgramInternal {
  GLuint name = 0;
  std::string description;
  std::mutex mutex;
  std::unordered_map<std::string, GLint> uniformLocations;
};

namespace {

constexpr int kMaxIncludeDepth = 16;

// A source after expansion, with the line of the original source that each of its lines came from.
struct Expanded {
  std::vector<std::string> lines;
  std::vector<int> origins;

  void add(std::string line, int origin) {
    lines.push_back(std::move(line));
    origins.push_back(origin);
  }
  std::string text() const {
    std::string s;
    for (const std::string &l : lines) s += l, s += '\n';
    return s;
  }
  int originOf(long line) const {
    return line >= 1 && line <= static_cast<long>(origins.size()) ? origins[line - 1] : ZelShaderIssues::NoLine;
  }
};

const char *stageName(ZelShaderFile::Stage stage) {
  switch (stage) {
    case ZelShaderFile::Vertex: return "vertex";
    case ZelShaderFile::Geometry: return "geometry";
    case ZelShaderFile::Fragment: return "fragment";
    default: return "program";
  }
}

void report(ZelShaderIssues *issues, ZelShaderFile::Stage stage, int line, const std::string &message) {
  if (issues) {
    issues->addIssue(stage, line, message);
  } else if (line == ZelShaderIssues::NoLine) {
    ZEL_LOG("Error: %s shader: %s", stageName(stage), message.c_str());
  } else {
    ZEL_LOG("Error: %s shader, line %d: %s", stageName(stage), line, message.c_str());
  }
}

size_t skipBlanks(const std::string &s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
  return i;
}

bool isBlank(const std::string &s) { return skipBlanks(s, 0) == s.size(); }

// `#include "name"` (or <name>) at the start of the line; `rest` is what follows the closing quote.
bool parseInclude(const std::string &line, std::string &name, std::string &rest) {
  size_t i = skipBlanks(line, 0);
  if (i >= line.size() || line[i] != '#') return false;
  i = skipBlanks(line, i + 1);
  if (line.compare(i, 7, "include") != 0) return false;
  i = skipBlanks(line, i + 7);
  if (i >= line.size() || (line[i] != '"' && line[i] != '<')) return false;
  char close = line[i] == '"' ? '"' : '>';
  size_t end = line.find(close, i + 1);
  if (end == std::string::npos) return false;
  name = line.substr(i + 1, end - i - 1);
  rest = line.substr(end + 1);
  return true;
}

std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// `origin` is the line that every line of this text counts as (an included file's lines count as the
// directive's line), or 0 for the text's own line numbers.
bool expandInto(const std::string &source, ZelShaderFile::Stage stage, ZelShaderIssues *issues, int depth, int origin,
                Expanded &out) {
  bool complete = true;
  std::vector<std::string> lines = splitLines(source);
  for (size_t i = 0; i < lines.size(); ++i) {
    int line = origin ? origin : static_cast<int>(i + 1);
    std::string name, rest;
    if (!parseInclude(lines[i], name, rest)) {
      out.add(lines[i], line);
      continue;
    }
    const char *text = ZelShaderFile::getInclude(name.c_str());
    if (!text) {
      report(issues, stage, line, "Couldn't find include file \"" + name + "\".");
      complete = false;
    } else if (depth >= kMaxIncludeDepth) {
      report(issues, stage, line, "Include file \"" + name + "\" is nested too deeply.");
      complete = false;
    } else if (!expandInto(text, stage, issues, depth + 1, line, out)) {
      complete = false;
    }
    if (!isBlank(rest)) out.add(rest.substr(skipBlanks(rest, 0)), line);
  }
  return complete;
}

// `complete` tells whether every include was found.
Expanded expand(const std::string &source, ZelShaderFile::Stage stage, ZelShaderIssues *issues,
                bool *complete = nullptr) {
  Expanded e;
  bool ok = expandInto(source, stage, issues, 0, 0, e);
  if (complete) *complete = ok;
  return e;
}

bool startsWithDirective(const std::string &line, const char *directive) {
  size_t i = skipBlanks(line, 0);
  if (i >= line.size() || line[i] != '#') return false;
  i = skipBlanks(line, i + 1);
  return line.compare(i, strlen(directive), directive) == 0;
}

struct GeometryLayout {
  GLenum input;
  unsigned int maxVertices;
  auto operator<=>(const GeometryLayout &) const = default;
};

const char *layoutName(GLenum input) {
  switch (input) {
    case GL_POINTS: return "points";
    case GL_LINES: return "lines";
    default: return "triangles";
  }
}

GeometryLayout layoutFor(int elementAssemblyMethod, unsigned int expectedOutputPrimitiveCount) {
  GLenum input = elementAssemblyMethod <= 2 && elementAssemblyMethod >= 0   ? GL_TRIANGLES
                 : elementAssemblyMethod <= 4 && elementAssemblyMethod >= 3 ? GL_LINES
                                                                            : GL_POINTS;
  unsigned int count = expectedOutputPrimitiveCount ? expectedOutputPrimitiveCount : 1;
  return GeometryLayout{input, count > 85 ? 256 : count * 3};
}

// The geometry source as GLSL 1.50 compatibility with the program's primitive layout.
Expanded geometryVariant(const Expanded &source, const GeometryLayout &layout, bool ownLayout) {
  Expanded out;
  auto addHeader = [&] {
    out.add("#version 150 compatibility", ZelShaderIssues::NoLine);
    if (ownLayout) return;
    out.add(std::string("layout(") + layoutName(layout.input) + ") in;", ZelShaderIssues::NoLine);
    out.add("layout(triangle_strip, max_vertices = " + std::to_string(layout.maxVertices) + ") out;",
            ZelShaderIssues::NoLine);
  };
  bool versioned = false;
  for (const std::string &l : source.lines)
    if (startsWithDirective(l, "version")) versioned = true;
  if (!versioned) addHeader();
  bool replaced = false;
  for (size_t i = 0; i < source.lines.size(); ++i) {
    const std::string &l = source.lines[i];
    if (!replaced && startsWithDirective(l, "version")) {
      addHeader();
      replaced = true;
    } else if (startsWithDirective(l, "extension") && (l.find("geometry_shader4") != std::string::npos)) {
      out.add("", source.origins[i]);  // the 1.50 stage has geometry shaders built in
    } else {
      out.add(l, source.origins[i]);
    }
  }
  return out;
}

// Messages of the info log, by the line of the original source ("0:12(5): error: ..." on Mesa).
void reportLog(const std::string &log, ZelShaderFile::Stage stage, const Expanded *source, ZelShaderIssues *issues) {
  for (const std::string &entry : splitLines(log)) {
    if (isBlank(entry)) continue;
    int line = ZelShaderIssues::NoLine;
    std::string message = entry;
    const char *s = entry.c_str();
    char *end = nullptr;
    strtol(s, &end, 10);
    if (source && end != s && *end == ':') {
      const char *l = end + 1;
      long number = strtol(l, &end, 10);
      if (end != l && (*end == '(' || *end == ':')) {
        const char *close = strstr(end, ": ");
        if (close) {
          line = source->originOf(number);
          message = close + 2;
        }
      }
    }
    report(issues, stage, line, message);
  }
}

std::string infoLog(GLuint object, bool program) {
  GLint length = 0;
  if (program)
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  else
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return {};
  std::string log(static_cast<size_t>(length), '\0');
  if (program)
    glGetProgramInfoLog(object, length, nullptr, log.data());
  else
    glGetShaderInfoLog(object, length, nullptr, log.data());
  log.resize(strlen(log.c_str()));
  return log;
}

GLuint compile(GLenum type, ZelShaderFile::Stage stage, const Expanded &source, ZelShaderIssues *issues) {
  std::string text = source.text();
  const char *texts[] = {text.c_str()};
  GLuint shader = glCreateShader(type);
  if (!shader) {
    report(issues, stage, ZelShaderIssues::NoLine, "The GL could not create a shader.");
    return 0;
  }
  glShaderSource(shader, 1, texts, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    reportLog(infoLog(shader, false), stage, &source, issues);
    glDeleteShader(shader);
    return 0;
  }
  if (ZelIsDebugEnabled()) {
    std::string log = infoLog(shader, false);
    if (!isBlank(log)) ZEL_LOG("%s shader compiled with: %s", stageName(stage), log.c_str());
  }
  return shader;
}

ZelShaderFile::Stage stageOf(GLenum type, bool &known) {
  known = true;
  switch (type) {
    case GL_VERTEX_SHADER: return ZelShaderFile::Vertex;
    case GL_GEOMETRY_SHADER: return ZelShaderFile::Geometry;
    case GL_FRAGMENT_SHADER: return ZelShaderFile::Fragment;
    default: known = false; return ZelShaderFile::Program;
  }
}

struct GeometryShader {
  Expanded source;
  bool ownLayout;
  GeometryLayout trialLayout;
  std::map<GeometryLayout, GLuint> variants;
};

// Compiled shaders and linked programs are kept for the process; they are made inside GL blocks.
struct Cache {
  std::mutex mutex;
  std::map<std::pair<GLenum, std::string>, GLuint> shaders;
  std::unordered_map<GLuint, GeometryShader> geometry;
  std::map<std::tuple<GLuint, GLuint, GLuint>, ZelGlProgramInternal *> programs;
};

Cache &cache() {
  static Cache *c = new Cache;
  return *c;
}

// A known stage and a source that is not blank; otherwise logged or reported, and false.
bool checkedStage(GLenum type, const char *source, ZelShaderIssues *issues, ZelShaderFile::Stage *stage) {
  bool known;
  *stage = stageOf(type, known);
  if (!known) {
    ZEL_LOG("Error: Unknown shader stage 0x%x.", type);
    return false;
  }
  if (!source || isBlank(source)) {
    report(issues, *stage, ZelShaderIssues::NoLine, "The source is empty.");
    return false;
  }
  return true;
}

}  // namespace

std::string ZelShaderFile::expandIncludes(const std::string &source, Stage stage, ZelShaderIssues *issues) {
  return expand(source, stage, issues).text();
}

std::string ZelShaderFile::expandedVertexSource(ZelShaderIssues *issues) const {
  return vertexSource_.empty() ? std::string() : expandIncludes(vertexSource_, Vertex, issues);
}

std::string ZelShaderFile::expandedGeometrySource(ZelShaderIssues *issues) const {
  return geometrySource_.empty() ? std::string() : expandIncludes(geometrySource_, Geometry, issues);
}

std::string ZelShaderFile::expandedFragmentSource(ZelShaderIssues *issues) const {
  return fragmentSource_.empty() ? std::string() : expandIncludes(fragmentSource_, Fragment, issues);
}

extern "C" GLuint ZelGlShader_use(ZelGlContextRef context, GLenum type, const char *source, ZelShaderIssues *issues) {
  ZelShaderFile::Stage stage;
  if (!checkedStage(type, source, issues, &stage)) return 0;
  bool complete = false;
  Expanded expanded = expand(source, stage, issues, &complete);
  if (!complete) return 0;
  GLuint result = 0;
  ZelGlContext_perform([&](ZelGlContextRef) {
    Cache &c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto key = std::make_pair(type, expanded.text());
    auto it = c.shaders.find(key);
    if (it != c.shaders.end()) {
      result = it->second;
      return;
    }
    if (stage == ZelShaderFile::Geometry) {
      // Compiled once now, with a triangle layout, so that its issues come back from this call; programs
      // that need another layout get a variant of their own.
      GeometryShader g{expanded, key.second.find("max_vertices") != std::string::npos, {GL_TRIANGLES, 3}, {}};
      result = compile(type, stage, geometryVariant(expanded, g.trialLayout, g.ownLayout), issues);
      if (!result) return;
      g.variants[g.trialLayout] = result;
      c.geometry.emplace(result, std::move(g));
    } else {
      result = compile(type, stage, expanded, issues);
      if (!result) return;
    }
    c.shaders.emplace(std::move(key), result);
  });
  return result;
}

extern "C" GLuint ZelGlShader_compile(GLenum type, const char *source, ZelShaderIssues *issues) {
  ZelShaderFile::Stage stage;
  if (!checkedStage(type, source, issues, &stage)) return 0;
  Expanded lines;
  int number = 0;
  for (std::string &line : splitLines(source)) lines.add(std::move(line), ++number);
  GLuint shader = compile(type, stage, lines, issues);
  if (shader && !ZelIsDebugEnabled()) {  // debug builds logged it already
    std::string log = infoLog(shader, false);
    if (!isBlank(log)) ZEL_LOG("%s", log.c_str());
  }
  return shader;
}

extern "C" ZelGlProgram ZelGlProgram_use(ZelGlContextRef context, const char *description, GLuint vertexShader,
                                         GLuint geometryShader, GLuint fragmentShader, int elementAssemblyMethod,
                                         unsigned int expectedOutputPrimitiveCount, ZelShaderIssues *issues) {
  ZelGlProgram result{0, nullptr};
  std::string name = description ? description : "";
  if (!vertexShader) {
    report(issues, ZelShaderFile::Program, ZelShaderIssues::NoLine, "'" + name + "' has no vertex shader.");
    return result;
  }
  ZelGlContext_perform([&](ZelGlContextRef) {
    Cache &c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    GLuint geometry = geometryShader;
    if (geometryShader) {
      auto g = c.geometry.find(geometryShader);
      if (g != c.geometry.end() && !g->second.ownLayout) {
        GeometryLayout layout = layoutFor(elementAssemblyMethod, expectedOutputPrimitiveCount);
        auto v = g->second.variants.find(layout);
        if (v != g->second.variants.end()) {
          geometry = v->second;
        } else {
          geometry = compile(GL_GEOMETRY_SHADER, ZelShaderFile::Geometry,
                             geometryVariant(g->second.source, layout, false), issues);
          if (!geometry) return;
          g->second.variants[layout] = geometry;
        }
      }
    }
    auto key = std::make_tuple(vertexShader, geometry, fragmentShader);
    auto it = c.programs.find(key);
    if (it != c.programs.end()) {
      result = ZelGlProgram{it->second->name, it->second};
      return;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    if (geometry) glAttachShader(program, geometry);
    if (fragmentShader) glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      std::string log = infoLog(program, true);
      if (issues)
        reportLog(log, ZelShaderFile::Program, nullptr, issues);
      else
        ZEL_LOG("Error: Couldn't link '%s': %s", name.c_str(), log.c_str());
      glDeleteProgram(program);
      return;
    }
    auto *p = new ZelGlProgramInternal;
    p->name = program;
    p->description = name;
    c.programs.emplace(key, p);
    result = ZelGlProgram{program, p};
  });
  return result;
}

extern "C" GLint ZelGlProgram_getUniformLocation(ZelGlProgram program, const char *name) {
  ZelGlProgramInternal *p = program.program;
  if (!p || !name || !program.programName) return -1;
  {
    std::lock_guard<std::mutex> lock(p->mutex);
    auto it = p->uniformLocations.find(name);
    if (it != p->uniformLocations.end()) return it->second;
  }
  // Looked up outside the mutex: the GL lock comes first.
  GLint location = -1;
  ZelGlContext_perform([&](ZelGlContextRef) { location = glGetUniformLocation(p->name, name); });
  std::lock_guard<std::mutex> lock(p->mutex);
  p->uniformLocations.emplace(name, location);
  return location;
}
