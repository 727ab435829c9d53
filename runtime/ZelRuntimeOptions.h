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
// Kilobytes of address space (as ulimit -v takes them) a run holds at its peak with the given rasteriser
// threads: all of it, what the process holds at its start included.
unsigned long long addressSpaceForRun(unsigned threads);
// Whether the address-space limit (ulimit -v) leaves what a run holds, raising the soft limit to it when
// the hard one allows; else it logs one line that names the limit to set, and answers false.
bool haveAddressSpaceForRun();

// How `zelInit` opens the executable; tests replace it to see the failure path.
extern void *(*openExecutable)();

}  // namespace zel::runtime
