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
    // The mutex as a fork's child needs it: free, whoever held it in the parent.  For the
    // child's only thread, in a fork handler; usable on no other occasion.
    void ResetInChild() noexcept;

private:
    pthread_mutex_t mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

// What the locks keep of the calling thread, in one thread-local record: its kernel id
// (a CALL lock and the read-mostly lock's writer are known by it), its reader slot of the
// read-mostly lock and its shares of that lock (there is one such lock in the process,
// the handle registry's).  A library reaches a thread-local variable through a call, so
// a caller that takes several locks reaches the record once (ThisLockThread) and hands
// it to each.
struct LockThread {
    uint32_t id = 0;     // the kernel id (proc_thread_id); 0 until asked, and again in a
                         // forked child, whose only thread has an id of its own
    int32_t slot = -1;   // the reader slot; -1 until the thread first reads
    uint32_t shares = 0;
};

namespace locks_detail {
extern constinit thread_local LockThread tLockThread;
void FillLockThread(LockThread &me) noexcept;
}  // namespace locks_detail

// The calling thread's record, its id and reader slot filled in.  The compiler would
// otherwise compute the record's address anew (a call) at each use after an atomic
// step: the empty asm hides where the pointer came from, so it stays in a register.
inline LockThread &ThisLockThread() noexcept {
    LockThread *me = &locks_detail::tLockThread;
    asm("" : "+r"(me));
    if (me->id == 0 || me->slot < 0) [[unlikely]]
        locks_detail::FillLockThread(*me);
    return *me;
}

// A recursive lock over data that many threads read at once and few threads change
// (the handle tables and the objects behind them).  A reader takes a share
// (ReadEnter / ReadLeave): one atomic step each way on a counter of its own thread's
// slot, which no reader on another slot touches, so readers on many threads never
// meet.  A writer takes the lock as a recursive mutex (lock / unlock, so std::scoped_lock
// works), closes the gate to new readers and waits until the readers inside have
// left; readers that arrive meanwhile wait for the writer.  The writer's own thread
// may read while it writes (its own shares are not waited for).  A thread that holds a
// share takes neither a second share nor the whole lock: a writer on another thread
// may be waiting, holding the mutex, for that very share, while the new share or the
// lock waits for the writer.  A reader never blocks inside its share on anything a
// writer holds.
//
// A change that readers may meet without harm -- an entry added to a table whose
// lookups are atomic, or taken out of it -- needs no closed gate: it takes the mutex
// alone (ChangeEnter / ChangeLeave, or ChangeHold), which excludes the other writers
// and changes and stops no reader.  What a change took out is released only after
// WaitForReaders: a reader that found it inside a share has left that share by then,
// and a reader that looks after the change cannot find it.  The rule for a share holder
// holds for the change too.
// Constant-initialised, never destroyed.  Not copyable.
class ReadMostlyLock {
public:
    constexpr ReadMostlyLock() = default;
    ReadMostlyLock(const ReadMostlyLock &) = delete;
    ReadMostlyLock &operator=(const ReadMostlyLock &) = delete;

    void lock() noexcept;
    void unlock() noexcept;
    bool try_lock() noexcept;
    // A share for `me`, the calling thread's record (ThisLockThread): one atomic step in,
    // one out, unless a writer holds the gate closed.
    void ReadEnter(LockThread &me) noexcept {
        slots_[me.slot].word.fetch_add(1);
        ++me.shares;
        if (writing_.load() != 0) [[unlikely]]
            WaitForWriter(me);
    }
    void ReadLeave(LockThread &me) noexcept;
    void ReadEnter() noexcept { ReadEnter(ThisLockThread()); }
    void ReadLeave() noexcept { ReadLeave(ThisLockThread()); }
    void ChangeEnter() noexcept;
    void ChangeLeave() noexcept;
    // Waits until every share that was held when it was called has been left.  Shares
    // taken later are never stopped, and waited for only when one sits on a slot the
    // wait has not looked at yet (until the slot's count falls).  Returns at once for a
    // thread that holds the whole lock (no other share is inside then).  REQUIRES: the
    // caller holds no share, or only shares of its own the wait does not count; it holds
    // no lock a reader may wait for inside its share.
    void WaitForReaders() noexcept;
    // The lock as a fork finds it: for the only thread of a child whose parent's
    // forking thread held the whole lock (pthread_atfork's prepare handler), a lock
    // that nobody holds and no share is inside.  Usable on no other occasion.
    void ResetInChild() noexcept;

