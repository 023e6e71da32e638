// The console report that also keeps each run's real time and processor time
// per call, by the benchmark's full name, for the ratios a program prints
// after its runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class timed_report : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.iterations == 0) continue;
            ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
            cpu_ns_[r.benchmark_name()] = r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // 0 for a run that did not happen.
    double ns(const std::string &name) const { return find(ns_, name); }
    // The calling thread's processor time: a figure per core, whatever else
    // the machine runs meanwhile.
    double cpu_ns(const std::string &name) const { return find(cpu_ns_, name); }

private:
    static double find(const std::map<std::string, double> &m, const std::string &name)
    {
        auto it = m.find(name);
        return it == m.end() ? 0 : it->second;
    }
    std::map<std::string, double> ns_, cpu_ns_;
};

}  // namespace bench
