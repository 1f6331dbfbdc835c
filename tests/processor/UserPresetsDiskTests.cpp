// The user-presets file on a damaged disk: full, size-limited, unreadable, read-only; and the size
// limit, the location and the retrying of failed writes. Whatever happens the old file stays exactly
// as it was and a failure is never reported as success.
#include "ProcessorTestAccess.h"

#include "processor/UserPresetsFile.h"
#include "processor/UserPresetsRetry.h"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr uid_t nobody = 65534;
constexpr int skipped = 77;

// A folder of the test's own under /tmp, which every user can reach.
class Scratch
{
public:
    Scratch()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = juce::File ("/tmp").getChildFile ("gorrakin-disk-" + juce::String (::getpid()) + "-" + info->name());
        folder.deleteRecursively();
        folder.createDirectory();
    }

    ~Scratch()
    {
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
            ::chmod (f.getFullPathName().toRawUTF8(), 0755);
        folder.deleteRecursively();
    }

    juce::File folder;
};

std::string bytesOf (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return std::string (static_cast<const char*> (b.getData()), b.getSize());
}

std::string presetsText (size_t size)
{
    std::string s = "[";
    for (int i = 0; s.size() + 40 < size; ++i)
        s += "{\"name\":\"Preset " + std::to_string (i) + "\",\"p\":1},";
    s.back() = ']';
    while (s.size() < size)
        s.insert (1, " ");
    return s;
}

juce::String str (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

// Runs fn in a child process and gives its exit code (128 + the signal when one ended it). With
// asOtherUser, the child runs as "nobody" when the tests run as root, so that permissions apply.
int inChild (const std::function<int()>& fn, bool asOtherUser = false)
{
    std::fflush (nullptr);
    const auto pid = ::fork();

    if (pid < 0)
        return -1;

    if (pid == 0)
    {
        if (asOtherUser && ::geteuid() == 0)
            if (::setgroups (0, nullptr) != 0 || ::setgid (nobody) != 0 || ::setuid (nobody) != 0)
                ::_exit (skipped);

        ::_exit (fn());
    }

    int status = 0;
    ::waitpid (pid, &status, 0);
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

// Hands a folder and everything in it to "nobody" when running as root.
void giveAway (const juce::File& folder)
{
    if (::geteuid() != 0)
        return;

    ::chown (folder.getFullPathName().toRawUTF8(), nobody, nobody);
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        ::chown (f.getFullPathName().toRawUTF8(), nobody, nobody);
}

int leftOverTemporaries (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, "*.tmp", juce::File::FollowSymlinks::no).size();
}

struct LogCapture final : juce::Logger
{
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& m) override { lines.add (m); }
    juce::StringArray lines;
};
} // namespace

// A file-size limit (ulimit -f) reached during a save: before, the host was ended by SIGXFSZ, or
// with the signal ignored the file was cut short and the save reported as done.
TEST (UserPresetsDisk, FileSizeLimitLeavesTheOldFileAndReportsFailure)
{
    Scratch s;
    const auto file = s.folder.getChildFile ("UserPresets.json");
    const auto old = presetsText (40013);
    ASSERT_TRUE (UserPresetsFile::write (file, str (old)).wasOk());

    for (const bool ignoreSignal : { false, true })
    {
        const int rc = inChild ([&] {
            if (ignoreSignal)
                std::signal (SIGXFSZ, SIG_IGN);
            const rlimit limit { 24576, 24576 };
            if (::setrlimit (RLIMIT_FSIZE, &limit) != 0)
                return skipped;
            return UserPresetsFile::write (file, str (presetsText (100000))).failed() ? 0 : 10;
        });
        ASSERT_NE (rc, skipped) << "setrlimit is not allowed here";
        EXPECT_EQ (rc, 0) << "10: a failed save was reported as done; above 128: ended by a signal";
        EXPECT_EQ (bytesOf (file), old);
        EXPECT_EQ (leftOverTemporaries (s.folder), 0);
    }
}

// A full disk: a small tmpfs in a mount namespace of the child's own.
TEST (UserPresetsDisk, FullDiskLeavesTheOldFileAndReportsFailure)
{
    Scratch s;
    const auto mountPoint = s.folder.getChildFile ("disk");
    ASSERT_TRUE (mountPoint.createDirectory().wasOk());
    const auto old = presetsText (40013);

    const int rc = inChild ([&] {
        const int flags = ::geteuid() == 0 ? CLONE_NEWNS : (CLONE_NEWUSER | CLONE_NEWNS);
        if (::unshare (flags) != 0
            || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount ("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64k") != 0)
            return skipped;

        const auto file = mountPoint.getChildFile ("Gorrakin").getChildFile ("UserPresets.json");
        if (UserPresetsFile::write (file, str (old)).failed())
            return 12;
        if (UserPresetsFile::write (file, str (presetsText (100000))).wasOk())
            return 10;
        if (bytesOf (file) != old)
            return 11;
        if (leftOverTemporaries (file.getParentDirectory()) != 0)
            return 13;
        return 0;
    });

    if (rc == skipped)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root or user namespaces)";
    EXPECT_EQ (rc, 0) << "10: reported as saved; 11: old file changed; 12: old file not written; 13: temporary file left";
}

