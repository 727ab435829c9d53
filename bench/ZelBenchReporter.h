// The benchmarks run by Google Benchmark: the console's lines, and after them a table of ours beside the
// peer with the ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ZelBench {

// One benchmark's figures: per iteration, and its counters.
struct Figures {
  double realSeconds = 0, cpuSeconds = 0;
  std::map<std::string, double> counters;
  double counter(const std::string &name) const {
    auto c = counters.find(name);
    return c == counters.end() ? 0 : c->second;
  }
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override;
  // By the name the benchmark was registered with; NULL when it failed or did not run.
  const Figures *find(const std::string &name) const;

 private:
  std::map<std::string, Figures> figures_;
};

// Registers a benchmark timed in real time, with the CPU time of the whole process (both sides spread
// the work over threads), in milliseconds.
template <class Function, class... Args>
void registerTimed(const std::string &name, Function function, Args... args) {
  benchmark::RegisterBenchmark(name.c_str(), function, args...)
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
}

// Times `one` per iteration after an untimed first call (which compiles shaders and fills pools on our
// side); a call that fails ends the benchmark with `error`.
void timeEach(benchmark::State &state, const std::function<bool()> &one, const char *error);

// The table: a header of seven columns (the case, rate ours and the peer's and their ratio, CPU time in
// milliseconds ours and the peer's and their ratio), then a row per case. Ratios are ours over the peer
// in rate and the peer over ours in CPU time, so that above 1 means ours is ahead.
void printRatioHeader(int caseWidth, int peerCpuWidth, const char *names[7]);
void printRatioRow(int caseWidth, int peerCpuWidth, const std::string &name, double oursRate, double peerRate,
                   double oursCpuMs, double peerCpuMs);

// Runs the benchmarks the arguments select between `before` and `after` (which prints the ratios). 1 for
// arguments it does not know.
int runBenchmarks(int argc, char **argv, RatioReporter &reporter, const std::function<void()> &after,
                  const std::function<void()> &before = {});

}  // namespace ZelBench
