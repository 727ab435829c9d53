#include "library/ZelImageTextCache.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "library/ZelImageTextCacheTesting.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelReal.h"

ZelFontClass::ZelFontClass(ZelFont font, float backingScaleFactor, float verticalScale, float rotation,
                           float wrapWidth)
    : font(font),
      backingScaleFactor(backingScaleFactor),
      verticalScale(verticalScale),
      rotation(rotation),
      wrapWidth(wrapWidth) {
  ZelFont_retain(font);
}

ZelFontClass::ZelFontClass(const ZelFontClass &other)
    : font(other.font),
      backingScaleFactor(other.backingScaleFactor),
      verticalScale(other.verticalScale),
      rotation(other.rotation),
      wrapWidth(other.wrapWidth) {
  ZelFont_retain(font);
}

ZelFontClass &ZelFontClass::operator=(const ZelFontClass &other) {
  if (this == &other) return *this;
  ZelFont_retain(other.font);
  ZelFont_release(font);
  font = other.font;
  backingScaleFactor = other.backingScaleFactor;
  verticalScale = other.verticalScale;
  rotation = other.rotation;
  wrapWidth = other.wrapWidth;
  return *this;
}

ZelFontClass::~ZelFontClass() { ZelFont_release(font); }

bool ZelFontClass::operator<(const ZelFontClass &other) const {
  if (ZelFont_isLessThan(font, other.font)) return true;
  if (ZelFont_isLessThan(other.font, font)) return false;
  const float mine[4] = {backingScaleFactor, verticalScale, rotation, wrapWidth};
  const float theirs[4] = {other.backingScaleFactor, other.verticalScale, other.rotation, other.wrapWidth};
  for (int i = 0; i < 4; ++i) {
    if (ZelReal_isLessThan(mine[i], theirs[i])) return true;
    if (ZelReal_isLessThan(theirs[i], mine[i])) return false;
  }
  return false;
}

namespace {

using Key = std::pair<std::string, ZelFontClass>;
using Corners = std::vector<ZelPoint2d>;
using Entry = std::pair<std::pair<ZelImage, Corners>, double>;  // (image, corners), time of last use
using Map = std::map<Key, Entry>;

// Every piece of the cache's state is a plain pointer to memory that nothing frees at exit, so the
// terminator finds it intact whatever static destructors have run before it.
Map *ZelImageTextCache = nullptr;
ZelDispatchSemaphore *ZelImageTextCache_semaphore = nullptr;
ZelDispatchTimer *ZelImageTextCache_timer = nullptr;
ZelDispatchSemaphore *ZelImageTextCache_canceledAndCompleted = nullptr;
std::once_flag ZelImage_makeTextOnce;
std::atomic<bool> stopped{false};
std::atomic<double (*)(void)> injectedClock{nullptr};

double now() {
  double (*c)(void) = injectedClock.load();
  return c ? c() : ZelLogGetTime();
}

void initialise() {
  ZelImageTextCache_semaphore = new ZelDispatchSemaphore(ZelDispatchSemaphore_create(1));
  ZelImageTextCache_canceledAndCompleted = new ZelDispatchSemaphore(ZelDispatchSemaphore_create(0));
  ZelImageTextCache = new Map;
  // Every second, from now on; the dispatch layer's timers neither coalesce nor drift.
  ZelDispatchTimer timer =
      ZelDispatchTimer_create(ZelDispatch_getGlobalQueue(), [] { ZelImageTextCache_cleanup(nullptr); });
  ZelDispatchSemaphore done = *ZelImageTextCache_canceledAndCompleted;
  ZelDispatchTimer_setCancelHandler(timer, [done] { ZelDispatchSemaphore_signal(done); });
  ZelImageTextCache_timer = new ZelDispatchTimer(timer);
  ZelDispatchTimer_start(timer, 0, 1.0);
}

void copyCorners(const Corners &corners, ZelPoint2d *out) {
  if (out) std::copy(corners.begin(), corners.end(), out);
}

}  // namespace

