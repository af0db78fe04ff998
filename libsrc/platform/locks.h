// Locks of the platform layer.  RecursiveMutex stands in for a critical section or an
// unnamed mutex; CallLock is a connection's CALL lock, which a thread other than the
// one that took it may release (a distributed-transaction thread ends a call that the
// application's thread began).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>

// A recursive mutex that can be constant-initialised and has no destructor, so a
// process-wide instance exists before any constructor runs and is never torn down
// while late threads may still use it.  Meets BasicLockable / Lockable, so
// std::scoped_lock and std::unique_lock work with it.  Not copyable.
class RecursiveMutex {
public:
    constexpr RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex &) = delete;
    RecursiveMutex &operator=(const RecursiveMutex &) = delete;

    void lock() noexcept;
    void unlock() noexcept;
    bool try_lock() noexcept;

private:
    pthread_mutex_t mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

// The CALL lock of a connection: recursive for its owner thread; Leave may be called
// by any thread, which lets a thread release a lock that another one took.  A lock
// that is free, or already the caller's, is taken and left with atomic operations
// alone (every ODBC call on a connection takes it); only a thread that has to wait
// uses the mutex and the condition variable.  Thread safe.
class CallLock {
public:
    CallLock() = default;
    CallLock(const CallLock &) = delete;
    CallLock &operator=(const CallLock &) = delete;

    // Takes the lock for the calling thread: at once when it is free or already the
    // caller's (one level deeper), otherwise waits until it is free.
    void Enter();
    // Gives up one level; at depth 0 the lock is free and one waiter is woken.
    // Any thread may call it.  Leaving a free lock does nothing.
    void Leave();
    // True when the calling thread holds the lock.
    bool HeldByCurrentThread() const;
    // BasicLockable spelling, for std::scoped_lock.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    // The holder and its depth in one word, so that taking, re-entering and leaving
    // are each one atomic step: the kernel thread id of the holder in the high 32 bits
    // (0 when free), the levels it took in the low 32 bits.  Not the library's thread
    // handle: a thread may end holding the lock (a transaction coordinator's thread),
    // and the library hands its handle to the next thread at once.
    std::atomic<uint64_t> state_{0};
    std::atomic<unsigned> waiters_{0};   // threads in the slow path of Enter
    std::mutex mutex_;                   // guards the waits on freed_
    std::condition_variable freed_;
};