// A presets file that cannot be read (no permission): before, it counted as absent and the next save
// replaced it. It is never replaced or deleted, the page keeps what it has and a log line says why.
TEST (UserPresetsDisk, UnreadableFileIsNeverReplacedOrDeleted)
{
    Scratch s;
    const auto home = s.folder.getChildFile ("home");
    const auto file = home.getChildFile (".config/Gorrakin/UserPresets.json");
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    const std::string old = "[{\"name\":\"mine\"}]";
    ASSERT_TRUE (file.replaceWithText (str (old)));
    giveAway (s.folder);
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0), 0);

    const int rc = inChild ([&] {
        if (UserPresetsFile::write (file, "[{\"name\":\"new\"}]").wasOk())
            return 22;
        if (UserPresetsFile::write (file, {}).wasOk())
            return 23;
        if (UserPresetsFile::classify (file) != UserPresetsFile::Kind::unreadable)
            return 20;
        if (UserPresetsFile::read (file).problem.isEmpty())
            return 21;

        // the processor: nothing for the page, the failure in the log, the page's own text kept
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        LogCapture log;
        {
            GorrakinProcessor p;
            if (p.loadUserPresetsForPage().isNotEmpty() || ! log.lines.joinIntoString ("\n").contains ("not loaded"))
                return 24;
            p.storeUserPresets ("[{\"name\":\"from the page\"}]");
            if (! log.lines.joinIntoString ("\n").contains ("not saved"))
                return 25;
            if (p.loadUserPresetsForPage() != "[{\"name\":\"from the page\"}]")
                return 26;
            p.storeUserPresets (juce::var());
        }
        return 0;
    }, true);

    if (rc == skipped)
        GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ (rc, 0) << "20-23: the file was not refused; 24-26: the processor did not report or keep the text";

    struct stat info {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0u);
    ::chmod (file.getFullPathName().toRawUTF8(), 0644);
    EXPECT_EQ (bytesOf (file), old);
    EXPECT_EQ (leftOverTemporaries (file.getParentDirectory()), 0);
}

// A folder that cannot be written: the save fails, is reported, and leaves nothing behind.
TEST (UserPresetsDisk, ReadOnlyFolderReportsFailure)
{
    Scratch s;
    const auto file = s.folder.getChildFile ("Gorrakin/UserPresets.json");
    const std::string old = "[{\"name\":\"mine\"}]";
    ASSERT_TRUE (UserPresetsFile::write (file, str (old)).wasOk());
    giveAway (s.folder);
    ASSERT_EQ (::chmod (file.getParentDirectory().getFullPathName().toRawUTF8(), 0555), 0);

    const int rc = inChild ([&] {
        if (UserPresetsFile::write (file, "[{\"name\":\"new\"}]").wasOk())
            return 10;
        if (UserPresetsFile::write (file, {}).wasOk())
            return 11;
        return UserPresetsFile::read (file).text == str (old) ? 0 : 12;
    }, true);

    if (rc == skipped)
        GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ (rc, 0);
    EXPECT_EQ (bytesOf (file), old);
    EXPECT_EQ (leftOverTemporaries (file.getParentDirectory()), 0);
}

// The size limit is the same both ways: what would not be read back is not written (before, it was
// written and the next page load got nothing).
TEST (UserPresetsDisk, TextsBeyondTheReadLimitAreNotWritten)
{
    Scratch s;
    const auto file = s.folder.getChildFile ("UserPresets.json");
    const auto limit = (size_t) UserPresetsFile::maxBytes;
    const std::string old = "[{\"name\":\"mine\"}]";
    ASSERT_TRUE (UserPresetsFile::write (file, str (old)).wasOk());

    std::string withLineFeed = presetsText (limit);
    withLineFeed[1] = '\n';   // written as CR LF: one byte more than the text
    for (const auto& tooLarge : { presetsText (limit + 1), withLineFeed })
    {
        EXPECT_TRUE (UserPresetsFile::write (file, str (tooLarge)).failed());
        EXPECT_EQ (bytesOf (file), old);
    }

    const auto largest = presetsText (limit);
    ASSERT_TRUE (UserPresetsFile::write (file, str (largest)).wasOk());
    const auto back = UserPresetsFile::read (file);
    EXPECT_EQ (back.kind, UserPresetsFile::Kind::usable);
    EXPECT_EQ (back.text, str (largest));
    EXPECT_EQ (leftOverTemporaries (s.folder), 0);
}

