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

// The CALL lock of a connection: taken in the order it is asked for (each taker draws
// a ticket and waits for its number to come up), recursive for its holder; Leave may
// be called by any thread, which lets a thread release a lock that another one took.
// A lock that is free, or already the caller's, is taken with a few atomic operations
// alone (every ODBC call on a connection takes it); only a thread that has to wait
// uses the mutex and the condition variable.  Thread safe.
class CallLock {
public:
    CallLock() = default;
    CallLock(const CallLock &) = delete;
    CallLock &operator=(const CallLock &) = delete;

    // A place in the lock's queue, drawn by Queue and waited for by Wait on the same
    // thread.  `held`: the lock became the caller's at once (it was free and nobody
    // waited, or the caller held it already: one level deeper).
    struct Turn {
        uint64_t ticket = 0;
        bool held = false;
    };
    // Draws the caller's turn without waiting.
    Turn Queue();
    // Waits until `turn` comes up; the caller then holds the lock.  Nothing to wait
    // for when the turn was held at once.
    void Wait(const Turn &turn);
    // Takes the lock, waiting behind every thread that asked for it before.
    void Enter() { Wait(Queue()); }
    // Takes the lock only when that needs no wait (it is free and nobody waits for it,
    // or it is already the caller's); false, with nothing drawn, otherwise.
    bool TryEnter();
    // Gives up one level; at depth 0 the lock passes to the next ticket.  Any thread
    // may call it.  Leaving a free lock does nothing.
    void Leave();
    // True when the calling thread holds the lock.
    bool HeldByCurrentThread() const;
    // True when nobody holds the lock or waits for it (a reading that may change at
    // once unless the caller excludes the takers otherwise).
    bool Idle() const;
    // BasicLockable spelling, for std::scoped_lock.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    // Re-enters a lock the caller holds: one atomic step; false when it is not the
    // caller's.
    bool Reenter(uint64_t self);

    // The holder and its depth in one word, so that re-entering and leaving are each
    // one atomic step: the kernel thread id of the holder in the high 32 bits (0 when
    // free), the levels it took in the low 32 bits.  Not the library's thread handle: a
    // thread may end holding the lock (a transaction coordinator's thread), and the
    // library hands its handle to the next thread at once.
    std::atomic<uint64_t> state_{0};
    std::atomic<uint64_t> next_{0};     // the ticket the next taker draws
    std::atomic<uint64_t> serving_{0};  // the ticket whose turn it is
    std::mutex mutex_;                  // guards the waits on turn_
    std::condition_variable turn_;
};
