// corvel-dump's watch over the calls its workers make into filters. A thread cannot be pulled
// out of a filter that never returns, so the watch says on standard error which file waits,
// in which call and for how long, every kReportEvery; and while a call waits, it asks whether
// the output's reader has gone, since the printer, waiting for that file, writes nothing that
// would tell, and then ends the process as a closed output ends it.
#pragma once

#include "tools/HostWalk.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace corvel {

class StallWatch {
public:
    static constexpr std::chrono::seconds kReportEvery{5};

    // One per worker: its walks tell it of their calls, and the worker of the file it is on.
    // A call costs two plain stores, no clock: the watch times a call from when it first sees
    // it, a tick late at most. Each on its own cache line, as each worker writes its own.
    class alignas(64) Worker final : public WalkObserver {
    public:
        // The file the worker takes up, as people read it, kept by the caller until Done.
        void Begin(const std::string& display);
        void Done();
        // A call outside the walk (the filter's creation), named for people.
        void Calling(const char* call);
        void Returned();

        void Before(WalkCall call) override { Calling(WalkCallName(call)); }
        void After(WalkCall, HRESULT) override { Returned(); }

    private:
        friend class StallWatch;

        std::mutex m_lock;                         // m_pDisplay, for the watch's thread
        const std::string* m_pDisplay = nullptr;
        std::atomic<const char*> m_call{nullptr};  // the call under way
        // Counts calls and returns: odd while a call is under way.
        std::atomic<uint64_t> m_sequence{0};
        uint64_t m_ownSequence = 0;                // the worker's copy, to store without a read
        // The watch's thread only: the call it last saw, since when, and how often it told of it.
        uint64_t m_seenSequence = 0;
        std::chrono::steady_clock::time_point m_seenAt;
        int64_t m_cReports = 0;
    };

    // outputClosedStatus: the status the process ends with when the output's reader has gone
    // (where no signal ends it).
    StallWatch(unsigned workers, int outputClosedStatus);
    ~StallWatch();
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    Worker& For(unsigned worker) { return m_workers[worker]; }

    // Starts the watch's thread; without one (none could be started), nothing is watched.
    void Start();

private:
    void Run();
    void Check(std::chrono::steady_clock::time_point now);

    const unsigned m_cWorkers;
    const int m_outputClosedStatus;
    std::unique_ptr<Worker[]> m_workers;
    std::mutex m_lock;
    std::condition_variable m_stopping;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace corvel
