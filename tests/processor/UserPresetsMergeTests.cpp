// Two writers of the shared user presets: what one added is kept, what one deleted stays deleted,
// and the same preset changed by both is the later writer's. Before, the last writer's list
// replaced the file and the other's new presets were lost.
#include "ProcessorTestAccess.h"

#include "processor/PresetsMerge.h"
#include "processor/UserPresetsFile.h"

#include <cstdlib>

namespace
{
juce::String rec (const char* name, int v) { return juce::String ("{\"name\":\"") + name + "\",\"group\":\"User presets\",\"p\":{\"pitch\":" + juce::String (v) + "}}"; }
juce::String list (std::initializer_list<juce::String> records) { return "[" + juce::StringArray (records).joinIntoString (",") + "]"; }
} // namespace

TEST (PresetsMerge, ChangesAreLaidOverWhatIsStoredNow)
{
    const auto a1 = rec ("A", 1), a2 = rec ("A", 2), a3 = rec ("A", 3), b = rec ("B", 1), c = rec ("C", 1), x = rec ("X", 1);
    const struct { const char* what; juce::String base, stored, mine, expected; } cases[] = {
        { "nobody else wrote: mine as it is", list ({ a1 }), list ({ a1 }), "[ " + a2 + " ]", "[ " + a2 + " ]" },
        { "another added X", list ({ a1 }), list ({ a1, x }), list ({ a1, b }), list ({ a1, x, b }) },
        { "I deleted A, another added X", list ({ a1, b }), list ({ a1, b, x }), list ({ b }), list ({ b, x }) },
        { "another deleted B", list ({ a1, b }), list ({ a1 }), list ({ a1, b, c }), list ({ a1, c }) },
        { "both changed A: mine is later", list ({ a1 }), list ({ a2, x }), list ({ a3 }), list ({ a3, x }) },
        { "another changed A, I did not", list ({ a1, b }), list ({ a2, b }), list ({ a1, b, c }), list ({ a2, b, c }) },
        { "I changed A, another deleted it", list ({ a1, b }), list ({ b }), list ({ a3, b }), list ({ b, a3 }) },
        { "the file was removed meanwhile", list ({ a1, b }), "", list ({ a1, b, c }), list ({ c }) },
        { "my list is gone, another added X", list ({ a1 }), list ({ a1, x }), "", list ({ x }) },
        { "my list is gone, nothing else stays", list ({ a1 }), list ({ a2 }), "", "" },
        { "the same name twice: the k-th with the k-th", list ({ a1 }), list ({ a1, x }), list ({ a1, a2 }), list ({ a1, x, a2 }) },
        { "a stored record keeps its text", list ({ a1 }), "[ " + a1 + ", {\"name\" : \"X\"} ]", list ({ a1, b }),
          list ({ a1, "{\"name\" : \"X\"}", b }) },
        { "stored text that is no list: mine", list ({ a1 }), "not json", list ({ b }), list ({ b }) },
        { "my text is no list: mine", list ({ a1 }), list ({ x }), "[1,", "[1," },
        { "a base that is no list counts as empty", "}{", list ({ x }), list ({ a1 }), list ({ x, a1 }) },
        { "records that are no objects match by value", "[1,2]", "[1,2,3]", "[2]", "[2,3]" },
        { "strings with brackets and quotes", list ({ rec ("[\\\"]{", 1) }), list ({ rec ("[\\\"]{", 1), x }), "[]", list ({ x }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (PresetsMerge::merge (c.base, c.stored, c.mine), c.expected);
    }
}

namespace
{
class TwoInstances : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static const juce::File startHome (juce::String::fromUTF8 (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "."));
        home = startHome.getChildFile ("merge-scratch").getChildFile (::testing::UnitTest::GetInstance()->current_test_info()->name());
        home.deleteRecursively();
        if (! home.createDirectory().wasOk())
            home.createDirectory();
        ::unsetenv ("XDG_CONFIG_HOME");
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        file = getUserPresetsFile();
    }

    void TearDown() override { home.deleteRecursively(); }

    juce::File home, file;
};
} // namespace

TEST_F (TwoInstances, NeitherLosesTheOthersPresets)
{
    GorrakinProcessor one, two;
    EXPECT_EQ (one.loadUserPresetsForPage(), "");
    EXPECT_EQ (two.loadUserPresetsForPage(), "");

    one.storeUserPresets (list ({ rec ("From one", 1) }));
    two.storeUserPresets (list ({ rec ("From two", 1) }));
    EXPECT_EQ (file.loadFileAsString(), list ({ rec ("From one", 1), rec ("From two", 1) }));

    // one deletes its preset and changes nothing else: two's stays, one's is gone
    one.storeUserPresets ("[]");
    EXPECT_EQ (file.loadFileAsString(), list ({ rec ("From two", 1) }));

    // both change "Shared": the later write wins, and two's later edit of its own preset is kept
    one.storeUserPresets (list ({ rec ("Shared", 1) }));
    two.storeUserPresets (list ({ rec ("From two", 1), rec ("Shared", 2) }));
    EXPECT_EQ (file.loadFileAsString(), list ({ rec ("From two", 1), rec ("Shared", 2) }));

    // a page load sees all of them, and a save from there changes only what it changed
    EXPECT_EQ (one.loadUserPresetsForPage(), list ({ rec ("From two", 1), rec ("Shared", 2) }));
    one.storeUserPresets (list ({ rec ("From two", 1), rec ("Shared", 2), rec ("Third", 1) }));
    two.storeUserPresets (list ({ rec ("From two", 5), rec ("Shared", 2) }));
    EXPECT_EQ (file.loadFileAsString(), list ({ rec ("From two", 5), rec ("Shared", 2), rec ("Third", 1) }));
}

// An unwritten text that waits for its retry keeps only its own changes when the file moved on.
TEST_F (TwoInstances, AnUnwrittenTextKeepsWhatAnotherWroteMeanwhile)
{
    GorrakinProcessor one, two;
    one.storeUserPresets (list ({ rec ("A", 1) }));
    ASSERT_EQ (two.loadUserPresetsForPage(), list ({ rec ("A", 1) }));

    // two's write fails: its folder is a plain file for a moment
    const auto folder = file.getParentDirectory();
    ASSERT_TRUE (folder.moveFileTo (home.getChildFile ("aside")));
    ASSERT_TRUE (folder.replaceWithText ("in the way"));
    two.storeUserPresets (list ({ rec ("A", 1), rec ("B", 1) }));
    ASSERT_TRUE (folder.deleteFile());
    ASSERT_TRUE (home.getChildFile ("aside").moveFileTo (folder));

    // meanwhile one adds C; two's page loads again and then saves
    one.storeUserPresets (list ({ rec ("A", 1), rec ("C", 1) }));
    EXPECT_EQ (two.loadUserPresetsForPage(), list ({ rec ("A", 1), rec ("C", 1), rec ("B", 1) }));
    TA::allowPresetsRetry (two);
    two.storeUserPresets (list ({ rec ("A", 1), rec ("C", 1), rec ("B", 1) }));
    EXPECT_EQ (file.loadFileAsString(), list ({ rec ("A", 1), rec ("C", 1), rec ("B", 1) }));
}
