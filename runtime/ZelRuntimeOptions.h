#pragma once
// The pieces of `zelInit`, apart so that they can be run without ending the process.

#include <stdio.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace zel::runtime {

struct Options {
  bool help = false;
  bool licenses = false;
  std::optional<std::string> controlUrl;
  std::optional<std::string> telemetryUrl;
  bool isPaused = false;
  int runnerPipe = -1;
  bool continueIfRunnerDies = false;
  pid_t runnerPid = 0;
  bool launchedAsApplication = false;
};

// Drops the "-psn_" arguments and reads the long options; `parentPid` decides the launch mode when
// neither such an argument nor a control URL came.
Options parseOptions(int argc, char **argv, pid_t parentPid);
void writeUsage(FILE *out, const char *programName);
// The licence folder under the framework paths, or "" when there is none (or the path would not fit).
std::string licenseFolder(const char *frameworkPath, const char *runnerFrameworkPath);
// Writes the introduction, then every file of the folder ("" for none) that does not begin with ".".
void writeLicenses(FILE *out, const std::string &folder);

// The threads the software rasteriser renders with: LP_NUM_THREADS when it is a number, else one per
// online processor (none of its own on one), at most 32.
unsigned rasteriserThreads();
// Bytes of address space a run maps beyond what the process has mapped when it starts, with the given
// rasteriser threads.
unsigned long long addressSpaceForRun(unsigned threads);
// Whether `bytes` more fit under the address-space limit (ulimit -v), raising the soft limit toward the
// hard one when they do not. The space is reserved and given back, never touched.
bool haveAddressSpaceFor(unsigned long long bytes);

// How `zelInit` opens the executable; tests replace it to see the failure path.
extern void *(*openExecutable)();

}  // namespace zel::runtime
