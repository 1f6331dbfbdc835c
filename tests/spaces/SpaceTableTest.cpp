/*
 * Checks the table of spaces in SPACES against fixed expectations: each row's name, group and echo
 * count in menu order, sample record fields, exact echo values, agreement with the scatter and
 * flutter generators, bit-for-bit agreement with tests/spaces/echoes.json, and exact lookup by
 * findSpace. The helpers space and expectEcho keep lookups and five-field comparisons short.
 * Doubles are compared with EXPECT_EQ, so a difference in the last bit fails. The generator test
 * is the exception: there, stored and regenerated values may differ by a few ulps where pow is
 * involved.
 */
#include "processor/spaces/EchoGenerators.h"
#include "processor/spaces/Spaces.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// One expected menu row; expectedRows is indexed like SPACES, so a row's position is its expected
// menu position.
struct Row
{
    const char* name;
    const char* group;
    int echoes;
};

// Sized numSpaces, so listing more rows than the table holds does not compile.
const Row expectedRows[numSpaces] = {
    { "Pine Forest", "Forest", 26 },      { "Rainforest", "Forest", 50 },      { "Fern Gully", "Forest", 48 },
    { "Jungle River", "Forest", 38 },     { "Birch Grove", "Forest", 16 },     { "Box Canyon", "Canyon", 4 },
    { "Slot Canyon", "Canyon", 16 },      { "Grand Canyon", "Canyon", 5 },     { "Red Rock Bowl", "Canyon", 2 },
    { "Limestone Cave", "Cave", 4 },      { "Lava Tube", "Cave", 20 },         { "Ice Cavern", "Cave", 3 },
    { "Deep Lair", "Cave", 2 },           { "Great Hall", "Hall", 4 },         { "Throne Room", "Hall", 3 },
    { "Cathedral", "Hall", 3 },           { "Coliseum", "Hall", 4 },           { "Castle Courtyard", "Hall", 4 },
    { "Open Plain", "Open", 2 },          { "Mountain Valley", "Open", 4 },    { "Lake Shore", "Open", 3 },
    { "Sea Cliffs", "Open", 3 },          { "Swamp", "Open", 40 },             { "Crypt", "Other", 3 },
    { "Ruined Tower", "Other", 24 },      { "Underground River", "Other", 44 },
};

const SpaceRecord& space (const char* name)
{
    // An unknown name records a failure and falls back to row 0, so the caller can still index
    // without reading outside SPACES.
    const int i = findSpace (name);
    EXPECT_GE (i, 0) << name;
    return SPACES[i < 0 ? 0 : i];
}

void expectEcho (const Echo& e, double time, double gain, double pan, double smear, double top)
{
    // Exact comparison on every field; this is meant for values written as literals or computed
    // with correctly rounded powers.
    EXPECT_EQ (e.time, time);
    EXPECT_EQ (e.gain, gain);
    EXPECT_EQ (e.pan, pan);
    EXPECT_EQ (e.smear, smear);
    EXPECT_EQ (e.top, top);
}

// Distance in units in the last place between two doubles of the same sign.
int64_t ulps (double a, double b)
{
    int64_t ia, ib;
    // Copying the bits into integers avoids aliasing a double as an integer. For doubles of the
    // same sign, the integer difference counts the representable values between them; for example,
    // 1.0 and the next double above it give 1.
    std::memcpy (&ia, &a, sizeof a);
    std::memcpy (&ib, &b, sizeof b);
    return std::llabs (ia - ib);
}
} // namespace

TEST (SpaceTable, NamesGroupsAndEchoCountsInMenuOrder)
{
    for (int i = 0; i < numSpaces; ++i)
    {
        SCOPED_TRACE (expectedRows[i].name);
        EXPECT_STREQ (SPACES[i].name, expectedRows[i].name);
        EXPECT_STREQ (SPACES[i].group, expectedRows[i].group);
        EXPECT_EQ (SPACES[i].er.count, expectedRows[i].echoes);
        // Every space must also have at least two echoes, whatever its expected count.
        EXPECT_GE (SPACES[i].er.count, 2);
    }
}

