// The "Save this beast" dialog, driven through JUCE's own file chooser on a virtual display.
#include "editor/PresetExport.h"
#include "../view/ViewTestUtil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// Runs the message loop until done() holds, ten seconds at the most unless told.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000)
{
    return viewtest::pumpUntil (done, timeoutMs);
}

// Walks every visible desktop component depth first and collects each one of type T, including
// nested children.
template <typename T>
std::vector<T*> onDesktop()
{
    std::vector<T*> found;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
    {
        if (auto* t = dynamic_cast<T*> (&c))
            found.push_back (t);
        for (auto* child : c.getChildren())
            walk (*child);
    };
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->isVisible())
            walk (*c);
    return found;
}

juce::Button* buttonIn (juce::Component& root, const juce::String& text)
{
    // The root is checked before its children, and the first button whose text matches exactly is
    // returned.
    if (auto* b = dynamic_cast<juce::Button*> (&root); b != nullptr && b->getButtonText() == text)
        return b;
    for (auto* child : root.getChildren())
        if (auto* b = buttonIn (*child, text))
            return b;
    return nullptr;
}

juce::FileChooserDialogBox* onlyDialog()
{
    const auto dialogs = onDesktop<juce::FileChooserDialogBox>();
    // This returns null both when there is no dialog and when there are several, so the callers
    // also catch a duplicate dialog.
    return dialogs.size() == 1 ? dialogs[0] : nullptr;
}

juce::FileBrowserComponent* browserOf (juce::Component& dialog)
{
    std::function<juce::FileBrowserComponent* (juce::Component&)> find = [&] (juce::Component& c) -> juce::FileBrowserComponent*
    {
        if (auto* b = dynamic_cast<juce::FileBrowserComponent*> (&c))
            return b;
        for (auto* child : c.getChildren())
            if (auto* b = find (*child))
                return b;
        return nullptr;
    };
    return find (dialog);
}

// The raw bytes let the tests check line endings and the absence of a byte order mark. If the file
// cannot be read, the result is empty.
std::string bytesOf (const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return std::string (static_cast<const char*> (m.getData()), m.getSize());
}

class ExportDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests drive JUCE's component dialog, so they are skipped whenever a native chooser
        // would be used instead.
        if (juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << "a native dialog program (zenity or kdialog) is installed; JUCE's own dialog is not used";
        documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
        // The folder is emptied and made again, so the file counts in each test start from zero.
        documents.deleteRecursively();
        ASSERT_TRUE (documents.createDirectory());
    }

    void TearDown() override
    {
        // Waiting here until all dialogs and alerts are gone keeps a leftover window out of the
        // next test's onlyDialog.
        exporter.close();
        pumpUntil ([] { return onDesktop<juce::FileChooserDialogBox>().empty() && onDesktop<juce::AlertWindow>().empty(); }, 3000);
    }

    juce::FileChooserDialogBox& waitForDialog()
    {
        juce::FileChooserDialogBox* d = nullptr;
        pumpUntil ([&] { return (d = onlyDialog()) != nullptr; });
        if (d == nullptr)
            throw std::runtime_error ("no dialog");
        return *d;
    }

    void press (juce::Component& in, const juce::String& text)
    {
        auto* b = buttonIn (in, text);
        // ASSERT in a void helper returns only from the helper, so the test itself goes on.
        ASSERT_NE (b, nullptr) << text;
        b->triggerClick();
    }

    void answerAlert (const juce::String& buttonText)
    {
        juce::AlertWindow* alert = nullptr;
        // This waits until an alert appears and takes the first one found.
        ASSERT_TRUE (pumpUntil ([&] { auto a = onDesktop<juce::AlertWindow>(); alert = a.empty() ? nullptr : a[0]; return alert != nullptr; }));
        EXPECT_EQ (alert->getName(), "File already exists");
        press (*alert, buttonText);
        pumpUntil ([] { return onDesktop<juce::AlertWindow>().empty(); });
    }

    juce::File documents;
    PresetExport exporter;
};
} // namespace

TEST_F (ExportDialog, SavesThePagesTextWithCrLfAndNoByteOrderMark)
{
    const juce::String text = juce::String::fromUTF8 ("{\n  \"name\": \"Wyvern \xf0\x9f\x90\x89\",\n  \"p\": {}\n}\n");
    exporter.save ("Wyvern.gorrakin.json", text);
    auto& dialog = waitForDialog();
    EXPECT_EQ (dialog.getName(), "Save this beast");
    auto* browser = browserOf (dialog);
    ASSERT_NE (browser, nullptr);
    EXPECT_TRUE (browser->isSaveMode());
    EXPECT_EQ (browser->getRoot(), documents);
    EXPECT_EQ (browser->getSelectedFile (0), documents.getChildFile ("Wyvern.gorrakin.json"));

    press (dialog, "Save");
    const auto file = documents.getChildFile ("Wyvern.gorrakin.json");
    ASSERT_TRUE (pumpUntil ([&] { return file.existsAsFile(); }));
    // Every "\n" became "\r\n", the multibyte characters are unchanged, and nothing was added in
    // front of the opening brace.
    EXPECT_EQ (bytesOf (file), "{\r\n  \"name\": \"Wyvern \xf0\x9f\x90\x89\",\r\n  \"p\": {}\r\n}\r\n");
}

