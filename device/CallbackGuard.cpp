#include "CallbackGuard.h"

#include <atomic>

namespace kx7
{
struct CallbackGuard::State
{
    std::mutex lock; // held by a callback for its whole run, and by close()
    bool open = true;

    // The thread whose callback holds the lock while it runs. That thread may come back here
    // from inside the callback: a callback that leads to its owner's destruction closes the
    // guard, and one that runs the message loop (a modal loop) can run another of its callbacks.
    // Either would wait on itself; instead it goes on under the hold it already has.
    std::atomic<juce::Thread::ThreadID> runningOn { nullptr };

    bool heldByThisThread() const noexcept { return runningOn.load() == juce::Thread::getCurrentThreadId(); }

    void runIfOpen (const std::function<void()>& fn)
    {
        if (heldByThisThread())
        {
            if (open)
                fn();

            return;
        }

        const std::lock_guard<std::mutex> sl (lock);

        if (! open)
            return;

        runningOn = juce::Thread::getCurrentThreadId();

        struct Release
        {
            std::atomic<juce::Thread::ThreadID>& holder;
            ~Release() { holder = nullptr; }
        } release { runningOn };

        fn();
    }

    void close()
    {
        if (heldByThisThread())
        {
            open = false;
            return;
        }

        const std::lock_guard<std::mutex> sl (lock);
        open = false;
    }
};

CallbackGuard::CallbackGuard() : state (std::make_shared<State>()) {}

CallbackGuard::~CallbackGuard() { close(); }

void CallbackGuard::Poster::callAsync (std::function<void()> fn) const
{
    // The callback keeps the guard's state, not its owner: the state outlives both.
    juce::MessageManager::callAsync ([s = state, fn = std::move (fn)]
                                     { s->runIfOpen (fn); });
}

void CallbackGuard::Poster::callAfterDelay (int delayMs, std::function<void()> fn) const
{
    // The framework's one-off timer is its own object, deleted once it has fired; it is started
    // on the message thread, where timers belong.
    callAsync ([s = state, delayMs, fn = std::move (fn)]
               { juce::Timer::callAfterDelay (delayMs, [s, fn]
                                              { s->runIfOpen (fn); }); });
}

void CallbackGuard::close()
{
    state->close();
}
} // namespace kx7
