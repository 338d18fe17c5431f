// SPDX-License-Identifier: GPL-3.0-or-later
// A console reporter that also keeps every run's real time, so a benchmark binary can
// print a table of ratios against a reference after the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace echolad::bench {

// With --benchmark_repetitions the table uses each benchmark's median.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const double ns = run.GetAdjustedRealTime() *
                              benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                              benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Iteration) {
                single_[run.run_name.str()] = ns;
            } else if (run.aggregate_name == "median") {
                median_[run.run_name.str()] = ns;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Real time per iteration in ns (the median when repeated), or a negative value when
    // the benchmark did not run.
    double Nanoseconds(const std::string& name) const {
        if (const auto it = median_.find(name); it != median_.end()) return it->second;
        const auto it = single_.find(name);
        return it == single_.end() ? -1.0 : it->second;
    }

  private:
    std::map<std::string, double> single_, median_;
};

}  // namespace echolad::bench
