/*
 * Runs queued callbacks one at a time, oldest first, on its own thread. The queue and counters are
 * shared under one lock, and stop closes the queue, discards unstarted jobs and joins the thread.
 */
#include "JobThread.h"

JobThread::JobThread (const juce::String& threadName) : juce::Thread (threadName)
{
    startThread();
}

JobThread::~JobThread()
{
    stop();
}

void JobThread::addJob (std::function<void()> job)
{
    {
        const juce::ScopedLock sl (lock);
        if (stopped || job == nullptr)
            return;
        queue.push_back (std::move (job));
    }
    notify();
}

int JobThread::getNumJobs() const
{
    const juce::ScopedLock sl (lock);
    return (int) queue.size() + running;
}

void JobThread::stop()
{
    // Queued jobs are swapped out under the lock and destroyed when stop returns, after the thread
    // has ended.
    std::deque<std::function<void()>> dropped;
    {
        const juce::ScopedLock sl (lock);
        stopped = true;
        dropped.swap (queue);
    }
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

void JobThread::run()
{
    while (! threadShouldExit())
    {
        std::function<void()> job;
        {
            const juce::ScopedLock sl (lock);
            if (! queue.empty())
            {
                job = std::move (queue.front());
                queue.pop_front();
                // Set under the same lock as the pop, so getNumJobs never misses a job that is
                // between queue and run.
                running = 1;
            }
        }

        if (job == nullptr)
        {
            wait (-1);
            continue;
        }

        job();
        job = nullptr;

        const juce::ScopedLock sl (lock);
        running = 0;
    }
}
