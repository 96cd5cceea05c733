#include "PairingDialog.h"

#include <iostream>

namespace remote
{
namespace
{
    constexpr int approveResult = 1;
    constexpr int denyResult = 2; // not 0: a dialog closed by the system or unanswered gives 0

    /** The question's window: Return approves and Escape denies, as keys pressed while it is
        shown. The buttons take no focus and no shortcut: a focused button would take Return
        for itself, and a shortcut fires when the framework believes the key is down, which a
        key held or pressed for something else as the question appears would make an approval.
        Return is taken only once the question has been shown for armingMs, so that an Enter
        meant for the panel cannot approve a request that has just popped up. */
    class QuestionWindow final : public juce::AlertWindow,
                                 private juce::Timer
    {
    public:
        explicit QuestionWindow (const juce::String& message)
            : juce::AlertWindow (PairingDialogs::title, message, juce::MessageBoxIconType::NoIcon)
        {
            addButton ("Approve", approveResult);
            addButton ("Deny", denyResult);

            for (auto* child : getChildren())
                if (auto* button = dynamic_cast<juce::Button*> (child))
                    button->setWantsKeyboardFocus (false);

            setWantsKeyboardFocus (true);
            setAlwaysOnTop (true);
            startTimer (PairingDialogs::armingMs);
        }

        bool keyPressed (const juce::KeyPress& key) override
        {
            if (key == juce::KeyPress::returnKey)
            {
                if (armed)
                    exitModalState (approveResult);

                return true;
            }

            if (key == juce::KeyPress::escapeKey)
            {
                exitModalState (denyResult);
                return true;
            }

            return juce::AlertWindow::keyPressed (key);
        }

    private:
        void timerCallback() override
        {
            stopTimer();
            armed = true;
        }

        bool armed = false;
    };
} // namespace

PairingDialogs::~PairingDialogs()
{
    waiting.clear();
    closeShown();
}

juce::String PairingDialogs::messageFor (const Pairing::Request& request)
{
    if (request.kind == Pairing::Kind::oscSurface)
        return "The OSC surface at " + request.address + " asks to control the unit.\n\n"
               + "Approve it only if it is a surface of this studio.";

    return "\"" + request.name + "\" at " + request.address + " asks to control the unit.\n\n"
           + "Code: " + request.code + "\n\n"
           + "Approve it only if the device shows the same code.";
}

void PairingDialogs::askToPair (const Pairing::Request& request, std::function<void (bool)> answer)
{
    waiting.push_back ({ request, std::move (answer) });

    if (shown == nullptr)
        showNext();
}

void PairingDialogs::stopAsking (const juce::String& requestId)
{
    waiting.erase (std::remove_if (waiting.begin(), waiting.end(), [&] (const Question& q)
                                   { return q.request.id == requestId; }),
                   waiting.end());

    if (shown != nullptr && shownId == requestId)
    {
        closeShown();
        showNext();
    }
}

void PairingDialogs::closeShown()
{
    shownAnswer = nullptr;
    shownId = {};

    if (auto* window = shown.getComponent())
        window->exitModalState (0);

    shown = nullptr;
}

void PairingDialogs::showNext()
{
    if (waiting.empty())
        return;

    // A program without a display has nowhere to ask: its requests wait unanswered and expire.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        std::cerr << "A device asks to pair with the network remote, but there is no display to ask on." << std::endl;
        return;
    }

    auto question = std::move (waiting.front());
    waiting.pop_front();

    auto* window = new QuestionWindow (messageFor (question.request));

    shown = window;
    shownId = question.request.id;
    shownAnswer = std::move (question.answer);

    juce::Component::SafePointer<juce::AlertWindow> self (window);
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create ([this, self, stillHere = std::weak_ptr<bool> (alive)] (int result)
                                                                  {
                                                                      if (stillHere.expired())
                                                                          return;

                                                                      // A dialog closed by stopAsking has no answer left.
                                                                      if (shown != self.getComponent())
                                                                          return;

                                                                      auto answer = std::move (shownAnswer);
                                                                      shown = nullptr;
                                                                      shownId = {};

                                                                      if (answer != nullptr && result != 0)
                                                                          answer (result == approveResult);

                                                                      showNext(); }),
                             true);
    window->grabKeyboardFocus();
}
} // namespace remote
