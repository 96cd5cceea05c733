#include "app/VeltraneEqStandaloneApp.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
/** A folder of the test's own, removed afterwards. */
const juce::String goodSettings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                  "  <VALUE name=\"windowX\" val=\"472\"/>\n  <VALUE name=\"windowY\" val=\"250\"/>\n</PROPERTIES>\n";

juce::MemoryBlock bytesOf (const std::string& text)
{
    return { text.data(), text.size() };
}

TEST (SettingsFile, OnlyFilesOfTheKindWrittenHereAreRead)
{
    // Found by fuzzing: bytes that are not UTF-8 in a closing tag made the framework's reader run
    // past the end of the file's buffer.
    const auto invalidUtf8 = "<?xml version=\"1.0\" encodin\xe7=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                             "  <VALUE name=\"windowX\" val=\"-100\"/>\n  <VALUE name=\"windowY\" val=\"300\"/>\n</P"
                             + std::string (39, '\xff') + "ROPERTIES>\n";

    // A document type may pull in any file the user can read, a device that never ends included.
    const auto externalEntity = std::string ("<?xml version=\"1.0\"?>\n<!DOCTYPE PROPERTIES [<!ENTITY x SYSTEM \"other.txt\">]>\n"
                                             "<PROPERTIES><VALUE name=\"windowX\" val=\"&x;\"/></PROPERTIES>\n");

    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
        bool setAside;
    } cases[] = {
        { "as written here", bytesOf (goodSettings.toStdString()), false },
        { "empty", {}, false },
        { "not UTF-8", bytesOf (invalidUtf8), true },
        { "a document type that reads another file", bytesOf (externalEntity), true },
        // Found by fuzzing: content nested in a value made the framework's reader write through a null pointer.
        { "a value with nested content", bytesOf ("<PROPERTIES><VALUE name=\"windowX\" val=\"472\"><a><b/></a></VALUE></PROPERTIES>"), true },
        { "an overlong UTF-8 form", bytesOf ("<PROPERTIES><P0<\xc1\xabLUE?></PROPERTIES>"), true },
        { "an instruction inside an element, on which the reader loops", bytesOf ("<PROPERTIES>x<?p?>y</PROPERTIES>"), true },
        { "a zero byte", bytesOf (std::string ("<PROPERTIES>\0</PROPERTIES>", 26)), true },
        { "larger than any settings file", bytesOf (std::string ((size_t) VeltraneEqStandaloneApp::maxSettingsFileBytes + 1, ' ')), true },
    };

    for (const auto& c : cases)
    {
        ScratchFolder scratch;
        const auto file = scratch.folder.getChildFile ("Quorlan KX7 Control.settings");
        ASSERT_TRUE (scratch.folder.getChildFile ("other.txt").replaceWithText ("123"));
        ASSERT_TRUE (c.bytes.isEmpty() ? file.create().wasOk() : file.replaceWithData (c.bytes.getData(), c.bytes.getSize())) << c.what;

        EXPECT_EQ (VeltraneEqStandaloneApp::setAsideUnreadableSettings (file), c.setAside) << c.what;
        EXPECT_EQ (! file.exists(), c.setAside) << c.what;

        // Set aside, not lost.
        const auto unreadable = scratch.folder.getChildFile ("Quorlan KX7 Control.settings.unreadable");
        EXPECT_EQ (unreadable.getSize(), c.setAside ? (juce::int64) c.bytes.getSize() : 0) << c.what;

        // What the app then reads: the file as it was, or nothing.
        juce::PropertiesFile settings (file, VeltraneEqStandaloneApp::makeSettingsOptions ("Quorlan KX7 Control"));
        EXPECT_EQ (settings.getValue ("windowX"), c.what == cases[0].what ? "472" : "") << c.what;
    }
}

TEST (SettingsFile, APipeOrAFolderInItsPlaceNeitherBlocksNorIsMoved)
{
    ScratchFolder scratch;
    const auto file = scratch.folder.getChildFile ("Quorlan KX7 Control.settings");

    // Opening a named pipe for reading would wait for a writer for ever.
    ASSERT_EQ (mkfifo (file.getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_TRUE (VeltraneEqStandaloneApp::setAsideUnreadableSettings (file));
    EXPECT_FALSE (file.exists());

    ASSERT_TRUE (file.createDirectory().wasOk());
    EXPECT_FALSE (VeltraneEqStandaloneApp::setAsideUnreadableSettings (file));
    EXPECT_TRUE (file.isDirectory());

    EXPECT_FALSE (VeltraneEqStandaloneApp::setAsideUnreadableSettings (scratch.folder.getChildFile ("missing.settings")));
}
} // namespace
