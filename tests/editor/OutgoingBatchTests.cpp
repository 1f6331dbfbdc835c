/*
 * Tests the spectrum bytes and the batch message that the editor sends to its page. spectrumBytes
 * reads a 4096-sample ring starting at a write position and applies a window, an FFT and an
 * 8192-float work buffer. It returns 2048 bytes that map -100 dB to 0 and -30 dB to 255 linearly.
 * makeBatch reads a GorrakinProcessor and returns one object with three entries in a fixed order:
 * the engine's telemetry, the spectrum in Base64 with the current sample rate, and the host's held
 * keys in ascending order.
 */
#include "editor/OutgoingBatch.h"
#include "engine/Engine.h"
#include "processor/GorrakinProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The byte table below fits a magnitude of 4096 as 0 dB; for example, -20 dB gives 409.6.
double magnitudeForDecibels (double db) { return 4096.0 * std::pow (10.0, db / 20.0); }

// Returns a copy, so later tests pass a window that is not the processor's own storage.
std::vector<float> windowOf (GorrakinProcessor& p) { return p.analyserWindow; }
} // namespace

TEST (Spectrum, DecibelsMapToBytes)
{
    // Bytes are (dB + 100) × 255 / 70, truncated and clamped to 0..255. For example, -65 dB gives
    // 35 × 255 / 70 = 127.5, which becomes 127. -20 dB and 0 dB clamp to 255, and -110 dB clamps
    // to 0.
    const struct { double db; int byte; } cases[] = {
        { -110.0, 0 }, { -100.0, 0 }, { -65.0, 127 }, { -20.0, 255 }, { -30.0, 255 }, { 0.0, 255 },
    };
    for (const auto& c : cases)
        EXPECT_EQ ((int) OutgoingBatch::binByte (magnitudeForDecibels (c.db)), c.byte) << c.db;
    // A zero magnitude, whose logarithm is minus infinity, still maps to 0.
    EXPECT_EQ ((int) OutgoingBatch::binByte (0.0), 0);
    EXPECT_EQ ((int) OutgoingBatch::binByte (magnitudeForDecibels (-99.0)), 3);   // 255/70 = 3.64
}

TEST (Spectrum, SilentRingGivesAllZeroBytesInBase64)
{
    GorrakinProcessor p;
    // work starts as all ones, so a zero result shows spectrumBytes does not keep its old
    // contents. Position 123 is arbitrary, because a rotated silence is still silence.
    std::vector<float> ring (4096, 0.0f), work (8192, 1.0f);
    const auto bytes = OutgoingBatch::spectrumBytes (ring.data(), 123, p.analyserWindow.data(), p.analyserFft, work.data());
    for (auto b : bytes)
        ASSERT_EQ (b, 0);

    const auto b64 = juce::Base64::toBase64 (bytes.data(), bytes.size());
    // 2048 bytes are 682 groups of three plus two bytes. The groups give 2728 characters and the
    // last two bytes give three more plus one "=", 2732 in all. Zero bytes encode as "A".
    EXPECT_EQ (b64, juce::String::repeatedString ("A", 2731) + "=");
}

TEST (Spectrum, ASineAtABinCentreShowsAtThatBinOldestSampleFirst)
{
    GorrakinProcessor p;
    const auto window = windowOf (p);
    std::vector<float> ring (4096), rotated (4096), work (8192);
    // 64 whole cycles in 4096 samples put the sine exactly on bin 64's centre.
    for (int j = 0; j < 4096; ++j)
        ring[(size_t) j] = (float) (0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 64.0 * j / 4096.0));

    const auto bytes = OutgoingBatch::spectrumBytes (ring.data(), 0, window.data(), p.analyserFft, work.data());
    // Amplitude 0.1 times the window's mean 0.42, half in this bin: 20 log10 (0.021) = -33.6 dB.
    const double db = 20.0 * std::log10 (0.1 * 0.42 / 2.0);
    EXPECT_EQ ((int) bytes[64], (int) ((db + 100.0) * 255.0 / 70.0));
    // Bin 1000 lies far from the tone, so its level is below the -100 dB floor.
    EXPECT_EQ ((int) bytes[1000], 0);

    // A rising tone written from position 1000 on: the oldest sample is at the write index.
    for (int j = 0; j < 4096; ++j)
        ring[(size_t) j] *= (float) j / 4096.0f;
    // Ramping the amplitude makes the buffer's start matter. Reading it from another position
    // would change the result.
    const auto rising = OutgoingBatch::spectrumBytes (ring.data(), 0, window.data(), p.analyserFft, work.data());
    for (int j = 0; j < 4096; ++j)
        rotated[(size_t) ((j + 1000) & 4095)] = ring[(size_t) j];
    EXPECT_EQ (OutgoingBatch::spectrumBytes (rotated.data(), 1000, window.data(), p.analyserFft, work.data()), rising);
    EXPECT_EQ (OutgoingBatch::spectrumBytes (rotated.data(), 1000 + 4096, window.data(), p.analyserFft, work.data()), rising);
    EXPECT_NE (OutgoingBatch::spectrumBytes (rotated.data(), 0, window.data(), p.analyserFft, work.data()), rising);
}

