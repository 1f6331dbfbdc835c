// The plug-in's editor opened by a host: JUCE's VST3 hosting loads the built bundle and shows the
// editor on a virtual display.
#include "../HostFixture.h"
#include "../../editor/view/ViewTestUtil.h"

#include <filesystem>

namespace
{
const bool atomsCreated = viewtest::createWindowManagerAtoms();

// The host's open file descriptors.
int openFileCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd"))
        ++n;
    return n;
}
} // namespace

TEST_F (HostTest, EditorOpensAt1600By1000WithItsWebView)
{
    auto p = Vst3Plugin::load();
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 256);
    ASSERT_TRUE (p->hasEditor());

    auto editor = showEditor (*p);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1600);
    EXPECT_EQ (editor->getHeight(), 1000);

    // The web view's helper runs while the editor is open.
    EXPECT_TRUE (viewtest::pumpUntil ([] { return ! viewtest::descendants().empty(); }, 10000));
    viewtest::pump (4000);

    const auto png = juce::File (GORRAKIN_ARTEFACTS).getChildFile ("editor-1600x1000.png");
    EXPECT_TRUE (viewtest::screenshot (editor->getScreenBounds(), png)) << png.getFullPathName();
    if (auto image = juce::ImageFileFormat::loadFrom (png); image.isValid())
    {
        EXPECT_EQ (image.getWidth(), 1600);
        EXPECT_EQ (image.getHeight(), 1000);
    }

    editor.reset();
    const auto left = viewtest::descendantsAfter (5000);
    EXPECT_TRUE (left.empty()) << left.size() << " helper processes left";
    p->releaseResources();
}

TEST_F (HostTest, EditorOpenedAndClosedFiftyTimesWithNotesPlaying)
{
    auto p = Vst3Plugin::load();
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 256);

    // One editor first, so that what stays open for the instance's life is counted.
    showEditor (*p);
    viewtest::pump (500);
    const int filesBefore = openFileCount();

    juce::Random random (7);
    {
        viewtest::HostAudio audio (*p);
        for (int i = 0; i < 50; ++i)
        {
            auto editor = showEditor (*p);
            ASSERT_NE (editor, nullptr) << i;
            // Closed at every stage of the page's start, from at once to well after it loaded.
            viewtest::pump (i % 10 == 0 ? 3000 : random.nextInt (400));
        }
        EXPECT_FALSE (audio.broken.load());
        EXPECT_GT (audio.blocks.load(), 100);
    }

    const auto left = viewtest::descendantsAfter (5000);
    EXPECT_TRUE (left.empty()) << left.size() << " helper processes left";
    EXPECT_LE (openFileCount(), filesBefore + 2) << "file descriptors left open by closed editors";

    // The instance still plays after all that.
    juce::MidiBuffer note;
    note.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    EXPECT_GT (Vst3Plugin::render (*p, 40, 256, note), 0.0f);
    p->releaseResources();
}

// Each instance's editor loads the web view's libraries into the host; the last instance going
// must not take their code from under the threads they started.
TEST_F (HostTest, InstancesReleasedAfterTheirEditorsLeaveTheHostRunning)
{
    for (int round = 0; round < 3; ++round)
    {
        auto p = Vst3Plugin::load();
        ASSERT_NE (p, nullptr) << round;
        p->prepareToPlay (48000.0, 256);

        {
            auto editor = showEditor (*p);
            ASSERT_NE (editor, nullptr) << round;
            EXPECT_TRUE (viewtest::pumpUntil ([] { return ! viewtest::descendants().empty(); }, 10000)) << round;
            viewtest::pump (1500);
        }

        p->releaseResources();
        p.reset();

        // Long enough for the libraries' own threads to wake up.
        viewtest::pump (4000);
    }

    EXPECT_TRUE (viewtest::descendantsAfter (5000).empty());
}
