// The benchmark's driver program: runs every workload for the driver and for libpq in
// interleaved rounds, each run in a fresh process of its own (so peak RSS is the
// workload's), and prints the medians with their ratios to libpq.  When
// QV_BENCH_ODBC_AGAINST names a second data source (another build of the driver), that
// build runs every workload the driver runs in the same rounds, and the report gives
// the ratios between the two as well.
//
//   qv_bench [--quick] [--rounds N] [--only name,name...]
//   qv_bench --child driver WORKLOAD SCALE...     (one run; used by the parent)
//   qv_bench_pq --child CLIENT WORKLOAD SCALE...  (one run of a libpq client)
//
// The connection comes from QV_BENCH_ODBC and QV_BENCH_PQ (see bench.h); scripts/bench
// sets everything up.
#include "bench.h"
#include "bench_report.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
    Scale scale;
    int rounds = 5;
    unsigned timeoutSeconds = 900;
    std::vector<Workload> workloads;
};

std::vector<std::string> ScaleArgs(const Scale &s)
{
    return {std::to_string(s.fetchRows), std::to_string(s.insertRows),
            std::to_string(s.selectOnes), std::to_string(s.connects),
            std::to_string(s.columnsCalls)};
}

// The program that runs libpq's clients: qv_bench_pq beside this one.  The driver's
// runs never have libpq and its libraries in their process, nor libpq's runs the
// driver manager, so that each run's peak RSS is its own client's.
const std::string &PqProgram()
{
    static const std::string path = [] {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string();
        dir = dir.substr(0, dir.rfind('/') + 1);
        return dir + "qv_bench_pq";
    }();
    return path;
}

// Runs one workload for one client in a new process and reads what it reports.
RunResult RunChild(Client c, Workload w, const Options &o)
{
    RunResult r;
    int fds[2];
    if (pipe(fds) != 0) {
        r.diagnostic = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    // The other build runs the driver's own workload code through its data source.
    const bool against = c == Client::kDriverAgainst;
    const Client runs = against ? Client::kDriver : c;
    std::vector<std::string> args = {"qv_bench", "--child", ClientName(runs), WorkloadName(w)};
    for (auto &a : ScaleArgs(o.scale))
        args.push_back(a);
    pid_t pid = fork();
    if (pid < 0) {
        r.diagnostic = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // A run that hangs is killed rather than stopping the whole benchmark.
        alarm(o.timeoutSeconds);
        if (against)
            setenv("QV_BENCH_ODBC", std::getenv("QV_BENCH_ODBC_AGAINST"), 1);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(runs == Client::kDriver ? "/proc/self/exe" : PqProgram().c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out.rfind("na ", 0) == 0) {
        r.diagnostic = out.substr(3);
        while (!r.diagnostic.empty() && r.diagnostic.back() == '\n')
            r.diagnostic.pop_back();
        return r;
    }
    unsigned long long sum = 0;
    if (out.rfind("ok ", 0) == 0 &&
        std::sscanf(out.c_str() + 3, "%lf %lf %ld %ld %llu", &r.wallSeconds, &r.cpuSeconds,
                    &r.peakRssKb, &r.units, &sum) == 5) {
        r.checksum = sum;
        r.ok = true;
        return r;
    }
    if (WIFSIGNALED(status))
        r.diagnostic = WTERMSIG(status) == SIGALRM
                           ? "the run took longer than " + std::to_string(o.timeoutSeconds) + " s"
                           : std::string("the run died of signal ") + strsignal(WTERMSIG(status));
    else
        r.diagnostic = "the run exited with status " + std::to_string(WEXITSTATUS(status)) +
                       " without a result";
    return r;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: qv_bench [--quick] [--rounds N] [--only WORKLOAD,...]\n"
                 "workloads:");
    for (int i = 0; i < kWorkloadCount; ++i)
        std::fprintf(stderr, " %s", WorkloadName(Workload(i)));
    std::fprintf(stderr, "\n");
}

bool ParseOptions(int argc, char **argv, Options *o)
{
    bool quick = false;
    int rounds = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            if (rounds < 1)
                return false;
        } else if (a == "--only" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            std::string name;
            while (std::getline(list, name, ',')) {
                Workload w;
                if (!WorkloadByName(name, &w))
                    return false;
                o->workloads.push_back(w);
            }
        } else {
            return false;
        }
    }
    if (quick) {
        o->scale = Scale{100000, 10000, 1000, 20, 10};
        o->rounds = 3;
        o->timeoutSeconds = 300;
    }
    if (rounds > 0)
        o->rounds = rounds;
    if (o->workloads.empty())
        for (int i = 0; i < kWorkloadCount; ++i)
            o->workloads.push_back(Workload(i));
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0)
        return ChildMain(argc - 2, argv + 2, RunDriver, nullptr);

    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        Usage();
        return 2;
    }
    const bool against = std::getenv("QV_BENCH_ODBC_AGAINST") != nullptr;
    Report report(o.scale, o.rounds);
    // Rounds are interleaved: every workload and client once per round, the order of
    // the clients turned by one each round so none always runs first on a warm server.
    for (int round = 0; round < o.rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, o.rounds);
        for (Workload w : o.workloads) {
            for (int k = 0; k < kClientCount; ++k) {
                Client c = Client((k + round) % kClientCount);
                if (!ClientRuns(w, c) || report.GaveUp(w, c) ||
                    (c == Client::kDriverAgainst && !against))
                    continue;
                report.Add(w, c, RunChild(c, w, o));
            }
        }
    }
    report.Print(o.workloads, stdout);
    return 0;
}