TEST (Batch, HoldsTeleSpecAndHeldInOrder)
{
    GorrakinProcessor p;
    // Key 64 is set before 60, so the "[60, 64]" below shows keys are listed by number, not by the
    // order they were set.
    p.heldKeys[64].store (true);
    p.heldKeys[60].store (true);
    {
        // The engine's telemetry is written while holding engineLock.
        const juce::SpinLock::ScopedLockType lock (p.engineLock);
        p.voiceEngine->tele.jaw = 0.25;
        p.voiceEngine->tele.area[3] = 0.1f;
    }

    const auto batch = OutgoingBatch::makeBatch (p);
    const auto json = juce::JSON::toString (batch, true);
    // The exact serialised start is checked, so the member order is part of what the page
    // receives.
    EXPECT_TRUE (json.startsWith (R"({"t": "batch", "list": [{"t": "tele", "d": {"t": "tele", "area": [)")) << json.substring (0, 80);

    const auto* list = batch["list"].getArray();
    ASSERT_NE (list, nullptr);
    ASSERT_EQ (list->size(), 3);
    const auto& tele = (*list)[0];
    EXPECT_EQ (tele["t"].toString(), "tele");
    const auto& d = tele["d"];
    EXPECT_EQ (d["t"].toString(), "tele");
    ASSERT_EQ (d["area"].size(), 8);
    EXPECT_EQ ((double) d["area"][3], (double) 0.1f);
    EXPECT_EQ ((double) d["jaw"], 0.25);
    EXPECT_EQ (d["st"].size(), 264);
    const auto keys = d.getDynamicObject()->getProperties();
    const char* order[] = { "t", "area", "jaw", "lung", "ps", "f0", "amin", "eff", "growl", "inh", "st" };
    ASSERT_EQ (keys.size(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ (keys.getName (i).toString(), order[i]);

    const auto& spec = (*list)[1];
    EXPECT_EQ (spec["t"].toString(), "spec");
    // 2732 characters decode to 2048 bytes, by the same arithmetic as the silent-ring test.
    EXPECT_EQ (spec["b"].toString().length(), 2732);
    EXPECT_TRUE (spec["b"].toString().endsWith ("="));
    EXPECT_EQ ((double) spec["sr"], 48000.0);

    const auto& held = (*list)[2];
    EXPECT_EQ (held["t"].toString(), "held");
    EXPECT_EQ (juce::JSON::toString (held["n"], true), "[60, 64]");

    p.heldKeys[64].store (false);
    p.heldKeys[60].store (false);
    EXPECT_EQ (juce::JSON::toString (OutgoingBatch::makeBatch (p)["list"][2]["n"], true), "[]");

    // The spectrum carries the rate the host prepared last.
    p.prepareToPlay (96000.0, 256);
    EXPECT_EQ ((double) OutgoingBatch::makeBatch (p)["list"][1]["sr"], 96000.0);
}

TEST (Batch, SpectrumFollowsTheProcessorsRingAndPosition)
{
    GorrakinProcessor p;
    // 200 cycles in 4096 samples put a loud tone on bin 200, which the last check expects above
    // byte 200.
    for (int j = 0; j < 4096; ++j)
        p.analyserRing[(size_t) j] = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 200.0 * j / 4096.0));
    // Setting the atomic position makes makeBatch start reading the ring at 17.
    p.analyserPos.store (17);

    std::vector<float> work (8192);
    const auto expected = OutgoingBatch::spectrumBytes (p.analyserRing.data(), 17, p.analyserWindow.data(), p.analyserFft, work.data());
    const auto b = OutgoingBatch::makeBatch (p)["list"][1]["b"].toString();
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, b));
    // 2048 is one byte per bin for the lower half of the 4096-point transform.
    ASSERT_EQ (decoded.getDataSize(), 2048u);
    EXPECT_EQ (std::memcmp (decoded.getData(), expected.data(), 2048), 0);
    EXPECT_GT ((int) expected[200], 200);
}
