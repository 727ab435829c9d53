#include <dlfcn.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/runtime/ZelRuntime.h"
#include "platform/runtime/ZelRuntimeState.h"
#include "runtime/ZelRuntime.h"
#include "runtime/ZelRuntimeOptions.h"
#include "tests/support/ZelHeapCheck.h"

namespace {

using zel::runtime::Options;

Options parse(std::vector<std::string> args, pid_t parent) {
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return zel::runtime::parseOptions(static_cast<int>(args.size()), argv.data(), parent);
}

template <class F>
std::string written(F write) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  write(out);
  fclose(out);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

struct TempFolder {
  TempFolder() {
    char name[] = "/tmp/zel-runtime-test-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  void write(const std::string &name, const std::string &content) const {
    std::ofstream(path + "/" + name, std::ios::binary) << content;
  }
  std::string path;
};

const std::string kIntroduction = "This composition may include software licensed under the following terms:\n\n";

std::string header(const std::string &name) {
  return "=== " + name + " =====================================================\n\n";
}

}  // namespace

// Runs before anything in this program makes a runtime state.
TEST(ZelRuntimeWrappers, WithoutARuntimeStateAnswerTheirDefaults) {
  EXPECT_EQ(zelGetRunnerPid(nullptr), -1);
  zelStopComposition(nullptr);
  zelDisableTermination(nullptr);
  zelEnableTermination(nullptr);
  EXPECT_TRUE(zelIsCurrentCompositionStopped());
  EXPECT_EQ(zelFini(), nullptr);
  char *directory = zelGetWorkingDirectory(nullptr);
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(directory, std::filesystem::current_path().string());
  free(directory);  // a copy of its own
}

TEST(ZelRuntimeOptions, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    pid_t parent;
    bool launched;
    const char *control;
    int pipe;
    pid_t pid;
  };
  const Case cases[] = {
      {{"app"}, 1, true, nullptr, -1, 0},                                   // started by init, no runner
      {{"app"}, 4321, false, nullptr, -1, 0},
      {{"app", "-psn_0_4711", "--zel-control=ipc://c"}, 4321, true, "ipc://c", -1, 0},  // -psn_ wins
      {{"app", "--zel-control", "ipc://a", "--zel-control=ipc://b"}, 1, false, "ipc://b", -1, 0},
      {{"app", "--zel-runner-pipe", "7", "--zel-runner-pid=42"}, 4321, false, nullptr, 7, 42},
      {{"app", "--zel-loader=anything", "--unknown", "--zel-runner-pipe=3"}, 4321, false, nullptr, 3, 0},
      {{"app", "--zel-control"}, 4321, false, nullptr, -1, 0},  // a missing argument is only reported
      // Not a number: reported and left at the default (atoi made "x" the pipe 0, standard input).
      {{"app", "--zel-runner-pipe=x", "--zel-runner-pid", "12ab"}, 4321, false, nullptr, -1, 0},
      {{"app", "--zel-runner-pipe=-1", "--zel-runner-pid=99999999999"}, 4321, false, nullptr, -1, 0},
      {{"app", "--zel-runner-pipe=", "--zel-runner-pid=7", "--zel-runner-pid= 8"}, 4321, false, nullptr, -1, 7},
  };
  ZelLogCapture log;
  for (const Case &c : cases) {
    Options o = parse(c.args, c.parent);
    std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(o.launchedAsApplication, c.launched) << what;
    EXPECT_EQ(o.controlUrl.has_value(), c.control != nullptr) << what;
    if (c.control && o.controlUrl) {
      EXPECT_EQ(*o.controlUrl, c.control) << what;
    }
    EXPECT_EQ(o.runnerPipe, c.pipe) << what;
    EXPECT_EQ(o.runnerPid, c.pid) << what;
    EXPECT_FALSE(o.help || o.licenses || o.isPaused || o.continueIfRunnerDies) << what;
  }
  EXPECT_NE(log.take().find("Warning: --zel-runner-pipe needs a number, not 'x'; ignored."), std::string::npos);

  Options all = parse({"app", "--zel-telemetry", "tcp://127.0.0.1:5", "--zel-pause", "--zel-continue-if-runner-dies",
                       "--help", "--zel-licenses"},
                      4321);
  EXPECT_EQ(all.telemetryUrl.value_or(""), "tcp://127.0.0.1:5");
  EXPECT_TRUE(all.isPaused && all.continueIfRunnerDies && all.help && all.licenses);
}

