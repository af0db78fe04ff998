// Collects the runs of every workload and client over the rounds and prints the medians
// with their spread, their ratios to libpq (and between the two builds of the driver
// when another one ran) and whether each target is met.
#pragma once

#include "bench.h"

#include <cstdio>
#include <vector>

class Report {
public:
    Report(const Scale &scale, int rounds) : scale_(scale), rounds_(rounds) {}

    void Add(Workload w, Client c, const RunResult &r);
    // True once a client could not serve a workload: later rounds skip it.
    bool GaveUp(Workload w, Client c) const;
    void Print(const std::vector<Workload> &workloads, std::FILE *out) const;

private:
    struct Medians {
        bool ok = false;
        std::string diagnostic;
        double wall = 0, cpu = 0, rssMb = 0, unitsPerSecond = 0;
        double wallMin = 0, wallMax = 0;  // the spread of the rounds
        long units = 0;
        bool valuesAgree = true;  // every run handled the same units and checksum
        std::uint64_t checksum = 0;
    };
    Medians Summarise(Workload w, Client c) const;
    // The wall time of each round's run of `a` over that of `b` in the same round;
    // empty unless both ran every round.
    std::vector<double> RoundRatios(Workload w, Client a, Client b) const;
    void PrintWorkload(Workload w, std::FILE *out) const;
    void PrintTarget(Workload w, std::FILE *out) const;

    Scale scale_;
    int rounds_;
    std::vector<RunResult> runs_[kWorkloadCount][kClientCount];
};
