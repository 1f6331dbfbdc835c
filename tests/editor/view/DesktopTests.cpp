// The editor's window on a desktop: its first size, the keyboard inside a host, and the web
// view's helper starting and quitting.
#include "HostKeyWindow.h"
#include "ViewTestUtil.h"

#include "editor/GorrakinEditor.h"
#include "processor/GorrakinProcessor.h"
#include "web/PageResources.h"

#include <fcntl.h>
#include <sys/wait.h>

extern "C"
{
int XGetInputFocus (void*, unsigned long*, int*);
int XSetInputFocus (void*, unsigned long, int, unsigned long);
}

namespace
{
const char* focusPage = R"(<!doctype html><html><head><title>focus fixture</title></head>
<body style="margin:0;background:#141712;color:#ddd">
<input id="name" placeholder="New preset..." style="position:absolute;left:100px;top:300px;width:300px;height:30px">
<div style="position:absolute;left:600px;top:500px;width:400px;height:200px;background:#333">not a field</div>
<script>
function start () { window.__JUCE__.backend.emitEvent ('toPlugin', { type: 'hello', load: window.__GK__.load }); }
if (window.__JUCE__) start(); else window.addEventListener ('load', start);
</script></body></html>)";

// xdotool drives the pointer and the keys as a user would (through the XTEST extension).
bool xdotool (const juce::StringArray& args)
{
    juce::ChildProcess p;
    juce::StringArray all { "xdotool" };
    all.addArray (args);
    return p.start (all) && p.waitForProcessToFinish (10000) && p.getExitCode() == 0;
}

bool haveXdotool()
{
    juce::ChildProcess p;
    return p.start (juce::StringArray { "xdotool", "version" }) && p.waitForProcessToFinish (5000) && p.getExitCode() == 0;
}

class Desktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PageResources::setFileSourceForTests ([] (const juce::String& name) -> std::optional<juce::MemoryBlock>
        {
            if (name == "index.html")
                return juce::MemoryBlock (focusPage, std::strlen (focusPage));
            return std::nullopt;
        });
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
        PageResources::setFileSourceForTests (nullptr);
    }

    void open (juce::AudioProcessor::WrapperType wrapper)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        processor = std::make_unique<GorrakinProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        editor.reset (dynamic_cast<GorrakinEditor*> (processor->createEditorIfNeeded()));
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    std::unique_ptr<GorrakinProcessor> processor;
    std::unique_ptr<GorrakinEditor> editor;
};

struct XFocus
{
    XFocus() : display (XOpenDisplay (nullptr)) {}
    ~XFocus() { if (display != nullptr) XCloseDisplay (display); }
    XFocus (const XFocus&) = delete;
    XFocus& operator= (const XFocus&) = delete;

    unsigned long get() const
    {
        unsigned long w = 0;
        int revert = 0;
        XGetInputFocus (display, &w, &revert);
        return w;
    }

    void set (unsigned long w) const
    {
        XSetInputFocus (display, w, 2 /* RevertToParent */, 0 /* CurrentTime */);
        XSync (display, 0);
    }

    void* display;
};
} // namespace

// On a display smaller than the editor's usual size the editor opens within it.
TEST_F (Desktop, FirstSizeFitsTheDisplay)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    const auto area = display->userArea;

    for (auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone })
    {
        open (wrapper);
        EXPECT_EQ (editor->getWidth(), GorrakinEditor::firstSize (area).x) << wrapper;
        EXPECT_EQ (editor->getHeight(), GorrakinEditor::firstSize (area).y) << wrapper;
        EXPECT_LE (editor->getWidth(), juce::jmax (1000, area.getWidth())) << wrapper;
        EXPECT_LE (editor->getHeight(), juce::jmax (640, area.getHeight())) << wrapper;

        if (area.getWidth() == 1366 && area.getHeight() == 768)
            EXPECT_EQ (editor->getBounds().getBottomRight().toString(), "1350, 688") << wrapper;

        // A host may still set the size the user chose before.
        editor->setSize (1200, 700);
        ASSERT_TRUE (viewtest::pumpUntil ([this] { return editor->getBrowser() != nullptr; }, 5000)) << wrapper;
        EXPECT_EQ (editor->getBrowser()->getBounds(), juce::Rectangle<int> (0, 0, 1200, 700));
        editor.reset();
        processor.reset();
    }
}

