#pragma once

// The program's window, where the run's user clicks.

#include "SoakContext.h"
#include "support/FrontPanelLayout.h"

namespace kx7soak
{
// The front panel's places, from the tests' copy of its layout.
using kx7panel::deviceMenuRow;
using kx7panel::deviceSelector;
using kx7panel::knobs;
using kx7panel::leftCentreOf;
using kx7panel::originInWindow;
using kx7panel::presetLeftButton;
using kx7panel::presetResetButton;
using kx7panel::presetRightButton;
using kx7panel::presetSaveButton;
using kx7panel::rightIndexOffset;
using kx7panel::rightStripOffset;
using kx7panel::stereoModeButtons;
using kx7panel::switches;
using kx7panel::syncButton;
using kx7panel::syncButtonArea;

// A spot of bare panel between the strips, where the pointer rests without hovering anything.
const juce::Point<int> restingPlace { 555, 260 };

/** The program's window and the driver's hand on it. */
class Panel final
{
public:
    bool find (const juce::File& scratch)
    {
        const auto found = desktop::waitForReadyWindowTitled (appTitle, scratch, 30000);

        if (! found.has_value())
            return false;

        window = *found;
        windowArea = desktop::geometry (window);
        origin = originInWindow (windowArea.getX(), windowArea.getY(), windowArea.getWidth(), windowArea.getHeight());
        return true;
    }

    juce::Point<int> screen (juce::Point<int> panelPoint) const { return origin + panelPoint; }

    void click (juce::Point<int> panelPoint) const { desktop::click (screen (panelPoint)); }

    void rest() const { desktop::moveTo (screen (restingPlace)); }

    void drag (juce::Point<int> panelPoint, int dy) const { desktop::dragVertically (screen (panelPoint), dy); }

    /** Whether the sync button shows on (a white outline) or off (a black one); nothing if the
        picture tells neither. */
    std::optional<bool> syncShownOn (const juce::File& scratch) const
    {
        // The pointer moves off the button first, so that its hover look is not taken for its
        // state; the button is looked at once it has been drawn again.
        rest();
        sleepMs (200);
        const auto image = desktop::grab (syncButtonArea + origin, scratch);

        if (! image.isValid() || image.getWidth() < 25 || image.getHeight() < 25)
            return std::nullopt;

        // The middle of each edge of the outline: its outer pixel is white when on, black when off.
        const juce::Point<int> edge[] = { { 0, 12 }, { 12, 0 }, { 24, 12 }, { 12, 24 } };
        int white = 0, dark = 0;

        for (const auto& p : edge)
        {
            const auto brightness = image.getPixelAt (p.x, p.y).getBrightness();
            white += brightness > 0.8f ? 1 : 0;
            dark += brightness < 0.25f ? 1 : 0;
        }

        if (white >= 3)
            return true;

        if (dark >= 3)
            return false;

        return std::nullopt;
    }

    juce::String window;
    juce::Point<int> origin;
    juce::Rectangle<int> windowArea;
};
} // namespace kx7soak
