#include "node/zel.syphon/ZelSyphonListener.h"

#include <pthread.h>

#include "node/zel.syphon/ZelSyphon.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/heap/ZelHeap.h"

const char *ZelSyphonListener__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelSyphonListener\",\n"
    "  \"dependencies\" : [ \"ZelSyphonServerNotifier\", \"AppKit.framework\", \"ZelGlContext\" ]\n"
    "}";

namespace {

std::atomic<bool> mainThreadKnown{false};
pthread_t ZelSyphonListener_mainThread;

// Records the main thread once the main queue first runs.
__attribute__((constructor)) void ZelSyphonListener_init() {
  ZelDispatch_async(ZelDispatch_getGlobalQueue(), [] {
    ZelDispatch_sync(ZelDispatch_getMainQueue(), [] {
      ZelSyphonListener_mainThread = pthread_self();
      mainThreadKnown.store(true, std::memory_order_release);
    });
  });
}

// Runs a step on the main thread: directly there, else synchronously on the main queue.
void onMain(const ZelDispatchBlock &block) {
  if (ZelSyphonListener_isMainThread())
    block();
  else
    ZelDispatch_sync(ZelDispatch_getMainQueue(), block);
}

ZelText text(const std::string &s) { return ZelText_make(s.c_str()); }

bool isEmptyAfterFilter(ZelList_ZelSyphonServerDescription list, ZelSyphonServerDescription pattern) {
  ZelList_ZelSyphonServerDescription matching = ZelSyphon_filterServerDescriptions(list, pattern);
  ZelList_ZelSyphonServerDescription_retain(matching);
  bool empty = ZelListGetCount_ZelSyphonServerDescription(matching) == 0;
  ZelList_ZelSyphonServerDescription_release(matching);
  return empty;
}

// Holds the texts of a description made here for the scope.
struct HeldDescription {
  ZelSyphonServerDescription d;
  explicit HeldDescription(ZelSyphonServerDescription description) : d(description) {
    ZelSyphonServerDescription_retain(d);
  }
  ~HeldDescription() { ZelSyphonServerDescription_release(d); }
};

void refreshThunk(void *listener, ZelList_ZelSyphonServerDescription servers) {
  static_cast<ZelSyphonListener *>(listener)->refreshSyphonClient(servers);
}

}  // namespace

extern "C" bool ZelSyphonListener_isMainThread(void) {
  return mainThreadKnown.load(std::memory_order_acquire) && pthread_equal(ZelSyphonListener_mainThread, pthread_self());
}

extern "C" void ZelSyphonListener_freeSyphonImageCallback(ZelImage image) {
  auto *frame = static_cast<ZelVideoFrame *>(image->freeCallbackContext);
  ZelVideoFrame_release(*frame);
  delete frame;
}

ZelSyphonListener::ZelSyphonListener() {
  ZelDispatch_sync(ZelDispatch_getMainQueue(), [] {});
  desiredServer_ = ZelSyphonServerDescription_make(ZelText_make("*"), ZelText_make("*"), ZelText_make("*"), true);
  ZelSyphonServerDescription_retain(desiredServer_);
  refreshQueue_ = ZelDispatch_createSerialQueue("zel.syphon.ZelSyphonListener");
}

void ZelSyphonListener::startListeningWithServerDescription(ZelSyphonServerDescription serverDescription,
                                                            void (*callback)(ZelImage)) {
  ZelDispatch_sync(refreshQueue_, [&] {
    ZelSyphonServerDescription_retain(serverDescription);
    ZelSyphonServerDescription_release(desiredServer_);
    desiredServer_ = serverDescription;
    callback_.store(callback);
    listening_ = true;

    ZelList_ZelSyphonServerDescription servers = ZelSyphon_getAvailableServerDescriptions();
    ZelList_ZelSyphonServerDescription_retain(servers);
    refreshSyphonClientThreadUnsafe(servers);
    ZelList_ZelSyphonServerDescription_release(servers);

    if (!serverNotifier_) {
      serverNotifier_ = ZelSyphonServerNotifier_make();
      ZelRetain(serverNotifier_);
      ZelSyphonServerNotifier_setNotificationMethod(serverNotifier_, this, refreshThunk);
      ZelSyphonServerNotifier_start(serverNotifier_);
    }
  });
}

