#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "library/ZelCglPixelFormat.h"
#include "platform/gl/context/ZelGlContext.h"

// The shared context's renderer (Mesa's software rasteriser here) is named as the software renderer.
TEST(ZelCglRenderer, NamesTheSharedContextsRenderer) {
  uint32_t id = 0;
  ZelGlContext_perform([&](ZelGlContextRef context) { id = ZelGlContext_getRendererId(context); });
  char *name = ZelCglRenderer_getText(id);
  ASSERT_NE(name, nullptr);
  const char *renderer = nullptr;
  ZelGlContext_perform([&](ZelGlContextRef) { renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER)); });
  ASSERT_NE(renderer, nullptr);
  if (std::string(renderer).find("llvmpipe") != std::string::npos)
    EXPECT_EQ(std::string(name), "Apple Software Renderer (GenericFloat)") << renderer;
  else
    EXPECT_EQ(std::string(name), "unknown (0x0)") << renderer;
  free(name);
}
