#include "node/zel.syphon/ZelSyphonSender.h"

#include <cstdlib>

#include "platform/app/ZelApp.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelEventLoop.h"
#include "type/ZelShader.h"
#include "type/ZelImageDamage.h"
#include "type/ZelImageSharing.h"

const char *ZelSyphonSender__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelSyphonSender\",\n"
    "  \"dependencies\" : [ \"AppKit.framework\", \"ZelGlContext\" ]\n"
    "}";

namespace {

// Publishing turns face culling off and leaves it on afterwards, whatever it was before.
class CullFaceOff {
 public:
  CullFaceOff() { glDisable(GL_CULL_FACE); }
  ~CullFaceOff() { glEnable(GL_CULL_FACE); }
  CullFaceOff(const CullFaceOff &) = delete;
  CullFaceOff &operator=(const CullFaceOff &) = delete;
};

std::string applicationName() {
  char *name = ZelApp_getName();
  std::string s = name ? name : "";
  free(name);
  return s;
}

}  // namespace

void ZelSyphonSender::initServerWithName(const char *name) {
  // A run that is ending for a fault (no display, say) announces no server that would never send a frame.
  if (ZelEventLoop_hasStoppedForFault()) return;
  std::string serverName = name ? name : "";
  ZelVideoServerRef server;
  ZelDispatch_sync(ZelDispatch_getMainQueue(), [&] {
    ZelGlContext_perform([&](ZelGlContextRef) { server = ZelVideoServer_create(serverName, applicationName()); });
  });
  // Publishing is the composition's whole work: without its server the run ends (the video layer said why).
  if (!server) ZelEventLoop_stopForFault();
  setSyphonServer(std::move(server));
}

ZelSyphonSender::~ZelSyphonSender() { ZelRelease(lastPublished_); }

void ZelSyphonSender::publishFrame(ZelImage image) {
  ZelVideoServerRef server = syphonServer();
  if (!server) return;
  // The directory's clients and PipeWire's consumers: with neither, no GL work at all.
  const ZelVideoPipeWireRef pipewire = ZelVideoServer_getPipeWire(server);
  if (image && image->pixelsWide > 0 && image->pixelsHigh > 0 && image->pixelsWide <= UINT32_MAX &&
      image->pixelsHigh <= UINT32_MAX)
    ZelVideoPipeWire_frameSize(pipewire, uint32_t(image->pixelsWide), uint32_t(image->pixelsHigh));
  const bool ring = ZelVideoServer_hasClients(server), consumers = ZelVideoPipeWire_wantsFrames(pipewire);
  if (!ring && !consumers) return;
  if (!image || !image->pixelsWide || !image->pixelsHigh) return;
  const bool same = server == lastServer_ && ZelImage_sharesTexels(image, lastPublished_);
  const bool ringDone = !ring || (same && ZelVideoServer_republishLatest(server));
  const bool consumersDone = !consumers || (same && ZelVideoPipeWire_republish(pipewire));
  if (ringDone && consumersDone) return;
  // The rasteriser finishes the image with the lock free, so the next frame's upload and drawing go in
  // meanwhile; the read below then only copies.
  ZelGlContext_waitForSubmittedWork();
  bool published = ringDone, consumed = consumersDone;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    ZelShader_resetContext(context);
    CullFaceOff cull;
    // The image's own target: a rectangle texture read as 2D would be another texture's pixels.
    const auto target = static_cast<GLenum>(image->glTextureTarget);
    const auto width = static_cast<uint32_t>(image->pixelsWide), height = static_cast<uint32_t>(image->pixelsHigh);
    const zel::damage::Damage *changes = ZelImage_getDamage(image);
    if (!ringDone)
      published = ZelVideoServer_publishTexture(server, target, image->glTextureName, width, height, changes);
    if (!consumersDone) {
      // What changed since the frame PipeWire's consumers last got, where the image's record knows it; else
      // the whole frame.
      const std::vector<zel::damage::Rect> *since =
          changes && lastPipeWireContent_ ? changes->changedSince(lastPipeWireContent_) : nullptr;
      std::vector<ZelVideoRect> rects;
      const zel::damage::Rect frame{0, 0, int(width), int(height)};
      if (since)
        for (const zel::damage::Rect &r : *since)
          if (zel::damage::Rect c = zel::damage::intersection(r, frame); !c.empty())
            rects.push_back({uint32_t(c.x), uint32_t(c.y), uint32_t(c.width), uint32_t(c.height)});
      consumed = ZelVideoPipeWire_publishTexture(pipewire, target, image->glTextureName, width, height,
                                                 rects.empty() ? nullptr : rects.data(), rects.size());
      // A frame not sent (no buffer free) leaves the consumers' last one what it was: the next is told the
      // change since that one, not the whole frame.
      if (consumed) lastPipeWireContent_ = changes ? changes->content : 0;
    }
  });
  // An image of its own on the texture, kept to be repeated while both roads hold its frame: the caller may
  // free the one it gave at once.
  ZelImage kept = published && consumed ? ZelImage_makeSharingTexels(image) : nullptr;
  ZelRetain(kept);
  ZelRelease(lastPublished_);
  lastPublished_ = kept;
  lastServer_ = server;
}

void ZelSyphonSender::setName(const char *name) {
  if (!name) return;
  std::string serverName = name;
  ZelDispatch_sync(ZelDispatch_getMainQueue(), [&] { ZelVideoServer_setName(syphonServer(), serverName); });
}

bool ZelSyphonSender::canBeNamed(const char *name) {
  return ZelVideoServer_canBeNamed(name ? name : "", applicationName());
}

void ZelSyphonSender::stop() {
  ZelDispatch_sync(ZelDispatch_getMainQueue(), [&] {
    ZelVideoServer_stop(syphonServer());
    setSyphonServer(nullptr);
  });
}

ZelVideoServerRef ZelSyphonSender::syphonServer() {
  std::lock_guard<std::mutex> lock(propertyMutex_);
  return syphonServer_;
}

void ZelSyphonSender::setSyphonServer(ZelVideoServerRef server) {
  std::lock_guard<std::mutex> lock(propertyMutex_);
  syphonServer_ = std::move(server);
}
