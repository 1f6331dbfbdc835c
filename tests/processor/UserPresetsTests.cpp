#include "ProcessorTestAccess.h"

#include "processor/UserPresetsFile.h"

#include <cstdlib>

namespace
{
// Points HOME at a fresh folder of its own for the test.
class UserPresets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The HOME the tests were started with (ctest points it at a scratch folder), taken once.
        static const juce::File startHome (juce::String::fromUTF8 (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "."));
        const auto base = startHome.getChildFile ("presets-scratch");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        home = base.getChildFile (info->name());
        home.deleteRecursively();
        // Tests run in parallel processes: another one may create the shared parent at the same moment.
        if (! home.createDirectory().wasOk())
            home.createDirectory();
        ASSERT_TRUE (home.isDirectory());
        ::unsetenv ("XDG_CONFIG_HOME");
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        file = getUserPresetsFile();
    }

    void TearDown() override { home.deleteRecursively(); }

    juce::File home, file;
};
} // namespace

TEST_F (UserPresets, LocationIsUnderTheConfigFolder)
{
    EXPECT_EQ (file, home.getChildFile (".config/Gorrakin/UserPresets.json"));
}

TEST_F (UserPresets, MissingFileGivesEmptyTextAndFirstSaveCreatesIt)
{
    GorrakinProcessor p;
    EXPECT_EQ (p.loadUserPresetsForPage(), "");
    p.storeUserPresets (juce::var (juce::String::fromUTF8 ("[{\"name\":\"Caf\xc3\xa9\"}]\nx")));
    ASSERT_TRUE (file.existsAsFile());
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const std::string expected = "[{\"name\":\"Caf\xc3\xa9\"}]\r\nx";
    EXPECT_EQ (std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()), expected);
}

TEST_F (UserPresets, SameTextTwiceWritesOnceAndEmptyDeletes)
{
    GorrakinProcessor p;
    p.storeUserPresets ("[1]");
    ASSERT_TRUE (file.deleteFile());
    p.storeUserPresets ("[1]");
    EXPECT_FALSE (file.exists());

    ASSERT_TRUE (file.replaceWithText ("[2]"));
    EXPECT_EQ (p.loadUserPresetsForPage(), "[2]");
    p.storeUserPresets ("[2]");
    EXPECT_EQ (file.loadFileAsString(), "[2]");

    p.storeUserPresets ("[]");
    EXPECT_EQ (file.loadFileAsString(), "[]");
    p.storeUserPresets (juce::var());
    EXPECT_FALSE (file.exists());
    p.storeUserPresets (juce::var (3));   // not a string: no text, nothing more to delete
    EXPECT_FALSE (file.exists());
}

TEST_F (UserPresets, FailedWriteKeepsTheCacheAndLosesNothing)
{
    GorrakinProcessor p;
    p.storeUserPresets ("[\"old\"]");
    ASSERT_EQ (file.loadFileAsString(), "[\"old\"]");

    // The folder turns into a plain file: nothing can be written below it.
    ASSERT_TRUE (file.getParentDirectory().deleteRecursively());
    ASSERT_TRUE (file.getParentDirectory().replaceWithText ("in the way"));
    p.storeUserPresets ("[\"new\"]");
    EXPECT_EQ (TA::cachedPresets (p), "[\"old\"]");
    EXPECT_EQ (p.loadUserPresetsForPage(), "[\"new\"]");   // the unwritten text is served meanwhile
    EXPECT_EQ (file.getParentDirectory().loadFileAsString(), "in the way");

    // once the way is clear and the retry is due, the same text is written
    ASSERT_TRUE (file.getParentDirectory().deleteFile());
    TA::allowPresetsRetry (p);
    p.storeUserPresets ("[\"new\"]");
    EXPECT_EQ (file.loadFileAsString(), "[\"new\"]");
    EXPECT_EQ (TA::cachedPresets (p), "[\"new\"]");
    EXPECT_EQ (p.loadUserPresetsForPage(), "[\"new\"]");
}

TEST_F (UserPresets, UnusableFilesAreNeitherReadNorReplacedNorDeleted)
{
    GorrakinProcessor p;

    ASSERT_TRUE (file.createDirectory().wasOk());   // a folder in the file's place
    EXPECT_EQ (p.loadUserPresetsForPage(), "");
    p.storeUserPresets (juce::var());
    p.storeUserPresets ("[1]");
    EXPECT_TRUE (file.isDirectory());
    EXPECT_EQ (p.loadUserPresetsForPage(), "[1]");
    ASSERT_TRUE (file.deleteRecursively());

    GorrakinProcessor q;
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::MemoryBlock big ((size_t) UserPresetsFile::maxBytes + 1, true);
        out.write (big.getData(), big.getSize());
    }
    EXPECT_EQ (q.loadUserPresetsForPage(), "");
    q.storeUserPresets (juce::var());
    q.storeUserPresets ("[]");
    EXPECT_EQ (file.getSize(), UserPresetsFile::maxBytes + 1);
}

// Files that hold a byte-order mark and nothing after it (found by fuzzing: JUCE's text reader looked at
// the byte after a lone UTF-8 mark, past the end of the data; the sanitizer build stops there).
TEST_F (UserPresets, FilesOfAByteOrderMarkAloneReadAsNoText)
{
    struct Case { std::string bytes; juce::String text; };
    const Case cases[] = {
        { "\xEF\xBB\xBF", {} },
        { "\xFF\xFE", {} },
        { "\xFE\xFF", {} },
        { "\xFF\xFE\xFF\xFE", juce::String::charToString (0xfeff) },   // saved as a lone UTF-8 mark
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        const auto first = UserPresetsFile::read (file);
        EXPECT_EQ (first.kind, UserPresetsFile::Kind::usable);
        EXPECT_EQ (first.text, c.text);

        GorrakinProcessor p;
        EXPECT_EQ (p.loadUserPresetsForPage(), c.text);
        if (c.text.isNotEmpty())
        {
            ASSERT_TRUE (UserPresetsFile::write (file, first.text).wasOk());
            EXPECT_EQ (file.getSize(), 3);
            EXPECT_EQ (UserPresetsFile::read (file).text, juce::String());
        }
    }
}

TEST_F (UserPresets, SnapshotKeepsStateShiftPlaceAndText)
{
    GorrakinProcessor p;
    const auto s = juce::JSON::parse (R"({"kbShift":12.7,"place":{"sel":"Crypt"},"name":"X"})");
    p.takePageSnapshot (s, "[7]");
    EXPECT_EQ (p.kbShift.load(), 12);
    EXPECT_EQ (p.getPlace().sel, "Crypt");
    EXPECT_EQ (juce::JSON::toString (p.getSnapshot(), true), juce::JSON::toString (s, true));
    EXPECT_EQ (file.loadFileAsString(), "[7]");
    EXPECT_EQ (p.stateVersion.load(), 1);

    // A state that is not an object is not taken at all: nothing changes, the file stays.
    p.takePageSnapshot (juce::var ("not an object"), juce::var());
    EXPECT_EQ (p.kbShift.load(), 12);
    EXPECT_EQ (p.getPlace().sel, "Crypt");
    EXPECT_EQ (file.loadFileAsString(), "[7]");
}
