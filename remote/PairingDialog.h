#pragma once

#include "RemoteServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <memory>

namespace remote
{
/**
    The desktop's question "Network Remote Pairing": one request at a time, naming the device,
    its address and the code its browser shows. Approve is the default (Return, once the question
    has been shown for armingMs); Escape denies. A request that expires, or that the remote drops, closes its dialog
    unanswered; the next one waiting is shown then.

    Message thread only.
*/
class PairingDialogs final : public PairingAsker
{
public:
    PairingDialogs() = default;
    ~PairingDialogs() override;

    void askToPair (const Pairing::Request& request, std::function<void (bool)> answer) override;
    void stopAsking (const juce::String& requestId) override;

    /** The text the dialog shows for a request. */
    static juce::String messageFor (const Pairing::Request& request);

    static constexpr const char* title = "Network Remote Pairing";

    /** How long a question is shown before Return approves it. */
    static constexpr int armingMs = 600;

private:
    struct Question
    {
        Pairing::Request request;
        std::function<void (bool)> answer;
    };

    void showNext();
    void closeShown();

    std::deque<Question> waiting;
    juce::Component::SafePointer<juce::AlertWindow> shown;
    juce::String shownId;
    std::function<void (bool)> shownAnswer;

    // The dialogs' callbacks come after the dialog has gone, and may come after this has.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PairingDialogs)
};
} // namespace remote