TEST_F (ExportDialog, CancellingWritesNothing)
{
    exporter.save ("Gone.gorrakin.json", "x");
    press (waitForDialog(), "Cancel");
    pumpUntil ([] { return onlyDialog() == nullptr; });
    // The predicate never holds, so this simply runs the message loop for 200 ms, giving a late
    // write time to show up.
    pumpUntil ([] { return false; }, 200);
    EXPECT_EQ (documents.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (ExportDialog, OverwritingAsksFirst)
{
    const auto file = documents.getChildFile ("Roc.gorrakin.json");
    ASSERT_TRUE (file.replaceWithText ("old"));

    // Declined: the file stays as it was, the dialog stays open.
    exporter.save ("Roc.gorrakin.json", "new\n");
    press (waitForDialog(), "Save");
    // Refusing the overwrite returns to the chooser, which the next check expects to still be
    // open.
    answerAlert ("Cancel");
    EXPECT_EQ (bytesOf (file), "old");
    ASSERT_NE (onlyDialog(), nullptr);
    press (*onlyDialog(), "Cancel");
    pumpUntil ([] { return onlyDialog() == nullptr; });
    EXPECT_EQ (bytesOf (file), "old");

    // Confirmed: replaced whole.
    exporter.save ("Roc.gorrakin.json", "new\n");
    press (waitForDialog(), "Save");
    answerAlert ("Overwrite");
    // The pump waits until the file holds the whole new text, with its line ending turned into CR
    // LF.
    ASSERT_TRUE (pumpUntil ([&] { return bytesOf (file) == "new\r\n"; }));
}

TEST_F (ExportDialog, ASecondRequestReplacesTheOpenDialog)
{
    exporter.save ("First.gorrakin.json", "first");
    waitForDialog();
    auto* firstChooser = exporter.getChooser();

    exporter.save ("Second.gorrakin.json", "second");
    // The second save replaces the chooser object, so only the second dialog stays on screen.
    EXPECT_NE (exporter.getChooser(), firstChooser);
    pumpUntil ([] { return false; }, 200);
    auto& dialog = waitForDialog();   // exactly one dialog: the second
    EXPECT_EQ (browserOf (dialog)->getSelectedFile (0), documents.getChildFile ("Second.gorrakin.json"));

    press (dialog, "Save");
    ASSERT_TRUE (pumpUntil ([&] { return documents.getChildFile ("Second.gorrakin.json").existsAsFile(); }));
    pumpUntil ([] { return false; }, 200);
    EXPECT_EQ (bytesOf (documents.getChildFile ("Second.gorrakin.json")), "second");
    // The first dialog must never write its file, even after it has been replaced.
    EXPECT_FALSE (documents.getChildFile ("First.gorrakin.json").exists());
    EXPECT_EQ (documents.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (ExportDialog, UnsafeSuggestionsStartInTheDocumentsFolder)
{
    exporter.save ("..", "x");
    auto& dialog = waitForDialog();
    EXPECT_EQ (browserOf (dialog)->getRoot(), documents);
}

// A write that fails part way (here a file-size limit, with its signal ignored): before, the file was
// left cut short and nothing was said; now the old file stays whole and the user is told.
TEST_F (ExportDialog, AFailedWriteLeavesTheOldFileAndIsShown)
{
    const auto file = documents.getChildFile ("Big.gorrakin.json");
    ASSERT_TRUE (file.replaceWithText ("old"));
    // 16 characters times 8192 is 131072 bytes, twice the 65536-byte limit set below.
    const juce::String big = juce::String::repeatedString ("0123456789abcdef", 8192);

    rlimit before {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &before), 0);
    // The previous handler is kept so it can be restored afterwards.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, and the hard limit is kept, so the limit can be raised back
    // below.
    const rlimit small { 65536, before.rlim_max };
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);

    exporter.save ("Big.gorrakin.json", big);
    press (waitForDialog(), "Save");
    answerAlert ("Overwrite");

    juce::AlertWindow* alert = nullptr;
    const auto shown = pumpUntil ([&]
    {
        for (auto* a : onDesktop<juce::AlertWindow>())
            if (a->getName() == PresetExport::failureTitle)
                alert = a;
        return alert != nullptr;
    }, 5000);

    ::setrlimit (RLIMIT_FSIZE, &before);
    std::signal (SIGXFSZ, previousHandler);

    const auto left = bytesOf (file);
    // The old text must survive the failed write.
    EXPECT_TRUE (left == "old") << "the file holds " << left.size() << " bytes";
    // Only one file in the folder means the failed attempt left nothing else behind.
    EXPECT_EQ (documents.getNumberOfChildFiles (juce::File::findFiles), 1);
    ASSERT_TRUE (shown) << "no message told the user";
    press (*alert, "OK");
    pumpUntil ([] { return onDesktop<juce::AlertWindow>().empty(); });

    // With room again the same export is written whole.
    exporter.save ("Big.gorrakin.json", big);
    press (waitForDialog(), "Save");
    answerAlert ("Overwrite");
    // The text is ASCII with no newlines, so its length in characters equals the expected size of
    // the file in bytes.
    ASSERT_TRUE (pumpUntil ([&] { return file.getSize() == big.length(); }));
    EXPECT_TRUE (bytesOf (file) == big.toStdString());
}
