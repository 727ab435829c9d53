#pragma once
// Keeps one interprocess video client connected to the first available server that matches a desired
// description, and reconnects as servers come, change and go. Start, refresh and stop run one at a time
// on the listener's refresh queue; client changes happen on the main thread.

#include <atomic>
#include <mutex>

#include "node/zel.syphon/ZelSyphonServerNotifier.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/video/ZelVideo.h"
#include "type/ZelImage.h"
#include "type/ZelSyphonServerDescription.h"
#include "type/list/ZelList_ZelSyphonServerDescription.h"

extern "C" {
extern const char *ZelSyphonListener__moduleDetails;
// True on the main thread, once the main queue has run for the first time.
bool ZelSyphonListener_isMainThread(void);
// The free callback of a received frame's image: gives the frame back.
void ZelSyphonListener_freeSyphonImageCallback(ZelImage image);
}

class ZelSyphonListener {
 public:
  // Waits for the main queue once; call it off the main thread while the main thread runs its queue.
  ZelSyphonListener();
  void startListeningWithServerDescription(ZelSyphonServerDescription serverDescription, void (*callback)(ZelImage));
  void refreshSyphonClientThreadUnsafe(ZelList_ZelSyphonServerDescription servers);
  // Schedules a refresh with the list (the notifier's target).
  void refreshSyphonClient(ZelList_ZelSyphonServerDescription servers);
  void stopListening();
  ~ZelSyphonListener();

  ZelVideoClientRef syphonClient();
  void setSyphonClient(ZelVideoClientRef client);

 private:
  void receiveFrame(const ZelVideoClientRef &client);

  std::atomic<void (*)(ZelImage)> callback_{nullptr};
  ZelSyphonServerNotifier serverNotifier_ = nullptr;
  ZelSyphonServerDescription desiredServer_;
  ZelDispatchQueue refreshQueue_;
  bool listening_ = false;  // refresh queue only: refreshes queued before a stop connect nothing
  std::mutex propertyMutex_;
  ZelVideoClientRef syphonClient_;
};
