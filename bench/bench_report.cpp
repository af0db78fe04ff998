// The report: medians of the rounds with their spread, their ratios to libpq (and to
// the other build of the driver when one ran), and the targets.
#include "bench_report.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

const char *const kClientLabels[kClientCount] = {"driver",          "libpq PQexec",
                                                 "libpq single-row", "libpq multi-row",
                                                 "libpq key array", "driver (against)"};
// What a ratio to each client is called.
const char *const kRatioLabels[kClientCount] = {"driver", "PQexec",    "single-row",
                                                "multi-row", "key array", "against"};

// The libpq clients, whose runs the drivers' are compared with.
bool IsPq(int c)
{
    return c != int(Client::kDriver) && c != int(Client::kDriverAgainst);
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Ratio(double a, double b)
{
    if (b <= 0)
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fx", a / b);
    return buf;
}

}  // namespace

void Report::Add(Workload w, Client c, const RunResult &r)
{
    runs_[int(w)][int(c)].push_back(r);
}

bool Report::GaveUp(Workload w, Client c) const
{
    for (const RunResult &r : runs_[int(w)][int(c)])
        if (!r.ok)
            return true;
    return false;
}

Report::Medians Report::Summarise(Workload w, Client c) const
{
    Medians m;
    const auto &runs = runs_[int(w)][int(c)];
    if (runs.empty()) {
        m.diagnostic = "not run";
        return m;
    }
    std::vector<double> wall, cpu, rss;
    m.wallMin = runs[0].wallSeconds;
    m.wallMax = runs[0].wallSeconds;
    for (const RunResult &r : runs) {
        if (!r.ok) {
            m.diagnostic = r.diagnostic;
            return m;
        }
        wall.push_back(r.wallSeconds);
        m.wallMin = std::min(m.wallMin, r.wallSeconds);
        m.wallMax = std::max(m.wallMax, r.wallSeconds);
        cpu.push_back(r.cpuSeconds);
        rss.push_back(double(r.peakRssKb) / 1024);
        if (r.units != runs[0].units || r.checksum != runs[0].checksum)
            m.valuesAgree = false;
    }
    m.ok = true;
    m.wall = Median(wall);
    m.cpu = Median(cpu);
    m.rssMb = Median(rss);
    m.units = runs[0].units;
    m.checksum = runs[0].checksum;
    m.unitsPerSecond = m.wall > 0 ? double(m.units) / m.wall : 0;
    return m;
}

std::vector<double> Report::RoundRatios(Workload w, Client a, Client b) const
{
    std::vector<double> ratios;
    const auto &ra = runs_[int(w)][int(a)];
    const auto &rb = runs_[int(w)][int(b)];
    if (ra.size() != rb.size())
        return ratios;
    for (size_t i = 0; i < ra.size(); ++i) {
        if (!ra[i].ok || !rb[i].ok || rb[i].wallSeconds <= 0)
            return {};
        ratios.push_back(ra[i].wallSeconds / rb[i].wallSeconds);
    }
    return ratios;
}

