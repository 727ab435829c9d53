#include "runtime/ZelRuntime.h"

#include <dirent.h>
#include <dlfcn.h>
#include <getopt.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/app/ZelApp.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelLogDescriptor.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/runtime/ZelRuntime.h"
#include "platform/runtime/ZelRuntimeState.h"
#include "platform/video/ZelVideo.h"
#include "platform/screencast/ZelScreenCast.h"
#include "runtime/ZelRuntimeLimits.h"
#include "runtime/ZelRuntimeOptions.h"

namespace {

ZelRuntimeState *runtimeState = nullptr;
// Set when the composition could not be started, so that the process does not exit as if it had run.
bool startFailed = false;

const struct option options[] = {
    {"help", no_argument, nullptr, 0},
    {"zel-control", required_argument, nullptr, 0},
    {"zel-telemetry", required_argument, nullptr, 0},
    {"zel-pause", no_argument, nullptr, 0},
    {"zel-loader", required_argument, nullptr, 0},
    {"zel-runner-pipe", required_argument, nullptr, 0},
    {"zel-continue-if-runner-dies", no_argument, nullptr, 0},
    {"zel-licenses", no_argument, nullptr, 0},
    {"zel-runner-pid", required_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

// Descriptors open now (inherited ones, the standard three).
rlim_t openDescriptors() {
  rlim_t n = 0;
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (dirent *e = readdir(dir))
      if (e->d_name[0] != '.') ++n;
    closedir(dir);
    if (n > 0) --n;  // the listing's own
  }
  return n;
}

// Kilobytes of address space the process has mapped now (0 when it cannot be read).
unsigned long long mappedKilobytes() {
  unsigned long long kb = 0;
  if (FILE *f = fopen("/proc/self/status", "re")) {
    char line[256];
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "VmSize: %llu kB", &kb) == 1) break;
    fclose(f);
  }
  return kb;
}

// Descriptors the process inherited: those open before it opened any.
rlim_t inheritedDescriptors = 0;

// The line that says the descriptor limit leaves less than a run needs (`run` beyond the inherited ones:
// the portal road's figure once the display tells the road), or "" when it leaves enough, raising the
// soft limit toward the hard one when it must.
std::string descriptorShortage(rlim_t run, bool portal) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return "";
  const rlim_t needed = inheritedDescriptors + run;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return "";
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed) {
    rlimit raised{needed, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return "";
  }
  char line[200];
  snprintf(line, sizeof line, "Error: Too few file descriptors: the limit is %llu, and a run%s needs %llu (ulimit -n).",
           static_cast<unsigned long long>(limit.rlim_max == RLIM_INFINITY ? limit.rlim_cur : limit.rlim_max),
           portal ? " on a Wayland desktop" : "", static_cast<unsigned long long>(needed));
  return line;
}

bool haveDescriptorsForRun() {
  std::string line = descriptorShortage(zel::runtime::kRunDescriptors, false);
  if (line.empty()) return true;
  ZEL_LOG("%s", line.c_str());
  return false;
}

// On a Wayland desktop the run holds the portal's connections and PipeWire's streams besides: checked
// when the screen cast opens, before it opens anything.
std::string portalRoadShortage() { return descriptorShortage(zel::runtime::kPortalRunDescriptors, true); }

// Description column of the usage text: each option name is padded to 43 columns.
constexpr size_t kUsageColumn = 43;

ZelRuntimeState *runtimeStateOf(ZelCompositionState *compositionState) {
  return compositionState ? compositionState->runtimeState : runtimeState;
}

// A whole decimal number from 0 to INT_MAX; anything else is reported and leaves `value` as it was.
template <class T>
void parseNumber(const char *option, const char *text, T *value) {
  char *end = nullptr;
  errno = 0;
  long n = text ? strtol(text, &end, 10) : 0;
  if (!text || !isdigit(static_cast<unsigned char>(*text)) || *end || errno || n > INT_MAX) {
    ZEL_LOG("Warning: %s needs a number, not '%s'; ignored.", option, text ? text : "");
    return;
  }
  *value = static_cast<T>(n);
}

