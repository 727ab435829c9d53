#include "platform/runtime/ZelRuntimeState.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <random>
#include <zmq.hpp>

#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelControlLimits.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/runtime/ZelRuntimeInternal.h"

namespace {

// Stopping waits this long for the last events to finish before it finishes the instances anyway.
constexpr double kEventDrainSeconds = 10;

// The runtime state that SIGINT, SIGTERM and SIGHUP stop: the one initialised last.
std::mutex signalTargetMutex;
ZelRuntimeState *signalTarget = nullptr;
// A signal that came while no runtime state was ready; the next one to be initialised stops at once.
bool signalWithoutTarget = false;

uint64_t makeUniqueIdentifier() {
  std::random_device device;
  uint64_t id = 0;
  while (id == 0) id = (static_cast<uint64_t>(device()) << 32) ^ device();
  return id;
}

template <class F>
F resolve(void *handle, const char *name, bool required) {
  void *symbol = dlsym(handle ? handle : RTLD_DEFAULT, name);
  if (!symbol && required) throw ZelException(std::string("Error: The composition does not export ") + name + ".");
  return reinterpret_cast<F>(symbol);
}

// Registered by the app layer, which sits above this one.
std::atomic<void (*)(void)> appRunCompositionFiniCallbacks{nullptr};
std::atomic<void (*)(const char *)> appSetWorkingDirectory{nullptr};

}  // namespace

namespace zel::runtime {

void requestStopOfSignalTarget() {
  watchStop();
  std::lock_guard<std::mutex> lock(signalTargetMutex);
  if (signalTarget)
    signalTarget->stopCompositionAsOrderedByComposition();
  else
    signalWithoutTarget = true;
}

}  // namespace zel::runtime

extern "C" void ZelRuntime_setAppHooks(ZelRuntimeAppHooks hooks) {
  appRunCompositionFiniCallbacks = hooks.runCompositionFiniCallbacks;
  appSetWorkingDirectory = hooks.setWorkingDirectory;
}

// ---- Persistent state ----------------------------------------------------------------------------------

struct ZelRuntimePersistentState::Impl {
  std::atomic<bool> stopRequested{false};
  std::string workingDirectory;
  std::mutex mutex;
  std::vector<void (*)(void)> finiCallbacks;
};

ZelRuntimePersistentState::ZelRuntimePersistentState() : impl(new Impl) {}

ZelRuntimePersistentState::~ZelRuntimePersistentState() { delete impl; }

bool ZelRuntimePersistentState::isStopRequested() { return impl->stopRequested.load(); }

const char *ZelRuntimePersistentState::getWorkingDirectory() { return impl->workingDirectory.c_str(); }

std::string ZelRuntimePersistentState::getCurrentWorkingDirectory() {
  std::string buffer(PATH_MAX, '\0');
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) {
      ZEL_LOG("Warning: the current directory is unknown: %s", strerror(errno));
      return "";
    }
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(strlen(buffer.c_str()));
  return buffer;
}

void ZelRuntimePersistentState::addFiniCallback(void (*callback)(void)) {
  if (!callback) return;
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->finiCallbacks.push_back(callback);
}

// ---- Runtime state -------------------------------------------------------------------------------------

ZelRuntimeState::Impl::Impl(ZelRuntimeState *o)
    : owner(o),
      events([this](uint64_t eventId) { sendNotice(zel::runtime::noticeWithEvent("eventFinished", eventId)); }),
      triggerWorkersScheduled(ZelDispatchGroup_create()),
      lifecycleQueue(ZelDispatch_createSerialQueue("zel.runtime.lifecycle")),
      uniqueIdentifier(makeUniqueIdentifier()) {}

ZelRuntimeState::Impl::~Impl() = default;

void ZelRuntimeState::Impl::sendNotice(std::string notice) { telemetry.send(std::move(notice)); }