ZelImage zelImageTextCache_lookup(ZelText text, ZelFont font, float backingScaleFactor, float verticalScale,
                                  float rotation, float wrapWidth, ZelPoint2d *outCorners,
                                  ZelImageTextRenderer render) {
  if (stopped.load()) {
    ZEL_LOG("Text can't be rendered after the text-image cache has stopped.");
    return nullptr;
  }
  std::call_once(ZelImage_makeTextOnce, initialise);
  const ZelDispatchSemaphore &semaphore = *ZelImageTextCache_semaphore;
  Key key{text ? text : "", ZelFontClass(font, backingScaleFactor, verticalScale, rotation, wrapWidth)};

  ZelDispatchSemaphore_wait(semaphore, ZEL_DISPATCH_FOREVER);
  auto found = ZelImageTextCache->find(key);
  if (found != ZelImageTextCache->end()) {
    ZelImage image = found->second.first.first;
    copyCorners(found->second.first.second, outCorners);
    found->second.second = now();
    ZelDispatchSemaphore_signal(semaphore);
    return image;
  }
  ZelDispatchSemaphore_signal(semaphore);

  // Rendered without the lock; another thread may render the same key meanwhile.
  ZelPoint2d corners[4] = {};
  ZelImage image = render(text, font, backingScaleFactor, verticalScale, rotation, wrapWidth, corners);
  if (!image) return nullptr;

  ZelDispatchSemaphore_wait(semaphore, ZEL_DISPATCH_FOREVER);
  found = ZelImageTextCache->find(key);
  if (found == ZelImageTextCache->end()) {
    ZelRetain(image);  // the cache's reference
    ZelImageTextCache->emplace(key, Entry{{image, Corners(corners, corners + 4)}, now()});
    ZelDispatchSemaphore_signal(semaphore);
    copyCorners(Corners(corners, corners + 4), outCorners);
    return image;
  }
  ZelImage stored = found->second.first.first;
  copyCorners(found->second.first.second, outCorners);
  found->second.second = now();
  ZelDispatchSemaphore_signal(semaphore);
  ZelRetain(image);
  ZelRelease(image);  // the other thread's image is the one every caller shares
  return stored;
}

// Ahead of every ordinary static initialiser, so none can have started the cache yet.
extern "C" __attribute__((constructor(101))) void ZelImageTextCache_preinit(void) { ZelImageTextCache_timer = nullptr; }

extern "C" void ZelImageTextCache_cleanup(void *) {
  if (!ZelImageTextCache_semaphore) return;
  const ZelDispatchSemaphore &semaphore = *ZelImageTextCache_semaphore;
  std::vector<ZelImage> evicted;
  ZelDispatchSemaphore_wait(semaphore, ZEL_DISPATCH_FOREVER);
  if (ZelImageTextCache) {
    const double t = now();
    for (auto it = ZelImageTextCache->begin(); it != ZelImageTextCache->end();) {
      if (t - it->second.second > 1) {
        evicted.push_back(it->second.first.first);
        it = ZelImageTextCache->erase(it);
      } else {
        ++it;
      }
    }
  }
  ZelDispatchSemaphore_signal(semaphore);
  // Releasing an image can give its texture back to the GL pool: never under the lock.
  for (ZelImage image : evicted) ZelRelease(image);
}

extern "C" __attribute__((destructor)) void ZelImageTextCache_fini(void) {
  if (!ZelImageTextCache_timer) return;
  stopped.store(true);
  ZelDispatchTimer_cancel(*ZelImageTextCache_timer);
  // The cancel handler runs once a running handler has returned: no eviction runs after this.
  ZelDispatchSemaphore_wait(*ZelImageTextCache_canceledAndCompleted, ZEL_DISPATCH_FOREVER);
  Map *map = ZelImageTextCache;
  ZelImageTextCache = nullptr;
  if (map) {
    for (auto &entry : *map) ZelRelease(entry.second.first.first);
    delete map;
  }
  delete ZelImageTextCache_timer;
  ZelImageTextCache_timer = nullptr;
}

void ZelImageTextCache_setClock(double (*c)(void)) { injectedClock.store(c); }

size_t ZelImageTextCache_getEntryCount(void) {
  if (!ZelImageTextCache_semaphore) return 0;
  ZelDispatchSemaphore_wait(*ZelImageTextCache_semaphore, ZEL_DISPATCH_FOREVER);
  size_t n = ZelImageTextCache ? ZelImageTextCache->size() : 0;
  ZelDispatchSemaphore_signal(*ZelImageTextCache_semaphore);
  return n;
}
