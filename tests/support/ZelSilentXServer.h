#pragma once
// An X display that accepts connections and never answers them, as an X server that hangs or an ssh
// forwarding whose far end is gone: an abstract socket under the display's usual name, with the
// display's lock file taken so that no X server picks its number meanwhile. Closing it hangs up on every
// client, which ends whatever waits on it.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

class ZelSilentXServer {
 public:
  ZelSilentXServer() {
    for (int tries = 0, n = 400 + getpid() % 400; tries < 400 && listener_ < 0; ++tries, n = 400 + (n - 399) % 400)
      take(n);
    if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { run(); });
  }
  ~ZelSilentXServer() {
    if (thread_.joinable()) {
      (void)!write(wake_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listener_, wake_[0], wake_[1]})
      if (fd >= 0) close(fd);
    if (!lock_.empty()) unlink(lock_.c_str());
  }
  ZelSilentXServer(const ZelSilentXServer &) = delete;
  ZelSilentXServer &operator=(const ZelSilentXServer &) = delete;

  bool isOpen() const { return thread_.joinable(); }
  const std::string &display() const { return display_; }  // ":N"
  // Whether a client has sent its connection set-up (12 bytes at least) within `limit`.
  bool awaitSetUp(std::chrono::milliseconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!setUpReceived_ && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return setUpReceived_;
  }

 private:
  void take(int n) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) return;
    char pid[16];
    snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
    (void)!write(fd, pid, strlen(pid));
    close(fd);
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: the leading NUL
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (s < 0 || access(name.c_str(), F_OK) == 0 || bind(s, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
        listen(s, 16) != 0) {
      if (s >= 0) close(s);
      unlink(lock.c_str());
      return;
    }
    listener_ = s;
    lock_ = lock;
    display_ = ":" + std::to_string(n);
  }

  // Accepts and reads, never writes; the clients are hung up on when it ends.
  void run() {
    std::vector<int> clients;
    std::vector<size_t> received;
    for (;;) {
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (int c : clients) fds.push_back({c, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) break;
      if (fds[1].revents) {
        int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) clients.push_back(c), received.push_back(0);
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        char buffer[256];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0 && (received[i - 2] += size_t(n)) >= 12) setUpReceived_ = true;
        if (n <= 0) {
          close(clients[i - 2]);
          clients[i - 2] = -1;
        }
      }
      for (size_t i = clients.size(); i-- > 0;)
        if (clients[i] < 0) clients.erase(clients.begin() + i), received.erase(received.begin() + i);
    }
    for (int c : clients) close(c);
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::string lock_, display_;
  std::thread thread_;
  std::atomic<bool> setUpReceived_{false};
};
