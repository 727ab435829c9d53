#include "ZelBenchReporter.h"

#include <cstdio>

namespace ZelBench {

void RatioReporter::ReportRuns(const std::vector<Run> &runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run &run : runs) {
    if (run.error_occurred || run.iterations == 0) continue;
    double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
    Figures &f = figures_[run.run_name.function_name];
    f.realSeconds = run.GetAdjustedRealTime() / unit;
    f.cpuSeconds = run.GetAdjustedCPUTime() / unit;
    for (const auto &[name, counter] : run.counters) f.counters[name] = counter.value;
  }
}

const Figures *RatioReporter::find(const std::string &name) const {
  auto f = figures_.find(name);
  return f == figures_.end() ? nullptr : &f->second;
}

void timeEach(benchmark::State &state, const std::function<bool()> &one, const char *error) {
  one();
  for (auto _ : state)
    if (!one()) {
      state.SkipWithError(error);
      break;
    }
  state.SetItemsProcessed(state.iterations());
}

void printRatioHeader(int caseWidth, int peerCpuWidth, const char *names[7]) {
  printf("\n%-*s %10s %10s %8s   %14s %*s %8s\n", caseWidth, names[0], names[1], names[2], names[3], names[4],
         peerCpuWidth, names[5], names[6]);
}

void printRatioRow(int caseWidth, int peerCpuWidth, const std::string &name, double oursRate, double peerRate,
                   double oursCpuMs, double peerCpuMs) {
  printf("%-*s %10.1f %10.1f %7.2fx   %14.2f %*.2f %7.2fx\n", caseWidth, name.c_str(), oursRate, peerRate,
         oursRate / peerRate, oursCpuMs, peerCpuWidth, peerCpuMs, peerCpuMs / oursCpuMs);
}

int runBenchmarks(int argc, char **argv, RatioReporter &reporter, const std::function<void()> &after,
                  const std::function<void()> &before) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (before) before();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  after();
  benchmark::Shutdown();
  return 0;
}

}  // namespace ZelBench