void Report::PrintWorkload(Workload w, std::FILE *out) const
{
    std::fprintf(out, "\n%s: %ld %s (unit: %s)\n", WorkloadName(w), WorkloadUnits(w, scale_),
                 WorkloadWhat(w), WorkloadUnit(w));
    std::fprintf(out, "  %-22s %9s %17s %9s %12s %12s\n", "client", "wall s", "wall min-max",
                 "cpu s", "peak RSS MB", "units/s");
    Medians m[kClientCount];
    for (int c = 0; c < kClientCount; ++c) {
        if (!ClientRuns(w, Client(c)) || runs_[int(w)][c].empty())
            continue;
        m[c] = Summarise(w, Client(c));
        if (!m[c].ok) {
            std::fprintf(out, "  %-22s not available: %s\n", kClientLabels[c],
                         m[c].diagnostic.c_str());
            continue;
        }
        char spread[40];
        std::snprintf(spread, sizeof spread, "%.3f-%.3f", m[c].wallMin, m[c].wallMax);
        std::fprintf(out, "  %-22s %9.3f %17s %9.3f %12.1f %12.0f\n", kClientLabels[c], m[c].wall,
                     spread, m[c].cpu, m[c].rssMb, m[c].unitsPerSecond);
    }
    // Each build of the driver against each libpq client, then the two builds.
    for (Client subject : {Client::kDriver, Client::kDriverAgainst}) {
        const Medians &d = m[int(subject)];
        if (!d.ok)
            continue;
        for (int c = 0; c < kClientCount; ++c) {
            if (!IsPq(c) || !m[c].ok)
                continue;
            std::string label = std::string(kRatioLabels[int(subject)]) + " / " + kRatioLabels[c];
            std::fprintf(out, "  %-22s %9s %17s %9s %12s %12s\n", label.c_str(),
                         Ratio(d.wall, m[c].wall).c_str(), "", Ratio(d.cpu, m[c].cpu).c_str(),
                         Ratio(d.rssMb, m[c].rssMb).c_str(),
                         Ratio(d.unitsPerSecond, m[c].unitsPerSecond).c_str());
            if (m[c].units != d.units || (m[c].checksum != d.checksum && w != Workload::kConnect))
                std::fprintf(out, "  WARNING: %s handled %ld units (digest %016llx), %s "
                                  "%ld (digest %016llx)\n",
                             kClientLabels[int(subject)], d.units,
                             static_cast<unsigned long long>(d.checksum), kClientLabels[c],
                             m[c].units, static_cast<unsigned long long>(m[c].checksum));
        }
    }
    const Medians &d = m[int(Client::kDriver)];
    const Medians &other = m[int(Client::kDriverAgainst)];
    if (d.ok && other.ok) {
        // The wall ratio of each round's two runs, which ran on the same server state.
        std::vector<double> rounds = RoundRatios(w, Client::kDriver, Client::kDriverAgainst);
        std::string spread = "-";
        if (!rounds.empty()) {
            auto [lo, hi] = std::minmax_element(rounds.begin(), rounds.end());
            spread = Ratio(*lo, 1) + "-" + Ratio(*hi, 1);
        }
        std::fprintf(out, "  %-22s %9s %17s %9s %12s %12s\n", "driver / against",
                     Ratio(d.wall, other.wall).c_str(), spread.c_str(),
                     Ratio(d.cpu, other.cpu).c_str(), Ratio(d.rssMb, other.rssMb).c_str(),
                     Ratio(d.unitsPerSecond, other.unitsPerSecond).c_str());
        if (other.units != d.units || (other.checksum != d.checksum && w != Workload::kConnect))
            std::fprintf(out, "  WARNING: the two builds read different values: %ld units "
                              "(digest %016llx) against %ld (digest %016llx)\n",
                         d.units, static_cast<unsigned long long>(d.checksum), other.units,
                         static_cast<unsigned long long>(other.checksum));
    }
    for (int c = 0; c < kClientCount; ++c)
        if (m[c].ok && !m[c].valuesAgree)
            std::fprintf(out, "  WARNING: the runs of %s did not all read the same values\n",
                         kClientLabels[c]);
    if (d.ok)
        PrintTarget(w, out);
}

