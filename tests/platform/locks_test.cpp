// The platform locks: a constant-initialised recursive mutex, the read-mostly lock whose
// writers exclude its readers, and the CALL lock that is recursive for its owner, taken in
// the order it is asked for and can be released by another thread.
#include "platform/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/watchdog.h"

namespace {

constinit RecursiveMutex gMutex;

bool TakenElsewhere(RecursiveMutex &m) {
    bool taken = false;
    std::thread([&] {
        taken = m.try_lock();
        if (taken) m.unlock();
    }).join();
    return !taken;
}

TEST(RecursiveMutex, RecursiveAndExclusive) {
    {
        std::scoped_lock outer(gMutex);
        std::scoped_lock inner(gMutex);
        EXPECT_TRUE(TakenElsewhere(gMutex));
    }
    EXPECT_FALSE(TakenElsewhere(gMutex));
}

// Every test of the CALL lock runs under a watchdog: a lost wake-up ends the program
// within seconds, naming the test.
class CallLockThreads : public ::testing::Test {
protected:
    TestWatchdog watchdog_;
};

TEST_F(CallLockThreads, RecursiveForItsOwner) {
    CallLock lock;
    lock.Enter();
    lock.Enter();
    EXPECT_TRUE(lock.HeldByCurrentThread());
    lock.Leave();
    EXPECT_TRUE(lock.HeldByCurrentThread());
    lock.Leave();
    EXPECT_FALSE(lock.HeldByCurrentThread());
    lock.Leave();  // leaving a free lock does nothing
    EXPECT_FALSE(lock.HeldByCurrentThread());
}

// The holder is this thread only: another thread neither holds it nor re-enters it.
TEST_F(CallLockThreads, AnotherThreadIsNotTheHolder) {
    CallLock lock;
    lock.Enter();
    bool held = true;
    std::thread([&] { held = lock.HeldByCurrentThread(); }).join();
    EXPECT_FALSE(held);
    EXPECT_TRUE(lock.HeldByCurrentThread());
    lock.Leave();
}

// A thread may end while it holds the lock (a coordinator's thread between the phases
// of a transaction).  The threads that come after it are not its holder, although the
// thread library hands them the ended thread's handle.
TEST_F(CallLockThreads, AThreadThatEndedHoldingItIsNotItsSuccessor) {
    CallLock lock;
    std::thread([&] { lock.Enter(); }).join();
    for (int i = 0; i < 4; ++i) {
        bool held = true;
        std::thread([&] { held = lock.HeldByCurrentThread(); }).join();
        EXPECT_FALSE(held) << i;
    }
    lock.Leave();
}

// A thread that did not take the lock releases it; a waiter then gets it.
TEST_F(CallLockThreads, ReleasedByAnotherThread) {
    CallLock lock;
    lock.Enter();
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        lock.Enter();
        entered = true;
        lock.Leave();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    std::thread([&] { lock.Leave(); }).join();
    waiter.join();
    EXPECT_TRUE(entered.load());
    EXPECT_FALSE(lock.HeldByCurrentThread());
}

// Threads that take and leave the lock in turn, many times (recursively too): each
// holds it alone, and no waiter is left asleep with the lock free.  While the rounds go
// on the watchdog is told so; a lost wake-up stops them, and the watchdog then names
// the test.
TEST_F(CallLockThreads, ContendedByManyThreads) {
    CallLock lock;
    constexpr int kThreads = 6;
    constexpr int kRounds = 20000;
    long counter = 0;          // guarded by the lock
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::atomic<long> rounds{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.Enter();
                if (i % 7 == 0) lock.Enter();
                if (inside.fetch_add(1) != 0) overlap = true;
                ++counter;
                rounds.fetch_add(1, std::memory_order_relaxed);
                inside.fetch_sub(1);
                if (i % 7 == 0) lock.Leave();
                lock.Leave();
            }
            ++done;
        });
    }
    for (long seen = -1; done.load() < kThreads;) {
        const long now = rounds.load(std::memory_order_relaxed);
        if (now != seen) watchdog_.Progress();
        seen = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::thread &th : threads) th.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    EXPECT_FALSE(lock.HeldByCurrentThread());
}

// Threads that ask for a held lock get it in the order they asked, whichever wakes
// first; a thread asks only after the one before it has drawn its turn.
TEST_F(CallLockThreads, TakenInTheOrderAsked) {
    CallLock lock;
    lock.Enter();
    constexpr int kThreads = 5;
    std::atomic<int> queued{0};
    std::vector<int> order;  // written under the lock
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const CallLock::Turn turn = lock.Queue();
            EXPECT_FALSE(turn.held);
            ++queued;
            lock.Wait(turn);
            order.push_back(t);
            lock.Leave();
        });
        while (queued.load() < t + 1) std::this_thread::yield();
    }
    EXPECT_FALSE(lock.Idle());
    lock.Leave();
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(lock.Idle());
}

