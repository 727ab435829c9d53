#pragma once
// What a resizer keeps of its earlier outputs, so that a frame that changed in a few places is drawn again
// only there: the last outputs' textures, each with the input content it shows, and the contents of the
// last outputs made the same way. Which shader draws is the resizer's choice; this part only says which
// output texture to draw into and where.

#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ZelDamage.h"
#include "platform/gl/ZelGl.h"
#include "type/ZelImage.h"
#include "type/ZelImageColorDepth.h"
#include "type/ZelShader.h"
#include "type/ZelSizingMode.h"

namespace zel::resize {

// Everything that decides an output's pixels apart from the input's: outputs of another setup are not kept.
struct Setup {
  uint64_t inputWide = 0, inputHigh = 0, inputTarget = 0;
  uint32_t inputFormat = 0;
  int sizingMode = 0;
  long long width = 0, height = 0;
  int depth = 0;
  ZelShader shader = nullptr;
  bool plain = false;               // drawn with ZelImageRenderer_renderPart into `part`
  unsigned long part[4] = {0, 0, 0, 0};  // x, y, width, height
  bool redrawable = true;                // false: each output is drawn whole
  float scale[2] = {0, 0}, offset[2] = {0, 0};
  bool exact = false;  // drawn on the CPU (library/ZelImageResizeExact.h)
  bool operator==(const Setup &) const = default;
};

struct Kept {
  struct Output {
    GLuint texture;
    uint64_t input;  // the content of the input it shows
    uint64_t content;
    GLenum internalFormat;  // of the images made on it
  };
  Setup setup;
  std::vector<Output> outputs;  // newest last, each held in the GL pool
  std::deque<std::pair<uint64_t, uint64_t>> made;  // (input content, output content), newest last
  ~Kept();
  void forget();
};

// The output pixels that a change of the input inside `rects` can reach through the resize's sampling
// (each output pixel reads the two texels nearest its sample point on each axis), widened for rounding.
std::vector<zel::damage::Rect> outputRects(const std::vector<zel::damage::Rect> &rects, const Setup &setup);

// Draws `image` into a kept output that nothing else holds, only where the input changed since the input
// that output shows; the new image on it, or NULL when that cannot be done (the caller draws all of it).
// The shader's uniforms are set for this input. With `draw`, that draws the rectangles into the texture instead.
using Draw = std::function<bool(GLuint texture, const std::vector<zel::damage::Rect> &rects)>;
ZelImage redrawChanged(Kept &kept, const Setup &setup, ZelImage image, GLenum internalFormat,
                       const Draw &draw = nullptr);
// Keeps a whole output the caller drew (retained in the GL pool).
void keepOutput(Kept &kept, const Setup &setup, ZelImage image, ZelImage resized);
// The changes the new output carries: against each earlier output of this setup whose input's changes
// the input tells.
void describeOutput(Kept &kept, const Setup &setup, ZelImage image, ZelImage resized);

// Test hook: outputs drawn again in part since the process started.
uint64_t redrawCount();

}  // namespace zel::resize
