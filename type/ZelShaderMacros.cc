// The image-sampling macros of shader sources: each stage's text is rewritten just before it is compiled,
// choosing the sampling function by the texture target of the image that a macro names, and turning each
// image declaration comment into a sampler of that target.

#include <cstring>
#include <string>

#include "platform/heap/ZelHeap.h"
#include "type/ZelShaderInternal.h"

using namespace zel::shader;

namespace {

bool isIdentifierCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The next occurrence of `word` at or after `from` that is a whole identifier (so IMG_PIXEL is not found
// in MY_IMG_PIXEL, nor the image "mask" in "maskB").
size_t findWord(const std::string &text, const std::string &word, size_t from) {
  for (size_t at = text.find(word, from); at != std::string::npos; at = text.find(word, at + 1)) {
    size_t end = at + word.size();
    if (at > 0 && isIdentifierCharacter(text[at - 1]) && isIdentifierCharacter(word.front())) continue;
    if (end < text.size() && isIdentifierCharacter(text[end]) && isIdentifierCharacter(word.back())) continue;
    return at;
  }
  return std::string::npos;
}

void report(ZelShaderIssues *issues, ZelShaderFile::Stage stage, const std::string &message) {
  if (issues)
    issues->addIssue(stage, ZelShaderIssues::NoLine, message);
  else
    ZEL_LOG("%s", message.c_str());
}

// Expansions per macro pass at most: a bound for texts whose arguments name the macro again.
constexpr int kMaxExpansions = 100000;

}  // namespace

void ZelShader_replaceImageMacro(ZelShader shader, std::string &text,
                                            std::map<std::string, GLenum> &imagesFound, const char *macro,
                                            bool isThisForm, const char *function2D, const char *functionRectangle,
                                            ZelShaderFile::Stage stage, ZelShaderIssues *issues) {
  const std::string name = macro;
  const char terminator = isThisForm ? ')' : ',';
  size_t position = 0;
  for (int expansions = 0; expansions < kMaxExpansions; ++expansions) {
    size_t at = findWord(text, name, position);
    if (at == std::string::npos) return;
    size_t after = at + name.size();
    size_t open = after;
    while (open < text.size() && isWhiteSpace(text[open])) ++open;
    if (open >= text.size() || text[open] != '(') {
      report(issues, stage, "Syntax error in " + name + ": expected '('.");
      position = after;
      continue;
    }
    size_t end = text.find(terminator, open + 1);
    if (end == std::string::npos) {
      report(issues, stage, "Syntax error in " + name + ": expected '" + terminator + "'.");
      position = after;
      continue;
    }
    std::string image = text.substr(open + 1, end - open - 1);
    text.insert(end, isThisForm ? ", isf_FragNormCoord"
                                : ", _" + image + "_imgRect, _" + image + "_imgSize, _" + image + "_flip");

    GLenum target = GL_TEXTURE_2D;
    for (uint32_t i = 0; i < shader->uniformCount; ++i) {
      ZelShaderUniform &u = shader->uniforms[i];
      if (typeIs(u, "ZelImage") && u.value.image && image == u.name) {
        target = static_cast<GLenum>(u.value.image->glTextureTarget);
        u.compiledTextureTarget = target;
        break;
      }
    }
    text.replace(at, name.size(), target == GL_TEXTURE_RECTANGLE ? functionRectangle : function2D);
    imagesFound.emplace(image, target);
    position = at;
  }
}

void ZelShader_replaceSizeMacro(std::string &text, const char *macro, const char *suffix) {
  const std::string call = std::string(macro) + "(";
  size_t position = 0;
  for (int expansions = 0; expansions < kMaxExpansions; ++expansions) {
    size_t at = findWord(text, call, position);
    if (at == std::string::npos) return;
    size_t argument = at + call.size();
    size_t close = text.find(')', argument);
    if (close == std::string::npos) {
      position = argument;
      continue;
    }
    text.replace(at, close + 1 - at, "_" + text.substr(argument, close - argument) + "_" + suffix);
    position = at;
  }
}

void ZelShader_replaceImageMacros(ZelShader shader, std::string &text, ZelShaderFile::Stage stage,
                                             ZelShaderIssues *issues) {
  if (!shader) return;
  std::map<std::string, GLenum> imagesFound;
  ZelShader_replaceImageMacro(shader, text, imagesFound, "IMG_PIXEL", false, "VVSAMPLER_2DBYPIXEL",
                              "VVSAMPLER_2DRECTBYPIXEL", stage, issues);
  ZelShader_replaceImageMacro(shader, text, imagesFound, "IMG_NORM_PIXEL", false, "VVSAMPLER_2DBYNORM",
                              "VVSAMPLER_2DRECTBYNORM", stage, issues);
  ZelShader_replaceImageMacro(shader, text, imagesFound, "IMG_THIS_PIXEL", true, "texture2D", "texture2DRect", stage,
                              issues);
  ZelShader_replaceImageMacro(shader, text, imagesFound, "IMG_THIS_NORM_PIXEL", true, "texture2D", "texture2DRect",
                              stage, issues);
  ZelShader_replaceSizeMacro(text, "IMG_SIZE", "imgSize");
  ZelShader_replaceSizeMacro(text, "LIST_LENGTH", "length");

  for (const auto &[image, target] : imagesFound) {
    size_t at = findWord(text, "//uniform ZelImage " + image, 0);
    if (at == std::string::npos) {
      report(issues, stage, "Unknown image \"" + image + "\".");
      continue;
    }
    text.replace(at, strlen("//uniform ZelImage ") + image.size(),
                 std::string("uniform ") + (target == GL_TEXTURE_RECTANGLE ? "sampler2DRect" : "sampler2D") + " " +
                     image);
  }
}
