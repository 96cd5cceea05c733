// Before the window system's headers, whose macros (None, Bool) clash with the test framework's names.
#include <gtest/gtest.h>

// The framework's display connection is declared for code that sets this first.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/QueuedInputWake.h"

#include "support/MessagePump.h"

namespace
{
struct ClickTarget : juce::Component
{
    ClickTarget()
    {
        // A window without a window manager draws protocol errors that the application's own
        // handler ignores; a test program has no such handler unless it sets one.
        XSetErrorHandler ([] (::Display*, XErrorEvent*)
                          { return 0; });
        setSize (200, 120);
        addToDesktop (0);
        setVisible (true);
    }

    ~ClickTarget() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::darkgrey);
        ++paints;
    }

    void mouseDown (const juce::MouseEvent&) override { ++presses; }
    void mouseUp (const juce::MouseEvent&) override { ++releases; }

    int paints = 0, presses = 0, releases = 0;
};

/** Puts a click on the target straight into the connection's queue, where a repaint's read
    leaves it: nothing more arrives on the connection to announce it. */
void queueClickAlreadyRead (juce::Component& target)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto window = (::Window) target.getPeer()->getNativeHandle();

    XEvent press {};
    press.xbutton.type = ButtonPress;
    press.xbutton.display = display;
    press.xbutton.window = window;
    press.xbutton.root = DefaultRootWindow (display);
    press.xbutton.x = 40;
    press.xbutton.y = 30;
    press.xbutton.button = Button1;
    press.xbutton.same_screen = True;
    press.xbutton.time = CurrentTime;

    XEvent release = press;
    release.xbutton.type = ButtonRelease;
    release.xbutton.state = Button1Mask;

    // Each goes to the front of the queue: the release first, so that the press comes out first.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XPutBackEvent (display, &release);
    XPutBackEvent (display, &press);
}
} // namespace

TEST (QueuedInput, AClickAlreadyReadFromTheDisplayIsHandledWithoutWaitingForMoreInput)
{
    ClickTarget target;
    QueuedInputWake wake (target);
    ASSERT_TRUE (pumpUntil ([&]
                            { return target.paints > 0; }));
    pumpFor (200);

    queueClickAlreadyRead (target);
    ASSERT_TRUE (QueuedInputWake::inputIsWaiting());

    // Without the wake-up this click waits for the pointer to move; nothing moves it here.
    EXPECT_TRUE (pumpUntil ([&]
                            { return target.releases > 0; },
                            3000))
        << "the click waited in the queue";
    EXPECT_EQ (target.presses, 1);
    EXPECT_EQ (target.releases, 1);
    EXPECT_GE (wake.wakeUpsSent(), 1);
    EXPECT_FALSE (QueuedInputWake::inputIsWaiting());
}

TEST (QueuedInput, AnIdleWindowSendsNothing)
{
    ClickTarget target;
    QueuedInputWake wake (target);
    ASSERT_TRUE (pumpUntil ([&]
                            { return target.paints > 0; }));

    // Repaints can leave their own events queued, which a wake-up hands on; a wake-up itself
    // leaves nothing behind, so once the window is still nothing more is sent.
    for (int i = 0; i < 10; ++i)
    {
        target.repaint();
        pumpFor (30);
    }

    pumpFor (200);
    const auto afterRepaints = wake.wakeUpsSent();
    pumpFor (1000);

    EXPECT_EQ (wake.wakeUpsSent(), afterRepaints);
    EXPECT_FALSE (QueuedInputWake::inputIsWaiting());
    EXPECT_EQ (target.presses, 0);
}
