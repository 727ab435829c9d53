#pragma once
// Tells a target whenever an interprocess video server is announced, changes or retires, with the list of
// the servers then available. The target is a function, or an object with a method; it is set before
// start and not changed while observing.

#include "type/list/ZelList_ZelSyphonServerDescription.h"

// A notifier (heap-registered).
typedef void *ZelSyphonServerNotifier;
typedef void (*ZelSyphonServerNotifierFunction)(ZelList_ZelSyphonServerDescription servers);
// A method of a heap-registered object: called with the object and the list.
typedef void (*ZelSyphonServerNotifierMethod)(void *object, ZelList_ZelSyphonServerDescription servers);

extern "C" {

extern const char *ZelSyphonServerNotifier__moduleDetails;

ZelSyphonServerNotifier ZelSyphonServerNotifier_make(void);
void ZelSyphonServerNotifier_setNotificationFunction(ZelSyphonServerNotifier notifier,
                                                     ZelSyphonServerNotifierFunction function);
// Retains the object (releasing one set before) until another target is set or the notifier is freed.
void ZelSyphonServerNotifier_setNotificationMethod(ZelSyphonServerNotifier notifier, void *object,
                                                   ZelSyphonServerNotifierMethod method);
void ZelSyphonServerNotifier_start(ZelSyphonServerNotifier notifier);
// After this returns the target is not being called and is not called again until the next start.
void ZelSyphonServerNotifier_stop(ZelSyphonServerNotifier notifier);
void ZelSyphonServerNotifier_free(void *notifier);
}

class ZelSyphonServerNotifierInternal {
 public:
  ZelSyphonServerNotifierInternal();
  void setNotificationFunction(ZelSyphonServerNotifierFunction function);
  void setNotificationObject(void *object, ZelSyphonServerNotifierMethod method);
  void serversChanged();
  void syphonServerAnnounced();
  void syphonServerUpdated();
  void syphonServerRetired();
  void start();
  void stop();
  ~ZelSyphonServerNotifierInternal();

 private:
  ZelSyphonServerNotifierFunction serversChangedCallback_;
  void *serversChangedObject_;
  ZelSyphonServerNotifierMethod serversChangedMethod_;
  int observer_ = 0;  // the watcher's id while observing
};
