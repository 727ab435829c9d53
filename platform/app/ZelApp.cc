#include "platform/app/ZelApp.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelRuntime.h"

namespace {

struct FiniCallbacks {
  std::mutex mutex;
  std::vector<void (*)(void)> callbacks;
};

// Leaked, like every state here: modules may reach it from other threads while the process exits.
FiniCallbacks &finiCallbacks() {
  static auto *f = new FiniCallbacks;
  return *f;
}

struct WorkingDirectory {
  std::mutex mutex;
  bool set = false;
  // Every text ever handed out stays alive: callers borrow it without a lifetime.
  std::vector<std::string *> texts;
};

WorkingDirectory &workingDirectory() {
  static auto *w = new WorkingDirectory;
  return *w;
}

// Under the lock: the text equal to `path`, kept for good.
const char *keep(WorkingDirectory &w, const std::string &path) {
  if (w.texts.empty() || *w.texts.back() != path) w.texts.push_back(new std::string(path));
  return w.texts.back()->c_str();
}

std::string processDirectory() {
  std::string buffer(PATH_MAX, '\0');
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) {
      ZEL_LOG("Warning: no current directory: %s", strerror(errno));
      return "";
    }
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(strlen(buffer.c_str()));
  return buffer;
}

}  // namespace

int32_t ZelGraphicsWindowDefaultWidth = 1024;

void ZelApp_executeOnMainThread(const std::function<void()> &block) {
  // On the main thread a sync onto the main queue runs the block inline.
  ZelDispatch_sync(ZelDispatch_getMainQueue(), block);
}

extern "C" void ZelAddCompositionFiniCallback(void (*callback)(void)) {
  if (!callback) {
    ZEL_LOG("Warning: no fini callback given; ignored.");
    return;
  }
  FiniCallbacks &f = finiCallbacks();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.callbacks.push_back(callback);
}

extern "C" void ZelApp_runCompositionFiniCallbacks(void) {
  FiniCallbacks &f = finiCallbacks();
  // Callbacks added by a callback run in the same pass, after the ones before them.
  for (;;) {
    std::vector<void (*)(void)> due;
    {
      std::lock_guard<std::mutex> lock(f.mutex);
      if (f.callbacks.empty()) return;
      due.swap(f.callbacks);
    }
    for (auto callback : due) callback();
  }
}

extern "C" const char *ZelGetWorkingDirectory(void) {
  WorkingDirectory &w = workingDirectory();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (w.set) return w.texts.back()->c_str();
  return keep(w, processDirectory());
}

extern "C" void ZelApp_setWorkingDirectory(const char *path) {
  WorkingDirectory &w = workingDirectory();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.set = path != nullptr;
  if (path) keep(w, path);
}

// The runtime below this library reaches these through hooks, registered as soon as it is loaded.
__attribute__((constructor)) static void registerRuntimeHooks() {
  ZelRuntime_setAppHooks({ZelApp_runCompositionFiniCallbacks, ZelApp_setWorkingDirectory});
}