// Inside a host the page takes the keyboard only for its text fields, every time one is clicked.
TEST_F (Desktop, InsideAHostTheKeyboardStaysWithTheHostButForTextFields)
{
    if (! haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";

    open (juce::AudioProcessor::wrapperType_VST3);
    ASSERT_TRUE (viewtest::pumpUntil ([this] { return editor->getPageEvents().isReady(); }, 30000));
    viewtest::pump (1000);

    // The host's window has the keys.
    XFocus focus;
    const auto hostWindow = (unsigned long) editor->getPeer()->getNativeHandle();
    xdotool ({ "mousemove", "1360", "760" });
    focus.set (hostWindow);
    viewtest::pump (300);
    ASSERT_EQ (focus.get(), hostWindow);

    auto& browser = *editor->getBrowser();
    const auto value = [&] { return viewtest::evaluate (browser, "document.getElementById('name').value").toString(); };
    const auto fieldFocused = [&] { return (bool) viewtest::evaluate (browser, "document.activeElement === document.getElementById('name')"); };
    const auto click = [&] (int x, int y)
    {
        EXPECT_TRUE (xdotool ({ "mousemove", juce::String (x), juce::String (y), "click", "1" }));
        viewtest::pump (700);
    };
    const auto type = [&] (const char* text)
    {
        EXPECT_TRUE (xdotool ({ "type", "--delay", "30", text }));
        viewtest::pump (500);
    };

    // A click on the page outside its text fields leaves the keys with the host.
    click (800, 600);
    EXPECT_EQ (focus.get(), hostWindow) << "a click on the page took the host's keyboard";
    click (800, 600);
    EXPECT_EQ (focus.get(), hostWindow);

    // A click into the text field gives it the keys, until the field loses the focus.
    for (const char* text : { "ab", "cd", "ef" })
    {
        click (250, 315);
        EXPECT_NE (focus.get(), hostWindow) << text;
        type (text);
        click (800, 600);
        EXPECT_FALSE (fieldFocused()) << text;
        EXPECT_EQ (focus.get(), hostWindow) << text;
    }
    EXPECT_EQ (value(), "abcdef");

    // The host took the keys back while the field still had the page's focus: a click into the
    // field gives them to it again.
    click (250, 315);
    focus.set (hostWindow);
    viewtest::pump (300);
    click (250, 315);
    type ("g");
    EXPECT_EQ (value(), "abcdefg");
}

// While the page's text field has the keys, the keys it does not take go on to the window that had
// them before (the host's); what the field takes stays in the field.
TEST_F (Desktop, InsideAHostKeysTheTextFieldLeavesReachTheHost)
{
    if (! haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";

    open (juce::AudioProcessor::wrapperType_VST3);
    ASSERT_TRUE (viewtest::pumpUntil ([this] { return editor->getPageEvents().isReady(); }, 30000));
    viewtest::pump (1000);

    // The host's window lies beside the editor and has the keys.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    viewtest::HostKeyWindow host (screen.getRight() - 12, screen.getBottom() - 60, 12, 60);
    ASSERT_TRUE (host.isOpen());
    ASSERT_FALSE (editor->getScreenBounds().intersects (juce::Rectangle<int> (screen.getRight() - 12, screen.getBottom() - 60, 12, 60)));
    XFocus focus;
    focus.set (host.id());
    viewtest::pump (300);
    ASSERT_EQ (focus.get(), host.id());

    auto& browser = *editor->getBrowser();
    const auto value = [&] { return viewtest::evaluate (browser, "document.getElementById('name').value").toString(); };
    EXPECT_TRUE (xdotool ({ "mousemove", "250", "315", "click", "1" }));
    viewtest::pump (700);
    ASSERT_NE (focus.get(), host.id());
    host.takeKeys();

    struct Case { const char* keys; std::vector<std::string> atHost; const char* valueAfter; };
    const Case cases[] = {
        { "a b shift+c",    {},                          "abC" },
        { "ctrl+s",         { "ctrl+s", "s up" },        "abC" },
        { "F5",             { "F5", "F5 up" },           "abC" },
        { "alt+e",          { "alt+e", "e up" },         "abC" },
        { "ctrl+q",         { "ctrl+q", "q up" },        "abC" },
        { "Escape",         { "Escape", "Escape up" },   "abC" },
        { "space",          {},                          "abC " },
        { "BackSpace",      {},                          "abC" },
        { "Home Left",      {},                          "abC" },   // at the start: nothing to move
        { "End Right Up Down Page_Up Page_Down", {},     "abC" },
        { "Delete",         {},                          "abC" },   // at the end: nothing to delete
        { "shift+Home Delete", {},                       "" },
        { "ctrl+z ctrl+z ctrl+z ctrl+z", {},             nullptr }, // WebKit leaves these, the field keeps them
        { "ctrl+a ctrl+c ctrl+x ctrl+v ctrl+y", {},      nullptr },
        { "Return",         {},                          nullptr },
    };
    for (const auto& c : cases)
    {
        juce::StringArray args { "key", "--delay", "40" };
        args.addTokens (c.keys, " ", "");
        EXPECT_TRUE (xdotool (args)) << c.keys;
        // Keys that go on may take a while on a busy machine; the others get the same pause to show up.
        viewtest::pump (600);
        std::vector<std::string> atHost;
        viewtest::pumpUntil ([&]
        {
            for (auto& k : host.takeKeys())
                atHost.push_back (k);
            return atHost.size() >= c.atHost.size();
        }, 5000);
        EXPECT_EQ (atHost, c.atHost) << c.keys;
        if (c.valueAfter != nullptr)
            EXPECT_EQ (value(), c.valueAfter) << c.keys;
        EXPECT_NE (focus.get(), host.id()) << c.keys;
    }
}

// The standalone program's page keeps the keyboard after a click, as before.
TEST_F (Desktop, TheStandalonePageTakesTheKeyboardOnAClick)
{
    if (! haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";

    open (juce::AudioProcessor::wrapperType_Standalone);
    ASSERT_TRUE (viewtest::pumpUntil ([this] { return editor->getPageEvents().isReady(); }, 30000));
    viewtest::pump (1000);

    XFocus focus;
    const auto window = (unsigned long) editor->getPeer()->getNativeHandle();
    focus.set (window);
    viewtest::pump (200);
    EXPECT_TRUE (xdotool ({ "mousemove", "800", "600", "click", "1" }));
    viewtest::pump (700);
    EXPECT_NE (focus.get(), window) << "the page did not take the keyboard";
}

// A page that draws nothing shows the web view's background: the editor's colour, not white.
TEST_F (Desktop, AnEmptyPageShowsTheEditorsColour)
{
    PageResources::setFileSourceForTests ([] (const juce::String& name) -> std::optional<juce::MemoryBlock>
    {
        const char* empty = "<!doctype html><html><head></head><body></body></html>";
        if (name == "index.html")
            return juce::MemoryBlock (empty, std::strlen (empty));
        return std::nullopt;
    });
    open (juce::AudioProcessor::wrapperType_VST3);
    viewtest::pump (4000);

    const auto png = juce::File (GORRAKIN_ARTEFACTS).getChildFile ("editor-empty-page.png");
    ASSERT_TRUE (viewtest::screenshot (editor->getScreenBounds(), png));
    const auto image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid());
    for (auto p : { juce::Point<int> (10, 10), juce::Point<int> (image.getWidth() / 2, image.getHeight() / 2),
                    juce::Point<int> (image.getWidth() - 10, image.getHeight() - 10) })
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), GorrakinEditor::backgroundColour) << p.toString();
}

