/*
 * Checks how the words after the program name become a CommandLine, and which preset names are
 * accepted. The first plain word is the command, later plain words are its arguments, and options
 * may stand between them.
 */
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

namespace
{
TEST (CommandLine, OptionsStandAnywhereAndKeepTheirValues)
{
    kx7ctl::CommandLine line;
    // Covers both spellings of an option with a value: joined by "=" and as two separate words.
    ASSERT_TRUE (kx7ctl::CommandLine::parse ({ "save", "--force", "--channel=right", "Kick Drum", "--unit", "A1B2", "--preset-folder", "/tmp/p" }, line).ok());
    EXPECT_EQ (line.command, "save");
    EXPECT_EQ (line.arguments, juce::StringArray ("Kick Drum"));
    EXPECT_EQ (line.channel, "right");
    EXPECT_EQ (line.unitSerialNumber, "A1B2");
    EXPECT_TRUE (line.unitGiven);
    EXPECT_TRUE (line.force);
    EXPECT_EQ (line.presetFolder, "/tmp/p");

    // After "--", a word that looks like an option is an argument: here a preset name.
    ASSERT_TRUE (kx7ctl::CommandLine::parse ({ "load", "--channel", "left", "--", "-6 dB tilt" }, line).ok());
    // The same object was filled by the parse above, so this also shows that a new parse drops the
    // earlier "Kick Drum".
    EXPECT_EQ (line.arguments, juce::StringArray ("-6 dB tilt"));

    ASSERT_TRUE (kx7ctl::CommandLine::parse ({ "get", "--help" }, line).ok());
    EXPECT_TRUE (line.help);
    ASSERT_TRUE (kx7ctl::CommandLine::parse ({ "help" }, line).ok());
    EXPECT_TRUE (line.help);
}

TEST (CommandLine, PresetNamesStayInsideTheFolder)
{
    // Either kind of slash is refused, since it could lead out of the folder. Dots alone are
    // harmless: "a..b" and ".hidden" are ordinary file names. Blank names and line breaks are
    // refused too.
    const struct
    {
        const char* name;
        bool plain;
    } cases[] = {
        { "Warm", true },
        { "Lead.Vocal", true },
        { "Kick Drum", true },
        { "a..b", true },
        { "../Warm", false },
        { "sub/Warm", false },
        { "sub\\Warm", false },
        { "/etc/passwd", false },
        { ".hidden", true },
        { "", false },
        { "  ", false },
        { "Line\nBreak", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (kx7ctl::CommandLine::isPlainPresetName (c.name), c.plain) << c.name;
}
} // namespace
