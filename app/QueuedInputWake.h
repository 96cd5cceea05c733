#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Keeps a click or key press from waiting for the next pointer move.

    The framework handles window-system input when the connection to the display has new data to
    read. A repaint, though, reads whatever has already arrived into the connection's own queue
    while it looks for the end of the last repaint; a click read that way is handled only when
    something else arrives, which on a still pointer may be never. Once a frame, this looks at
    that queue; if input is waiting in it, it sends the window a harmless message of its own, so
    that the connection has data again and the waiting input is handled at once.

    Costs nothing extra while idle: it rides on the frame callback the window already has. */
class QueuedInputWake
{
public:
    explicit QueuedInputWake (juce::Component& window);
    ~QueuedInputWake();

    /** Whether anything is waiting in the connection's queue now (false without a display). */
    static bool inputIsWaiting();

    /** How many times waiting input was found and a wake-up sent. */
    int wakeUpsSent() const noexcept { return sent; }

private:
    void onFrame();

    juce::Component& window;
    std::unique_ptr<juce::VBlankAttachment> frames;
    unsigned long wakeMessageType = 0;
    int sent = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QueuedInputWake)
};
