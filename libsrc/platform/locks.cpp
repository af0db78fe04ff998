// Recursive mutexes, the read-mostly lock and the releasable CALL lock.
#include "platform/locks.h"

#include <sched.h>

#include <type_traits>

#include "platform/process.h"

// Process-wide instances are never torn down: no destructor may run at exit.
static_assert(std::is_trivially_destructible_v<RecursiveMutex>);
static_assert(std::is_trivially_destructible_v<ReadMostlyLock>);

// Errors of the pthread calls cannot occur for a valid recursive mutex (no error
// checking type, no robustness); they are not reported.
void RecursiveMutex::lock() noexcept { pthread_mutex_lock(&mutex_); }
void RecursiveMutex::unlock() noexcept { pthread_mutex_unlock(&mutex_); }
bool RecursiveMutex::try_lock() noexcept { return pthread_mutex_trylock(&mutex_) == 0; }
void RecursiveMutex::ResetInChild() noexcept {
    const pthread_mutex_t fresh = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    mutex_ = fresh;
}

namespace {

constexpr uint64_t kDepthMask = 0x7FFFFFFFu;
constexpr uint64_t kWaiting = 0x80000000u;

uint64_t Holder(uint64_t state) { return state >> 32; }
uint64_t Depth(uint64_t state) { return state & kDepthMask; }
uint64_t Self() { return ThisLockThread().id; }

// A reader slot's word: the readers inside in the low half, the falls of that count to
// 0 in the high half.
uint32_t Inside(uint64_t word) { return static_cast<uint32_t>(word); }
uint32_t Falls(uint64_t word) { return static_cast<uint32_t>(word >> 32); }

// Slots handed out so far (their count, beyond kReaderSlots once they are shared): a
// slot no thread was given has no reader to wait for.
constinit std::atomic<uint32_t> gNextReaderSlot{0};

// A forked child's only thread has a kernel id of its own: the record forgets the one
// it had (its reader slot stays).
void ForgetLockThreadId() { locks_detail::tLockThread.id = 0; }

}  // namespace

constinit thread_local LockThread locks_detail::tLockThread;

void locks_detail::FillLockThread(LockThread &me) noexcept {
    if (me.id == 0) {
        static const int atFork = pthread_atfork(nullptr, nullptr, ForgetLockThreadId);
        (void)atFork;
        me.id = static_cast<uint32_t>(proc_thread_id());
    }
    if (me.slot < 0)
        me.slot = static_cast<int32_t>(gNextReaderSlot.fetch_add(1) % ReadMostlyLock::kReaderSlots);
}

// A reader counts itself in and then looks at the gate; a writer closes the gate and
// then counts the readers in.  Both pairs are a store followed by a load of another
// variable, so both sides are sequentially consistent: in their single order either the
// reader sees the gate closed (and steps back) or the writer sees the reader (and waits
// for it).  Weaker orders let both miss each other.  The same holds between a reader's
// count and its lookup in a table and a change's removal from that table and its
// WaitForReaders: the table's slot is stored and loaded sequentially consistent
// (util/handle_table.h), so a reader either misses the entry or is seen inside.
void ReadMostlyLock::WaitForWriter(LockThread &me) noexcept {
    std::atomic<uint64_t> &mine = slots_[me.slot].word;
    for (;;) {
        if (writer_.load(std::memory_order_relaxed) == me.id) return;
        ReadLeave(me);
        // Waits for the writer to finish.
        pthread_mutex_lock(&mutex_);
        pthread_mutex_unlock(&mutex_);
        mine.fetch_add(1);
        ++me.shares;
        if (writing_.load() == 0) return;
    }
}

void ReadMostlyLock::CloseGate() noexcept {
    if (depth_++ != 0) return;
    const LockThread &reader = ThisLockThread();
    writer_.store(reader.id, std::memory_order_relaxed);
    writing_.store(1);
    for (int i = 0; i < kReaderSlots; ++i) {
        const uint32_t mine = i == reader.slot ? reader.shares : 0;
        while (Inside(slots_[i].word.load()) > mine) sched_yield();
    }
}

void ReadMostlyLock::lock() noexcept {
    pthread_mutex_lock(&mutex_);
    CloseGate();
}

bool ReadMostlyLock::try_lock() noexcept {
    if (pthread_mutex_trylock(&mutex_) != 0) return false;
    CloseGate();
    return true;
}

void ReadMostlyLock::unlock() noexcept {
    if (--depth_ == 0) {
        writer_.store(0, std::memory_order_relaxed);
        writing_.store(0, std::memory_order_release);
    }
    pthread_mutex_unlock(&mutex_);
}

