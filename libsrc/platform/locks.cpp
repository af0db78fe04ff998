// Recursive mutexes and the releasable CALL lock.
#include "platform/locks.h"

#include <type_traits>

#include "platform/process.h"

// Process-wide instances are never torn down: no destructor may run at exit.
static_assert(std::is_trivially_destructible_v<RecursiveMutex>);

// Errors of the pthread calls cannot occur for a valid recursive mutex (no error
// checking type, no robustness); they are not reported.
void RecursiveMutex::lock() noexcept { pthread_mutex_lock(&mutex_); }
void RecursiveMutex::unlock() noexcept { pthread_mutex_unlock(&mutex_); }
bool RecursiveMutex::try_lock() noexcept { return pthread_mutex_trylock(&mutex_) == 0; }

void CallLock::Enter() {
    const unsigned long self = proc_thread_id();
    std::unique_lock<std::mutex> hold(mutex_);
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return;
    }
    freed_.wait(hold, [this] { return depth_ == 0; });
    owner_ = self;
    depth_ = 1;
}

void CallLock::Leave() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (depth_ == 0) return;
        if (--depth_ > 0) return;
        owner_ = 0;
    }
    freed_.notify_one();
}

bool CallLock::HeldByCurrentThread() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return depth_ > 0 && owner_ == proc_thread_id();
}