    // Threads are spread over this many reader slots (round robin in the order they
    // first read).
    static constexpr int kReaderSlots = 64;
    // For tests: the reader slot of the calling thread (given to it now if it had none).
    static int TEST_ReaderSlot();

private:
    void CloseGate() noexcept;
    // ReadEnter found the gate closed: steps back and waits for the writer, unless this
    // thread is the writer.  The share is held when it returns.
    void WaitForWriter(LockThread &me) noexcept;

    // A slot's readers inside (the low 32 bits) and the times that count fell to 0
    // (the high 32 bits), in one word, so that a reader's leave and the fall are one
    // step: a change that finds readers inside waits until the count falls or has
    // fallen since it looked.
    static constexpr uint64_t kOneFall = uint64_t{1} << 32;
    struct alignas(64) ReaderSlot {
        std::atomic<uint64_t> word{0};
    };
    pthread_mutex_t mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    uint32_t depth_ = 0;  // the writer's levels; under mutex_
    alignas(64) std::atomic<uint32_t> writing_{0};
    std::atomic<uint64_t> writer_{0};  // the writer's thread id while writing_
    ReaderSlot slots_[kReaderSlots];
};

// The leave and, when it was the last reader inside, the fall to 0 in one step (see
// ReaderSlot).  Release: what the reader read in its share comes before whatever a
// writer does once it sees the reader gone.
inline void ReadMostlyLock::ReadLeave(LockThread &me) noexcept {
    --me.shares;
    std::atomic<uint64_t> &mine = slots_[me.slot].word;
    uint64_t now = mine.load(std::memory_order_relaxed);
    while (!mine.compare_exchange_weak(now, static_cast<uint32_t>(now) == 1 ? now - 1 + kOneFall : now - 1,
                                       std::memory_order_release, std::memory_order_relaxed)) {
    }
}

// A change of a ReadMostlyLock (ChangeEnter / ChangeLeave) for a scope.
class ChangeHold {
public:
    explicit ChangeHold(ReadMostlyLock &lock) : lock_(lock) { lock_.ChangeEnter(); }
    ~ChangeHold() { lock_.ChangeLeave(); }
    ChangeHold(const ChangeHold &) = delete;
    ChangeHold &operator=(const ChangeHold &) = delete;

private:
    ReadMostlyLock &lock_;
};

// A reader's share of a ReadMostlyLock for a scope, for the calling thread (`me`, its
// ThisLockThread record).
class ReadShare {
public:
    explicit ReadShare(ReadMostlyLock &lock, LockThread &me = ThisLockThread()) : lock_(lock), me_(me) {
        lock_.ReadEnter(me_);
    }
    ~ReadShare() { lock_.ReadLeave(me_); }
    ReadShare(const ReadShare &) = delete;
    ReadShare &operator=(const ReadShare &) = delete;

private:
    ReadMostlyLock &lock_;
    LockThread &me_;
};

