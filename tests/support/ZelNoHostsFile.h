#pragma once
// A machine without /etc/hosts (a fresh minimal system, many containers), made for one child process: a
// mount namespace of its own, private so that nothing reaches the test's, with an empty file bound over
// /etc/hosts. It takes root (CAP_SYS_ADMIN); a test skips where it cannot be had.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zel::testing {

// In a child about to execute its program: hides /etc/hosts behind `emptyFile`. "" or why it could not.
inline std::string hideHostsFile(const std::string &emptyFile) {
  if (unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of its own: ") + strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("the mounts cannot be made private: ") + strerror(errno);
  if (access("/etc/hosts", F_OK) != 0) return "";  // none to hide
  if (mount(emptyFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
    return std::string("nothing can be bound over /etc/hosts: ") + strerror(errno);
  return "";
}

// Why no child can be run without the hosts file here ("" when one can), tried in a child of its own.
inline std::string noHostsFileUnavailable(const std::string &emptyFile) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string("no pipe: ") + strerror(errno);
  pid_t child = fork();
  if (child == 0) {
    std::string problem = hideHostsFile(emptyFile);
    if (write(fds[1], problem.data(), problem.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string problem;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) problem.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (child < 0) return std::string("no child: ") + strerror(errno);
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the trial child failed";
  return problem;
}

}  // namespace zel::testing
