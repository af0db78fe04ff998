// The benchmark's libpq program: runs one measured run of a libpq client, as the
// parent (qv_bench) asks with `--child CLIENT WORKLOAD SCALE...`.  A program of its own
// so that libpq and its libraries load only into libpq's runs.
#include "bench.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0)
        return ChildMain(argc - 2, argv + 2, nullptr, RunPq);
    std::fprintf(stderr, "usage: qv_bench_pq --child CLIENT WORKLOAD SCALE...\n");
    return 2;
}
