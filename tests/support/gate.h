// A gate for tests with two threads: a call blocks inside (Enter) until the test opens
// the gate; the test can wait until a call is inside.
#pragma once

#include <condition_variable>
#include <mutex>

class Gate {
public:
    // Blocks until the gate is open.
    void Enter() {
        std::unique_lock<std::mutex> hold(mutex_);
        inside_ = true;
        changed_.notify_all();
        changed_.wait(hold, [this] { return open_; });
        inside_ = false;
    }
    // Waits until a call is inside.
    void WaitInside() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return inside_; });
    }
    void Open() {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool open_ = false;
};
