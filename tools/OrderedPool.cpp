#include "tools/OrderedPool.h"

#include <system_error>

namespace corvel {

namespace {

// Enough slots that a slow item holds back the printing, not the other workers, for a while.
constexpr size_t kSlotsPerWorker = 4;

}  // namespace

OrderedPool::OrderedPool(Client& client, unsigned workers)
    : m_client(client),
      m_cWorkers(workers == 0 ? 1 : workers),
      m_cSlots(m_cWorkers == 1 ? 1 : kSlotsPerWorker * m_cWorkers),
      m_slots(new Slot[m_cSlots]) {}

OrderedPool::~OrderedPool() {
    if (!m_threads.empty()) Stop();
}

bool OrderedPool::Next(size_t& slot) {
    if (m_stopped) return false;
    while (m_printed + m_cSlots <= m_given)
        if (!PrintNext()) return false;
    slot = m_given % m_cSlots;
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
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.item = m_given;
        s.work = work;
        s.state = State::Queued;
    }
    s.changed.notify_all();
    ++m_given;
    if (m_threads.size() < m_cWorkers && !m_spawnFailed) {
        try {
            const unsigned worker = static_cast<unsigned>(m_threads.size());
            m_threads.emplace_back([this, worker] { Worker(worker); });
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
        bool work;
        {
            std::unique_lock<std::mutex> lock(s.lock);
            s.changed.wait(lock, [&] {
                return (s.item == item && s.state == State::Queued) || m_stop.load() || item >= m_end.load();
            });
            if (m_stop.load() || s.item != item || s.state != State::Queued) break;
            work = s.work;
        }
        if (work) m_client.Work(worker, slot);
        {
            std::lock_guard<std::mutex> lock(s.lock);
            s.state = State::Done;
        }
        s.changed.notify_all();
    }
    m_client.WorkerEnding(worker);
}

bool OrderedPool::PrintNext() {
    const size_t slot = m_printed % m_cSlots;
    Slot& s = m_slots[slot];
    {
        std::unique_lock<std::mutex> lock(s.lock);
        s.changed.wait(lock, [&] { return s.item == m_printed && s.state == State::Done; });
    }
    // Done and not yet Empty, the slot is no worker's: printed without its lock.
    const bool go = m_client.Print(slot);
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.state = State::Empty;
    }
    ++m_printed;
    if (!go) Stop();
    return go;
}

void OrderedPool::Stop() {
    m_stopped = true;
    m_stop.store(true);
    WakeAll();
    for (std::thread& t : m_threads) t.join();
    m_threads.clear();
}

void OrderedPool::WakeAll() {
    // Each waiter tests its condition under its slot's lock: taking every lock once after the
    // change means each has either seen it or is waiting, and is then woken.
    for (size_t i = 0; i < m_cSlots; ++i) {
        { std::lock_guard<std::mutex> lock(m_slots[i].lock); }
        m_slots[i].changed.notify_all();
    }
}

}  // namespace corvel
