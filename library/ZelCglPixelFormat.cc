#include "library/ZelCglPixelFormat.h"

#include <cstdio>
#include <cstring>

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