void ZelRuntimeState::Impl::waitFor(const std::function<bool()> &done) {
  if (ZelDispatch_isMainThread()) {
    // Node classes dispatch onto the main queue while they start and stop, so the main thread keeps pumping.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (done()) return;
      }
      ZelEventLoop_processEvent(0);
    }
  }
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, done);
}

void ZelRuntimeState::Impl::runStop() {
  bool wasStarted;
  {
    std::lock_guard<std::mutex> lock(mutex);
    wasStarted = started;
  }
  if (wasStarted) {
    if (triggersStarted) exports.instanceTriggerStop();
    triggersStarted = triggersDeferred = false;
    if (!events.waitUntilIdle(kEventDrainSeconds))
      ZEL_LOG("Warning: %zu events did not finish; stopping the composition anyway.", events.openEventCount());
    exports.instanceFini();
    exports.cleanup();
  }
  std::vector<void (*)(void)> callbacks;
  {
    std::lock_guard<std::mutex> lock(owner->persistentState->impl->mutex);
    callbacks.swap(owner->persistentState->impl->finiCallbacks);
  }
  for (auto callback : callbacks) callback();
  if (auto runAppFiniCallbacks = appRunCompositionFiniCallbacks.load()) runAppFiniCallbacks();
  {
    std::lock_guard<std::mutex> lock(mutex);
    started = false;
    stopped = true;
  }
  sendNotice(zel::runtime::noticeOfType("stopped"));
  changed.notify_all();
  ZelEventLoop_wake();
}

void ZelRuntimeState::Impl::stopBehindControlRequests() {
  owner->persistentState->impl->stopRequested = true;
  zel::runtime::watchStop();
  if (!control.afterQueued([this] { owner->stopCompositionAsOrderedByComposition(); },
                           zel::runtime::kControlStopWaitSeconds))
    owner->stopCompositionAsOrderedByComposition();
}

void ZelRuntimeState::Impl::pauseAndWaitForRunningEvents() {
  paused = true;
  // An event opened from here on finds the flag set at its trigger worker; one opened before may have
  // found it clear, and its nodes may still run. Node classes may wait for the main queue meanwhile, so
  // the main thread pumps while it waits.
  const std::vector<uint64_t> running = events.openEvents();
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kEventDrainSeconds);
  while (events.anyOpen(running)) {
    if (std::chrono::steady_clock::now() >= end) {
      ZEL_LOG("Warning: events that began before the pause still run %g s after it.", kEventDrainSeconds);
      return;
    }
    if (ZelDispatch_isMainThread())
      ZelEventLoop_processEvent(0);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool ZelRuntimeState::Impl::stopping() {
  std::lock_guard<std::mutex> lock(mutex);
  return stopQueued || stopped.load();
}

void ZelRuntimeState::Impl::startDeferredTriggers() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!triggersDeferred || !started || stopped || stopQueued || stopDeferred || paused.load()) return;
  }
  triggersDeferred = false;
  exports.instanceTriggerStart();
  triggersStarted = true;
}

void ZelRuntimeState::Impl::unpause() {
  paused = false;
  // On the lifecycle thread, which starts and stops the composition; a start still running goes first.
  auto done = std::make_shared<bool>(false);
  ZelDispatch_async(lifecycleQueue, [this, done] {
    startDeferredTriggers();
    {
      std::lock_guard<std::mutex> lock(mutex);
      *done = true;
    }
    changed.notify_all();
    ZelEventLoop_wake();
  });
  waitFor([done] { return *done; });
}

ZelRuntimeState::ZelRuntimeState() : persistentState(new ZelRuntimePersistentState), impl(nullptr) {
  try {
    impl = new Impl(this);
  } catch (...) {
    delete persistentState;
    throw;
  }
}

ZelRuntimeState::~ZelRuntimeState() {
  fini();
  // A thread that finished an event may still be sending its notice (a runtime never started does not
  // wait for its events when it stops).
  impl->events.waitUntilReported();
  delete impl;
  delete persistentState;
}

