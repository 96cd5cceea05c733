#pragma once

// The program's window, where the run's user clicks.

#include "SoakContext.h"
#include "model/ChannelParameters.h"
#include "model/ParameterCatalogue.h"
#include "support/FrontPanelLayout.h"

namespace kx7soak
{
// The front panel's places, from the program's own layout table.
using kx7panel::deviceMenuRow;
using kx7panel::deviceSelector;
using kx7panel::leftCentreOf;
using kx7panel::originInWindow;
using kx7panel::presetLeftButton;
using kx7panel::presetResetButton;
using kx7panel::presetRightButton;
using kx7panel::presetSaveButton;
using kx7panel::rightStripOffset;
using kx7panel::stereoModeButtons;
using kx7panel::syncButton;
using kx7panel::syncButtonArea;

/** The right channel's device indices are the left one's this much higher. */
constexpr int rightIndexOffset = kx7::numChannelParameters;

/** A knob or switch of a strip, by its stem, with the left channel's device index. */
struct Control
{
    juce::String name;
    int index;
};

/** The knobs (switchesWanted false) or the switches of a strip, from the parameter catalogue. */
inline std::vector<Control> stripControls (bool switchesWanted)
{
    std::vector<Control> controls;
    const auto& stems = kx7::channelStemsInDeviceOrder();

    for (int index = 0; index < stems.size(); ++index)
    {
        const auto* row = kx7::findParameter (kx7::channelParameterId (stems[index], kx7::leftChannel));

        if (row != nullptr && (row->kind == kx7::ParameterKind::toggle) == switchesWanted)
            controls.push_back ({ stems[index], index });
    }

    return controls;
}

const std::vector<Control> knobs = stripControls (false);
const std::vector<Control> switches = stripControls (true);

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
