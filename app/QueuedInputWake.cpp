// The framework's window-system declarations (its display connection and its late-bound Xlib
// functions) come with the framework's own header only when this is set first.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "QueuedInputWake.h"

namespace
{
#if JUCE_LINUX || JUCE_BSD
::Display* displayIfOpen()
{
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        return windowSystem->getDisplay();

    return nullptr;
}
#endif
} // namespace

QueuedInputWake::QueuedInputWake (juce::Component& windowToWake)
    : window (windowToWake),
      frames (std::make_unique<juce::VBlankAttachment> (&windowToWake, [this]
                                                        { onFrame(); }))
{
#if JUCE_LINUX || JUCE_BSD
    // A type of our own: one the framework leaves as None, because the server lacks it, would match.
    if (auto* display = displayIfOpen())
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        wakeMessageType = (unsigned long) juce::X11Symbols::getInstance()->xInternAtom (display, "QUORLAN_KX7_WAKE", False);
    }
#endif
}

QueuedInputWake::~QueuedInputWake() = default;

bool QueuedInputWake::inputIsWaiting()
{
#if JUCE_LINUX || JUCE_BSD
    if (auto* display = displayIfOpen())
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // Counts only what is already in the queue; reads nothing from the connection.
        return juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) > 0;
    }
#endif
    return false;
}

void QueuedInputWake::onFrame()
{
#if JUCE_LINUX || JUCE_BSD
    if (! inputIsWaiting())
        return;

    auto* display = displayIfOpen();
    auto* peer = window.getPeer();

    if (display == nullptr || peer == nullptr || wakeMessageType == 0)
        return;

    // A client message of a type the framework does not know: it is read and dropped, and its
    // arrival makes the framework handle everything queued before it.
    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = (::Window) peer->getNativeHandle();
    wake.xclient.message_type = wakeMessageType;
    wake.xclient.format = 32;

    const auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    x->xSendEvent (display, wake.xclient.window, False, NoEventMask, &wake);
    x->xFlush (display);
    ++sent;
#endif
}