TEST(ZelRuntimeOptions, UsageText) {
  std::string usage = written([](FILE *out) { zel::runtime::writeUsage(out, "/opt/Drellmoorquint"); });
  EXPECT_EQ(usage,
            "Usage: /opt/Drellmoorquint [options]\n"
            "Options:\n"
            "  --help                                   Display this information.\n"
            "  --zel-licenses                           Display license information.\n");
  // The descriptions start at column 44.
  EXPECT_EQ(usage.find("Display this"), usage.find("  --help") + 43);
}

TEST(ZelRuntimeLicenses, FolderUnderTheFrameworkPaths) {
  EXPECT_EQ(zel::runtime::licenseFolder("/b/lib", "/r"), "/b/lib/Zel.framework/Versions/2/Documentation/Licenses");
  EXPECT_EQ(zel::runtime::licenseFolder("", "/r"), "/r/ZelRunner.framework/Versions/2/Documentation/Licenses");
  EXPECT_EQ(zel::runtime::licenseFolder("", ""), "");
  ZelLogCapture log;
  EXPECT_EQ(zel::runtime::licenseFolder(std::string(1000, 'x').c_str(), ""), "");
  EXPECT_NE(log.take().find("too long"), std::string::npos);
}

TEST(ZelRuntimeLicenses, EveryFileWithItsHeaderAndNothingHidden) {
  TempFolder folder;
  folder.write("alpha", "Alpha licence\nline two\n");
  folder.write(".DS_Store", "hidden");
  std::filesystem::create_directory(folder.path + "/unreadable");  // a folder cannot be read as a file
  std::string out = written([&](FILE *f) { zel::runtime::writeLicenses(f, folder.path); });
  std::string alpha = header("alpha") + "Alpha licence\nline two\n" + "\n\n\n";
  std::string unreadable = header("unreadable") + "\n\n\n";
  ASSERT_EQ(out.rfind(kIntroduction, 0), 0u) << out;
  std::string rest = out.substr(kIntroduction.size());
  // Directory order is the file system's; either order is right.
  EXPECT_TRUE(rest == alpha + unreadable || rest == unreadable + alpha) << out;
}

TEST(ZelRuntimeLicenses, NoneFound) {
  TempFolder onlyHidden;
  onlyHidden.write(".hidden", "x");
  for (const std::string &folder : {onlyHidden.path, onlyHidden.path + "/missing", std::string()}) {
    std::string out = written([&](FILE *f) { zel::runtime::writeLicenses(f, folder); });
    EXPECT_EQ(out, kIntroduction + "(No license information found.)\n") << folder;
  }
}

TEST(ZelRuntimeStart, ExecutableThatCannotBeOpenedStartsNothing) {
  ZelLogCapture log;
  auto previous = zel::runtime::openExecutable;
  zel::runtime::openExecutable = [] { return dlopen("/nonexistent/zel-executable", RTLD_NOW); };
  char arg0[] = "app";
  char *argv[] = {arg0, nullptr};
  zelInit(1, argv);
  zel::runtime::openExecutable = previous;
  EXPECT_NE(log.take().find("zelInit(): The composition couldn't be started because a handle to the executable "
                            "couldn't be obtained : /nonexistent/zel-executable: cannot open shared object file"),
            std::string::npos);
  EXPECT_EQ(zelRuntimeState, nullptr);
  EXPECT_TRUE(zelIsCurrentCompositionStopped());  // so main ends at once
}

TEST(ZelRuntimeStart, InitFailureIsLoggedAndNothingStarts) {
  ZelLogCapture log;
  zelInitInProcess(nullptr, "bogus://nowhere", nullptr, false, 77, -1, false, "", dlopen(nullptr, RTLD_NOW), nullptr,
                   false);
  std::string lines = log.take();
  // This program exports no composition, so the first thing init finds missing is zelSetup.
  EXPECT_NE(lines.find("zelInitInProcess(): Error: The composition does not export zelSetup."), std::string::npos) << lines;
  EXPECT_EQ(zelCopyCompositionStateFromThreadLocalStorage(), nullptr);  // the start-up state is gone again
  ASSERT_NE(zelRuntimeState, nullptr);
  EXPECT_TRUE(zelIsCurrentCompositionStopped());
  EXPECT_EQ(zelGetRunnerPid(nullptr), 77);
  // With a runtime state the working directory is the runtime's own text.
  EXPECT_EQ(std::string(zelGetWorkingDirectory(nullptr)), std::filesystem::current_path().string());
  EXPECT_EQ(zelFini(), zelRuntimeState);
  zelFiniRuntimeState(zelRuntimeState);
  EXPECT_EQ(zelRuntimeState, nullptr);
  EXPECT_EQ(zelGetRunnerPid(nullptr), -1);
}