// The folder name is not ASCII: the file is found and written where JUCE says it is.
TEST (UserPresetsDisk, FolderWithANonAsciiName)
{
    Scratch s;
    const auto home = s.folder.getChildFile (juce::String::fromUTF8 ("Pr\xc3\xb8" "fil \xc3\xbc \xe9\x9f\xb3"));
    ASSERT_TRUE (home.createDirectory().wasOk());
    const auto* oldHome = std::getenv ("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("XDG_CONFIG_HOME");

    {
        GorrakinProcessor p;
        EXPECT_EQ (p.loadUserPresetsForPage(), "");
        p.storeUserPresets ("[{\"name\":\"x\"}]");
        EXPECT_EQ (bytesOf (home.getChildFile (".config/Gorrakin/UserPresets.json")), "[{\"name\":\"x\"}]");
        GorrakinProcessor q;
        EXPECT_EQ (q.loadUserPresetsForPage(), "[{\"name\":\"x\"}]");
    }

    ::setenv ("HOME", savedHome.c_str(), 1);
}

// Writes that keep failing are not tried again at every snapshot: the same text waits for a delay
// that grows, a changed text is tried at once, and the unwritten text is what a page gets meanwhile.
TEST (UserPresetsDisk, FailingWritesBackOff)
{
    Scratch s;
    const auto home = s.folder.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory().wasOk());
    const auto* oldHome = std::getenv ("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("XDG_CONFIG_HOME");

    {
        GorrakinProcessor p;
        const auto file = getUserPresetsFile();
        ASSERT_TRUE (file.getParentDirectory().getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.getParentDirectory().replaceWithText ("in the way"));

        LogCapture log;
        for (int i = 0; i < 10; ++i)
            p.storeUserPresets ("[\"a\"]");
        EXPECT_EQ (log.lines.size(), 1);   // one attempt, one report
        EXPECT_EQ (p.loadUserPresetsForPage(), "[\"a\"]");

        // the way is clear, but the same text waits for its delay ...
        ASSERT_TRUE (file.getParentDirectory().deleteFile());
        p.storeUserPresets ("[\"a\"]");
        EXPECT_FALSE (file.exists());

        // ... while a different text is tried at once
        p.storeUserPresets ("[\"b\"]");
        EXPECT_EQ (bytesOf (file), "[\"b\"]");
        EXPECT_EQ (TA::cachedPresets (p), "[\"b\"]");
        EXPECT_EQ (p.loadUserPresetsForPage(), "[\"b\"]");

        // once the delay is over the same text is tried again
        ASSERT_TRUE (file.deleteFile());
        ASSERT_TRUE (file.getParentDirectory().deleteRecursively());
        ASSERT_TRUE (file.getParentDirectory().replaceWithText ("in the way"));
        p.storeUserPresets ("[\"c\"]");
        EXPECT_EQ (log.lines.size(), 2);
        ASSERT_TRUE (file.getParentDirectory().deleteFile());
        TA::allowPresetsRetry (p);
        p.storeUserPresets ("[\"c\"]");
        EXPECT_EQ (bytesOf (file), "[\"c\"]");
        EXPECT_EQ (log.lines.size(), 2);
    }

    ::setenv ("HOME", savedHome.c_str(), 1);
}

TEST (UserPresetsDisk, RetryDelayDoublesUpToItsLongest)
{
    UserPresetsRetry r;
    const juce::uint32 t0 = 0xfffff000u;   // the millisecond counter wraps during the test
    EXPECT_TRUE (r.isDue ("x", t0));

    juce::uint32 now = t0, expected = UserPresetsRetry::firstDelayMs;
    for (int i = 0; i < 14; ++i)
    {
        r.failed ("x", now);
        EXPECT_EQ (r.failuresInARow(), i + 1);
        EXPECT_FALSE (r.isDue ("x", now + expected - 1)) << i;
        EXPECT_TRUE (r.isDue ("x", now + expected)) << i;
        EXPECT_TRUE (r.isDue ("y", now));
        now += expected;
        expected = juce::jmin (expected * 2, UserPresetsRetry::longestDelayMs);
    }

    r.failed ("y", now);   // another text starts again from the first delay
    EXPECT_EQ (r.failuresInARow(), 1);
    EXPECT_TRUE (r.isDue ("y", now + UserPresetsRetry::firstDelayMs));
    r.clear();
    EXPECT_FALSE (r.hasUnwritten());
    EXPECT_TRUE (r.isDue ("y", now));
}
