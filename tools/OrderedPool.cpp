#include "tools/OrderedPool.h"

#include <algorithm>
#include <system_error>

namespace corvel {

namespace {

// A worker that loses its processor for a while (milliseconds, on a busy machine) holds back
// the printing of its item, and the others go on only until the ring is full: a longer ring
// rides out longer stalls, for a few KiB of pending output a slot.
constexpr size_t kSlotsPerWorker = 32;
// How long a thread spins before it sleeps: a few microseconds, less than a file's time, so
// that an item handed over at once costs no system call, and a thread with nothing to do soon
// sleeps instead of burning a core (no yields: with a core to spare, sched_yield returns at
// once and is a spin by system calls).
constexpr int kSpins = 128;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

// Waits until ready() holds: spinning a little, then asleep on the slot's condition.
template <class Slot, class Ready>
void Await(Slot& s, Ready ready) {
    for (int i = 0; i < kSpins; ++i) {
        if (ready()) return;
        CpuRelax();
    }
    std::unique_lock<std::mutex> lock(s.lock);
    s.sleepers.fetch_add(1);
    s.changed.wait(lock, ready);
    s.sleepers.fetch_sub(1);
}

}  // namespace

size_t OrderedPool::SlotsFor(unsigned workers) { return workers <= 1 ? 1 : kSlotsPerWorker * workers; }

namespace {
// The items the printer waits for at once when the ring is full: a quarter of the ring, so that
// the workers have the other three quarters to go on with meanwhile.
size_t BatchFor(size_t slots) { return std::max<size_t>(1, slots / 4); }
}  // namespace

OrderedPool::OrderedPool(Client& client, unsigned workers)
    : m_client(client),
      m_cWorkers(workers == 0 ? 1 : workers),
      m_cSlots(SlotsFor(m_cWorkers)),
      m_cBatch(BatchFor(m_cSlots)),
      m_slots(new Slot[m_cSlots]) {}

OrderedPool::~OrderedPool() {
    if (!m_threads.empty()) Stop();
}

bool OrderedPool::Next(size_t& slot) {
    if (m_stopped) return false;
    if (m_printed + m_cSlots <= m_given) {
        // The ring is full. Waking the printer for each item as it is done would cost a sleep
        // and a wake-up an item; it waits for a batch instead, for the last of the batch's
        // items (items are taken in order, so the ones before it are mostly done too), while
        // the workers go on with the rest of the ring.
        if (!PrintReady()) return false;
        if (m_printed + m_cSlots <= m_given) {
            const size_t last = std::min(m_printed + m_cBatch, m_given) - 1;
            Slot& s = m_slots[last % m_cSlots];
            Await(s, [&] { return s.done.load() == last + 1; });
            while (m_printed <= last)
                if (!PrintNext()) return false;
            if (!PrintReady()) return false;
        }
    }
    slot = m_given % m_cSlots;
    return true;
}

bool OrderedPool::PrintReady() {
    while (m_printed < m_given && m_slots[m_printed % m_cSlots].done.load() == m_printed + 1)
        if (!PrintNext()) return false;
    return true;
}

bool OrderedPool::Submit(bool work) {
    if (m_stopped) return false;
    const size_t slot = m_given % m_cSlots;
    if (m_cWorkers == 1) {
        ++m_given;
        if (work) m_client.Work(0, slot);
        if (!m_client.Print(slot)) m_stopped = true;
        ++m_printed;
        return !m_stopped;
    }
    Slot& s = m_slots[slot];
    s.work = work;
    s.queued.store(m_given + 1);
    Wake(s);
    ++m_given;
    if (m_threads.size() < m_cWorkers && !m_spawnFailed) {
        try {
            const unsigned worker = static_cast<unsigned>(m_threads.size());
            {
                std::lock_guard<std::mutex> lock(m_runningLock);
                ++m_cRunning;
            }
            try {
                m_threads.emplace_back([this, worker] { Worker(worker); });
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_runningLock);
                --m_cRunning;
                throw;
            }
        } catch (const std::system_error&) {
            // Fewer workers than asked for still do the work; none cannot.
            if (m_threads.empty()) throw;
            m_spawnFailed = true;
        }
    }
    return true;
}

bool OrderedPool::Finish() {
    if (m_stopped) return false;
    if (m_cWorkers == 1) return true;
    m_end.store(m_given);
    WakeAll();
    while (m_printed < m_given)
        if (!PrintNext()) return false;
    for (std::thread& t : m_threads) t.join();
    m_threads.clear();
    return true;
}

void OrderedPool::Worker(unsigned worker) {
    m_client.WorkerStarted(worker);
    for (;;) {
        const size_t item = m_nextClaim.fetch_add(1, std::memory_order_relaxed);
        const size_t slot = item % m_cSlots;
        Slot& s = m_slots[slot];
        Await(s, [&] { return s.queued.load() == item + 1 || m_stop.load() || item >= m_end.load(); });
        if (m_stop.load() || s.queued.load() != item + 1) break;
        if (s.work) m_client.Work(worker, slot);
        s.done.store(item + 1);
        Wake(s);
    }
    {
        std::lock_guard<std::mutex> lock(m_runningLock);
        --m_cRunning;
        m_workerEnded.notify_all();
    }
    // Last: a worker that a stop left touches nothing of the pool's once its client knows it ended.
    m_client.WorkerEnding(worker);
}

bool OrderedPool::PrintNext() {
    const size_t slot = m_printed % m_cSlots;
    Slot& s = m_slots[slot];
    const size_t item = m_printed;
    Await(s, [&] { return s.done.load() == item + 1; });
    // Done, the slot is no worker's until the next Submit.
    const bool go = m_client.Print(slot);
    ++m_printed;
    if (!go) Stop();
    return go;
}

void OrderedPool::Stop() {
    m_stopped = true;
    m_stop.store(true);
    WakeAll();
    bool ended;
    {
        std::unique_lock<std::mutex> lock(m_runningLock);
        ended = m_workerEnded.wait_for(lock, kStopGrace, [this] { return m_cRunning == 0; });
    }
    for (std::thread& t : m_threads) {
        if (ended) t.join();
        else t.detach();
    }
    m_abandoned = !ended;
    m_threads.clear();
}

void OrderedPool::Wake(Slot& s) {
    // A sleeper counts itself under the lock before it tests its condition: one that this
    // does not see will see the mark; one that it sees is waiting, or about to, once the lock
    // is taken.
    if (s.sleepers.load() == 0) return;
    { std::lock_guard<std::mutex> lock(s.lock); }
    s.changed.notify_all();
}

void OrderedPool::WakeAll() {
    for (size_t i = 0; i < m_cSlots; ++i) {
        { std::lock_guard<std::mutex> lock(m_slots[i].lock); }
        m_slots[i].changed.notify_all();
    }
}

}  // namespace corvel
