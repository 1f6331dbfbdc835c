/*
 * Checks how noteOn and noteOff sort notes into three zones: voice keys go to vk, calls go to gs
 * with id = note − 36, and modifiers set mod[note − 72]. It also checks velocity scaling, how many
 * random draws each kind of press makes, the scoop rules, allOff and setCtl. Every case builds its
 * own engine with makeEngine, so no state carries from one case to the next.
 */
#include "EngineTestUtil.h"

#include <gtest/gtest.h>

using namespace voice;

TEST (Keys, ThreeZones)
{
    enum Zone { voiceKey, call, modifier };
    struct Case
    {
        int note;
        Zone zone;
    };
    // The cases sit on both edges of each zone: 35/36 and 47/48 around the calls, and 71/72 and
    // 83/84 around the modifiers. Out-of-range notes such as -5 and 1000 still count as voice
    // keys.
    const Case cases[] = {
        { 35, voiceKey }, { 36, call }, { 47, call }, { 48, voiceKey }, { 71, voiceKey },
        { 72, modifier }, { 83, modifier }, { 84, voiceKey }, { 127, voiceKey }, { -5, voiceKey },
        { 1000, voiceKey }, { 60, voiceKey },
    };
    for (const auto& c : cases)
    {
        auto e = makeEngine();
        e->noteOn (c.note, 127);
        EXPECT_EQ (e->vk.size(), c.zone == voiceKey ? 1u : 0u) << c.note;
        EXPECT_EQ (e->gs.size(), c.zone == call ? 1u : 0u) << c.note;
        if (c.zone == modifier)
            EXPECT_EQ (e->mod[c.note - 72], 1.0f);
        if (c.zone == call)
            EXPECT_EQ (e->gs[0].id, c.note - 36);

        e->noteOff (c.note);
        EXPECT_TRUE (e->vk.empty());
        if (c.zone == call)
            EXPECT_TRUE (e->gs[0].rel); // released, removed by the tick
        if (c.zone == modifier)
            EXPECT_EQ (e->mod[c.note - 72], 0.0f);
    }
}

TEST (Keys, VelocityScaling)
{
    struct Case
    {
        double velocity;
        double v;
    };
    // The scaled velocity is velocity / 127, kept within [0.01, 1]. So 63.5 gives 0.5, 100 gives
    // 100/127, and 200 gives 1, while 0, -3 and 1 all give the floor 0.01 (1/127 is about 0.0079).
    for (const Case c : { Case { 0, 0.01 }, Case { 127, 1 }, Case { 200, 1 }, Case { 63.5, 0.5 },
                          Case { -3, 0.01 }, Case { 1, 0.01 }, Case { 100, 100.0 / 127 } })
    {
        auto e = makeEngine();
        e->noteOn (60, c.velocity);
        EXPECT_EQ (e->vk[0].v, c.v) << c.velocity;
        e->noteOn (80, c.velocity);
        // Note 80 is a modifier, so mod[80 − 72] = mod[8] takes the same scaled velocity, as a
        // float.
        EXPECT_EQ (e->mod[8], (float) c.v);
    }
}

