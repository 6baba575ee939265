// Items worked on several threads and printed in the order they were given, as one thread would
// print them. The caller's thread gives the items and prints them; a fixed set of workers takes
// them in turn. Results wait in a ring of slots, 32 times the number of workers: a worker
// does not start an item until its slot is free, that is until the item the ring's length
// before it has been printed, so memory is bounded by the ring, not by the number of items.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvel {

class OrderedPool {
public:
    // The pool's user keeps one item per slot (Slots() of them) and is called with the slot's
    // index.
    class Client {
    public:
        // On a worker thread; items of different slots are worked at the same time.
        virtual void Work(unsigned worker, size_t slot) = 0;
        // On the caller's thread, in the order given; false stops the pool (nothing after is
        // printed, and the workers end after the item each has in hand, or are left: see
        // Abandoned).
        virtual bool Print(size_t slot) = 0;
        // On a worker thread, before its first item and after its last.
        virtual void WorkerStarted(unsigned /*worker*/) {}
        virtual void WorkerEnding(unsigned /*worker*/) {}

    protected:
        ~Client() = default;
    };

    // One worker: no thread; each item is worked and printed as it is given, on the caller's
    // thread, without the start and end calls. Otherwise the workers start as the first items
    // come, so that a run of one item starts one thread.
    OrderedPool(Client& client, unsigned workers);
    ~OrderedPool();
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    size_t Slots() const { return m_cSlots; }
    // The slots of a pool of this many workers, for a client that makes its items first.
    static size_t SlotsFor(unsigned workers);

    // The slot for the next item, once what it held is printed (which may wait for a worker).
    // False when the pool has stopped.
    bool Next(size_t& slot);
    // Gives the item in the slot the last Next gave. work false: it is printed as it is, with
    // no Work. False when the pool has stopped.
    bool Submit(bool work);
    // Prints every item not yet printed and ends the workers. False when the pool had stopped.
    bool Finish();

    // A stop waits kStopGrace for the workers to end the items they have in hand. A thread
    // cannot be ended from outside safely, so a worker still in an item then (a filter that
    // never returns) is left running, and the pool says so here: the caller must then end the
    // process without destroying the pool or its client, which that worker may still touch.
    bool Abandoned() const { return m_abandoned; }
    static constexpr std::chrono::milliseconds kStopGrace{500};

private:
    // A slot holds one item from Submit until it is printed. Its two marks say which item is
    // queued in it and which is done (the item's number + 1; 0 before the first): the threads
    // meet on them without a lock, and wait on the slot's lock only after a short spin, so
    // that handing over an item costs a system call only when a thread has gone to sleep.
    // Each on cache lines of its own: neighbouring slots are another worker's.
    struct alignas(64) Slot {
        std::atomic<size_t> queued{0};
        std::atomic<size_t> done{0};
        bool work = false;  // set before queued
        std::mutex lock;
        std::condition_variable changed;
        std::atomic<int> sleepers{0};  // threads waiting on changed; changed under lock
    };

    void Worker(unsigned worker);
    bool PrintNext();
    // Prints the items that are done, in order, up to the first that is not: no waiting.
    bool PrintReady();
    void Stop();
    // Wakes the threads asleep on the slot, after a change of one of its marks.
    static void Wake(Slot& s);
    // Wakes every thread asleep on a slot, after a change of m_stop or m_end.
    void WakeAll();

    Client& m_client;
    const unsigned m_cWorkers;
    const size_t m_cSlots;
    const size_t m_cBatch;
    std::unique_ptr<Slot[]> m_slots;
    std::vector<std::thread> m_threads;
    alignas(64) std::atomic<size_t> m_nextClaim{0};   // the next item a worker takes
    alignas(64) std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_end{static_cast<size_t>(-1)};  // the number of items, once all are given
    // The workers that have not ended yet, for a stop that waits only so long.
    std::mutex m_runningLock;
    std::condition_variable m_workerEnded;
    unsigned m_cRunning = 0;
    bool m_abandoned = false;
    // The caller's thread only.
    alignas(64) size_t m_given = 0;
    size_t m_printed = 0;
    bool m_stopped = false;
    bool m_spawnFailed = false;  // a thread could not be started: no more are tried
};

}  // namespace corvel
