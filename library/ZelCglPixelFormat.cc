#include "library/ZelCglPixelFormat.h"

#include <cstdio>
#include <cstring>

#include "platform/gl/context/ZelCgl.h"
#include "platform/heap/ZelHeap.h"

const char *ZelCglPixelFormat__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelCglPixelFormat\"\n"
    "}";

namespace {

// Renderer ids compare under this mask, which drops the device-specific bits.
constexpr uint32_t kRendererIdMatchingMask = 0xFE7F00;

struct Renderer {
  uint32_t id;
  const char *name;
};

constexpr Renderer renderers[] = {
    {0x20400, "Apple Software Renderer (GenericFloat)"},
    {0x20600, "Apple Software Renderer (AppleSW)"},
    {0x21000, "ATI Rage 128"},
    {0x21200, "ATI Radeon"},
    {0x21400, "ATI Rage Pro"},
    {0x21600, "ATI Radeon 8500"},
    {0x21800, "ATI Radeon 9700"},
    {0x21900, "ATI Radeon X1xxx"},
    {0x21A00, "ATI Radeon HD 2xxx/4xxx"},
    {0x21B00, "ATI Radeon HD 5xxx/6xxx"},
    {0x21C00, "ATI Radeon HD 7xxx"},
    {0x21D00, "AMD Radeon X5000"},
    {0x21E00, "AMD Radeon X6000"},
    {0x22000, "NVIDIA GeForce 2MX/4MX"},
    {0x22200, "NVIDIA GeForce 3/4Ti"},
    {0x22400, "NVIDIA GeForce 5xxx/6xxx/7xxx or Quadro FX 4500"},
    {0x22600, "NVIDIA GeForce 8xxx/9xxx/1xx/2xx/3xx or Quadro 4800"},
    {0x22700, "NVIDIA GeForce 6xx or Quadro 4000/K5000"},
    {0x23000, "VTBladeXP2"},
    {0x24000, "Intel GMA 950"},
    {0x24200, "Intel X3100"},
    {0x24300, "Intel HD 3000"},
    {0x24400, "Intel HD 4000"},
    {0x24500, "Intel HD 5000 (Iris)"},
    {0x40000, "Mesa 3DFX"},
};

}  // namespace

extern "C" char *ZelCglRenderer_getText(uint32_t rendererId) {
  uint32_t id = rendererId & kRendererIdMatchingMask;
  for (const Renderer &r : renderers)
    if (r.id == id) return strdup(r.name);
  char *text = nullptr;
  if (asprintf(&text, "unknown (0x%x)", id) < 0) return nullptr;
  return text;
}

namespace {

struct AttributeName {
  uint32_t value;
  const char *name;
};

constexpr AttributeName attributeNames[] = {
    {1, "kCGLPFAAllRenderers"},
    {3, "kCGLPFATripleBuffer"},
    {5, "kCGLPFADoubleBuffer"},
    {6, "kCGLPFAStereo"},
    {7, "kCGLPFAAuxBuffers"},
    {8, "kCGLPFAColorSize"},
    {11, "kCGLPFAAlphaSize"},
    {12, "kCGLPFADepthSize"},
    {13, "kCGLPFAStencilSize"},
    {14, "kCGLPFAAccumSize"},
    {51, "kCGLPFAMinimumPolicy"},
    {52, "kCGLPFAMaximumPolicy"},
    {53, "kCGLPFAOffScreen"},
    {54, "kCGLPFAFullScreen"},
    {55, "kCGLPFASampleBuffers"},
    {56, "kCGLPFASamples"},
    {57, "kCGLPFAAuxDepthStencil"},
    {58, "kCGLPFAColorFloat"},
    {59, "kCGLPFAMultisample"},
    {60, "kCGLPFASupersample"},
    {61, "kCGLPFASampleAlpha"},
    {70, "kCGLPFARendererID"},
    {71, "kCGLPFASingleRenderer"},
    {72, "kCGLPFANoRecovery"},
    {73, "kCGLPFAAccelerated"},
    {74, "kCGLPFAClosestPolicy"},
    {75, "kCGLPFARobust"},
    {76, "kCGLPFABackingStore"},
    {77, "kCGLPFABackingVolatile"},
    {78, "kCGLPFAMPSafe"},
    {80, "kCGLPFAWindow"},
    {81, "kCGLPFAMultiScreen"},
    {83, "kCGLPFACompliant"},
    {84, "kCGLPFADisplayMask"},
    {90, "kCGLPFAPBuffer"},
    {91, "kCGLPFARemotePBuffer"},
    {96, "kCGLPFAAllowOfflineRenderers"},
    {97, "kCGLPFAAcceleratedCompute"},
    {99, "kCGLPFAOpenGLProfile"},
    {101, "kCGLPFASupportsAutomaticGraphicsSwitching"},
    {128, "kCGLPFAVirtualScreenCount"},
};

// Every named attribute but the virtual-screen count, in the order the log compares them.
constexpr uint32_t comparedAttributes[] = {1,  3,  5,  8,  11, 12, 13, 51, 52, 55, 56, 58, 59, 60,
                                           61, 70, 72, 73, 74, 76, 77, 84, 96, 97, 99, 101, 7,  14,
                                           57, 6,  53, 80, 83, 90, 91, 71, 75, 78, 81, 54};

}  // namespace

extern "C" char *ZelCglPixelFormat_getAttributeText(CGLPixelFormatAttribute attribute) {
  for (const AttributeName &a : attributeNames)
    if (a.value == attribute) return strdup(a.name);
  char *text = nullptr;
  if (asprintf(&text, "unknown (%d)", (int)attribute) < 0) return nullptr;
  return text;
}

extern "C" void ZelCglPixelFormat_logDiff(CGLPixelFormatObj a, CGLPixelFormatObj b) {
  ZEL_LOG("CGLPixelFormat differences:");
  bool differs = false;
  for (uint32_t attribute : comparedAttributes) {
    char *name = ZelCglPixelFormat_getAttributeText(attribute);
    const char *shown = name ? name : "";
    int32_t va = 0, vb = 0;
    int32_t error = ZelCgl_describePixelFormat(a, 0, attribute, &va);
    if (error != ZelCglNoError) {
      ZEL_LOG("\tError retrieving PFA %s: %s", shown, ZelCgl_errorString(error));
    } else if ((error = ZelCgl_describePixelFormat(b, 0, attribute, &vb)) != ZelCglNoError) {
      ZEL_LOG("\tError retrieving PFA %s: %s", shown, ZelCgl_errorString(error));
    } else if (va != vb) {
      ZEL_LOG("\t%30s: %d vs %d", shown, va, vb);
      differs = true;
    }
    free(name);
  }
  if (!differs) ZEL_LOG("\t(none)");
}
