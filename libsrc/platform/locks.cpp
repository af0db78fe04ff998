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

namespace {

constexpr uint64_t kDepthMask = 0xFFFFFFFFu;

uint64_t Holder(uint64_t state) { return state >> 32; }
uint64_t Depth(uint64_t state) { return state & kDepthMask; }

}  // namespace

// Takes the lock when it is free or already the caller's; false when another thread
// holds it.
static bool TryEnter(std::atomic<uint64_t> &state, uint64_t self) {
    uint64_t now = state.load();
    for (;;) {
        uint64_t next;
        if (now == 0)
            next = (self << 32) | 1;
        else if (Holder(now) == self)
            next = now + 1;
        else
            return false;
        if (state.compare_exchange_weak(now, next)) return true;
    }
}

// A waiter announces itself (waiters_) before it tries the lock under the mutex, and
// Leave frees the lock before it looks for waiters; with both in the one sequentially
// consistent order, either the waiter's try sees the lock free or Leave sees the
// waiter and wakes it under the mutex, so no wake-up is lost.
void CallLock::Enter() {
    const uint64_t self = static_cast<uint32_t>(proc_thread_id());
    if (TryEnter(state_, self)) return;
    std::unique_lock<std::mutex> hold(mutex_);
    waiters_.fetch_add(1);
    while (!TryEnter(state_, self)) freed_.wait(hold);
    waiters_.fetch_sub(1);
}

void CallLock::Leave() {
    uint64_t now = state_.load();
    uint64_t next;
    do {
        if (Depth(now) == 0) return;
        next = Depth(now) == 1 ? 0 : now - 1;
    } while (!state_.compare_exchange_weak(now, next));
    if (next != 0 || waiters_.load() == 0) return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
    }
    freed_.notify_one();
}

bool CallLock::HeldByCurrentThread() const {
    const uint64_t now = state_.load();
    return Depth(now) > 0 && Holder(now) == static_cast<uint32_t>(proc_thread_id());
}
