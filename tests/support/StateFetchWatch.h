#pragma once

#include "model/UnitSession.h"

#include <functional>

/** Hears each end of a fetch of the session's unit state (answered or not), on the message
    thread, for as long as it lives; beside whatever else listens (an editor). */
class StateFetchWatch final : public kx7::UnitSession::Listener
{
public:
    using Heard = std::function<void (bool answered, const juce::String& serial)>;

    StateFetchWatch (kx7::UnitSession& watched, Heard onHeard)
        : session (watched),
          heard (std::move (onHeard))
    {
        session.addListener (this);
    }

    ~StateFetchWatch() override { session.removeListener (this); }

    void unitStateFetched (bool answered, const juce::String& serial) override { heard (answered, serial); }

private:
    kx7::UnitSession& session;
    Heard heard;
};
