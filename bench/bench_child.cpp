// One measured run in a process of its own (`--child`), shared by the benchmark's two
// programs: qv_bench runs the driver's, qv_bench_pq libpq's.  Also the stopwatch.
#include "bench.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

double Now(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU time of the process, user and system.
double CpuNow()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// Reads exactly five numbers into the Scale fields, in the order listed, so argv must hold five
// strings; ChildMain guarantees this by requiring argc == 7. A number that is empty, has trailing
// characters ("12x") or is negative rejects the whole call.
bool ParseScale(char **argv, Scale *s)
{
    long *fields[] = {&s->fetchRows, &s->insertRows, &s->selectOnes, &s->connects,
                      &s->columnsCalls};
    for (long *f : fields) {
        char *end = nullptr;
        *f = std::strtol(*argv, &end, 10);
        if (end == *argv || *end != '\0' || *f < 0)
            return false;
        ++argv;
    }
    return true;
}

}  // namespace

int ChildMain(int argc, char **argv, DriverRun driver, PqRun pq)
{
    Client c;
    Workload w;
    Scale s;
    if (argc != 7 || !ClientByName(argv[0], &c) || !WorkloadByName(argv[1], &w) ||
        !ParseScale(argv + 2, &s) || (c == Client::kDriver ? driver == nullptr : pq == nullptr)) {
        std::fprintf(stderr, "qv_bench: bad --child arguments\n");
        return 2;
    }
    RunResult r = c == Client::kDriver ? driver(w, s) : pq(w, c, s);
    // The peak RSS in the report comes from this call, made after the run, not from the run's own
    // peakRssKb field.
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    if (!r.ok) {
        // Line breaks are replaced with spaces so the "na" reply stays on one line for the parent.
        for (char &ch : r.diagnostic)
            if (ch == '\n' || ch == '\r')
                ch = ' ';
        std::printf("na %s\n", r.diagnostic.c_str());
    } else {
        std::printf("ok %.6f %.6f %ld %ld %llu\n", r.wallSeconds, r.cpuSeconds, ru.ru_maxrss,
                    r.units, static_cast<unsigned long long>(r.checksum));
    }
    std::fflush(stdout);
    // Both "ok" and "na" exit with 0, because the outcome is carried by the printed line; only bad
    // arguments return 2.
    return 0;
}

Stopwatch::Stopwatch() : wall0_(Now(CLOCK_MONOTONIC)), cpu0_(CpuNow()) {}

void Stopwatch::Stop(RunResult *r) const
{
    r->wallSeconds = Now(CLOCK_MONOTONIC) - wall0_;
    r->cpuSeconds = CpuNow() - cpu0_;
}
