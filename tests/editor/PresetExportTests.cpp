/*
 * Checks the file that the export dialog proposes and the way an export is written to disk.
 * initialFile must always give the documents folder or a direct child of it. The write test forks
 * a child with a small file-size limit, so that a write fails part way without affecting the test
 * process.
 */
#include "editor/PresetExport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

TEST (PresetExport, SuggestionBecomesALegalNameInsideTheDocumentsFolder)
{
    const auto docs = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // Characters that are illegal in a name are dropped, as are slashes, so "a/../b.json" becomes
    // "a..b.json". A leading "~" is removed. Names left empty or made only of dots fall back to
    // the folder itself.
    const struct { const char* suggested; const char* expected; } cases[] = {
        { "Wyvern.gorrakin.json", "Wyvern.gorrakin.json" },
        { "Bad:name*?\"<>|.gorrakin.json", "Badname.gorrakin.json" },
        { "a/../b.json", "a..b.json" },
        { "", nullptr }, { ".", nullptr }, { "..", nullptr }, { "...", nullptr }, { "/", nullptr },
        { "~", nullptr }, { "~/x.json", "x.json" }, { "~root", "root" }, { "~~.", nullptr }, { "~..", nullptr },
        { "x~y.json", "x~y.json" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.suggested);
        const auto f = PresetExport::initialFile (c.suggested);
        EXPECT_EQ (f, c.expected == nullptr ? docs : docs.getChildFile (c.expected));
        EXPECT_TRUE (f == docs || f.getParentDirectory() == docs) << f.getFullPathName();
    }
    EXPECT_EQ (PresetExport::flags, 134);
}

// Writing an export reports failure and leaves the old file whole: before, the text was written with
// replaceWithText, whose failed write still replaced the file with what had been written so far.
TEST (PresetExport, AFailedWriteIsReportedAndLeavesTheOldFile)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("gorrakin-export-" + juce::String (::getpid()));
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto file = folder.getChildFile ("Beast.gorrakin.json");

    ASSERT_TRUE (PresetExport::write (file, "{\n \"name\": \"A\"\n}").wasOk());
    // Each "\n" is written as "\r\n".
    EXPECT_EQ (file.loadFileAsString(), "{\r\n \"name\": \"A\"\r\n}");

    // Flushing before fork keeps buffered output from being written by both processes.
    std::fflush (nullptr);
    const auto pid = ::fork();
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        // With SIGXFSZ ignored, writing past the limit fails with an error instead of killing the
        // child.
        std::signal (SIGXFSZ, SIG_IGN);
        // The 100000-byte text cannot fit under the 4096-byte limit.
        const rlimit limit { 4096, 4096 };
        // _exit skips the test framework's exit handlers in the child. An exit status of 77 or 10
        // makes the parent's status check fail.
        if (::setrlimit (RLIMIT_FSIZE, &limit) != 0)
            ::_exit (77);
        ::_exit (PresetExport::write (file, juce::String::repeatedString ("x", 100000)).failed() ? 0 : 10);
    }
    int status = 0;
    ::waitpid (pid, &status, 0);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "10: a failed write was reported as done";
    EXPECT_EQ (file.loadFileAsString(), "{\r\n \"name\": \"A\"\r\n}");
    // A single file in the folder means no temporary file was left behind beside the export.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
    folder.deleteRecursively();
}