TEST (SpaceTable, RecordFieldsOfSampleRows)
{
    const auto& crypt = space ("Crypt");
    // The eleven expected values follow the order of cryptActual below, so the loop's index i
    // names the same field in both arrays.
    const double cryptFields[] = { 1.2, 1.1, 0.4, 5000, 25000, 0.03, 3, 1, 5000, 70, 0.7 };
    const double cryptActual[] = { crypt.rt, crypt.lo, crypt.hi, crypt.d0, crypt.d1, crypt.build,
                                   crypt.pre, crypt.tail, crypt.top, crypt.bot, crypt.width };
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ (cryptActual[i], cryptFields[i]) << "field " << i;

    const auto& lair = space ("Deep Lair");
    EXPECT_EQ (lair.rt, 7.0);
    EXPECT_EQ (lair.lo, 1.35);
    EXPECT_EQ (lair.pre, 18.0);
    EXPECT_EQ (lair.bot, 25.0);
}

TEST (SpaceTable, EchoValuesGivenExactly)
{
    // Correctly rounded powers: a pow that is off by one ulp gives 41.89060913821221 here.
    EXPECT_EQ (space ("Rainforest").er[44].time, 41.89060913821222);

    const auto& pine = space ("Pine Forest").er[0];
    EXPECT_EQ (pine.time, 9.035059599252424);
    EXPECT_EQ (pine.gain, 0.20369549764820521);

    // (411, 0.6 x 0.8^15, -0.5, 11, 7000 x 0.93^15), the powers correctly rounded.
    expectEcho (space ("Slot Canyon").er[15], 411, 0.021110623253299217, -0.5, 11, 2356.906034361301);

    // Literal echoes, including those appended to or prepended before generated runs.
    expectEcho (space ("Fern Gully").er[46], 38, 0.32, -0.6, 6, 2600);
    expectEcho (space ("Fern Gully").er[47], 66, 0.26, 0.6, 9, 2200);
    // Jungle River has literals at indices 0 to 3, then a generated run of 34 from index 4 (see
    // the runs table), for 38 echoes in all.
    expectEcho (space ("Jungle River").er[0], 6, 0.55, 0, 1, 10000);
    expectEcho (space ("Jungle River").er[3], 610, 0.12, 0.6, 55, 1700);
    // Grand Canyon has 5 echoes, so index 4 is its last.
    expectEcho (space ("Grand Canyon").er[4], 3300, 0.12, -0.4, 90, 1200);
}

TEST (SpaceTable, StoredListsAreTheGeneratorExpressions)
{
    // A generated run and the index in the space's echo list where it starts. Underground River
    // has two runs, 14 echoes at 0 and 30 at 14, which make its 44.
    struct Run
    {
        const char* name;
        int offset;
        std::vector<Echo> echoes;
    };

    const Run runs[] = {
        { "Pine Forest", 0, scatter (9, 70, 26, 0.32, 6000, 3) },
        { "Rainforest", 0, scatter (4, 120, 50, 0.22, 5000, 7) },
        { "Fern Gully", 0, scatter (3, 85, 46, 0.26, 3800, 29) },
        { "Jungle River", 4, scatter (8, 140, 34, 0.2, 5000, 31) },
        { "Birch Grove", 0, scatter (12, 60, 16, 0.38, 8000, 11) },
        { "Slot Canyon", 0, flutter (6, 27, 16, 0.6, 0.8, 0.5, 7000) },
        { "Lava Tube", 0, flutter (9, 21, 20, 0.45, 0.85, 0.3, 4500) },
        { "Swamp", 0, scatter (5, 90, 40, 0.25, 3500, 19) },
        { "Ruined Tower", 0, flutter (5, 15, 24, 0.5, 0.86, 0.2, 7000) },
        { "Underground River", 0, flutter (10, 23, 14, 0.4, 0.82, 0.4, 5500) },
        { "Underground River", 14, scatter (30, 400, 30, 0.12, 6000, 23) },
    };

    for (const auto& run : runs)
    {
        const auto& sp = space (run.name);
        // Keeps the indexing below inside the stored list; for the second Underground River run,
        // 14 + 30 = 44, which is not above 44.
        ASSERT_LE (run.offset + (int) run.echoes.size(), sp.er.count) << run.name;

        for (size_t k = 0; k < run.echoes.size(); ++k)
        {
            SCOPED_TRACE (std::string (run.name) + " echo " + std::to_string (run.offset + (int) k));
            const auto& stored = sp.er[run.offset + (int) k];
            const auto& made = run.echoes[k];

            // Only the platform's pow may differ, by a rounding of its result.
            EXPECT_LE (ulps (stored.time, made.time), 2);
            EXPECT_LE (ulps (stored.gain, made.gain), 4);
            // Pan and smear are passed through without a power, so they must match exactly.
            EXPECT_EQ (stored.pan, made.pan);
            EXPECT_EQ (stored.smear, made.smear);
            EXPECT_LE (ulps (stored.top, made.top), 2);
        }
    }
}

