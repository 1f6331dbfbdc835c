// X errors of the plug-in's own connection, met when windows go from under its editor, never reach
// the host's error handler (which, in a GDK host, ends the host).
#include "../HostFixture.h"
#include "../../editor/view/ViewTestUtil.h"
#include "HostXErrors.h"

#include <signal.h>

namespace
{
const bool atomsCreated = viewtest::createWindowManagerAtoms();

// The errors that reached the host's handler since `from`, leaving out those of the host's own
// connections (its own and its JUCE's).
std::vector<hostx::Error> pluginErrorsSince (size_t from)
{
    std::vector<hostx::Error> found;
    const auto all = hostx::errors();
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].display != hostx::display() && all[i].display != hostx::hostJuceDisplay())
            found.push_back (all[i]);
    return found;
}
} // namespace

TEST_F (HostTest, WindowsGoneFromUnderTheEditorGiveTheHostNoXErrors)
{
    ASSERT_NE (hostx::display(), nullptr);

    // The host's own errors still reach its handler.
    const auto before = hostx::errors().size();
    hostx::queryMissingWindow();
    ASSERT_EQ (hostx::errors().size(), before + 1);

    struct Case
    {
        const char* what;
        bool framesGone;
        std::function<void (unsigned long frame)> act;
    };

    const Case cases[] = {
        { "the window manager's frame around the host's window is destroyed", true,
          [] (unsigned long frame) { hostx::destroy (frame); } },
        { "the web view's helper is killed", false, [] (unsigned long) {
              for (const auto pid : viewtest::descendants())
                  kill (pid, SIGKILL);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = Vst3Plugin::load();
        ASSERT_NE (p, nullptr);
        p->prepareToPlay (48000.0, 256);

        const auto frame = hostx::createFrame (1700, 1100);
        ASSERT_NE (frame, 0u);
        size_t from = 0;

        {
            viewtest::HostAudio audio (*p);
            auto editor = showEditor (*p);
            ASSERT_NE (editor, nullptr);
            ASSERT_NE (editor->getPeer(), nullptr);
            hostx::reparent ((unsigned long) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle(), frame);

            // The page loaded, drawing the notes played.
            EXPECT_TRUE (viewtest::pumpUntil ([] { return ! viewtest::descendants().empty(); }, 10000));
            viewtest::pump (2500);

            from = hostx::errors().size();
            c.act (frame);
            viewtest::pump (3000);
            editor.reset();
            viewtest::pump (500);
            EXPECT_FALSE (audio.broken.load());
        }

        const auto errors = pluginErrorsSince (from);
        EXPECT_TRUE (errors.empty()) << errors.size() << " errors of the plug-in's connection reached the host: "
                                     << hostx::describe (errors);

        const auto left = viewtest::descendantsAfter (5000);
        EXPECT_TRUE (left.empty()) << left.size() << " helper processes left";
        p->releaseResources();

        if (! c.framesGone)
            hostx::destroy (frame);
    }
}
