#include "CallbackGuard.h"

namespace kx7
{
struct CallbackGuard::State
{
    std::recursive_mutex lock; // held by a callback for its whole run
    bool open = true;

    void runIfOpen (const std::function<void()>& fn)
    {
        const std::lock_guard<std::recursive_mutex> sl (lock);

        if (open)
            fn();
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
    const std::lock_guard<std::recursive_mutex> sl (state->lock);
    state->open = false;
}
} // namespace kx7