TEST (SpaceTable, ScatterSeedZeroCountsAsOne)
{
    // Seeds 0 and 1 must give identical echo times.
    const auto a = scatter (1, 10, 3, 0.5, 1000, 0);
    const auto b = scatter (1, 10, 3, 0.5, 1000, 1);
    ASSERT_EQ (a.size(), 3u);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ (a[i].time, b[i].time);
}

TEST (SpaceTable, EchoesJsonHoldsTheSameBits)
{
    const auto file = juce::File (GORRAKIN_SOURCE_DIR).getChildFile ("tests/spaces/echoes.json");
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    const std::string text = file.loadFileAsString().toStdString();

    // Read the file by hand with strtod, which rounds decimal text correctly.
    size_t pos = 0;
    int spacesSeen = 0;

    // Each quote opens a space name. After a list is read, pos jumps to that list's end, so the
    // next quote found is the next name.
    while ((pos = text.find ('"', pos)) != std::string::npos)
    {
        const size_t close = text.find ('"', pos + 1);
        ASSERT_NE (close, std::string::npos);
        const std::string name = text.substr (pos + 1, close - pos - 1);
        const int index = findSpace (name);
        ASSERT_GE (index, 0) << name;
        // Entries must appear in table order, so the n-th name must be SPACES[n].
        EXPECT_EQ (index, spacesSeen) << "order of " << name;

        // A list ends at the first line starting with two spaces and a closing bracket after the
        // name.
        const size_t listEnd = text.find ("\n  ]", close);
        ASSERT_NE (listEnd, std::string::npos);

        std::vector<double> numbers;
        const char* p = text.c_str() + close + 1;
        const char* end = text.c_str() + listEnd;
        while (p < end)
        {
            // A minus sign or a digit starts a number. strtod then takes the whole token,
            // including any decimal point or exponent, so only separators reach the skip branch.
            // For example, "-0.5," gives -0.5, and the comma is then skipped.
            if (*p == '-' || (*p >= '0' && *p <= '9'))
            {
                char* after = nullptr;
                numbers.push_back (std::strtod (p, &after));
                p = after;
            }
            else
            {
                ++p;
            }
        }

        const auto& er = SPACES[index].er;
        // Five numbers per echo, read in the order time, gain, pan, smear, top.
        ASSERT_EQ ((int) numbers.size(), er.count * 5) << name;
        for (int k = 0; k < er.count; ++k)
        {
            const double stored[] = { er[k].time, er[k].gain, er[k].pan, er[k].smear, er[k].top };
            for (int f = 0; f < 5; ++f)
                EXPECT_EQ (numbers[(size_t) (k * 5 + f)], stored[f]) << name << " echo " << k << " field " << f;
        }

        ++spacesSeen;
        pos = listEnd;
    }

    // Every space must have been seen, not just those the file happens to list.
    EXPECT_EQ (spacesSeen, numSpaces);
}

TEST (SpaceTable, LookupIsExactAndCaseSensitive)
{
    struct Case
    {
        const char* name;
        int index;
    };

    // Only the exact name matches: the lowercase form, a trailing space, a prefix and the empty
    // string all give -1.
    const Case cases[] = {
        { "Pine Forest", 0 }, { "Crypt", 23 }, { "Underground River", 25 },
        { "crypt", -1 }, { "Crypt ", -1 }, { "Dry", -1 }, { "", -1 }, { "Pine", -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (findSpace (c.name), c.index) << '"' << c.name << '"';
}