void *openOwnExecutable() {
  // The main program's handle; the executable is linked to export the composition's entry points.
  return dlopen(nullptr, RTLD_NOW);
}

}  // namespace

namespace zel::runtime {

void *(*openExecutable)() = openOwnExecutable;

unsigned rasteriserThreads() {
  // The rasteriser's own reading: one thread per online processor, none beside the caller on one, and
  // LP_NUM_THREADS over that; at most its 32.
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  long threads = processors > 1 ? processors : 0;
  if (const char *text = getenv("LP_NUM_THREADS"); text && *text) {
    char *end = nullptr;
    errno = 0;
    long asked = strtol(text, &end, 0);
    if (end != text && errno == 0) threads = asked;
  }
  return static_cast<unsigned>(threads < 0 ? 0 : threads > 32 ? 32 : threads);
}

unsigned long long addressSpaceForRun(unsigned threads) {
  return kRunAddressSpaceKilobytes +
         static_cast<unsigned long long>(threads) * kRasteriserThreadAddressSpaceKilobytes;
}

// Mesa's rasteriser dies of SIGSEGV inside the context's creation when its mappings fail, and its threads
// fail to start with a line of their own; frames at the largest preset then find no shared memory. The
// limit is checked against all a run holds, so what the process happens to hold at its start (malloc's
// arenas vary from run to run) does not decide.
bool haveAddressSpaceForRun() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  const unsigned threads = rasteriserThreads();
  const unsigned long long neededKb = addressSpaceForRun(threads);
  const rlim_t needed = static_cast<rlim_t>(neededKb) * 1024;
  if (limit.rlim_cur >= needed) return true;
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed) {
    rlimit raised{needed, limit.rlim_max};
    if (setrlimit(RLIMIT_AS, &raised) == 0) return true;
  }
  const rlim_t held = limit.rlim_max == RLIM_INFINITY ? limit.rlim_cur : limit.rlim_max;
  ZEL_LOG("Error: Too little address space: the limit is %llu kB (ulimit -v), and a run with %u rasteriser "
          "thread%s (LP_NUM_THREADS) needs %llu kB; run `ulimit -v %llu` or more first.",
          static_cast<unsigned long long>(held / 1024), threads, threads == 1 ? "" : "s", neededKb, neededKb);
  return false;
}

Options parseOptions(int argc, char **argv, pid_t parentPid) {
  Options o;
  std::vector<char *> args;
  bool droppedPsn = false;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && strncmp(argv[i], "-psn_", 5) == 0) {
      droppedPsn = true;
      continue;
    }
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);
  optind = 0;  // a full restart of getopt, so the command line can be parsed more than once
  int index = 0;
  int result;
  while ((result = getopt_long(static_cast<int>(args.size()) - 1, args.data(), "", options, &index)) != -1) {
    if (result == '?') continue;  // getopt_long has said what was wrong
    switch (index) {
      case 0: o.help = true; break;
      case 1: o.controlUrl = optarg; break;
      case 2: o.telemetryUrl = optarg; break;
      case 3: o.isPaused = true; break;
      case 4: break;
      case 5: parseNumber("--zel-runner-pipe", optarg, &o.runnerPipe); break;
      case 6: o.continueIfRunnerDies = true; break;
      case 7: o.licenses = true; break;
      case 8: parseNumber("--zel-runner-pid", optarg, &o.runnerPid); break;
      default: break;
    }
  }
  o.launchedAsApplication = droppedPsn || (!o.controlUrl && parentPid == 1);
  return o;
}

void writeUsage(FILE *out, const char *programName) {
  auto line = [out](const char *option, const char *description) {
    size_t used = 2 + strlen(option);
    fprintf(out, "  %s%*s%s\n", option, static_cast<int>(used < kUsageColumn ? kUsageColumn - used : 1), "",
            description);
  };
  fprintf(out, "Usage: %s [options]\n", programName ? programName : "");
  fprintf(out, "Options:\n");
  line("--help", "Display this information.");
  line("--zel-licenses", "Display license information.");
}

