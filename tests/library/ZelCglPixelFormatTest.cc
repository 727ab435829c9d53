#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "library/ZelCglPixelFormat.h"

TEST(ZelCglRenderer, NamesRendererFamilies) {
  struct Case {
    uint32_t id;
    const char *text;
  } cases[] = {
      {0x20400, "Apple Software Renderer (GenericFloat)"},
      {0x22604, "NVIDIA GeForce 8xxx/9xxx/1xx/2xx/3xx or Quadro 4800"},  // device bits are not part of the id
      {0x29A80, "ATI Radeon HD 2xxx/4xxx"},                         // bit 15 and the low byte are masked too
      {0x40000, "Mesa 3DFX"},
      {0x24100, "unknown (0x24100)"},  // between two known ids
      {0x24105, "unknown (0x24100)"},
      {0, "unknown (0x0)"},
      {0xFFFFFFFF, "unknown (0xfe7f00)"},
  };
  for (const Case &c : cases) {
    char *s = ZelCglRenderer_getText(c.id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), c.text) << std::hex << c.id;
    free(s);
  }
}
