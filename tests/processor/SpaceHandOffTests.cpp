/*
 * Tests how place changes hand space-response builds to background jobs and how the built response
 * reaches the audio thread. Construction builds the first response as generation 1, and each place
 * change that needs a new response raises the generation and queues a job. Only the newest
 * generation's response is left waiting, where a take reads its length or processBlock installs
 * it. Switching the space off clears it at once without a job, and prepareToPlay rebuilds the
 * current space.
 */
#include "ProcessorTestAccess.h"

#include "processor/spaces/ImpulseResponse.h"
#include "processor/spaces/Spaces.h"

namespace
{
void place (GorrakinProcessor& p, const char* json) { p.applyPlace (juce::JSON::parse (json)); }

// Builds the named space directly at 48 kHz, giving the left-channel length to compare with what
// the processor leaves waiting.
int lengthOf (const char* name, double size = 1)
{
    return (int) build (SPACES[findSpace (name)], 48000.0, size, 1).left.size();
}
} // namespace

TEST (SpaceHandOff, QuickRequestsBuildOnceForTheLast)
{
    GorrakinProcessor p;
    ASSERT_TRUE (TA::waitForJobs (p));
    ASSERT_EQ (TA::responsesBuilt (p), 1);
    EXPECT_TRUE (TA::spaceActive (p));
    // Takes the length left by the construction build so that later checks see only the new
    // response.
    TA::takeWaitingLength (p);

    place (p, R"({"size":1.2})");
    place (p, R"({"size":1.4})");
    place (p, R"({"size":1.6})");
    // Construction is generation 1 and each of the three places adds one: 1 + 3 = 4.
    EXPECT_EQ (TA::generation (p), 4);
    ASSERT_TRUE (TA::waitForJobs (p));
    // Three quick requests add one build, not three, and it is the 1.6 size that is built.
    EXPECT_EQ (TA::responsesBuilt (p), 2);
    EXPECT_EQ (TA::takeWaitingLength (p), lengthOf ("Pine Forest", 1.6));
}

TEST (SpaceHandOff, DryClearsAtOnceAndQueuesNothing)
{
    GorrakinProcessor p;
    ASSERT_TRUE (TA::waitForJobs (p));
    ASSERT_TRUE (TA::spaceActive (p));

    place (p, R"({"on":false})");
    EXPECT_FALSE (TA::spaceActive (p));
    EXPECT_EQ (TA::queuedJobs (p), 0);
    // Switching off raises the generation to 2 even though it queues nothing.
    EXPECT_EQ (TA::generation (p), 2);

    // mix and dist alone build nothing
    place (p, R"({"on":false,"mix":0.9,"dist":1})");
    EXPECT_EQ (TA::generation (p), 2);

    place (p, R"({"on":true})");
    // Switching back on leaves the space inactive until the queued build has finished.
    EXPECT_FALSE (TA::spaceActive (p));
    EXPECT_EQ (TA::queuedJobs (p), 1);
    ASSERT_TRUE (TA::waitForJobs (p));
    EXPECT_TRUE (TA::spaceActive (p));
}

TEST (SpaceHandOff, OvertakenGenerationHandsNothingOver)
{
    GorrakinProcessor p;
    ASSERT_TRUE (TA::waitForJobs (p));
    TA::takeWaitingLength (p);
    const int built = TA::responsesBuilt (p);

    // The newer request arrives while the first response is being generated.
    std::atomic<bool> requested { false };
    TA::setAfterGenerating (p, [&]
    {
        // The exchange lets only the first hook call place, so the Birch Grove build does not
        // request another build from its own hook.
        if (! requested.exchange (true))
            place (p, R"({"sel":"Birch Grove"})");
    });
    place (p, R"({"sel":"Deep Lair"})");
    ASSERT_TRUE (TA::waitForJobs (p));
    // The second wait covers the job that was queued from inside the hook.
    ASSERT_TRUE (TA::waitForJobs (p));
    TA::setAfterGenerating (p, nullptr);
    // Both builds run, but the overtaken Deep Lair build hands nothing over.
    EXPECT_EQ (TA::responsesBuilt (p), built + 2);
    EXPECT_EQ (TA::takeWaitingLength (p), lengthOf ("Birch Grove"));
    // A second take finds 0, so exactly one response was left waiting.
    EXPECT_EQ (TA::takeWaitingLength (p), 0);
}

TEST (SpaceHandOff, PrepareRebuildsTheSameSpace)
{
    GorrakinProcessor p;
    ASSERT_TRUE (TA::waitForJobs (p));
    const int built = TA::responsesBuilt (p);
    p.prepareToPlay (48000.0, 64);
    ASSERT_TRUE (TA::waitForJobs (p));
    EXPECT_EQ (TA::responsesBuilt (p), built + 1);
}

TEST (SpaceHandOff, AudioThreadInstallsTheResponse)
{
    GorrakinProcessor p;
    p.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (TA::waitForJobs (p));
    ASSERT_TRUE (TA::responseWaiting (p));
    juce::AudioBuffer<float> buf (2, 256);
    juce::MidiBuffer midi;
    // A single audio block takes the waiting response.
    p.processBlock (buf, midi);
    EXPECT_FALSE (TA::responseWaiting (p));
}
