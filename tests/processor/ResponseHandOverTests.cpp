#include "processor/ResponseHandOver.h"

#include <gtest/gtest.h>

namespace
{
std::unique_ptr<PendingResponse> response (int n)
{
    auto r = std::make_unique<PendingResponse>();
    r->head.setSize (2, n);
    r->sampleRate = 48000;
    return r;
}

// Takes what waits, moves its samples out as the convolution would, and returns the record.
int consume (ResponseHandOver& h)
{
    auto* r = h.take();
    if (r == nullptr)
        return 0;
    juce::AudioBuffer<float> taken (std::move (r->head));
    h.giveBack (r);
    return taken.getNumSamples();
}
} // namespace

TEST (ResponseHandOver, NewestWinsAndEachIsTakenOnce)
{
    ResponseHandOver h;
    EXPECT_EQ (consume (h), 0);
    h.publish (response (10));
    h.publish (response (20));   // the older one is freed by the publisher
    EXPECT_TRUE (h.hasWaiting());
    EXPECT_EQ (consume (h), 20);
    EXPECT_EQ (consume (h), 0);
    h.publish (response (30));
    EXPECT_EQ (consume (h), 30);
}

TEST (ResponseHandOver, ReturnedRecordsWaitWhileTheReturnSlotIsFull)
{
    ResponseHandOver h;
    h.publish (response (1));
    auto* a = h.take();
    ASSERT_NE (a, nullptr);
    h.publish (response (2));    // nothing returned yet to reclaim
    h.giveBack (a);              // return slot: a
    EXPECT_EQ (consume (h), 2);  // return slot full: kept back on the audio side
    h.publish (response (3));    // frees a; 3 waits
    EXPECT_EQ (consume (h), 3);  // the kept record goes back first, then 3 is taken
    h.reclaim();
    EXPECT_EQ (consume (h), 0);
}