std::string licenseFolder(const char *frameworkPath, const char *runnerFrameworkPath) {
  const char *base = nullptr;
  const char *suffix = nullptr;
  if (frameworkPath && *frameworkPath) {
    base = frameworkPath;
    suffix = "/Zel.framework/Versions/2/Documentation/Licenses";
  } else if (runnerFrameworkPath && *runnerFrameworkPath) {
    base = runnerFrameworkPath;
    suffix = "/ZelRunner.framework/Versions/2/Documentation/Licenses";
  } else {
    return "";
  }
  char path[1024];
  int n = snprintf(path, sizeof path, "%s%s", base, suffix);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
    // A cut path could name another folder; better none.
    ZEL_LOG("Warning: the licence folder under '%s' has too long a path; no licences are shown.", base);
    return "";
  }
  return path;
}

void writeLicenses(FILE *out, const std::string &folder) {
  fprintf(out, "This composition may include software licensed under the following terms:\n\n");
  bool printed = false;
  if (!folder.empty() && access(folder.c_str(), F_OK) == 0) {
    if (DIR *dir = opendir(folder.c_str())) {
      while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        fprintf(out, "=== %s =====================================================\n\n", entry->d_name);
        std::string path = folder + "/" + entry->d_name;
        if (FILE *file = fopen(path.c_str(), "rb")) {
          char buffer[1024];
          size_t n;
          while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) fwrite(buffer, 1, n, out);
          fclose(file);
        }
        fprintf(out, "\n\n\n");
        printed = true;
      }
      closedir(dir);
    }
  }
  if (!printed) fprintf(out, "(No license information found.)\n");
}

}  // namespace zel::runtime

using namespace zel::runtime;

ZelRuntimeState *zelRuntimeState = nullptr;

extern "C" void zelInit(int argc, char **argv) {
  Options o = parseOptions(argc, argv, getppid());
  if (o.help) {
    writeUsage(stdout, argc > 0 ? argv[0] : "");
    exit(0);
  }
  if (o.licenses) {
    writeLicenses(stdout, licenseFolder(ZelGetFrameworkPath(), ZelGetRunnerFrameworkPath()));
    exit(0);
  }
  // Before anything is opened: a start that runs out of descriptors halfway fails in many places at once.
  if (ZelIsDebugEnabled())
    ZEL_LOG("At the start: %llu descriptors open, %llu kB of address space mapped.",
            static_cast<unsigned long long>(openDescriptors()), mappedKilobytes());
  // The log's own descriptor for standard error is open by now, and counts among the run's.
  inheritedDescriptors = openDescriptors();
  if (inheritedDescriptors > 0 && ZelLog_ownDescriptor() >= 0) --inheritedDescriptors;
  if (!haveDescriptorsForRun() || !haveAddressSpaceForRun()) {
    startFailed = true;
    return;
  }
  // The composition captures its display: without its X server (none named, none reachable, or gone at any
  // moment) the run fails with one line instead of running on with nothing to capture.
  ZelApp_requireDisplay();
  ZelScreenCast_setStartCheck(portalRoadShortage);
  // A block that failed for want of memory or a thread left its work undone: the run cannot go on.
  ZelDispatch_setFailureHandler([](const char *line) { ZEL_FAIL_RUN("%s", line); });
  // The composition's work is publishing its frames: a folder that cannot hold the server (logged with
  // its reason) makes this a failed start, not a run that never publishes.
  if (ZelVideo_getDirectory().empty()) {
    startFailed = true;
    return;
  }
  void *handle = openExecutable();
  if (!handle) {
    const char *error = dlerror();
    ZelLog(__FILE__, __LINE__, "zelInit",
           "The composition couldn't be started because a handle to the executable couldn't be obtained : %s",
           error ? error : "");
    startFailed = true;
    return;
  }
  zelInitInProcess(nullptr, o.controlUrl ? o.controlUrl->c_str() : nullptr,
                   o.telemetryUrl ? o.telemetryUrl->c_str() : nullptr, o.isPaused, o.runnerPid, o.runnerPipe,
                   o.continueIfRunnerDies, "", handle, nullptr, o.launchedAsApplication);
  dlclose(handle);
}

