#include "type/ZelImageColorDepth.h"

#include <cstdlib>

#include "platform/gl/ZelGl.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelEnumeration.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelImageColorDepth.h"

const char *ZelImageColorDepth__moduleDetails =
    "{\n"
    "  \"title\" : \"Image Color Depth\",\n"
    "  \"description\" : \"An image's color bit-depth\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelImageColorDepth\", \"ZelText\", \"ZelGlPool\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelImageColorDepth_8, "8bpc", "8 bits per channel"},
    {ZelImageColorDepth_16, "16bpc", "16 bits per channel"},
    {ZelImageColorDepth_32, "32bpc", "32 bits per channel"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelImageColorDepth_8, "", "0 bits per channel"};
}  // namespace

extern "C" ZelImageColorDepth ZelImageColorDepth_makeFromJson(json_object *js) {
  return static_cast<ZelImageColorDepth>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelImageColorDepth_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelImageColorDepth_getJson(ZelImageColorDepth value) {
  return zelEnumerationGetJson(kEnumeration, static_cast<int32_t>(value));
}
extern "C" ZelImageColorDepth ZelImageColorDepth_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelImageColorDepth_makeFromJson);
}
extern "C" char *ZelImageColorDepth_getString(ZelImageColorDepth value) {
  return zelGetString(value, ZelImageColorDepth_getJson);
}
extern "C" char *ZelImageColorDepth_getSummary(ZelImageColorDepth value) {
  return zelEnumerationGetSummary(kEnumeration, static_cast<int32_t>(value));
}
extern "C" void ZelImageColorDepth_retain(ZelImageColorDepth) {}
extern "C" void ZelImageColorDepth_release(ZelImageColorDepth) {}
extern "C" ZelList_ZelImageColorDepth ZelImageColorDepth_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelImageColorDepth,
                                        ZelListAppendValue_ZelImageColorDepth);
}

extern "C" unsigned int ZelImageColorDepth_getGlInternalFormat(unsigned int baseFormat, ZelImageColorDepth depth) {
  // Any depth but 16 and 32 bits counts as 8.
  int column = depth == ZelImageColorDepth_16 ? 1 : depth == ZelImageColorDepth_32 ? 2 : 0;
  switch (baseFormat) {
    case GL_RGB:
    case GL_BGR:
    case GL_YCBCR_422_APPLE: {
      static const GLenum f[] = {GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB};
      return f[column];
    }
    case GL_RGBA:
    case GL_BGRA: {
      static const GLenum f[] = {GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB};
      return f[column];
    }
    case GL_LUMINANCE: {
      static const GLenum f[] = {GL_LUMINANCE8, GL_LUMINANCE16F_ARB, GL_LUMINANCE32F_ARB};
      return f[column];
    }
    case GL_LUMINANCE_ALPHA: {
      static const GLenum f[] = {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA16F_ARB, GL_LUMINANCE_ALPHA32F_ARB};
      return f[column];
    }
  }
  char *name = ZelGl_stringForConstant(baseFormat);
  ZEL_LOG("Error: Unknown baseFormat %x (%s)", baseFormat, name);
  free(name);
  return GL_RGB;
}
