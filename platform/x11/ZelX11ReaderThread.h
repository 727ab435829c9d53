#pragma once
// One thread reading X events on its own connection, started and stopped under its owner's lock.
// Reader is constructed from the Display and offers bool setUp(std::string &why) and
// void run(const std::atomic<bool> &stop, int wakeFd), which returns once stop is set and wakeFd written.

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <future>
#include <string>
#include <thread>

#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/x11/ZelX11.h"

namespace zel::x11 {

struct ReaderThread {
  static constexpr const char *kNoServer = "no X server";
  std::thread thread;
  std::atomic<bool> running{false};  // the thread listens
  std::atomic<bool> stop{false};
  int wakeFd = -1;
  bool unavailableLogged = false;

  // Under the owner's lock. `what` names the events in the line ("Key", "Pointer"). When `required`, events
  // that cannot be read (no keymap, no descriptor or thread for them) are a fault that ends the run; a
  // server that cannot be reached is the X base's to report.
  template <class Reader>
  void start(const char *what, bool required = false) {
    if (thread.joinable() && running.load()) return;
    halt();  // a thread that ended (its server went away) is joined first
    stop.store(false);
    std::string why;
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
      why = std::string("no event descriptor (") + strerror(errno) + ")";
    } else {
      std::promise<std::string> ready;
      std::future<std::string> result = ready.get_future();
      try {
        thread = std::thread(&ReaderThread::body<Reader>, this, std::move(ready));
        why = result.get();
      } catch (const std::exception &e) {
        why = std::string("no thread for them (") + e.what() + ")";
      }
      if (why.empty()) return;
      if (thread.joinable()) thread.join();
      close(wakeFd);
      wakeFd = -1;
    }
    if (required && why != kNoServer) {
      ZEL_FAIL_RUN("Error: %s events are unavailable: %s.", what, why.c_str());
      return;
    }
    // After a fault that ends the run (its X server gone, say) this is only its consequence.
    if (!unavailableLogged && !ZelEventLoop_hasStoppedForFault())
      ZEL_LOG("Warning: %s events are unavailable: %s.", what, why.c_str());
    unavailableLogged = true;
  }

  // Under the owner's lock.
  void halt() {
    if (!thread.joinable()) return;
    stop.store(true);
    uint64_t one = 1;
    if (write(wakeFd, &one, sizeof one) < 0) {}
    thread.join();
    close(wakeFd);
    wakeFd = -1;
    running.store(false);
  }

 private:
  template <class Reader>
  void body(std::promise<std::string> ready) {
    Display *display = ZelX11_openDisplay();
    if (!display) {
      ready.set_value(kNoServer);
      return;
    }
    {
      Reader reader(display);
      std::string why;
      if (!reader.setUp(why)) {
        ready.set_value(why);
      } else {
        running.store(true);
        ready.set_value("");
        reader.run(stop, wakeFd);
        running.store(false);
      }
    }
    ZelX11_closeDisplay(display);
  }
};

}  // namespace zel::x11
