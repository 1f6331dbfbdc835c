#include "processor/JobThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
bool waitUntil (const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}
} // namespace

TEST (JobThread, RunsJobsOneAtATimeInOrderAndCountsThem)
{
    JobThread t ("Test jobs");
    juce::WaitableEvent gate;
    std::atomic<bool> started { false };
    std::vector<int> order;   // written by the job thread only
    std::atomic<int> inside { 0 }, overlap { 0 };

    auto job = [&] (int k)
    {
        return [&, k]
        {
            if (inside.fetch_add (1) != 0)
                ++overlap;
            if (k == 0)
            {
                started = true;
                gate.wait (20000);
            }
            order.push_back (k);
            inside.fetch_sub (1);
        };
    };

    t.addJob (job (0));
    ASSERT_TRUE (waitUntil ([&] { return started.load(); }));
    for (int k = 1; k < 5; ++k)
        t.addJob (job (k));
    t.addJob (nullptr);
    EXPECT_EQ (t.getNumJobs(), 5);   // one running, four queued

    gate.signal();
    ASSERT_TRUE (waitUntil ([&] { return t.getNumJobs() == 0; }));
    EXPECT_EQ (order, (std::vector<int> { 0, 1, 2, 3, 4 }));
    EXPECT_EQ (overlap.load(), 0);
}

// A job that outlasts any fixed grace period is waited for, never cut short; what was queued behind it
// never runs, nor does a job added after the stop.
TEST (JobThread, StopWaitsForTheRunningJobAndDropsTheRest)
{
    std::atomic<bool> started { false }, finished { false };
    std::atomic<int> laterRuns { 0 };
    {
        JobThread t ("Test jobs");
        t.addJob ([&]
        {
            started = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (800));
            finished = true;
        });
        t.addJob ([&] { ++laterRuns; });
        ASSERT_TRUE (waitUntil ([&] { return started.load(); }));

        t.stop();
        EXPECT_TRUE (finished.load());
        EXPECT_EQ (t.getNumJobs(), 0);

        t.addJob ([&] { ++laterRuns; });
        EXPECT_EQ (t.getNumJobs(), 0);
    }
    EXPECT_EQ (laterRuns.load(), 0);
}

// Made and destroyed at once, before its thread has had a chance to run: no wait, no leak, no kill.
TEST (JobThread, DestroyedAtOnceAndWithAJobStillQueued)
{
    for (int i = 0; i < 20; ++i)
    {
        std::atomic<int> runs { 0 };
        {
            JobThread t ("Test jobs");
            if (i % 2 == 1)
                t.addJob ([&] { ++runs; });
        }
        EXPECT_LE (runs.load(), 1);
    }
}
