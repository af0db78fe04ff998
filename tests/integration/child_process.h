// Child processes for the integration tests: a host program (isql, or this test
// binary in a child mode) run with extra environment variables, fed a text on
// stdin, its output collected, and killed when it overruns its time.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
    bool started = false;   // false: the program could not be started (see output)
    bool timedOut = false;  // killed after the time limit
    int exitCode = -1;      // exit status, -1 when it ended by a signal
    int signal = 0;         // the signal that ended it, 0 when it exited
    int pid = 0;
    std::string output;     // stdout and stderr, interleaved as written
};

// Runs argv[0] (searched in PATH when it has no '/') with this process's environment
// plus `env` (each pair set, replacing a value already there), `input` on stdin, and
// waits at most `timeoutSeconds`.  A program still running then is killed (SIGKILL).
ProcessResult RunProcess(const std::vector<std::string> &argv,
                         const std::vector<std::pair<std::string, std::string>> &env,
                         const std::string &input, unsigned timeoutSeconds);

// This test binary's own path, for running it in a child mode.
std::string SelfPath();

// The whole content of a file ("" when it cannot be read): a child's trace files.
std::string ReadWhole(const std::string &path);

// The value of a "name=value" line of a child's output (the first such line), "<none>"
// when there is none.
std::string OutputValue(const std::string &output, const std::string &name);

// A readable account of a result for failure messages.
std::string Describe(const ProcessResult &result);