void ZelRuntimeState::init(void *context, const char *controlUrl, const char *telemetryUrl, bool isPaused,
                           pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
                           void *compositionBinaryHandle) {
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->initialized) throw ZelException("Error: The runtime state is initialised already.");
  }
  impl->context = context;
  impl->paused = isPaused;
  impl->runnerPid = runnerPid;
  impl->runnerPipe = runnerPipe;
  impl->continueIfRunnerDies = continueIfRunnerDies;
  persistentState->impl->workingDirectory = workingDirectory && *workingDirectory
                                                ? workingDirectory
                                                : ZelRuntimePersistentState::getCurrentWorkingDirectory();
  try {
    // The handle is closed once start-up is over, so every entry point is resolved now.
    Impl::Exports &e = impl->exports;
    e.setup = resolve<void (*)(void)>(compositionBinaryHandle, "zelSetup", true);
    e.cleanup = resolve<void (*)(void)>(compositionBinaryHandle, "zelCleanup", true);
    e.instanceInit = resolve<void (*)(void)>(compositionBinaryHandle, "zelInstanceInit", true);
    e.instanceFini = resolve<void (*)(void)>(compositionBinaryHandle, "zelInstanceFini", true);
    e.instanceTriggerStart = resolve<void (*)(void)>(compositionBinaryHandle, "zelInstanceTriggerStart", true);
    e.instanceTriggerStop = resolve<void (*)(void)>(compositionBinaryHandle, "zelInstanceTriggerStop", true);
    e.setInputPortValue =
        resolve<void (*)(const char *, const char *)>(compositionBinaryHandle, "zelSetInputPortValue", false);
    e.getInputPortValueProblem = resolve<char *(*)(const char *, const char *)>(
        compositionBinaryHandle, "zelGetInputPortValueProblem", false);
    e.takeInputPortValue = resolve<char *(*)(const char *, const char *)>(compositionBinaryHandle,
                                                                          "zelTakeInputPortValue", false);

    if (runnerPipe >= 0) {
      if (fcntl(runnerPipe, F_GETFD) < 0)
        throw ZelException("Error: The runner pipe " + std::to_string(runnerPipe) + " is not open.");
      // Processes this composition starts do not keep the runner's pipe alive.
      fcntl(runnerPipe, F_SETFD, FD_CLOEXEC);
    }
    // With the flag, a runner already gone is one that died: the runner watch reports it, and the
    // composition keeps running as it would for a runner that died later.
    if (runnerPid > 0 && !continueIfRunnerDies && kill(runnerPid, 0) != 0 && errno == ESRCH)
      throw ZelException("Error: The runner process " + std::to_string(runnerPid) + " is not running.");
    if (telemetryUrl && *telemetryUrl) zel::runtime::checkEndpoint("telemetry", telemetryUrl);
    if (controlUrl && *controlUrl) zel::runtime::checkEndpoint("control", controlUrl);
    if ((controlUrl && *controlUrl) || (telemetryUrl && *telemetryUrl)) {
      impl->zmqContext = std::make_unique<zmq::context_t>();
      if (telemetryUrl && *telemetryUrl) impl->telemetry.open(*impl->zmqContext, telemetryUrl);
      if (controlUrl && *controlUrl)
        impl->control.open(
            *impl->zmqContext, controlUrl, [this](const std::string &request) { return impl->handleControlRequest(request); },
            Impl::answersControlRequestAtOnce);
    }
  } catch (const ZelException &) {
    impl->control.close();
    impl->telemetry.close();
    impl->zmqContext.reset();
    impl->stopped = true;
    throw;
  }
  if (runnerPipe >= 0 || runnerPid > 0) {
    impl->runnerWatch.start(runnerPipe, runnerPid, [this] {
      impl->runnerGone = true;
      if (impl->continueIfRunnerDies) {
        ZEL_LOG("The runner has gone; the composition keeps running.");
        return;
      }
      zel::runtime::watchStop();  // before the line, which may block
      ZEL_LOG("The runner has gone; stopping the composition.");
      stopCompositionAsOrderedByComposition();
    });
  }
  if (auto setWorkingDirectory = appSetWorkingDirectory.load()) setWorkingDirectory(persistentState->getWorkingDirectory());
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->initialized = true;
  }
  bool signalled;
  {
    std::lock_guard<std::mutex> lock(signalTargetMutex);
    signalTarget = this;
    signalled = signalWithoutTarget;
    signalWithoutTarget = false;
  }
  if (signalled) stopCompositionAsOrderedByComposition();
}

