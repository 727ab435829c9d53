#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelRuntimeInternal.h"

using zel::runtime::RunnerWatch;

namespace {

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

RunnerWatch::~RunnerWatch() { stop(); }

void RunnerWatch::start(int pipeFd, pid_t pid, std::function<void()> died) {
  stop();
  pipeFd_ = pipeFd;
  pid_ = pid;
  died_ = std::move(died);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // A process gone before this looked has no pidfd: the check by its id below reports it at once.
  pidFd_ = pid > 0 ? openPidFd(pid) : -1;
  thread_ = std::thread([this] { run(); });
}

void RunnerWatch::stop() {
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) ZEL_LOG("Warning: the runner watch could not be woken: %s", strerror(errno));
  thread_.join();
  close(wakeFd_);
  wakeFd_ = -1;
  if (pidFd_ >= 0) close(pidFd_);
  pidFd_ = -1;
}

void RunnerWatch::run() {
  bool pipeOpen = pipeFd_ >= 0;
  for (;;) {
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {wakeFd_, POLLIN, 0};
    int pipeSlot = -1, pidSlot = -1;
    if (pipeOpen) {
      pipeSlot = static_cast<int>(count);
      fds[count++] = {pipeFd_, POLLIN, 0};
    }
    if (pidFd_ >= 0) {
      pidSlot = static_cast<int>(count);
      fds[count++] = {pidFd_, POLLIN, 0};
    }
    // Without a pidfd the process is checked by its id, first and then once a second.
    bool byId = pid_ > 0 && pidFd_ < 0;
    if (byId && kill(pid_, 0) < 0 && errno == ESRCH) {
      if (died_) died_();
      return;
    }
    int ready = poll(fds, count, byId ? 1000 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ZEL_LOG("Warning: the runner watch stopped: %s", strerror(errno));
      return;
    }
    if (fds[0].revents) return;
    bool gone = false;
    if (pipeSlot >= 0 && fds[pipeSlot].revents) {
      if (fds[pipeSlot].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        gone = true;
      } else {
        char buffer[256];
        ssize_t n = read(pipeFd_, buffer, sizeof buffer);
        // The runner never writes; a read of 0 is its end of the pipe closing.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) gone = true;
      }
      if (gone) pipeOpen = false;
    }
    if (pidSlot >= 0 && fds[pidSlot].revents) gone = true;
    if (gone) {
      if (died_) died_();
      return;
    }
  }
}
