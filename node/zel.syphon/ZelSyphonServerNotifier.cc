#include "node/zel.syphon/ZelSyphonServerNotifier.h"

#include "node/zel.syphon/ZelSyphon.h"
#include "platform/app/ZelApp.h"
#include "platform/heap/ZelHeap.h"
#include "platform/video/ZelVideo.h"

const char *ZelSyphonServerNotifier__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelSyphonServerNotifier\",\n"
    "  \"dependencies\" : [ \"ZelSyphon\", \"Syphon.framework\", \"objc\", \"AppKit.framework\" ]\n"
    "}";

ZelSyphonServerNotifierInternal::ZelSyphonServerNotifierInternal()
    : serversChangedCallback_(nullptr), serversChangedObject_(nullptr), serversChangedMethod_(nullptr) {}

void ZelSyphonServerNotifierInternal::setNotificationFunction(ZelSyphonServerNotifierFunction function) {
  serversChangedCallback_ = function;
  ZelRelease(serversChangedObject_);
  serversChangedObject_ = nullptr;
  serversChangedMethod_ = nullptr;
}

void ZelSyphonServerNotifierInternal::setNotificationObject(void *object, ZelSyphonServerNotifierMethod method) {
  ZelRetain(object);
  ZelRelease(serversChangedObject_);
  serversChangedObject_ = object;
  serversChangedMethod_ = method;
  serversChangedCallback_ = nullptr;
}

void ZelSyphonServerNotifierInternal::serversChanged() {
  ZelList_ZelSyphonServerDescription servers = ZelSyphon_getAvailableServerDescriptions();
  ZelList_ZelSyphonServerDescription_retain(servers);
  if (serversChangedCallback_)
    serversChangedCallback_(servers);
  else if (serversChangedMethod_)
    serversChangedMethod_(serversChangedObject_, servers);
  ZelList_ZelSyphonServerDescription_release(servers);
}

void ZelSyphonServerNotifierInternal::syphonServerAnnounced() { serversChanged(); }
void ZelSyphonServerNotifierInternal::syphonServerUpdated() { serversChanged(); }
void ZelSyphonServerNotifierInternal::syphonServerRetired() { serversChanged(); }

void ZelSyphonServerNotifierInternal::start() {
  ZelApp_init(false);
  if (observer_) return;
  observer_ = ZelVideo_addObserver([this](ZelVideoChange change, const ZelVideoServerInfo &) {
    switch (change) {
      case ZelVideoChange::announce: syphonServerAnnounced(); break;
      case ZelVideoChange::update: syphonServerUpdated(); break;
      case ZelVideoChange::retire: syphonServerRetired(); break;
    }
  });
}

void ZelSyphonServerNotifierInternal::stop() {
  if (!observer_) return;
  ZelVideo_removeObserver(observer_);
  observer_ = 0;
}

ZelSyphonServerNotifierInternal::~ZelSyphonServerNotifierInternal() {
  // A notifier freed while observing would be called after it is gone.
  stop();
  ZelRelease(serversChangedObject_);
}

namespace {
ZelSyphonServerNotifierInternal *internal(ZelSyphonServerNotifier notifier) {
  return static_cast<ZelSyphonServerNotifierInternal *>(notifier);
}
}  // namespace

extern "C" ZelSyphonServerNotifier ZelSyphonServerNotifier_make(void) {
  auto *serverNotifier = new ZelSyphonServerNotifierInternal;
  ZelRegister(serverNotifier, ZelSyphonServerNotifier_free);
  return serverNotifier;
}

extern "C" void ZelSyphonServerNotifier_setNotificationFunction(ZelSyphonServerNotifier notifier,
                                                                ZelSyphonServerNotifierFunction function) {
  if (notifier) internal(notifier)->setNotificationFunction(function);
}

extern "C" void ZelSyphonServerNotifier_setNotificationMethod(ZelSyphonServerNotifier notifier, void *object,
                                                              ZelSyphonServerNotifierMethod method) {
  if (notifier) internal(notifier)->setNotificationObject(object, method);
}

extern "C" void ZelSyphonServerNotifier_start(ZelSyphonServerNotifier notifier) {
  if (notifier) internal(notifier)->start();
}

extern "C" void ZelSyphonServerNotifier_stop(ZelSyphonServerNotifier notifier) {
  if (notifier) internal(notifier)->stop();
}

extern "C" void ZelSyphonServerNotifier_free(void *notifier) { delete internal(notifier); }