void ZelSyphonListener::refreshSyphonClientThreadUnsafe(ZelList_ZelSyphonServerDescription servers) {
  if (!listening_) return;
  if (ZelVideoClientRef client = syphonClient()) {
    ZelVideoServerInfo connected;
    onMain([&] { connected = ZelVideoClient_getServerInfo(client); });
    // The connected server's own identifier: a pattern may name identifiers too.
    ZelList_ZelSyphonServerDescription current = ZelListCreate_ZelSyphonServerDescription();
    ZelList_ZelSyphonServerDescription_retain(current);
    ZelListAppendValue_ZelSyphonServerDescription(
        current, ZelSyphonServerDescription_make(text(connected.uuid), text(connected.name), text(connected.app), true));
    bool stillWanted = !isEmptyAfterFilter(current, desiredServer_);
    ZelList_ZelSyphonServerDescription_release(current);
    HeldDescription listed(ZelSyphonServerDescription_make(text(connected.uuid), text("*"), text("*"), true));
    bool stillListed = !isEmptyAfterFilter(servers, listed.d);
    if (stillWanted && stillListed) return;
    onMain([&] { ZelVideoClient_stop(client); });
    setSyphonClient(nullptr);
  }

  ZelList_ZelSyphonServerDescription matching = ZelSyphon_filterServerDescriptions(servers, desiredServer_);
  ZelList_ZelSyphonServerDescription_retain(matching);
  if (ZelListGetCount_ZelSyphonServerDescription(matching) == 0) {
    ZelList_ZelSyphonServerDescription_release(matching);
    onMain([&] { ZelVideoClient_stop(syphonClient()); });
    setSyphonClient(nullptr);
    return;
  }
  ZelText first = ZelListGetValue_ZelSyphonServerDescription(matching, 1).serverUUID;
  std::string uuid = first ? first : "";
  ZelList_ZelSyphonServerDescription_release(matching);
  // A server that went away since the list was made gets no client; its retire notice brings the next one.
  ZelVideoServerInfo info;
  if (!ZelVideo_findServer(uuid, &info)) return;
  onMain([&] {
    ZelVideoClientRef client =
        ZelVideoClient_create(uuid, [this](const ZelVideoClientRef &c) { receiveFrame(c); });
    setSyphonClient(client);
  });
}

void ZelSyphonListener::refreshSyphonClient(ZelList_ZelSyphonServerDescription servers) {
  ZelRetain(this);
  ZelList_ZelSyphonServerDescription_retain(servers);
  ZelDispatch_async(refreshQueue_, [this, servers] {
    refreshSyphonClientThreadUnsafe(servers);
    ZelList_ZelSyphonServerDescription_release(servers);
    ZelRelease(this);
  });
}

void ZelSyphonListener::stopListening() {
  ZelSyphonServerNotifier notifier = nullptr;
  ZelDispatch_sync(refreshQueue_, [&] {
    listening_ = false;
    ZelSyphonServerNotifier_stop(serverNotifier_);
    notifier = serverNotifier_;
    serverNotifier_ = nullptr;
    ZelDispatch_sync(ZelDispatch_getMainQueue(), [&] { ZelVideoClient_stop(syphonClient()); });
    setSyphonClient(nullptr);
  });
  // The notifier holds this listener: released last, outside the queue, in case it held the last reference.
  ZelRelease(notifier);
}

ZelSyphonListener::~ZelSyphonListener() { ZelSyphonServerDescription_release(desiredServer_); }

ZelVideoClientRef ZelSyphonListener::syphonClient() {
  std::lock_guard<std::mutex> lock(propertyMutex_);
  return syphonClient_;
}

void ZelSyphonListener::setSyphonClient(ZelVideoClientRef client) {
  std::lock_guard<std::mutex> lock(propertyMutex_);
  syphonClient_ = std::move(client);
}

void ZelSyphonListener::receiveFrame(const ZelVideoClientRef &client) {
  void (*callback)(ZelImage) = callback_.load();
  ZelGlContext_perform([&](ZelGlContextRef context) {
    auto *frame = new ZelVideoFrame;
    if (!ZelVideoClient_copyFrame(client, context, frame) || frame->width < 1 || frame->height < 1) {
      ZelVideoFrame_release(*frame);
      delete frame;
      return;
    }
    ZelImage image = ZelImage_makeClientOwnedGlTextureRectangle(frame->texture, GL_RGBA, frame->width, frame->height,
                                                                ZelSyphonListener_freeSyphonImageCallback, frame);
    if (!image) {
      ZelVideoFrame_release(*frame);
      delete frame;
      return;
    }
    ZelImage_retain(image);
    if (callback) callback(ZelImage_makeCopy(image, false, 0, 0, false));
    ZelImage_release(image);
  });
}
