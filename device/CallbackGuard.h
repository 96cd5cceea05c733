#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>

namespace kx7
{
/**
    The message-thread callbacks of one object, kept from running once the object is going.

    A plug-in host may delete an instance on its own thread while the plug-in's message thread
    runs one of the instance's callbacks; a flag checked before the call leaves the object free
    to go between the check and the call. Each callback posted here holds the guard for its
    whole run, and close() takes it too: close() waits for a callback under way to end, and none
    runs after it. The owner closes the guard once its own threads have stopped, holding
    nothing a callback could wait on. A callback that leads to its owner's destruction on the
    message thread closes the guard from inside itself; that does not wait, and the callback
    runs on to its end. A callback that runs the message loop itself (a modal loop) runs the
    guard's callbacks that come up meanwhile inside its own run.
*/
class CallbackGuard final
{
    struct State;

public:
    CallbackGuard();
    ~CallbackGuard();

    /** Posts through a guard; a copy may be kept by a thread that outlives the guard's owner. */
    class Poster
    {
    public:
        /** Runs fn on the message thread, unless the guard is closed by then. Any thread. */
        void callAsync (std::function<void()> fn) const;

        /** Runs fn on the message thread after at least delayMs, unless the guard is closed by
            then. Any thread. */
        void callAfterDelay (int delayMs, std::function<void()> fn) const;

    private:
        friend class CallbackGuard;
        explicit Poster (std::shared_ptr<State> s) : state (std::move (s)) {}
        std::shared_ptr<State> state;
    };

    Poster poster() const { return Poster (state); }

    void callAsync (std::function<void()> fn) const { poster().callAsync (std::move (fn)); }
    void callAfterDelay (int delayMs, std::function<void()> fn) const { poster().callAfterDelay (delayMs, std::move (fn)); }

    /** From now on nothing posted here runs; waits for a callback under way on another thread. */
    void close();

private:
    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (CallbackGuard)
};
} // namespace kx7