// TryEnter takes the lock only when nobody holds it or waits for it, or when it is the
// caller's already; a refusal draws no turn, so the lock stays free for the others.
TEST_F(CallLockThreads, TryEnterNeverWaits) {
    CallLock lock;
    EXPECT_TRUE(lock.Idle());
    EXPECT_TRUE(lock.TryEnter());
    EXPECT_TRUE(lock.TryEnter());  // one level deeper
    bool elsewhere = true;
    std::thread([&] { elsewhere = lock.TryEnter(); }).join();
    EXPECT_FALSE(elsewhere);
    lock.Leave();
    lock.Leave();
    EXPECT_TRUE(lock.Idle());
    std::thread([&] {
        elsewhere = lock.TryEnter();
        lock.Leave();
    }).join();
    EXPECT_TRUE(elsewhere);
    const CallLock::Turn turn = lock.Queue();
    EXPECT_TRUE(turn.held);
    EXPECT_TRUE(lock.HeldByCurrentThread());
    lock.Leave();
}

}  // namespace

// The read-mostly lock (the handle tables' lock), under the same watchdog.
class ReadMostlyLockThreads : public ::testing::Test {
protected:
    TestWatchdog watchdog_;
};

// Readers on more threads than the lock has reader slots (so that some share one),
// each ending once it has read, beside writers that change two values together, take
// the lock recursively and read in their own share while they write: no reader sees
// the values apart, and nobody waits for ever.  (The thread check runs it: a reader
// that overlapped a writer is a data race there.)
TEST_F(ReadMostlyLockThreads, WritersExcludeReadersSharingSlots) {
    static constinit ReadMostlyLock lock;
    constexpr int kReaders = ReadMostlyLock::kReaderSlots + 8;
    constexpr int kWriters = 2;
    constexpr int kRounds = 300;
    long first = 0, second = 0;  // changed together under the lock
    std::atomic<bool> apart{false};
    std::atomic<long> rounds{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::scoped_lock write(lock);
                ++first;
                {
                    std::scoped_lock again(lock);
                    ReadShare own(lock);
                    if (first != second + 1) apart = true;
                }
                ++second;
                rounds.fetch_add(1, std::memory_order_relaxed);
            }
            ++done;
        });
    }
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ReadShare share(lock);
                if (first != second) apart = true;
                rounds.fetch_add(1, std::memory_order_relaxed);
            }
            ++done;
        });
    }
    for (long seen = -1; done.load() < kWriters + kReaders;) {
        const long now = rounds.load(std::memory_order_relaxed);
        if (now != seen) watchdog_.Progress();
        seen = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::thread &th : threads) th.join();
    EXPECT_FALSE(apart.load());
    EXPECT_EQ(first, long{kWriters} * kRounds);
    EXPECT_EQ(second, first);
}

// A change takes a table's entry out while readers go on: the readers that arrive
// meanwhile are neither stopped nor waited for, and the change's WaitForReaders returns
// only once the reader that found the entry before has left its share.
TEST_F(ReadMostlyLockThreads, ChangesStopNoReaderAndWaitForTheSharesInside) {
    static constinit ReadMostlyLock lock;
    std::atomic<int *> entry{new int(7)};
    std::atomic<int> stage{0};
    int read = 0;
    std::thread finder([&] {
        ReadShare share(lock);
        int *found = entry.load();
        stage = 1;
        while (stage.load() < 2) std::this_thread::yield();
        read = *found;  // still there: the change waits for this share
    });
    while (stage.load() < 1) std::this_thread::yield();
    int *taken = nullptr;
    {
        ChangeHold change(lock);
        std::thread([&] {
            for (int i = 0; i < 1000; ++i) ReadShare share(lock);
        }).join();
        taken = entry.exchange(nullptr);
    }
    std::atomic<bool> waited{false};
    std::thread changer([&] {
        lock.WaitForReaders();
        waited = true;
    });
    std::thread([&] {
        for (int i = 0; i < 1000; ++i) ReadShare share(lock);
    }).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waited.load()) << "the wait ended while a share that found the entry was inside";
    stage = 2;
    finder.join();
    changer.join();
    EXPECT_TRUE(waited.load());
    EXPECT_EQ(read, 7);
    delete taken;
}

// Two readers on one slot: the one that was inside when the wait began keeps it going
// while the other comes and goes (the slot's count never falls to 0 meanwhile), and
// its leave ends it.
TEST_F(ReadMostlyLockThreads, WaitForReadersCountsTheSharesOfASharedSlot) {
    static constinit ReadMostlyLock lock;
    std::atomic<int> stage{0};
    std::atomic<int> slotOfFirst{-1};
    std::thread first([&] {
        slotOfFirst = ReadMostlyLock::TEST_ReaderSlot();
        ReadShare share(lock);
        stage = 1;
        while (stage.load() < 2) std::this_thread::yield();
    });
    while (stage.load() < 1) std::this_thread::yield();
    // Threads take the slots in turn: after one round of the others the next thread
    // gets the first one's slot.
    for (int i = 0; i + 1 < ReadMostlyLock::kReaderSlots; ++i)
        std::thread([] { ReadMostlyLock::TEST_ReaderSlot(); }).join();
    std::atomic<bool> waited{false};
    std::thread changer;
    int slotOfSecond = -1;
    std::thread second([&] {
        slotOfSecond = ReadMostlyLock::TEST_ReaderSlot();
        {
            ReadShare inside(lock);
            changer = std::thread([&] {
                lock.WaitForReaders();
                waited = true;
            });
            // Most often the wait looks at the slot now, with both readers inside.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (int i = 0; i < 1000; ++i) ReadShare share(lock);
    });
    second.join();
    EXPECT_EQ(slotOfSecond, slotOfFirst.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waited.load()) << "the wait ended while the first reader was inside";
    stage = 2;
    first.join();
    changer.join();
    EXPECT_TRUE(waited.load());
}
