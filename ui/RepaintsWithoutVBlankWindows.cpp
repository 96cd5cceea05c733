#include "RepaintsWithoutVBlank.h"

struct RepaintsWithoutVBlank::Watch final : private juce::Timer
{
    explicit Watch (juce::Component& windowToWatch)
        : window (windowToWatch),
          blanks (&windowToWatch, [this]
                  { ++blanksSeen; })
    {
        startTimer (lookMs);
    }

    ~Watch() override { stopTimer(); }

    void timerCallback() override
    {
        if (! standingIn)
        {
            if (blanksSeen == 0 && window.isShowing())
            {
                standingIn = true;
                ticksUntilLook = lookMs / frameMs;
                startTimer (frameMs);
            }

            blanksSeen = 0;
            return;
        }

        if (--ticksUntilLook <= 0)
        {
            if (blanksSeen > 0)
            {
                standingIn = false;
                blanksSeen = 0;
                startTimer (lookMs);
                return;
            }

            ticksUntilLook = lookMs / frameMs;
        }

        // Last, touching nothing of this afterwards: painting lets the system deliver messages
        // sent from other threads, and one of them may close the window and this with it.
        paintPendingEverywhere();
    }

    static void paintPendingEverywhere()
    {
        // Every window of the program: a menu, a tooltip or a dialog waits for the same blanks.
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            if (i < juce::ComponentPeer::getNumPeers())
                if (auto* peer = juce::ComponentPeer::getPeer (i))
                    peer->performAnyPendingRepaintsNow();
    }

    static constexpr int lookMs = 250;
    static constexpr int frameMs = 16;

    juce::Component& window;
    juce::VBlankAttachment blanks;
    int blanksSeen = 0;
    int ticksUntilLook = 0;
    bool standingIn = false;
};

RepaintsWithoutVBlank::RepaintsWithoutVBlank (juce::Component& window)
    : watch (std::make_unique<Watch> (window))
{
}

RepaintsWithoutVBlank::~RepaintsWithoutVBlank() = default;