void Report::PrintTarget(Workload w, std::FILE *out) const
{
    auto check = [out](const char *what, double ratio, double limit) {
        std::fprintf(out, "  target: %s <= %.2fx: %s (%.2fx)\n", what, limit,
                     ratio <= limit ? "met" : "NOT met", ratio);
    };
    Medians d = Summarise(w, Client::kDriver);
    Medians exec = ClientRuns(w, Client::kPqBuffered) ? Summarise(w, Client::kPqBuffered)
                                                      : Medians{};
    Medians single = ClientRuns(w, Client::kPqSingleRow) ? Summarise(w, Client::kPqSingleRow)
                                                         : Medians{};
    switch (w) {
    case Workload::kFetchBound:
        if (single.ok)
            check("wall time / libpq single-row", d.wall / single.wall, 0.9);
        if (scale_.fetchRows >= 1000000)
            std::fprintf(out, "  target: peak RSS <= 8 MB: %s (%.1f MB)\n",
                         d.rssMb <= 8 ? "met" : "NOT met", d.rssMb);
        break;
    case Workload::kFetchGetData:
        if (exec.ok)
            check("wall time / libpq PQexec", d.wall / exec.wall, 1.3);
        break;
    case Workload::kFetchWide: {
        Medians narrow = Summarise(Workload::kFetchBound, Client::kDriver);
        if (narrow.ok)
            check("wall time / the driver's narrow fetch-bound", d.wall / narrow.wall, 1.2);
        break;
    }
    case Workload::kInsertArray: {
        Medians single_inserts = Summarise(Workload::kInsertPrepared, Client::kDriver);
        if (single_inserts.ok)
            check("wall time / the driver's insert-prepared", d.wall / single_inserts.wall, 0.5);
        // 1.5 times the speed of the PostgreSQL ODBC driver it was compared with, which
        // took 1.1 times as long as this driver did at 2.5 times libpq's time.
        if (exec.ok)
            check("wall time / libpq PQexec", d.wall / exec.wall, 1.8);
        // The rows at the server's own pace: one multi-row INSERT per 1000 rows.
        Medians multi = Summarise(w, Client::kPqMultiRow);
        if (multi.ok)
            check("wall time / libpq multi-row INSERT", d.wall / multi.wall, 1.15);
        break;
    }
    case Workload::kSelectOne:
        if (exec.ok)
            check("wall time / libpq PQexec", d.wall / exec.wall, 1.05);
        break;
    case Workload::kConnect:
        if (exec.ok)
            check("wall time / libpq", d.wall / exec.wall, 1.3);
        break;
    case Workload::kKeysetOpen: {
        Medians staticOpen = Summarise(Workload::kStaticOpen, Client::kDriver);
        if (staticOpen.ok)
            check("wall time / the driver's static-open", d.wall / staticOpen.wall, 1.5);
        if (scale_.fetchRows >= 1000000)
            std::fprintf(out, "  target: peak RSS <= 64 MB: %s (%.1f MB)\n",
                         d.rssMb <= 64 ? "met" : "NOT met", d.rssMb);
        break;
    }
    case Workload::kStaticScroll:
    case Workload::kKeysetWalk: {
        // A rowset anywhere in a result held in files costs about what the next one
        // costs; reaching rows by their keys costs a few times reading them.
        Medians walk = Summarise(Workload::kStaticWalk, Client::kDriver);
        if (walk.ok && walk.units > 0 && d.units > 0)
            check("wall time a rowset / the driver's static-walk",
                  (d.wall / double(d.units)) / (walk.wall / double(walk.units)),
                  w == Workload::kStaticScroll ? 3 : 6);
        // The keyset walk reads each rowset by its keys as libpq reads the same rows
        // by a prepared statement over a key array.
        if (w == Workload::kKeysetWalk) {
            Medians keys = Summarise(w, Client::kPqKeyArray);
            if (keys.ok)
                check("wall time / libpq by a prepared key array", d.wall / keys.wall, 2);
        }
        break;
    }
    case Workload::kSelectArray: {
        // One execution over the sets holds every set's rows until they are fetched;
        // it must not cost more than running the sets one by one.
        Medians each = Summarise(Workload::kSelectEach, Client::kDriver);
        if (each.ok)
            check("wall time / the driver's select-each", d.wall / each.wall, 1.0);
        break;
    }
    case Workload::kSelectText:
        // The results waiting for SQLMoreResults are held within a few MB whatever
        // their number (the rest in a file): about what one result's fetch takes.
        if (scale_.fetchRows >= 1000000)
            std::fprintf(out, "  target: peak RSS <= 64 MB: %s (%.1f MB)\n",
                         d.rssMb <= 64 ? "met" : "NOT met", d.rssMb);
        break;
    case Workload::kThreadsGetData8: {
        // Threads on connections of their own share nothing in the driver: eight of
        // them read at least five times the rows one alone does.
        Medians one = Summarise(Workload::kThreadsGetData1, Client::kDriver);
        if (one.ok && d.unitsPerSecond > 0)
            check("rows/s of 1 thread / rows/s of 8 threads", one.unitsPerSecond / d.unitsPerSecond,
                  0.2);
        break;
    }
    case Workload::kKeysetLargeValues: {
        // What a fetch keeps of the values it writes into an updatable cursor's buffers
        // costs what it wrote, not the size of the buffers.
        Medians readOnly = Summarise(Workload::kKeysetLargeReadOnly, Client::kDriver);
        if (readOnly.ok)
            check("wall time / the driver's keyset-64k-read-only", d.wall / readOnly.wall, 1.5);
        break;
    }
    case Workload::kThreadsStmt1:
    case Workload::kThreadsStmt8:
    case Workload::kThreadsStmt16: {
        // A statement's allocation and free touch nothing another connection uses: with
        // the build before that change run against it, 8 and 16 threads run at least 1.3
        // times its queries a second, and one thread no slower.
        Medians against = Summarise(w, Client::kDriverAgainst);
        if (against.ok)
            check("wall time / the build against", d.wall / against.wall,
                  w == Workload::kThreadsStmt1 ? 1.0 : 1 / 1.3);
        break;
    }
    case Workload::kKeysetLargeReadOnly:
    case Workload::kThreadsGetData1:
    case Workload::kThreadsGetData4:
    case Workload::kThreadsBound1:
    case Workload::kThreadsBound4:
    case Workload::kThreadsBound8:
    case Workload::kThreadsStmt4:
    case Workload::kSelectEach:
    case Workload::kInsertPrepared:
    case Workload::kInsertArrayTxn:
    case Workload::kColumns:
    case Workload::kColumnsSchema:
    case Workload::kColumnsDatabase:
    case Workload::kStaticOpen:
    case Workload::kDynamicOpen:
    case Workload::kKeysetScroll:
    case Workload::kDynamicScroll:
    case Workload::kStaticWalk:
        break;
    }
}

