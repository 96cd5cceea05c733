// The front panel's layout table, held to what makes a panel usable: every control of both
// channels and of the editor has a place, every place is on the panel, and no two controls share
// a pixel, so that a click lands on the control drawn under the pointer.

#include "model/ChannelParameters.h"
#include "model/ParameterCatalogue.h"
#include "ui/FrontPanelLayout.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
struct Placed
{
    juce::String name;
    juce::Rectangle<int> bounds;
};

template <size_t n>
std::optional<juce::Rectangle<int>> find (const frontPanel::Place (&table)[n], const juce::String& name)
{
    for (const auto& place : table)
        if (name == place.name)
            return place.bounds;

    return std::nullopt;
}

// The channels' heading pictures are the panel's backdrop: the header row and a plug-in's status
// line lie over their edges. They are held to the panel, not to the controls.
bool isHeading (const juce::String& name)
{
    return name == "leftTitle" || name == "rightTitle";
}

/** Every place on the panel: the left strip, the right strip moved across, and the editor's own. */
std::vector<Placed> wholePanel()
{
    std::vector<Placed> placed;

    for (const auto& [name, bounds] : frontPanel::strip)
        placed.push_back ({ juce::String (name) + " (left)", bounds });

    for (const auto& [name, bounds] : frontPanel::strip)
        placed.push_back ({ juce::String (name) + " (right)", bounds.translated (frontPanel::rightStripOffset, 0) });

    for (const auto& [name, bounds] : frontPanel::editor)
        placed.push_back ({ name, bounds });

    return placed;
}

TEST (FrontPanelLayout, EveryControlHasOnePlace)
{
    // Each of a channel's parameters has a knob or switch in the strip, named by its stem.
    for (const auto& stem : kx7::channelStems())
        EXPECT_TRUE (find (frontPanel::strip, stem).has_value()) << stem << " has no place in the strip";

    // The parameters of the unit as a whole (the stereo modes) are the editor's.
    for (const auto& row : kx7::catalogue())
    {
        if (row.group != kx7::ParameterGroup::left && row.group != kx7::ParameterGroup::right)
        {
            EXPECT_TRUE (find (frontPanel::editor, row.id).has_value()) << row.id << " has no place in the editor";
        }
    }

    for (const auto* name : { "link", "presetButtonLeft", "preset", "presetButtonRight", "savePreset", "divider" })
        EXPECT_TRUE (find (frontPanel::strip, name).has_value()) << name << " has no place in the strip";

    for (const auto* name : { "device", "sync_button", "leftTitle", "rightTitle", "unit_status" })
        EXPECT_TRUE (find (frontPanel::editor, name).has_value()) << name << " has no place in the editor";

    // The strips and the editor lay out children of one parent by name: a name given twice would
    // put two controls in one place and leave another where it was.
    juce::StringArray names;

    for (const auto& place : frontPanel::strip)
        names.add (place.name);

    for (const auto& place : frontPanel::editor)
        names.add (place.name);

    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (names.indexOf (names[i]), i) << names[i] << " is named twice";
}

TEST (FrontPanelLayout, EveryPlaceIsOnThePanel)
{
    const juce::Rectangle<int> panel { frontPanel::width, frontPanel::height };

    for (const auto& [name, bounds] : wholePanel())
    {
        EXPECT_FALSE (bounds.isEmpty()) << name;
        EXPECT_TRUE (panel.contains (bounds)) << name << " at " << bounds.toString() << " is not inside the panel's "
                                              << panel.toString();
    }
}

TEST (FrontPanelLayout, NoTwoControlsOverlap)
{
    const auto placed = wholePanel();

    for (size_t i = 0; i < placed.size(); ++i)
    {
        for (size_t j = i + 1; j < placed.size(); ++j)
        {
            const auto& a = placed[i];
            const auto& b = placed[j];

            if (isHeading (a.name) || isHeading (b.name))
                continue;

            EXPECT_FALSE (a.bounds.intersects (b.bounds)) << a.name << " at " << a.bounds.toString() << " overlaps " << b.name
                                                          << " at " << b.bounds.toString();
        }
    }
}
} // namespace