TEST (Keys, DrawsPerPress)
{
    // Silent engine: a call press draws two, then onset draws 5 + 3 + 3.
    auto e = makeEngine (48000, 42u);
    e->noteOn (36, 100);
    EXPECT_EQ (e->drawCount(), 13u);

    // Replaying the seed reproduces the two press draws: the first sets rt in [0.86, 1.14) and the
    // second sets rp in [-0.9, 0.9).
    Mulberry32 ref (42u);
    const double r1 = ref.next(), r2 = ref.next();
    EXPECT_EQ (e->gs[0].rt, 0.86 + 0.28 * r1);
    EXPECT_EQ (e->gs[0].rp, (r2 - 0.5) * 1.8);
    EXPECT_EQ (e->gs[0].t, 0);
    EXPECT_EQ (e->gs[0].v, 100.0 / 127);

    // While air flows onset does nothing: two presses of one key advance by four.
    auto f = makeEngine (48000, 42u);
    // A positive Pl stands for flowing air, so onset is skipped and each press draws only its two.
    // The second press of the same key reuses the one gs entry, resets t to 0 and takes the new
    // velocity.
    f->Pl = 0.01;
    f->noteOn (36, 100);
    f->gs[0].t = 1.5;
    f->noteOn (36, 90);
    EXPECT_EQ (f->drawCount(), 4u);
    ASSERT_EQ (f->gs.size(), 1u);
    EXPECT_EQ (f->gs[0].t, 0);
    EXPECT_EQ (f->gs[0].v, 90.0 / 127);

    // Voice keys: onset only; modifiers draw nothing.
    auto g = makeEngine();
    g->noteOn (60, 100);
    // A voice key's onset costs 11 draws (5 + 3 + 3). A modifier adds none, and once Pl is
    // positive a further voice key adds none either.
    EXPECT_EQ (g->drawCount(), 11u);
    g->noteOn (75, 100);
    EXPECT_EQ (g->drawCount(), 11u);
    g->Pl = 0.01;
    g->noteOn (62, 100);
    EXPECT_EQ (g->drawCount(), 11u);
}

TEST (Keys, VoiceKeyOrderAndRepress)
{
    auto e = makeEngine();
    e->noteOn (60, 50);
    e->noteOn (64, 60);
    e->noteOn (60, 127); // moves to the newest place with the new velocity
    ASSERT_EQ (e->vk.size(), 2u);
    // vk keeps press order, oldest first.
    EXPECT_EQ (e->vk[0].n, 64);
    EXPECT_EQ (e->vk[1].n, 60);
    EXPECT_EQ (e->vk[1].v, 1);
    e->noteOff (61); // not held
    EXPECT_EQ (e->vk.size(), 2u);
}

TEST (Keys, ScoopRules)
{
    auto e = makeEngine();
    e->noteOn (60, 100);
    // The first voice key pressed with nothing held sets scoop to 1. A second key pressed while
    // the first is held leaves whatever value scoop had.
    EXPECT_EQ (e->scoop, 1);
    e->scoop = 0.5;
    e->noteOn (64, 100); // a second key while the first is held
    EXPECT_EQ (e->scoop, 0.5);

    auto f = makeEngine();
    f->G.active = true; // a call shaped the last tick
    f->noteOn (60, 100);
    EXPECT_EQ (f->scoop, 0);

    auto g = makeEngine();
    g->noteOn (75, 100); // modifier
    g->noteOn (40, 100); // call
    EXPECT_EQ (g->scoop, 0);
}

TEST (Keys, AllOffAndControllers)
{
    auto e = makeEngine();
    e->allOff(); // nothing held: nothing changes, nothing drawn
    EXPECT_EQ (e->drawCount(), 0u);

    e->noteOn (60, 100);
    e->noteOn (36, 100);
    e->noteOn (37, 100);
    e->noteOn (80, 100);
    // allOff empties vk and zeroes every mod slot. Both calls stay in gs, marked released, for the
    // tick to remove.
    e->allOff();
    EXPECT_TRUE (e->vk.empty());
    ASSERT_EQ (e->gs.size(), 2u);
    EXPECT_TRUE (e->gs[0].rel);
    EXPECT_TRUE (e->gs[1].rel);
    for (float m : e->mod)
        EXPECT_EQ (m, 0.0f);

    // Names must match exactly, so "Wheel", "pitch" and "wheel " with a trailing space are
    // ignored. Accepted values are stored without clamping, as bend 5 and touch -2 show.
    e->setCtl ("wheel", 0.5);
    e->setCtl ("bend", 5);
    e->setCtl ("touch", -2);
    e->setCtl ("Wheel", 9);
    e->setCtl ("pitch", 9);
    e->setCtl ("wheel ", 9);
    EXPECT_EQ (e->wheel, 0.5);
    EXPECT_EQ (e->bend, 5);
    EXPECT_EQ (e->touch, -2);
}
