// The platform locks: a constant-initialised recursive mutex, and the CALL lock that
// is recursive for its owner and can be released by another thread.
#include "platform/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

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

TEST(CallLock, RecursiveForItsOwner) {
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
TEST(CallLock, AnotherThreadIsNotTheHolder) {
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
TEST(CallLock, AThreadThatEndedHoldingItIsNotItsSuccessor) {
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
TEST(CallLock, ReleasedByAnotherThread) {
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
// holds it alone, and no waiter is left asleep with the lock free.  The threads must
// finish within a generous bound; a lost wake-up fails the test instead of hanging it.
TEST(CallLock, ContendedByManyThreads) {
    CallLock lock;
    constexpr int kThreads = 6;
    constexpr int kRounds = 20000;
    long counter = 0;          // guarded by the lock
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.Enter();
                if (i % 7 == 0) lock.Enter();
                if (inside.fetch_add(1) != 0) overlap = true;
                ++counter;
                inside.fetch_sub(1);
                if (i % 7 == 0) lock.Leave();
                lock.Leave();
            }
            ++done;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (done.load() < kThreads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done.load() < kThreads) {
        ADD_FAILURE() << "threads still waiting for a free lock";
        std::_Exit(1);  // the stuck threads cannot be joined
    }
    for (std::thread &th : threads) th.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    EXPECT_FALSE(lock.HeldByCurrentThread());
}

}  // namespace
