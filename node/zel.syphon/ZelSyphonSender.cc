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
  if (!server || !ZelVideoServer_hasClients(server)) return;
  if (!image || !image->pixelsWide || !image->pixelsHigh) return;
  if (server == lastServer_ && ZelImage_sharesTexels(image, lastPublished_) &&
      ZelVideoServer_republishLatest(server))
    return;
  // The rasteriser finishes the image with the lock free, so the next frame's upload and drawing go in
  // meanwhile; the read below then only copies.
  ZelGlContext_waitForSubmittedWork();
  bool published = false;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    ZelShader_resetContext(context);
    CullFaceOff cull;
    // The image's own target: a rectangle texture read as 2D would be another texture's pixels.
    published = ZelVideoServer_publishTexture(server, static_cast<GLenum>(image->glTextureTarget),
                                              image->glTextureName, static_cast<uint32_t>(image->pixelsWide),
                                              static_cast<uint32_t>(image->pixelsHigh), ZelImage_getDamage(image));
  });
  // An image of its own on the texture: the caller may free the one it gave at once.
  ZelImage kept = published ? ZelImage_makeSharingTexels(image) : nullptr;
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
