#include "tools/StallWatch.h"
#include "platform/Program.h"

#include <cstdio>
#include <system_error>

namespace corvel {

namespace {

using Clock = std::chrono::steady_clock;

// How often the watch looks: a call is timed from when the watch first sees it, so a report
// comes at most this late.
constexpr std::chrono::milliseconds kTick{250};
// A call that has waited this long has the output's reader asked after.
constexpr std::chrono::seconds kProbeAfter{1};

}  // namespace

void StallWatch::Worker::Begin(const std::string& display) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pDisplay = &display;
}

void StallWatch::Worker::Done() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pDisplay = nullptr;
}

void StallWatch::Worker::Calling(const char* call) {
    m_call.store(call, std::memory_order_relaxed);
    m_ownSequence = (m_ownSequence + 1) | 1;
    m_sequence.store(m_ownSequence, std::memory_order_release);
}

void StallWatch::Worker::Returned() {
    m_ownSequence = (m_ownSequence | 1) + 1;
    m_sequence.store(m_ownSequence, std::memory_order_release);
}

StallWatch::StallWatch(unsigned workers, int outputClosedStatus)
    : m_cWorkers(workers), m_outputClosedStatus(outputClosedStatus), m_workers(new Worker[workers]) {}

StallWatch::~StallWatch() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_stopping.notify_all();
    m_thread.join();
}

void StallWatch::Start() {
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // The run goes on unwatched, as it went before there was a watch.
    }
}

void StallWatch::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stopping.wait_for(lock, kTick, [this] { return m_stop; })) {
        lock.unlock();
        Check(Clock::now());
        lock.lock();
    }
}

void StallWatch::Check(Clock::time_point now) {
    bool waiting = false;
    for (unsigned i = 0; i < m_cWorkers; ++i) {
        Worker& w = m_workers[i];
        const uint64_t sequence = w.m_sequence.load(std::memory_order_acquire);
        if ((sequence & 1) == 0) continue;
        if (sequence != w.m_seenSequence) {
            w.m_seenSequence = sequence;
            w.m_seenAt = now;
            w.m_cReports = 0;
            continue;
        }
        const auto waited = now - w.m_seenAt;
        if (waited >= kProbeAfter) waiting = true;
        const int64_t due = waited / kReportEvery;
        if (due <= w.m_cReports) continue;
        w.m_cReports = due;
        // The file is the worker's until Done, which waits for this lock: its name stays.
        std::lock_guard<std::mutex> lock(w.m_lock);
        if (w.m_pDisplay == nullptr || w.m_sequence.load(std::memory_order_acquire) != sequence) continue;
        std::fprintf(stderr, "corvel-dump: still waiting for '%s': the filter's %s has not returned for %lld s\n",
                     w.m_pDisplay->c_str(), w.m_call.load(std::memory_order_relaxed),
                     static_cast<long long>(due * kReportEvery.count()));
    }
    if (waiting && OutputClosed()) EndProcessOutputClosed(m_outputClosedStatus);
}

}  // namespace corvel
