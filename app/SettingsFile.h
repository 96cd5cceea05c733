#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <memory>

/**
    The program's settings: a few named values in the framework's XML properties format (a
    "PROPERTIES" root with one "VALUE" element of "name" and "val" per value), taken from the
    file once when made and written a while after each change and on saveIfNeeded.

    Only the names given are kept, and each only while keeps() holds for its value: its saved
    form fits its share of kx7::settingsFileLimits and reads back as the same text. A file's
    other values are dropped as it is read, so whatever is read is written again within the limit
    that the next start holds the file to, and reading is one pass however many values it holds.
*/
class SettingsFile final : public juce::PropertySet,
                           private juce::Timer
{
public:
    /** A settings file's text, read once: whether this program could have written it, and if so
        its root with those of its values that may be named as one of the names read for
        (nullptr for an empty file, text that is not XML, or no file at all). */
    struct Contents
    {
        bool unreadable = false;
        std::unique_ptr<juce::XmlElement> document;
    };

    /** Reads file, refusing (unreadable) what this program cannot have written: not a regular
        file, larger or nested deeper than kx7::settingsFileLimits allow, not UTF-8 text or
        holding a zero byte, XML of a kind it never writes, or a value with content rather than
        an attribute. A missing file, a folder or a file that cannot be opened is not unreadable:
        it holds nothing. Only the values that may be named as one of names are built; the
        others are checked and passed over, so that reading takes one pass over the file. */
    static Contents read (const juce::File& file, const juce::StringArray& names);

    /** Settings kept in file under the given names, starting from the values of document (one
        read from file for those names, or nullptr to start empty). Names are matched as they are
        written. Uses the options' doNotSave and millisecondsBeforeSaving; a juce::File() is never
        written. */
    SettingsFile (const juce::File& file, const juce::StringArray& names, const juce::PropertiesFile::Options& options,
                  const juce::XmlElement* document = nullptr);

    /** Saves if anything changed since the last save. */
    ~SettingsFile() override;

    /** Writes the file if anything changed since it was last written; returns whether the file
        now holds the settings. */
    bool saveIfNeeded();

    /** Writes the kept values to the file, replacing it whole; returns whether that worked. */
    bool save();

    bool needsToBeSaved() const;

    const juce::File& getFile() const noexcept { return file; }

    /** Whether a value under name is one a save writes and a load then reads back as the same
        text, within one share (of numberOfNames) of the settings file's limit. */
    static bool keeps (const juce::String& name, const juce::String& value, int numberOfNames);

protected:
    void propertyChanged() override;

private:
    void timerCallback() override;
    void take (const juce::XmlElement& document);

    const juce::File file;
    const juce::StringArray names;
    const juce::PropertiesFile::Options options;
    bool needsWriting = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};