namespace {

// Runs `body` in a child under the address-space limits `soft` and `hard` (bytes); its exit status, and
// what it logged.
std::pair<int, std::string> underAddressLimit(rlim_t soft, rlim_t hard, const std::function<int()> &body) {
  int out[2];
  if (pipe(out) != 0) return {-1, ""};
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    ZelLogCapture log;
    rlimit limit{soft, hard};
    int status = setrlimit(RLIMIT_AS, &limit) == 0 ? body() : 126;
    std::string text = log.take();
    (void)!write(out[1], text.data(), text.size());
    _exit(status);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text};
}

}  // namespace

// Under ulimit -v the rasteriser crashed inside the context's creation, and frames at the largest preset
// found no shared memory: a limit below what a run holds is one line that names the limit to set, and no
// start. At that limit the check passes, whatever else the process holds at that moment (the figure was
// counted beyond what was mapped at the start, which varies); a soft limit below it is raised when the
// hard one allows.
TEST(ZelRuntimeStart, AddressSpaceLimitBelowWhatARunHoldsNamesTheLimitToSet) {
  const unsigned long long needKb = zel::runtime::addressSpaceForRun(zel::runtime::rasteriserThreads());
  ASSERT_GT(needKb, 1u << 20);
  const rlim_t need = static_cast<rlim_t>(needKb) * 1024, below = need - (64 << 20);
  auto [status, logged] = underAddressLimit(below, below, [] {
    char arg0[] = "app";
    char *argv[] = {arg0, nullptr};
    zelInit(1, argv);
    return zelRuntimeState == nullptr && zelIsCurrentCompositionStopped() ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "a run started without the room it needs";
  EXPECT_EQ(logged.find('\n'), std::string::npos) << "more than one line: " << logged;
  unsigned long long limitKb = 0, neededKb = 0, named = 0;
  size_t at = logged.find("Error: Too little address space: ");
  ASSERT_NE(at, std::string::npos) << logged;
  ASSERT_EQ(sscanf(logged.c_str() + at,
                   "Error: Too little address space: the limit is %llu kB (ulimit -v), and a run with %*u rasteriser "
                   "thread%*[s ](LP_NUM_THREADS) needs %llu kB; run `ulimit -v %llu` or more first.",
                   &limitKb, &neededKb, &named),
            3)
      << logged;
  EXPECT_EQ(limitKb, below / 1024);
  EXPECT_EQ(named, needKb);

  auto check = [] { return zel::runtime::haveAddressSpaceForRun() ? 0 : 1; };
  const rlim_t typed = static_cast<rlim_t>(named) * 1024;  // what `ulimit -v N` sets, soft and hard
  EXPECT_EQ(underAddressLimit(typed, typed, check).first, 0) << "the limit the line names was refused";
  auto holdingMore = [check] {
    // 256 MiB more than at the start, reserved and untouched, as a run whose start mapped more holds it. A
    // sanitizer build holds far more than the limit already, and the mapping fails there: the check still
    // reads the limit alone.
    void *extra = mmap(nullptr, 256 << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    (void)extra;
    return check();
  };
  EXPECT_EQ(underAddressLimit(typed, typed, holdingMore).first, 0) << "what is mapped at the start decided";
  auto raised = [check, need] {
    rlimit limit{};
    return check() == 0 && getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur >= need ? 0 : 1;
  };
  EXPECT_EQ(underAddressLimit(need / 2, need + (64 << 20), raised).first, 0) << "the soft limit was not raised";
  EXPECT_EQ(underAddressLimit(typed - 1024, typed - 1024, check).first, 1) << "a limit below the figure passed";
}

// The rasteriser's thread count, as its own environment variable sets it.
TEST(ZelRuntimeStart, RasteriserThreadsFollowLpNumThreads) {
  const char *previous = getenv("LP_NUM_THREADS");
  std::string saved = previous ? previous : "";
  unsetenv("LP_NUM_THREADS");
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  const unsigned byDefault = static_cast<unsigned>(processors > 1 ? std::min(processors, 32L) : 0);
  EXPECT_EQ(zel::runtime::rasteriserThreads(), byDefault);
  const struct {
    const char *text;
    unsigned threads;
  } cases[] = {{"3", 3}, {"0", 0}, {"64", 32}, {"-2", 0}, {"many", byDefault}, {"", byDefault}};
  for (const auto &c : cases) {
    setenv("LP_NUM_THREADS", c.text, 1);
    EXPECT_EQ(zel::runtime::rasteriserThreads(), c.threads) << "LP_NUM_THREADS=" << c.text;
  }
  if (previous)
    setenv("LP_NUM_THREADS", saved.c_str(), 1);
  else
    unsetenv("LP_NUM_THREADS");
  EXPECT_GT(zel::runtime::addressSpaceForRun(4), zel::runtime::addressSpaceForRun(2));
}
