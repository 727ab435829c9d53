#pragma once
// What the fixtures that start daemons (Xvfb, the bus and portal, PipeWire, the Wayland desktop) share:
// finding a program, starting a daemon with its output to a log, stopping it by its pid within a bound,
// and reading a log file whole.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zel::testing {

// The program's path on PATH, or "" when it is not there.
inline std::string findOnPath(const char *program) {
  const char *path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Starts `argv` with `env`, its input /dev/null and both outputs to `logPath`; with `passFd`, that
// descriptor as `asFd`. Nothing else of the test's: a daemon that held one of its pipes would keep the
// pipe's reader waiting. The pid, or -1.
inline pid_t spawnDaemon(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                         const std::string &logPath, int passFd = -1, int asFd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, asFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, passFd >= 0 ? asFd + 1 : 3);
  std::vector<char *> args, envp;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// `signal`, then SIGKILL after 5 s; reaps it and forgets the pid.
inline void stopPid(pid_t &pid, int signal = SIGTERM) {
  if (pid <= 0) return;
  kill(pid, signal);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

inline std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace zel::testing