void ReadMostlyLock::ChangeEnter() noexcept { pthread_mutex_lock(&mutex_); }

void ReadMostlyLock::ChangeLeave() noexcept { pthread_mutex_unlock(&mutex_); }

// Each slot a thread was given is looked at once; one with readers inside is looked at
// again until they have left or the count has fallen to 0 in between (the readers then
// inside came later).  The slots' words are read sequentially consistent (see ReadEnter)
// and are changed only by read-modify-writes, so seeing a leave, or any later change,
// orders that reader's share before what the caller does next.
void ReadMostlyLock::WaitForReaders() noexcept {
    const LockThread &reader = ThisLockThread();
    if (writing_.load(std::memory_order_relaxed) != 0 &&
        writer_.load(std::memory_order_relaxed) == reader.id)
        return;
    const uint32_t given = gNextReaderSlot.load();
    const int slots = given < kReaderSlots ? static_cast<int>(given) : kReaderSlots;
    for (int i = 0; i < slots; ++i) {
        const uint32_t mine = i == reader.slot ? reader.shares : 0;
        const uint64_t seen = slots_[i].word.load();
        if (Inside(seen) <= mine) continue;
        for (;;) {
            sched_yield();
            const uint64_t now = slots_[i].word.load();
            if (Inside(now) <= mine || Falls(now) != Falls(seen)) break;
        }
    }
}

int ReadMostlyLock::TEST_ReaderSlot() { return ThisLockThread().slot; }

void ReadMostlyLock::ResetInChild() noexcept {
    const pthread_mutex_t fresh = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    mutex_ = fresh;
    depth_ = 0;
    writer_.store(0, std::memory_order_relaxed);
    writing_.store(0, std::memory_order_relaxed);
    for (ReaderSlot &slot : slots_) slot.word.store(0, std::memory_order_relaxed);
}

bool CallLock::Reenter(uint64_t self, uint64_t now) {
    while (Depth(now) > 0 && Holder(now) == self)
        if (state_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) return true;
    return false;
}

// Tickets are drawn only by threads that wait, under the mutex; next_ - serving_ of
// them wait.  While any waits, the state is never 0 (the waiting bit stays set, alone
// when the lock is being handed on), so the one-step take from 0 cannot pass a waiter,
// and a holder's one-step release (from exactly its own id and depth 1) fails and takes
// the way through the mutex that hands the lock to the next ticket.
CallLock::Turn CallLock::QueueBehind(uint64_t self, uint64_t now) {
    if (Reenter(self, now)) return Turn{0, true};
    std::lock_guard<std::mutex> hold(mutex_);
    const uint64_t ticket = next_++;
    now = state_.load(std::memory_order_relaxed);
    for (;;) {
        if (now == 0) {
            // Free and nobody waits: the ticket drawn is the one served.
            if (state_.compare_exchange_weak(now, (self << 32) | 1, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                ++serving_;
                return Turn{ticket, true};
            }
        } else if ((now & kWaiting) != 0 ||
                   state_.compare_exchange_weak(now, now | kWaiting, std::memory_order_relaxed)) {
            return Turn{ticket, false};
        }
    }
}

void CallLock::Wait(const Turn &turn) {
    if (turn.held) return;
    const uint64_t self = Self();
    std::unique_lock<std::mutex> hold(mutex_);
    turn_.wait(hold, [&] {
        return serving_ == turn.ticket && state_.load(std::memory_order_relaxed) == kWaiting;
    });
    ++serving_;
    state_.store((self << 32) | 1 | (next_ != serving_ ? kWaiting : 0), std::memory_order_relaxed);
}

void CallLock::LeaveSlowly(uint64_t now) {
    for (;;) {
        if (Depth(now) == 0) return;
        if (Depth(now) > 1) {
            if (state_.compare_exchange_weak(now, now - 1, std::memory_order_relaxed)) return;
        } else if ((now & kWaiting) != 0) {
            break;
        } else if (state_.compare_exchange_weak(now, 0, std::memory_order_release,
                                                std::memory_order_relaxed)) {
            return;
        }
    }
    // A waiter set the bit: hand the lock on under the mutex (the waiters read the state
    // under it, which orders this holder's work before theirs).
    std::lock_guard<std::mutex> hold(mutex_);
    state_.store(next_ != serving_ ? kWaiting : 0, std::memory_order_release);
    turn_.notify_all();
}

bool CallLock::HeldByCurrentThread() const {
    const uint64_t now = state_.load(std::memory_order_relaxed);
    return Depth(now) > 0 && Holder(now) == Self();
}

bool CallLock::Idle() const { return state_.load(std::memory_order_acquire) == 0; }