void Report::Print(const std::vector<Workload> &workloads, std::FILE *out) const
{
    std::fprintf(out, "medians of %d interleaved rounds; every run in a process of its own\n",
                 rounds_);
    for (Workload w : workloads)
        PrintWorkload(w, out);

    // The same as one table of ratios, ready for docs/benchmark.md.
    std::fprintf(out, "\n| workload | wall / PQexec | wall / single-row | CPU / PQexec | "
                      "peak RSS / PQexec | driver peak RSS |\n"
                      "| --- | --- | --- | --- | --- | --- |\n");
    for (Workload w : workloads) {
        Medians d = Summarise(w, Client::kDriver);
        if (!d.ok) {
            std::fprintf(out, "| %s | not available: %s | | | | |\n", WorkloadName(w),
                         d.diagnostic.c_str());
            continue;
        }
        Medians exec = Summarise(w, Client::kPqBuffered);
        Medians single = ClientRuns(w, Client::kPqSingleRow)
                             ? Summarise(w, Client::kPqSingleRow)
                             : Medians{};
        std::fprintf(out, "| %s | %s | %s | %s | %s | %.0f MB |\n", WorkloadName(w),
                     exec.ok ? Ratio(d.wall, exec.wall).c_str() : "-",
                     single.ok ? Ratio(d.wall, single.wall).c_str() : "-",
                     exec.ok ? Ratio(d.cpu, exec.cpu).c_str() : "-",
                     exec.ok ? Ratio(d.rssMb, exec.rssMb).c_str() : "-", d.rssMb);
    }

    // The two builds side by side, when the other one ran.
    bool against = false;
    for (Workload w : workloads)
        against = against || !runs_[int(w)][int(Client::kDriverAgainst)].empty();
    if (!against)
        return;
    std::fprintf(out, "\n| workload | driver wall s | against wall s | driver / against | "
                      "per round | driver / PQexec | against / PQexec |\n"
                      "| --- | --- | --- | --- | --- | --- | --- |\n");
    for (Workload w : workloads) {
        Medians d = Summarise(w, Client::kDriver);
        Medians other = Summarise(w, Client::kDriverAgainst);
        if (!d.ok || !other.ok) {
            std::fprintf(out, "| %s | %s | | | | | |\n", WorkloadName(w),
                         !d.ok ? ("driver not available: " + d.diagnostic).c_str()
                               : ("against not available: " + other.diagnostic).c_str());
            continue;
        }
        Medians exec = ClientRuns(w, Client::kPqBuffered) ? Summarise(w, Client::kPqBuffered)
                                                          : Medians{};
        std::vector<double> rounds = RoundRatios(w, Client::kDriver, Client::kDriverAgainst);
        std::string spread = "-";
        if (!rounds.empty()) {
            auto [lo, hi] = std::minmax_element(rounds.begin(), rounds.end());
            spread = Ratio(*lo, 1) + "-" + Ratio(*hi, 1);
        }
        std::fprintf(out, "| %s | %.3f | %.3f | %s | %s | %s | %s |\n", WorkloadName(w), d.wall,
                     other.wall, Ratio(d.wall, other.wall).c_str(), spread.c_str(),
                     exec.ok ? Ratio(d.wall, exec.wall).c_str() : "-",
                     exec.ok ? Ratio(other.wall, exec.wall).c_str() : "-");
    }
}