void ZelRuntimeState::startComposition() {
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!impl->initialized || impl->startQueued || impl->stopQueued) return;
    impl->startQueued = true;
  }
  ZelCompositionState *caller = zelCopyCompositionStateFromThreadLocalStorage();
  ZelDispatch_async(impl->lifecycleQueue, [this, caller] {
    if (caller) zelAddCompositionStateToThreadLocalStorage(caller);
    impl->exports.setup();
    impl->exports.instanceInit();
    // An unpause that came before this point finds nothing deferred; one after it starts the triggers.
    if (impl->paused.load()) {
      impl->triggersDeferred = true;
    } else {
      impl->exports.instanceTriggerStart();
      impl->triggersStarted = true;
    }
    if (caller) zelRemoveCompositionStateFromThreadLocalStorage();
    free(caller);
    {
      std::lock_guard<std::mutex> lock(impl->mutex);
      impl->started = true;
    }
    impl->sendNotice(zel::runtime::noticeOfType("started"));
    impl->changed.notify_all();
    ZelEventLoop_wake();
  });
  // A stop queued right behind the start (a stop request, the runner gone) may run before this thread looks,
  // and it resets `started`: a stopped composition has also finished starting.
  impl->waitFor([this] { return impl->started || impl->stopped.load(); });
}

bool ZelRuntimeState::isStopped() { return impl->stopped.load(); }

void ZelRuntimeState::stopCompositionAsOrderedByComposition() {
  persistentState->impl->stopRequested = true;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->stopQueued) return;
    if (impl->terminationDisabledCount > 0) {
      impl->stopDeferred = true;
      return;
    }
    impl->stopQueued = true;
  }
  zel::runtime::watchStop();
  ZelDispatch_async(impl->lifecycleQueue, [this] { impl->runStop(); });
}

void ZelRuntimeState::fini() {
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->finished) return;
    impl->finished = true;
    // Finishing does not wait for termination to be enabled again.
    impl->terminationDisabledCount = 0;
  }
  {
    std::lock_guard<std::mutex> lock(signalTargetMutex);
    if (signalTarget == this) signalTarget = nullptr;
  }
  if (!impl->stopped) {
    {
      std::lock_guard<std::mutex> lock(impl->mutex);
      impl->stopDeferred = false;
    }
    stopCompositionAsOrderedByComposition();
    impl->waitFor([this] { return impl->stopped.load(); });
  }
  // Blocks still queued on the lifecycle thread (a late request) finish before the endpoints close.
  ZelDispatch_sync(impl->lifecycleQueue, [] {});
  impl->events.waitUntilReported();
  impl->runnerWatch.stop();
  impl->control.close(impl->runnerGone);
  impl->telemetry.close(impl->runnerGone);
  impl->zmqContext.reset();
}

pid_t ZelRuntimeState::getRunnerPid() { return impl->runnerPid; }

void ZelRuntimeState::disableTermination() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  ++impl->terminationDisabledCount;
}

void ZelRuntimeState::enableTermination() {
  bool stopNow = false;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->terminationDisabledCount > 0) --impl->terminationDisabledCount;
    stopNow = impl->terminationDisabledCount == 0 && impl->stopDeferred;
    impl->stopDeferred = false;
  }
  if (stopNow) stopCompositionAsOrderedByComposition();
}
