// JUCE's own file chooser opened from a program's window: in front of it and with the keyboard.
#include "../view/ViewTestUtil.h"

#include <gtest/gtest.h>

// The display is passed as void*, which keeps these declarations free of the X11 headers.
extern "C"
{
int XGetTransientForHint (void*, unsigned long, unsigned long*);
int XGetInputFocus (void*, unsigned long*, int*);
int XCloseDisplay (void*);
}

TEST (DialogWindow, FileChooserIsTransientForTheMainWindowAndTakesTheKeyboard)
{
    juce::DocumentWindow mainWindow ("main", juce::Colours::black, juce::DocumentWindow::allButtons);
    mainWindow.setBounds (50, 50, 900, 700);
    mainWindow.setVisible (true);
    mainWindow.toFront (true);
    viewtest::pump (500);

    juce::FileChooser chooser ("Save current state", juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                               "*", false);
    chooser.launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                         [] (const juce::FileChooser&) {});

    juce::Component* dialog = nullptr;
    // Top-level windows are polled for up to ten seconds, until a FileChooserDialogBox is showing.
    ASSERT_TRUE (viewtest::pumpUntil ([&]
    {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* w = dynamic_cast<juce::FileChooserDialogBox*> (juce::TopLevelWindow::getTopLevelWindow (i)); w != nullptr && w->isShowing())
                dialog = w;
        return dialog != nullptr;
    }, 10000));
    // The extra pump gives the window manager time to settle the stacking and the focus before X
    // is queried.
    viewtest::pump (1000);

    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    // The display is closed on every exit from the test, including a failed ASSERT.
    const std::unique_ptr<void, int (*) (void*)> closeDisplay (display, XCloseDisplay);
    const auto dialogWindow = (unsigned long) dialog->getPeer()->getNativeHandle();
    const auto mainHandle = (unsigned long) mainWindow.getPeer()->getNativeHandle();

    unsigned long owner = 0;
    // A nonzero return means the dialog carries a WM_TRANSIENT_FOR hint, and `owner` receives the
    // window it names.
    EXPECT_NE (XGetTransientForHint (display, dialogWindow, &owner), 0) << "no WM_TRANSIENT_FOR";
    EXPECT_EQ (owner, mainHandle);

    unsigned long focus = 0;
    int revert = 0;
    XGetInputFocus (display, &focus, &revert);
    // Either X's focus window or JUCE's own focus state for the peer is accepted.
    EXPECT_TRUE (focus == dialogWindow || dialog->getPeer()->isFocused()) << focus << " " << dialogWindow;

    // Centred on the main window.
    EXPECT_EQ (dialog->getBounds().getCentre(), mainWindow.getBounds().getCentre());
}
