#pragma once
// The runtime state: one per running composition. It opens the control and telemetry endpoints, watches
// the runner, and starts and stops the composition on its own lifecycle thread by calling the
// composition's exported entry points (zelSetup, zelInstanceInit, zelInstanceTriggerStart and their
// counterparts), which it looks up by name.

#include <sys/types.h>

#include <exception>
#include <string>

// What `ZelRuntimeState::init` throws when the composition cannot be run as asked.
class ZelException : public std::exception {
 public:
  explicit ZelException(std::string message) : message_(std::move(message)) {}
  const char *what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// What outlives a single start of the composition: the stop request, the working directory and the
// callbacks that run when the composition has finished.
class ZelRuntimePersistentState {
 public:
  ZelRuntimePersistentState();
  ~ZelRuntimePersistentState();
  ZelRuntimePersistentState(const ZelRuntimePersistentState &) = delete;
  ZelRuntimePersistentState &operator=(const ZelRuntimePersistentState &) = delete;

  // True once anything asked the composition to stop (a signal, the runner, the composition itself).
  bool isStopRequested();
  // Owned by the persistent state; valid until it is destroyed.
  const char *getWorkingDirectory();
  static std::string getCurrentWorkingDirectory();
  // The function runs once, on the lifecycle thread, after the composition has been cleaned up.
  void addFiniCallback(void (*callback)(void));

  struct Impl;
  Impl *impl;
};

class ZelRuntimeState {
 public:
  ZelRuntimeState();
  // Finishes the runtime state first when `fini` has not been called.
  ~ZelRuntimeState();
  ZelRuntimeState(const ZelRuntimeState &) = delete;
  ZelRuntimeState &operator=(const ZelRuntimeState &) = delete;

  // Copies the URLs (ZeroMQ endpoints, or NULL), connects to them, starts watching the runner (a pipe
  // descriptor >= 0 and/or a process id > 0) and resolves the composition's entry points from
  // `compositionBinaryHandle` (a dlopen handle; not used after init returns). Throws ZelException when
  // an endpoint, the pipe or an entry point is unusable; the state then counts as stopped.
  void init(void *context, const char *controlUrl, const char *telemetryUrl, bool isPaused, pid_t runnerPid,
            int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
            void *compositionBinaryHandle);
  // Sets the composition up, creates its node instances and starts its triggers on the lifecycle thread,
  // and returns when that is done. On the main thread it runs the main queue meanwhile, since node
  // classes dispatch onto it while they start.
  void startComposition();
  // True when the composition has stopped (or could never start).
  bool isStopped();
  // Asks for a stop and returns at once; the lifecycle thread stops the triggers, waits for every event
  // to finish, finishes the instances, cleans up and runs the fini callbacks. Repeated calls do nothing.
  // While termination is disabled the stop waits until it is enabled again.
  void stopCompositionAsOrderedByComposition();
  // Stops (waiting for it when needed) and closes the endpoints and the runner watch.
  void fini();
  pid_t getRunnerPid();
  void disableTermination();
  void enableTermination();

  ZelRuntimePersistentState *persistentState;

  struct Impl;
  Impl *impl;
};
