// What the plug-in's editor leaves on disk, and its start where the temporary folder is noexec.
#include "../HostFixture.h"
#include "../../editor/view/ViewTestUtil.h"

#include <sys/statvfs.h>

#include <cstdlib>

namespace
{
const bool atomsCreatedHere = viewtest::createWindowManagerAtoms();

// Whether one of the processes below this one is one of WebKit's (the page's web process).
bool webKitRuns()
{
    for (int pid : viewtest::descendants())
        if (juce::File ("/proc/" + juce::String (pid) + "/exe").getLinkedTarget().getFileName().startsWith ("WebKit"))
            return true;
    return false;
}

// Every file and folder below root, two levels deep, by relative path.
juce::StringArray entries (const juce::File& root)
{
    juce::StringArray found;
    for (const auto& f : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
        if (const auto path = f.getFile().getRelativePathFrom (root); path.retainCharacters ("/").length() <= 1)
            found.add (path);
    found.sort (false);
    return found;
}

juce::String joined (const juce::StringArray& a) { return a.joinIntoString (", "); }
} // namespace

TEST_F (HostTest, EditorsLeaveNothingInTheHomeFolderAndShareOneDataFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto tmp = home.getChildFile ("tmp");
    tmp.deleteRecursively();
    ASSERT_TRUE (tmp.createDirectory());
    setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);

    auto p = Vst3Plugin::load();
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 256);

    const auto openAndClose = [&]
    {
        auto editor = showEditor (*p);
        ASSERT_NE (editor, nullptr);
        EXPECT_TRUE (viewtest::pumpUntil (webKitRuns, 20000)) << "the page's web process did not start";
        viewtest::pump (2500);

        // No copy of the web view's helper in the temporary folder, not even while it runs.
        for (const auto& f : juce::RangedDirectoryIterator (tmp, false, "*", juce::File::findFiles))
            ADD_FAILURE() << "left in the temporary folder: " << f.getFile().getFileName();
        editor.reset();
        viewtest::descendantsAfter (5000);
    };

    openAndClose();
    const auto share = home.getChildFile (".local/share"), cache = home.getChildFile (".cache");
    const auto shareAfterOne = entries (share), cacheAfterOne = entries (cache);

    for (int i = 0; i < 4; ++i)
        openAndClose();

    EXPECT_EQ (joined (entries (share)), joined (shareAfterOne));
    EXPECT_EQ (joined (entries (cache)), joined (cacheAfterOne));
    for (const auto& e : entries (share))
        EXPECT_FALSE (e.containsIgnoreCase ("juce") || e.containsIgnoreCase ("mediakeys")) << e;
    for (const auto& e : entries (cache))
        EXPECT_FALSE (e.containsIgnoreCase ("juce") || e.containsIgnoreCase ("WebKit")) << e;

    // The one user-data folder under the temporary folder, with the web view's data in it.
    const auto data = tmp.getChildFile ("Gorrakin WebView2");
    EXPECT_TRUE (data.isDirectory());
    EXPECT_EQ (tmp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << joined (entries (tmp));
    EXPECT_TRUE (data.getChildFile ("WebsiteData").isDirectory() || data.getChildFile ("Cache").isDirectory())
        << joined (entries (data));

    p->releaseResources();
    unsetenv ("TMPDIR");
}

// Run with TMPDIR on a tmpfs mounted noexec (tests/vst3host/editor/noexec-tmp.sh); skipped otherwise.
TEST_F (HostTest, EditorShowsItsPageWhereTheTemporaryFolderIsNoexec)
{
    const char* tmpdir = std::getenv ("TMPDIR");
    struct statvfs fs {};
    if (tmpdir == nullptr || statvfs (tmpdir, &fs) != 0 || (fs.f_flag & ST_NOEXEC) == 0)
        GTEST_SKIP() << "TMPDIR is not on a noexec mount";

    auto p = Vst3Plugin::load();
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 256);
    {
        auto editor = showEditor (*p);
        ASSERT_NE (editor, nullptr);
        EXPECT_TRUE (viewtest::pumpUntil (webKitRuns, 30000)) << "no web process: the helper did not start";
        viewtest::pump (3000);
        const auto png = juce::File (GORRAKIN_ARTEFACTS).getChildFile ("editor-noexec-tmp.png");
        EXPECT_TRUE (viewtest::screenshot (editor->getScreenBounds(), png));
    }
    EXPECT_TRUE (viewtest::descendantsAfter (5000).empty());
    p->releaseResources();
}