extern "C" void zelInitInProcess(void *context, const char *controlUrl, const char *telemetryUrl, bool isPaused,
                                 pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies,
                                 const char *workingDirectory, void *compositionBinaryHandle,
                                 ZelRuntimeState *runtimeStateToAdopt, bool doAppInit) {
  runtimeState = runtimeStateToAdopt;
  if (!runtimeState) {
    runtimeState = new ZelRuntimeState();
    ZelEventLoop_installSignalHandlers();
    ZelEventLoop_disableAppNap();
  }
  zelRuntimeState = runtimeState;

  ZelCompositionState *startUpState = zelCreateCompositionState(runtimeState, "");
  zelAddCompositionStateToThreadLocalStorage(startUpState);
  try {
    runtimeState->init(context, controlUrl, telemetryUrl, isPaused, runnerPid, runnerPipe, continueIfRunnerDies,
                       workingDirectory, compositionBinaryHandle);
  } catch (const ZelException &e) {
    ZelLog(__FILE__, __LINE__, "zelInitInProcess", "%s", e.what());
    startFailed = true;
    zelRemoveCompositionStateFromThreadLocalStorage();
    zelFreeCompositionState(startUpState);
    return;
  }
  if (doAppInit) {
    // Looked up by name: the app library may be absent.
    if (auto appInit = reinterpret_cast<void (*)(bool)>(dlsym(RTLD_DEFAULT, "ZelApp_init"))) appInit(true);
  }
  runtimeState->startComposition();
  if (runtimeState->persistentState->isStopRequested()) runtimeState->stopCompositionAsOrderedByComposition();
  zelRemoveCompositionStateFromThreadLocalStorage();
  zelFreeCompositionState(startUpState);
}

extern "C" ZelRuntimeState *zelFini(void) {
  if (runtimeState) runtimeState->fini();
  return runtimeState;
}

extern "C" void zelFiniRuntimeState(ZelRuntimeState *state) {
  if (!state) return;
  if (state == runtimeState) runtimeState = nullptr;
  if (state == zelRuntimeState) zelRuntimeState = nullptr;
  delete state;
}

extern "C" char *zelGetWorkingDirectory(ZelCompositionState *compositionState) {
  ZelRuntimeState *rs = runtimeStateOf(compositionState);
  if (rs) return const_cast<char *>(rs->persistentState->getWorkingDirectory());
  return strdup(ZelRuntimePersistentState::getCurrentWorkingDirectory().c_str());
}

extern "C" int zelGetRunnerPid(ZelCompositionState *compositionState) {
  ZelRuntimeState *rs = runtimeStateOf(compositionState);
  return rs ? rs->getRunnerPid() : -1;
}

extern "C" void zelStopComposition(ZelCompositionState *compositionState) {
  if (ZelRuntimeState *rs = runtimeStateOf(compositionState)) rs->stopCompositionAsOrderedByComposition();
}

extern "C" void zelAddCompositionFiniCallback(ZelCompositionState *compositionState, void (*callback)(void)) {
  if (ZelRuntimeState *rs = runtimeStateOf(compositionState)) rs->persistentState->addFiniCallback(callback);
}

extern "C" void zelDisableTermination(ZelCompositionState *compositionState) {
  if (ZelRuntimeState *rs = runtimeStateOf(compositionState)) rs->disableTermination();
}

extern "C" void zelEnableTermination(ZelCompositionState *compositionState) {
  if (ZelRuntimeState *rs = runtimeStateOf(compositionState)) rs->enableTermination();
}

extern "C" bool zelHasStartFailed(void) { return startFailed; }

extern "C" bool zelIsCurrentCompositionStopped(void) { return !runtimeState || runtimeState->isStopped(); }