// The CALL lock of a connection: taken in the order it is asked for, recursive for its
// holder; Leave may be called by any thread, which lets a thread release a lock that
// another one took.  A lock that is free, or already the caller's, is taken with one
// compare-and-swap and given back with another, as a plain mutex is; only a thread
// that has to wait draws a ticket and uses the mutex and the condition variable, and
// only a holder that has a waiter behind it takes the mutex to hand the lock on.
// Thread safe.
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
    // Draws the turn of the calling thread (`me`, its ThisLockThread record) without
    // waiting.
    Turn Queue(const LockThread &me) {
        uint64_t now = 0;
        if (state_.compare_exchange_strong(now, (uint64_t{me.id} << 32) | 1, std::memory_order_acquire,
                                           std::memory_order_relaxed))
            return Turn{0, true};
        return QueueBehind(me.id, now);
    }
    Turn Queue() { return Queue(ThisLockThread()); }
    // Waits until `turn` comes up; the caller then holds the lock.  Nothing to wait
    // for when the turn was held at once.
    void Wait(const Turn &turn);
    // Takes the lock, waiting behind every thread that asked for it before.
    void Enter() { Wait(Queue()); }
    // Takes the lock only when that needs no wait (it is free and nobody waits for it,
    // or it is already the caller's); false, with nothing drawn, otherwise.
    bool TryEnter(const LockThread &me) {
        uint64_t now = 0;
        if (state_.compare_exchange_strong(now, (uint64_t{me.id} << 32) | 1, std::memory_order_acquire,
                                           std::memory_order_relaxed))
            return true;
        return Reenter(me.id, now);
    }
    bool TryEnter() { return TryEnter(ThisLockThread()); }
    // Gives up one level; at depth 0 the lock passes to the next ticket.  Any thread
    // may call it.  Leaving a free lock does nothing.
    void Leave() {
        uint64_t now = state_.load(std::memory_order_relaxed);
        if ((now & (kWaitingBit | kDepthBits)) == 1 &&
            state_.compare_exchange_strong(now, 0, std::memory_order_release, std::memory_order_relaxed))
            return;
        LeaveSlowly(now);
    }
    // True when the calling thread holds the lock.
    bool HeldByCurrentThread() const;
    // True when nobody holds the lock or waits for it (a reading that may change at
    // once unless the caller excludes the takers otherwise).
    bool Idle() const;
    // Takes the lock for a holder outside any call (a transaction coordinator keeping
    // a prepared branch's connection between its phases), and gives it back.  Freeing
    // the connection may take such a hold back; HeldAside tells it from a call's.
    void EnterAside() {
        Enter();
        heldAside_.store(true, std::memory_order_release);
    }
    void LeaveAside() {
        heldAside_.store(false, std::memory_order_release);
        Leave();
    }
    bool HeldAside() const { return heldAside_.load(std::memory_order_acquire); }
    // BasicLockable spelling, for std::scoped_lock.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    static constexpr uint64_t kDepthBits = 0x7FFFFFFFu;
    static constexpr uint64_t kWaitingBit = 0x80000000u;

    // Re-enters a lock the caller holds, given the state last read: one atomic step;
    // false when it is not the caller's.
    bool Reenter(uint64_t self, uint64_t now);
    // Queue when the lock was not free: one level deeper for its holder, else a ticket.
    Turn QueueBehind(uint64_t self, uint64_t now);
    // Leave when the lock is held more than one level deep or has a waiter, given the
    // state last read.
    void LeaveSlowly(uint64_t now);

    // The holder, whether anyone waits, and the holder's depth in one word, so that
    // taking, re-entering and leaving are each one atomic step: the kernel thread id
    // of the holder in the high 32 bits (0 when free), the waiting bit, the levels it
    // took in the low 31 bits.  0: free, nobody waits.  The waiting bit alone: handed
    // on, reserved for the waiter whose ticket is served.  Not the library's thread
    // handle: a thread may end holding the lock (a transaction coordinator's thread),
    // and the library hands its handle to the next thread at once.
    std::atomic<uint64_t> state_{0};
    uint64_t next_ = 0;     // the ticket the next waiter draws; under mutex_
    uint64_t serving_ = 0;  // the ticket whose turn comes next; under mutex_
    std::mutex mutex_;      // guards the tickets and the waits on turn_
    std::condition_variable turn_;
    std::atomic<bool> heldAside_{false};  // EnterAside's hold, until LeaveAside
};
