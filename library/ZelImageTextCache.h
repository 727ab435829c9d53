#pragma once
// The text-image cache: every rendered text image, keyed by the text and everything that shapes it, kept
// until about a second after it was last asked for.

#include <string>
#include <utility>

#include "type/ZelFont.h"
#include "type/ZelImage.h"
#include "type/ZelPoint2d.h"
#include "type/ZelText.h"

// The font part of a key. A copy retains the font (its name); destroying one releases it.
struct ZelFontClass {
  ZelFont font;
  float backingScaleFactor;
  float verticalScale;
  float rotation;   // radians
  float wrapWidth;  // scene units

  ZelFontClass(ZelFont font, float backingScaleFactor, float verticalScale, float rotation, float wrapWidth);
  ZelFontClass(const ZelFontClass &other);
  ZelFontClass &operator=(const ZelFontClass &other);
  ~ZelFontClass();
  bool operator<(const ZelFontClass &other) const;
};

// Renders the text on a miss: the new image (count 0) and its four corners, or NULL.
using ZelImageTextRenderer = ZelImage (*)(ZelText text, ZelFont font, float backingScaleFactor,
                                          float verticalScale, float rotation, float wrapWidth,
                                          ZelPoint2d outCorners[4]);

// The cached image of the key, rendered by `render` when there is none yet; its corners go to
// `outCorners` when that is not NULL. The caller gets no reference.
ZelImage zelImageTextCache_lookup(ZelText text, ZelFont font, float backingScaleFactor, float verticalScale,
                                  float rotation, float wrapWidth, ZelPoint2d *outCorners,
                                  ZelImageTextRenderer render);

extern "C" {
// Runs before anything else: the cache starts without a timer.
void ZelImageTextCache_preinit(void);
// Runs when the process exits: stops the timer and lets every cached image go.
void ZelImageTextCache_fini(void);
// The timer's handler: lets go of every image not asked for in more than a second.
void ZelImageTextCache_cleanup(void *context);
}
