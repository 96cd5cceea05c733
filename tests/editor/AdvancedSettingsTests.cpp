#include "EditorFixture.h"

#include "ui/AdvancedSettings.h"

namespace
{
using Messages = std::vector<std::pair<int, int>>;

struct AdvancedSettingsDialog : EditorFixture
{
    void SetUp() override
    {
        EditorFixture::SetUp();
        openUnit();
        dialog = std::make_unique<kx7::tm::AdvancedSettings> (processor->getSession());
    }

    void TearDown() override
    {
        dialog = nullptr;
        EditorFixture::TearDown();
    }

    std::unique_ptr<kx7::tm::AdvancedSettings> dialog;
};

TEST_F (AdvancedSettingsDialog, EveryControlHasItsIndexAndPlace)
{
    EXPECT_EQ (dialog->getWidth(), 490);
    EXPECT_EQ (dialog->getHeight(), 365);

    const int columns[] = { 6, 87, 168, 249, 330, 411 };

    for (int i = 0; i < 12; ++i)
    {
        const auto& b = dialog->buttons[(size_t) i];
        EXPECT_EQ (b.getName(), "button" + juce::String (i));
        EXPECT_EQ (b.getButtonText(), "button" + juce::String (i));
        EXPECT_EQ (kx7::tm::AdvancedSettings::deviceIndexFor (b.getName()), 50 + i);
        EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (columns[i % 6], i < 6 ? 5 : 35, 75, 25)) << i;
        EXPECT_FALSE (b.getToggleState());
    }

    const int knobRows[] = { 70, 150, 230, 310 };

    for (int i = 0; i < 24; ++i)
    {
        const auto& k = dialog->knobs[(size_t) i];
        EXPECT_EQ (k.getName(), "knob" + juce::String (i));
        EXPECT_EQ (kx7::tm::AdvancedSettings::deviceIndexFor (k.getName()), 70 + i);
        EXPECT_EQ (k.getBounds(), juce::Rectangle<int> (columns[i % 6], knobRows[i / 6], 75, 75)) << i;
        EXPECT_EQ (k.getValue(), 0.0);
        EXPECT_EQ (k.getMinimum(), 0.0);
        EXPECT_EQ (k.getMaximum(), 40.0);
    }

    EXPECT_EQ (kx7::tm::AdvancedSettings::deviceIndexFor ("button12"), -1);
    EXPECT_EQ (kx7::tm::AdvancedSettings::deviceIndexFor ("knob24"), -1);
    EXPECT_EQ (kx7::tm::AdvancedSettings::deviceIndexFor ("lo"), -1);
}

TEST_F (AdvancedSettingsDialog, ButtonsAndKnobsGoStraightToTheUnit)
{
    auto& button3 = dialog->buttons[3];
    button3.triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return button3.getToggleState(); }));
    button3.triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! button3.getToggleState(); }));

    auto& knob0 = dialog->knobs[0];

    for (double v : { 1.0, 2.0, 3.0 })
        knob0.setValue (v, juce::sendNotificationSync);

    dialog->knobs[23].setValue (40.0, juce::sendNotificationSync);

    // A typed value past the end is held to the range and to whole steps by the knob itself.
    dialog->knobs[5].setValue (12.4, juce::sendNotificationSync);
    dialog->knobs[6].setValue (99.0, juce::sendNotificationSync);

    // The program's detection thread runs from the window's start and sends its periodic messages
    // in between; they are not the dialog's.
    ASSERT_TRUE (pumpUntil ([&]
                            { return withoutPeriodic (received()).size() >= 8; }));
    EXPECT_EQ (withoutPeriodic (received()), (Messages { { 53, 1 }, { 53, 0 }, { 70, 1 }, { 70, 2 }, { 70, 3 }, { 93, 40 }, { 75, 12 }, { 76, 40 } }));

    // On the wire exactly as the unit reads it: knob23 at 40 is 02 5D 28.
    const auto entries = log();
    const auto knob23 = std::find_if (entries.begin(), entries.end(), [] (const kx7sim::LogEntry& e)
                                      { return e.bytes.size() > 1 && e.bytes[1] == 0x5d; });
    ASSERT_NE (knob23, entries.end());
    EXPECT_EQ (knob23->bytes, (std::vector<juce::uint8> { 0x02, 0x5d, 0x28 }));
}

// Launching the dialog in its window is driven through the shipped program, where a user meets it.
} // namespace
