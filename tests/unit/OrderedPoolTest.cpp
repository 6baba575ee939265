// The pool behind corvel-dump --jobs: items printed in the order given whatever order the
// workers finish them in, no item worked before its slot is free, and a stop that ends it all.
#include "tools/OrderedPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr size_t kNone = SIZE_MAX;

size_t Value(size_t item) { return item * 7 + 1; }

class Recorder final : public corvel::OrderedPool::Client {
public:
    struct Item {
        size_t given = kNone;
        size_t value = kNone;
    };

    explicit Recorder(size_t stopAfter = kNone) : m_stopAfter(stopAfter) {}

    // Gives items 0, 1, ... until the pool stops; every fifth is printed as given, unworked.
    // What Finish answered.
    bool Run(unsigned workers, size_t items) {
        corvel::OrderedPool pool(*this, workers);
        slots.assign(pool.Slots(), Item());
        window = pool.Slots();
        threads.assign(workers, std::thread::id());
        if (workers == 1) threads[0] = std::this_thread::get_id();  // one worker: the caller's thread
        for (size_t i = 0; i < items; ++i) {
            size_t slot;
            if (!pool.Next(slot)) break;
            const bool work = i % 5 != 4;
            slots[slot] = {i, work ? kNone : Value(i)};
            if (!pool.Submit(work)) break;
        }
        const bool finished = pool.Finish();
        abandoned = pool.Abandoned();
        return finished;
    }

    void Work(unsigned worker, size_t slot) override {
        Item& item = slots[slot];
        if (item.given >= printedCount.load() + window) aheadOfWindow = true;
        if (threads[worker] != std::this_thread::get_id()) wrongThread = true;
        // Some items take much longer than the rest, so that workers finish out of order.
        if (item.given % 7 == 3) std::this_thread::sleep_for(std::chrono::microseconds(300));
        item.value = Value(item.given);
        ++worked;
    }

    bool Print(size_t slot) override {
        printed.push_back(slots[slot].value);
        slots[slot].value = kNone;  // a slot printed twice shows
        return ++printedCount != m_stopAfter;
    }

    void WorkerStarted(unsigned worker) override {
        threads[worker] = std::this_thread::get_id();
        ++started;
    }
    void WorkerEnding(unsigned worker) override {
        if (threads[worker] != std::this_thread::get_id()) wrongThread = true;
        ++ended;
    }

    std::vector<Item> slots;
    size_t window = 0;
    std::vector<std::thread::id> threads;
    std::vector<size_t> printed;
    std::atomic<size_t> printedCount{0};
    std::atomic<size_t> worked{0};
    std::atomic<unsigned> started{0};
    std::atomic<unsigned> ended{0};
    std::atomic<bool> aheadOfWindow{false};
    std::atomic<bool> wrongThread{false};
    bool abandoned = false;

private:
    const size_t m_stopAfter;
};

std::vector<size_t> Values(size_t n) {
    std::vector<size_t> v;
    for (size_t i = 0; i < n; ++i) v.push_back(Value(i));
    return v;
}

TEST(OrderedPool, PrintsEveryItemInTheOrderGivenWithinItsWindow) {
    struct Case {
        unsigned workers;
        size_t items;
        unsigned threads;  // the workers started
    };
    for (const Case& c : {Case{1, 200, 0}, Case{2, 200, 2}, Case{3, 200, 3}, Case{8, 500, 8}, Case{8, 1, 1},
                          Case{8, 3, 3}, Case{4, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.items << " items");
        Recorder r;
        EXPECT_TRUE(r.Run(c.workers, c.items));
        EXPECT_EQ(Values(c.items), r.printed);
        EXPECT_EQ(c.items - c.items / 5, r.worked.load());
        EXPECT_FALSE(r.aheadOfWindow) << "an item was worked before its slot was printed";
        EXPECT_FALSE(r.wrongThread);
        EXPECT_EQ(c.threads, r.started.load());
        EXPECT_EQ(c.threads, r.ended.load());
    }
}

TEST(OrderedPool, StopsWhenAPrintSaysSo) {
    for (unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        Recorder r(10);
        EXPECT_FALSE(r.Run(workers, 1000));
        EXPECT_EQ(Values(10), r.printed) << "nothing printed after the stop";
        EXPECT_LE(r.worked.load(), 10 + r.window) << "work went on past the window";
        EXPECT_EQ(r.started.load(), r.ended.load()) << "every worker ended";
        EXPECT_FALSE(r.abandoned);
    }
}

// A worker stuck in an item (a filter whose Init never returns) cannot be stopped: a stop
// leaves it, after a short grace, rather than waiting for it forever, and says so. The test
// frees the item afterwards so that the thread ends before the pool goes.
TEST(OrderedPool, StopLeavesAWorkerThatDoesNotEnd) {
    class Stuck final : public corvel::OrderedPool::Client {
    public:
        void Work(unsigned, size_t slot) override {
            if (slot != 1) return;
            inStuckItem = true;
            while (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        bool Print(size_t) override {
            while (!inStuckItem) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return false;  // the output is closed
        }
        void WorkerEnding(unsigned) override { ++ended; }

        std::atomic<bool> inStuckItem{false};
        std::atomic<bool> freed{false};
        std::atomic<unsigned> ended{0};
    } client;
    {
        corvel::OrderedPool pool(client, 2);
        for (size_t i = 0; i < 2; ++i) {
            size_t slot;
            ASSERT_TRUE(pool.Next(slot));
            ASSERT_TRUE(pool.Submit(true));
        }
        EXPECT_FALSE(pool.Finish());
        EXPECT_TRUE(pool.Abandoned());
        EXPECT_GE(client.ended.load(), 1u) << "the worker that was free ended";
        client.freed = true;
        while (client.ended.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace
