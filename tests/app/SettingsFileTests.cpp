#include "app/VeltraneEqStandaloneApp.h"
#include "model/BoundedXml.h"
#include "support/AsOrdinaryUser.h"
#include "support/CrowdedSettings.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <map>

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

/** An attribute's value as another program may have written it: in single quotes, with '"' and
    characters past ASCII as they are, and only what must be escaped escaped. */
juce::String singleQuoted (const juce::String& value)
{
    // A stream, not a string: a string grows by one character at a time, copying all it holds.
    juce::MemoryOutputStream text;
    text << "'";

    for (auto c : value)
    {
        if (c == '&')
            text << "&amp;";
        else if (c == '<')
            text << "&lt;";
        else if (c == '\'')
            text << "&apos;";
        else if (c < 0x20)
            text << "&#" << (int) c << ";";
        else
            text << juce::String::charToString (c);
    }

    text << "'";
    return text.toString();
}

/** The settings as the program opens them, each change saved only when asked. */
std::unique_ptr<SettingsFile> openForTest (const juce::File& file)
{
    auto options = VeltraneEqStandaloneApp::makeSettingsOptions ("Quorlan KX7 Control");
    options.millisecondsBeforeSaving = -1;
    return VeltraneEqStandaloneApp::openSettings (file, options);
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
        { "larger than any settings file", bytesOf (std::string ((size_t) kx7::settingsFileLimits.maxBytes + 1, ' ')), true },
        // The framework's reader recurses once per level: this deep, it overflowed the stack.
        { "nested 200 000 deep", bytesOf ("<PROPERTIES>" + juce::String::repeatedString ("<a>", 200000).toStdString()), true },
        { "nested deeper than any settings file", bytesOf ("<PROPERTIES>" + juce::String::repeatedString ("<a>", kx7::maxXmlDepth).toStdString() + juce::String::repeatedString ("</a>", kx7::maxXmlDepth).toStdString() + "</PROPERTIES>"), true },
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
        const auto settings = VeltraneEqStandaloneApp::openSettings (file, VeltraneEqStandaloneApp::makeSettingsOptions ("Quorlan KX7 Control"));
        EXPECT_EQ (settings->getValue ("windowX"), c.what == cases[0].what ? "472" : "") << c.what;
    }
}

TEST (SettingsFile, WhatALoadKeepsIsSavedWithinTheLimitAndReadsBackTheSame)
{
    // Saved by the framework as it read them, each of these grew past the limit (a '"' is six
    // bytes as "&quot;"), or came back as an element, on which the next start set the file aside.
    const auto share = (kx7::settingsFileLimits.maxBytes - 4096) / VeltraneEqStandaloneApp::settingsNames().size();
    const auto state = juce::String::repeatedString ("A", 4000);

    const struct
    {
        const char* what;
        juce::String value;
        bool kept;
    } cases[] = {
        { "a position", "472", true },
        { "nothing", "", true },
        { "double quotes", juce::String::repeatedString ("\"", 1000), true },
        { "line ends and returns", "a\nb\r\nc\rd\n", true },
        { "tabs and control characters", "\t\x01\x1f\x7f", true },
        { "markup, which the framework saved as an element", "<a><b/></a>", true },
        { "markup characters", "<>&'\"&amp;", true },
        { "text past ASCII", juce::String::fromUTF8 ("caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"), true },
        { "spaces around", "  x  ", true },
        { "a long text that fits its share", juce::String::repeatedString ("A", (int) share - 100), true },
        { "quotes whose saved form passes their share", juce::String::repeatedString ("\"", (int) share / 6 + 10), false },
        { "quotes whose saved form passes the whole limit", juce::String::repeatedString ("\"", 200000), false },
        { "line ends whose saved form passes their share", juce::String::repeatedString ("\n", 90000), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch;
        const auto file = scratch.folder.getChildFile ("Quorlan KX7 Control.settings");
        const auto value = [] (const char* name, const juce::String& quoted)
        { return "  <VALUE name=\"" + juce::String (name) + "\" val=" + quoted + "/>\n"; };
        const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + value ("other", singleQuoted (c.value))
                          + value ("windowX", singleQuoted (c.value)) + value ("filterState", state.quoted()) + "</PROPERTIES>\n";
        ASSERT_TRUE (file.replaceWithText (text));
        ASSERT_LE (file.getSize(), kx7::settingsFileLimits.maxBytes) << "a file the start refuses shows nothing";

        auto settings = openForTest (file);
        ASSERT_TRUE (file.existsAsFile()) << "set aside";
        EXPECT_FALSE (settings->containsKey ("other")) << "a value the program does not use is dropped";
        EXPECT_EQ (settings->containsKey ("windowX"), c.kept);
        EXPECT_EQ (settings->getValue ("windowX", "(dropped)"), c.kept ? c.value : "(dropped)");
        EXPECT_EQ (settings->getValue ("filterState"), state);

        settings->setValue ("windowY", 250);
        ASSERT_TRUE (settings->save());
        settings = nullptr;

        EXPECT_LE (file.getSize(), kx7::settingsFileLimits.maxBytes);
        ASSERT_FALSE (VeltraneEqStandaloneApp::isUnreadableSettingsFile (file)) << file.loadFileAsString().substring (0, 300);

        settings = openForTest (file);
        EXPECT_EQ (settings->getValue ("windowX", "(dropped)"), c.kept ? c.value : "(dropped)") << "saved and read again";
        EXPECT_EQ (settings->getValue ("windowY"), "250");
        EXPECT_EQ (settings->getValue ("filterState"), state);
        EXPECT_EQ (settings->getAllProperties().size(), c.kept ? 3 : 2);
    }

    // Every value as large as it may be still saves within the limit and reads back.
    ScratchFolder scratch;
    const auto file = scratch.folder.getChildFile ("Quorlan KX7 Control.settings");
    auto settings = openForTest (file);
    std::map<juce::String, juce::String> largest;

    for (const auto& name : VeltraneEqStandaloneApp::settingsNames())
    {
        // Saved, a '"' takes six bytes and an 'a' one: quotes, then letters up to the share.
        juce::XmlElement empty ("VALUE");
        empty.setAttribute ("name", name);
        empty.setAttribute ("val", juce::String());
        const auto framing = (int) empty.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).getNumBytesAsUTF8();
        const auto quotes = (int) share / 12;
        const auto value = juce::String::repeatedString ("\"", quotes) + juce::String::repeatedString ("a", (int) share - framing - 6 * quotes);
        EXPECT_TRUE (SettingsFile::keeps (name, value, VeltraneEqStandaloneApp::settingsNames().size())) << name;

        largest[name] = value;
        settings->setValue (name, value);
        EXPECT_FALSE (SettingsFile::keeps (name, value + "a", VeltraneEqStandaloneApp::settingsNames().size()));
    }

    ASSERT_TRUE (settings->save());
    settings = nullptr;
    EXPECT_GT (file.getSize(), kx7::settingsFileLimits.maxBytes * 9 / 10);
    EXPECT_LE (file.getSize(), kx7::settingsFileLimits.maxBytes);

    settings = openForTest (file);

    for (const auto& [name, value] : largest)
        EXPECT_EQ (settings->getValue (name), value) << name;
}

TEST (SettingsFile, AFileOfTensOfThousandsOfValuesIsReadWhole)
{
    ScratchFolder scratch;
    const auto file = scratch.folder.getChildFile ("Quorlan KX7 Control.settings");
    ASSERT_TRUE (file.replaceWithText (crowdedSettingsText (kx7::settingsFileLimits.maxBytes - 100, "472", "-35", "4.AAAAAA")));
    ASSERT_GT (file.getSize(), kx7::settingsFileLimits.maxBytes * 99 / 100);
    EXPECT_GT (file.loadFileAsString().retainCharacters ("<").length(), 30000) << "fewer values than tens of thousands";

    const auto settings = openForTest (file);
    ASSERT_TRUE (file.existsAsFile()) << "set aside";
    EXPECT_EQ (settings->getValue ("windowX"), "472");
    EXPECT_EQ (settings->getValue ("windowY"), "-35");
    EXPECT_EQ (settings->getValue ("filterState"), "4.AAAAAA");
    EXPECT_EQ (settings->getAllProperties().size(), 3);

    // Saved, it is the program's own small file.
    ASSERT_TRUE (settings->save());
    EXPECT_LT (file.getSize(), 1000);
    EXPECT_EQ (openForTest (file)->getAllProperties().getDescription(), settings->getAllProperties().getDescription());

    // Among them, a name spelt with a reference is still that name, and one value with content
    // still sets the whole file aside.
    const auto crowded = crowdedSettingsText (kx7::settingsFileLimits.maxBytes - 200, "472", "-35", "4.AAAAAA");
    const auto withLast = [&crowded] (const juce::String& value)
    { return crowded.replace ("</PROPERTIES>", value + "</PROPERTIES>"); };

    ASSERT_TRUE (file.replaceWithText (withLast ("<VALUE name=\"window&#88;\" val=\"17\"/>")));
    EXPECT_EQ (openForTest (file)->getValue ("windowX"), "17");

    ASSERT_TRUE (file.replaceWithText (withLast ("<VALUE name=\"r1\" val=\"1\"><a/></VALUE>")));
    EXPECT_TRUE (VeltraneEqStandaloneApp::isUnreadableSettingsFile (file));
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
TEST (SettingsFile, AnUnreadableFileThatCannotBeMovedIsKeptAndNeitherReadNorWritten)
{
    // The framework would read windowX from this, and would save over it.
    const auto unreadable = std::string ("<PROPERTIES><VALUE name=\"windowX\" val=\"472\"/>\0</PROPERTIES>", 59);
    ASSERT_EQ (unreadable.back(), '>');

    const struct
    {
        const char* what;
        std::function<void (const juce::File& folder, const juce::File& setAside)> block;
        bool asOrdinaryUser;
    } cases[] = {
        // A folder that is not empty cannot be replaced by the file, by an administrator either.
        { "a folder in the place of the set-aside copy", [] (const juce::File&, const juce::File& setAside)
          {
              ASSERT_TRUE (setAside.createDirectory().wasOk());
              ASSERT_TRUE (setAside.getChildFile ("kept").replaceWithText ("x"));
          },
          false },
        // As an administrator the program may rename anything here, so this case runs as an
        // ordinary user.
        { "a folder the user cannot write", [] (const juce::File& folder, const juce::File&)
          { ASSERT_EQ (chmod (folder.getFullPathName().toRawUTF8(), 0555), 0); },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch;
        chmod (scratch.folder.getFullPathName().toRawUTF8(), 0755); // an ordinary user reaches into it
        const auto folder = scratch.folder.getChildFile ("settings");
        const auto file = folder.getChildFile ("Quorlan KX7 Control.settings");
        const auto setAside = folder.getChildFile ("Quorlan KX7 Control.settings.unreadable");
        ASSERT_TRUE (folder.createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithData (unreadable.data(), unreadable.size()));
        ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0644), 0);
        ASSERT_NO_FATAL_FAILURE (c.block (folder, setAside));

        auto options = VeltraneEqStandaloneApp::makeSettingsOptions ("Quorlan KX7 Control");
        options.millisecondsBeforeSaving = 0; // each change is saved at once, if it is saved at all

        testing::internal::CaptureStderr();
        const auto open = [&]
        {
            const auto settings = VeltraneEqStandaloneApp::openSettings (file, options);

            if (settings->getAllProperties().size() != 0)
                return 1;

            settings->setValue ("windowX", 100);
            settings->saveIfNeeded();
            return settings->getValue ("windowX") == "100" ? 0 : 2;
        };
        const auto result = c.asOrdinaryUser ? runAsOrdinaryUser (open) : std::optional<int> (open());
        const auto message = testing::internal::GetCapturedStderr();
        chmod (folder.getFullPathName().toRawUTF8(), 0755);

        if (! result.has_value())
            GTEST_SKIP() << "no ordinary user to run as";

        EXPECT_EQ (*result, 0) << "1: the file was read; 2: the settings did not work from the defaults";

        juce::MemoryBlock kept;
        ASSERT_TRUE (file.loadFileAsData (kept)) << "the file is gone";
        EXPECT_EQ (std::string (static_cast<const char*> (kept.getData()), kept.getSize()), unreadable) << "the file was changed";
        EXPECT_FALSE (setAside.existsAsFile());
        EXPECT_NE (message.find (file.getFullPathName().toStdString()), std::string::npos) << message;
        EXPECT_NE (message.find ("default"), std::string::npos) << message;
    }

    // A file that is read as it stands is opened as the settings.
    ScratchFolder scratch;
    const auto good = scratch.folder.getChildFile ("Quorlan KX7 Control.settings");
    ASSERT_TRUE (good.replaceWithText (goodSettings));
    EXPECT_EQ (VeltraneEqStandaloneApp::openSettings (good, VeltraneEqStandaloneApp::makeSettingsOptions ("Quorlan KX7 Control"))->getValue ("windowX"), "472");
}
} // namespace