// A quit that reaches the helper before its main loop runs ends it at once, without GTK's complaint.
TEST_F (Desktop, HelperQuitsWhenTheQuitArrivesWithItsStart)
{
    int toHelper[2], fromHelper[2];
    ASSERT_EQ (pipe (toHelper), 0);
    ASSERT_EQ (pipe (fromHelper), 0);
    const auto errors = juce::File::createTempFile (".txt");

    const auto pid = fork();
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        const int err = ::open (errors.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2 (err, 2);
        close (toHelper[1]);
        close (fromHelper[0]);
        const auto in = std::to_string (toHelper[0]), out = std::to_string (fromHelper[1]);
        const char* argv[] = { "helper", "--juce-gtkwebkitfork-child", in.c_str(), out.c_str(), nullptr };
        execv ("/proc/self/exe", (char**) argv);
        _exit (127);
    }
    close (toHelper[0]);
    close (fromHelper[1]);

    // The start and the quit in one go, as a host does that closes an editor as soon as it opened.
    const auto send = [&] (const char* json)
    {
        const size_t n = std::strlen (json);
        ASSERT_EQ (write (toHelper[1], &n, sizeof (n)), (ssize_t) sizeof (n));
        ASSERT_EQ (write (toHelper[1], json, n), (ssize_t) n);
    };
    send (R"({"cmd":"init","params":{"nativeIntegrationsEnabled":true,"userAgent":"","userScript":"","allowedOrigin":"",)"
          R"("dataFolder":"","backgroundArgb":0,"keyboardOnlyForTextFields":false}})");
    send (R"({"cmd":"quit"})");

    // The pipe stays open: the helper must end because of the quit, not because the host went.
    int status = -1;
    const bool ended = viewtest::pumpUntil ([&] { return waitpid (pid, &status, WNOHANG) == pid; }, 30000);
    if (! ended)
    {
        kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
    }
    close (toHelper[1]);
    close (fromHelper[0]);

    EXPECT_TRUE (ended) << "the helper kept running after the quit";
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
    const auto text = errors.loadFileAsString();
    EXPECT_FALSE (text.contains ("gtk_main_quit")) << text;
    errors.deleteFile();
}
