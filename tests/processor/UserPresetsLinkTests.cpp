// A presets file that is a symbolic link (say to a synced file elsewhere) is written through the link:
// before, a save replaced the link with a plain file and the target stopped getting updates.
#include "ProcessorTestAccess.h"

#include "processor/AtomicFile.h"
#include "processor/UserPresetsFile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Fixture giving each test a fresh folder under /tmp, with config/Gorrakin holding the presets
// link and synced holding the files it points to.
class Links : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and test name keep folders of parallel processes and of other tests
        // apart; deleting first clears what a run that died before TearDown left behind.
        folder = juce::File ("/tmp").getChildFile ("gorrakin-links-" + juce::String (::getpid()) + "-"
                                                   + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder.deleteRecursively();
        ASSERT_TRUE (folder.getChildFile ("config/Gorrakin").createDirectory().wasOk());
        ASSERT_TRUE (folder.getChildFile ("synced").createDirectory().wasOk());
        link = folder.getChildFile ("config/Gorrakin/UserPresets.json");
    }

    void TearDown() override { folder.deleteRecursively(); }

    void makeLink (const juce::File& at, const juce::String& to)
    {
        // symlink stores the text as given, so a relative target is resolved from the link's own
        // folder, not the working directory; a non-zero return fails the test.
        ASSERT_EQ (::symlink (to.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
    }

    bool isLink (const juce::File& f)
    {
        struct stat info {};
        // lstat looks at the link itself; stat would follow it, so a link replaced by a plain file
        // could not be told apart.
        return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
    }

    int temporariesIn (const juce::File& dir)
    {
        // Counts only .tmp files directly in dir, not following links, so leftovers of a staged
        // write show up.
        return dir.findChildFiles (juce::File::findFiles, false, "*.tmp", juce::File::FollowSymlinks::no).size();
    }

    juce::File folder, link;
};
} // namespace

TEST_F (Links, WritingGoesThroughTheLinkAndTheLinkStays)
{
    const auto target = folder.getChildFile ("synced/presets.json");
    // From config/Gorrakin, "../../synced/presets.json" reaches the same target as the absolute
    // case; the dangling case has no target file, so the write must create it.
    const struct { const char* what; juce::String to; bool targetExists; } cases[] = {
        { "absolute", target.getFullPathName(), true },
        { "relative", "../../synced/presets.json", true },
        { "dangling", target.getFullPathName(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts with neither target nor link, so one case's files cannot satisfy the
        // next.
        target.deleteFile();
        link.deleteFile();
        if (c.targetExists)
            ASSERT_TRUE (target.replaceWithText ("[\"old\"]"));
        makeLink (link, c.to);

        ASSERT_TRUE (UserPresetsFile::write (link, "[\"new\"]").wasOk());
        EXPECT_TRUE (isLink (link));
        EXPECT_EQ (target.loadFileAsString(), "[\"new\"]");
        EXPECT_EQ (UserPresetsFile::read (link).text, "[\"new\"]");
        // Both folders are checked, so a leftover temporary is caught on either side of the link.
        EXPECT_EQ (temporariesIn (link.getParentDirectory()) + temporariesIn (target.getParentDirectory()), 0);
    }

    // A link to a link: the last one's target is written.
    const auto middle = folder.getChildFile ("synced/middle.json");
    link.deleteFile();
    // The relative "presets.json" resolves within synced, so middle points at the same target.
    makeLink (middle, "presets.json");
    makeLink (link, middle.getFullPathName());
    ASSERT_TRUE (UserPresetsFile::write (link, "[\"third\"]").wasOk());
    EXPECT_TRUE (isLink (link));
    EXPECT_TRUE (isLink (middle));
    EXPECT_EQ (target.loadFileAsString(), "[\"third\"]");

    // No text: the target goes, the links stay.
    ASSERT_TRUE (UserPresetsFile::write (link, {}).wasOk());
    EXPECT_FALSE (target.exists());
    EXPECT_TRUE (isLink (link));
    EXPECT_TRUE (isLink (middle));
}

TEST_F (Links, ALoopOfLinksIsRefusedAndLeftAlone)
{
    const auto other = folder.getChildFile ("synced/loop.json");
    makeLink (link, other.getFullPathName());
    makeLink (other, link.getFullPathName());
    // Each link points at the other, so resolving never ends; no file comes back and the write
    // fails without touching either link.
    EXPECT_FALSE (AtomicFile::throughLinks (link).has_value());
    EXPECT_TRUE (UserPresetsFile::write (link, "[1]").failed());
    EXPECT_TRUE (isLink (link));
    EXPECT_TRUE (isLink (other));
}

TEST_F (Links, TheProcessorSavesThroughALinkToo)
{
    const auto target = folder.getChildFile ("synced/presets.json");
    ASSERT_TRUE (target.replaceWithText ("[]"));
    ::unsetenv ("XDG_CONFIG_HOME");
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    // Makes .config a link to config, so the path derived under the new HOME runs through the
    // prepared config/Gorrakin folder.
    ASSERT_TRUE (folder.getChildFile ("config").createSymbolicLink (folder.getChildFile (".config"), true));
    ASSERT_EQ (getUserPresetsFile(), folder.getChildFile (".config/Gorrakin/UserPresets.json"));
    makeLink (link, target.getFullPathName());

    GorrakinProcessor p;
    // Reading "[]" shows the load went through the link to the target.
    EXPECT_EQ (p.loadUserPresetsForPage(), "[]");
    p.storeUserPresets ("[{\"name\":\"A\",\"p\":{}}]");
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    EXPECT_TRUE (isLink (link));
    EXPECT_EQ (target.loadFileAsString(), "[{\"name\":\"A\",\"p\":{}}]");
}
