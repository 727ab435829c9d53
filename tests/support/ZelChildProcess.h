#pragma once
// A program started by a test with its output captured, and its end awaited with a limit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace zel::testing {

using Clock = std::chrono::steady_clock;

struct ChildResult {
  int status = -1;  // exit status, 128 + signal, or -1 when it had to be killed
  std::string out, err;
  Clock::duration took{};
};

struct Child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
  Clock::time_point started;
};

// Runs in the child before it executes its program; a text it returns is why it could not, which the
// child prints on its standard error before it exits 126.
using ChildPreparation = std::function<std::string()>;

// LSAN_OPTIONS=... for a child of the sanitizer build: this process's options, and no symbol lookups in
// the leak check at its exit. That check counts towards every bound a test or the program itself sets on
// its end (the application ends itself 15 s after a stop is asked), and its first lookup reads all the
// build's debug information: many seconds on a busy machine. The suppressions name libraries, which need
// no symbols; a report still gives each frame's library and offset.
inline std::string leakOptionsWithoutSymbols() {
  const char *leaks = getenv("LSAN_OPTIONS");
  return std::string("LSAN_OPTIONS=") + (leaks && *leaks ? std::string(leaks) + ":" : "") + "symbolize=0";
}

// This process's environment with `env`'s entries (NAME=value sets NAME; a NAME alone removes it).
inline std::vector<std::string> environmentWith(const std::vector<std::string> &env) {
  std::vector<std::string> all;
  for (char **e = environ; e && *e; ++e) all.emplace_back(*e);
  for (const std::string &entry : env) {
    const size_t equals = entry.find('=');
    const std::string name = entry.substr(0, equals) + "=";
    std::erase_if(all, [&](const std::string &e) { return e.compare(0, name.size(), name) == 0; });
    if (equals != std::string::npos) all.push_back(entry);
  }
  return all;
}

// A child with its standard output and error on pipes. With `stdinPipe` the test writes its standard
// input (Child::in); else it is /dev/null. Its leak check looks up no symbols unless `env` sets
// LSAN_OPTIONS to something else than this process has (an environment copied whole passes it on).
// Everything the child needs is made before the fork: a child of a process with other threads may only
// make calls that take no lock (no allocation) until it executes its program.
inline Child startChild(const std::vector<std::string> &args, const std::vector<std::string> &givenEnv = {},
                        bool stdinPipe = false, const ChildPreparation &prepare = {}) {
  const char *leaks = getenv("LSAN_OPTIONS");
  const std::string inherited = std::string("LSAN_OPTIONS=") + (leaks ? leaks : "");
  std::vector<std::string> env = {leakOptionsWithoutSymbols()};
  for (const std::string &e : givenEnv) env.push_back(e == inherited ? leakOptionsWithoutSymbols() : e);
  std::vector<std::string> environment = environmentWith(env), arguments = args;
  std::vector<char *> envp, argv;
  for (std::string &e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (std::string &a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2] = {-1, -1}, out[2], err[2];
  if (stdinPipe) {
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  }
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  Child p;
  p.started = Clock::now();
  p.pid = fork();
  if (p.pid == 0) {
    if (stdinPipe) {
      dup2(in[0], 0);
    } else {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
    }
    dup2(out[1], 1);
    dup2(err[1], 2);
    environ = envp.data();  // what a preparation sets goes on top
    if (prepare) {
      std::string problem = prepare();
      if (!problem.empty()) {
        dprintf(2, "the test could not prepare %s: %s\n", argv[0], problem.c_str());
        _exit(126);
      }
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (stdinPipe) {
    close(in[0]);
    p.in = in[1];
  }
  close(out[1]);
  close(err[1]);
  p.out = out[0];
  p.err = err[0];
  return p;
}

// Reads both outputs until they close, then reaps the child; past `limit` it is killed, the result keeps
// status -1 and its standard error ends with a line that says so.
inline ChildResult finishChild(Child p, std::chrono::seconds limit) {
  if (p.in >= 0) close(p.in);
  ChildResult r;
  auto end = Clock::now() + limit;
  pollfd fds[2] = {{p.out, POLLIN, 0}, {p.err, POLLIN, 0}};
  int open = 2;
  while (open > 0 && Clock::now() < end) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buffer, n);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  if (open > 0) {
    kill(p.pid, SIGKILL);
    waitpid(p.pid, &status, 0);
    for (auto &f : fds)
      if (f.fd >= 0) close(f.fd);
    r.err += "\n(the test killed the program: it had not ended within " + std::to_string(limit.count()) + " s)\n";
    return r;
  }
  waitpid(p.pid, &status, 0);
  r.took = Clock::now() - p.started;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace zel::testing
