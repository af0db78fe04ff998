// Integration-test support: a backend process of the test server stopped (SIGSTOP) as
// a frozen server host would stop it, and resumed however the test ends.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Stops a backend (SIGSTOP) and resumes it when the test ends, however it ends, or
// when the watchdog's seconds have passed first: a call that waits until the server
// resumes then returns, and Resumed() says that it did not end on its own.
class StoppedBackend {
public:
    explicit StoppedBackend(pid_t pid, unsigned watchdogSeconds = kWatchdogSeconds) : pid_(pid) {
        stopped_ = kill(pid_, SIGSTOP) == 0;
        if (!stopped_) return;
        watchdog_ = std::thread([this, watchdogSeconds] {
            std::unique_lock<std::mutex> hold(mutex_);
            if (!ended_.wait_for(hold, std::chrono::seconds(watchdogSeconds), [this] { return done_; })) {
                resumed_ = true;
                kill(pid_, SIGCONT);
            }
        });
    }
    ~StoppedBackend() {
        if (!stopped_) return;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        watchdog_.join();
        kill(pid_, SIGCONT);
    }
    StoppedBackend(const StoppedBackend &) = delete;
    StoppedBackend &operator=(const StoppedBackend &) = delete;
    bool ok() const { return stopped_; }
    // The watchdog resumed the server: whatever waited for it did not end by itself.
    bool Resumed() {
        std::lock_guard<std::mutex> hold(mutex_);
        return resumed_;
    }

    // Far above the connection timeout, far below the program's time limit.
    static constexpr unsigned kWatchdogSeconds = 20;

private:
    pid_t pid_;
    bool stopped_ = false;
    std::thread watchdog_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;     // guarded by mutex_
    bool resumed_ = false;  // guarded by mutex_
};
