#include "SettingsFile.h"

#include "model/BoundedXml.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace
{
// The framework's XML properties format, which earlier versions of the program wrote.
constexpr const char* rootTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";

/** What a saved file holds besides its values' elements: the declaration, the root's tags, and
    each element's indent, line end and the line breaks its attributes may be wrapped onto. */
constexpr juce::int64 framingBytes = 4096;
} // namespace

SettingsFile::Contents SettingsFile::read (const juce::File& settingsFile, const juce::StringArray& names)
{
    std::error_code error;
    const auto path = std::filesystem::u8path (settingsFile.getFullPathName().toRawUTF8());

    // Nothing there, or a folder: there is nothing to read.
    if (! std::filesystem::exists (std::filesystem::symlink_status (path, error)) || std::filesystem::is_directory (path, error))
        return {};

    // A named pipe or a device would block the start-up or never end.
    if (! std::filesystem::is_regular_file (path, error))
        return { true, nullptr };

    juce::FileInputStream stream (settingsFile);

    // A file that cannot be opened is left alone: it is read as holding nothing.
    if (! stream.openedOk())
        return {};

    // Read whole, up to one byte past the limit, in as few calls as the system allows.
    juce::MemoryBlock data ((size_t) kx7::settingsFileLimits.maxBytes + 1);
    size_t size = 0;

    for (int got; size < data.getSize() && (got = stream.read (static_cast<char*> (data.getData()) + size, (int) (data.getSize() - size))) > 0;)
        size += (size_t) got;

    const auto* bytes = static_cast<const char*> (data.getData());

    // The elements directly inside the root that can matter: a value with content, which makes
    // the file one the program never writes, and a value that may be named as one of ours. An
    // empty element whose start tag holds no reference and no such name is neither, so a file of
    // tens of thousands of values builds only the few that are.
    std::vector<std::string> wanted;

    for (const auto& name : names)
        wanted.emplace_back (name.toRawUTF8());

    const auto mayMatter = [&wanted] (const kx7::XmlElementSpan& element)
    {
        if (element.end != element.startTagEnd)
            return true;

        const std::string_view tag (element.start, (size_t) (element.startTagEnd - element.start));

        return tag.find ('&') != std::string_view::npos
               || std::any_of (wanted.begin(), wanted.end(), [&tag] (const std::string& name)
                               { return tag.find (name) != std::string_view::npos; });
    };

    std::optional<kx7::XmlElementSpan> root;
    std::vector<kx7::XmlElementSpan> candidates;

    const auto followed = std::memchr (bytes, 0, size) == nullptr && kx7::isWellFormedUtf8 (bytes, size)
                          && kx7::forEachXmlElement (bytes, size, kx7::settingsFileLimits, [&] (const kx7::XmlElementSpan& element)
                                                     {
                                                         if (element.depth == 0 && ! root.has_value())
                                                             root = element;
                                                         else if (element.depth == 1 && mayMatter (element))
                                                             candidates.push_back (element); });

    if (! followed || ! kx7::isPlainXmlText (bytes, size))
        return { true, nullptr };

    if (! root.has_value())
        return {};

    // The root's start tag alone, made empty, says what the root is; each candidate inside it is
    // then read by the framework's reader on its own, as it would read it in the whole text.
    const auto textOf = [] (const char* from, const char* to)
    { return juce::String::fromUTF8 (from, (int) (to - from)); };
    const auto rootStartTag = textOf (root->start, root->startTagEnd);
    auto document = juce::parseXML (root->end == root->startTagEnd ? rootStartTag : rootStartTag.dropLastCharacters (1) + "/>");

    if (document == nullptr)
        return {};

    for (const auto& candidate : candidates)
    {
        if (candidate.start < root->start || candidate.end > root->end)
            continue;

        auto element = juce::parseXML (textOf (candidate.start, candidate.end));

        // Values are written as attributes only. The framework turns a value's content into text
        // with a writer that dereferences a missing line ending once elements nest there.
        if (element != nullptr && element->hasTagName (valueTag) && element->getFirstChildElement() != nullptr)
            return { true, nullptr };

        if (element != nullptr)
            document->addChildElement (element.release());
    }

    return { false, std::move (document) };
}

SettingsFile::SettingsFile (const juce::File& settingsFile, const juce::StringArray& namesToKeep, const juce::PropertiesFile::Options& settingsOptions,
                            const juce::XmlElement* document)
    : juce::PropertySet (false),
      file (settingsFile),
      names (namesToKeep),
      options (settingsOptions)
{
    if (document != nullptr)
        take (*document);
}

SettingsFile::~SettingsFile()
{
    saveIfNeeded();
}

void SettingsFile::take (const juce::XmlElement& document)
{
    if (! document.hasTagName (rootTag))
        return;

    // The last value of a name counts, as with the framework's reader. Each value's element is
    // only compared with the few names kept, so tens of thousands of them take one pass.
    std::vector<const juce::XmlElement*> last ((size_t) names.size(), nullptr);

    for (const auto* value : document.getChildWithTagNameIterator (valueTag))
        if (const auto index = names.indexOf (value->getStringAttribute (nameAttribute)); index >= 0)
            last[(size_t) index] = value;

    for (int i = 0; i < names.size(); ++i)
    {
        if (last[(size_t) i] == nullptr)
            continue;

        const auto value = last[(size_t) i]->getStringAttribute (valueAttribute);

        if (keeps (names[i], value, names.size()))
            getAllProperties().set (names[i], value);
    }
}

bool SettingsFile::keeps (const juce::String& name, const juce::String& value, int numberOfNames)
{
    juce::XmlElement element (valueTag);
    element.setAttribute (nameAttribute, name);
    element.setAttribute (valueAttribute, value);

    // Saved, every character but a few is escaped: '"' becomes "&quot;", a line end "&#10;",
    // anything past ASCII "&#N;". So the saved form, not the value, is held to the share.
    const auto saved = element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const auto share = (kx7::settingsFileLimits.maxBytes - framingBytes) / juce::jmax (1, numberOfNames);

    if ((juce::int64) saved.getNumBytesAsUTF8() > share)
        return false;

    const auto readBack = kx7::parseBoundedXml (saved, kx7::settingsFileLimits);
    return readBack != nullptr && readBack->getStringAttribute (nameAttribute) == name && readBack->getStringAttribute (valueAttribute) == value;
}

bool SettingsFile::saveIfNeeded()
{
    const juce::ScopedLock held (getLock());
    return ! needsWriting || save();
}

bool SettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock held (getLock());
    return needsWriting;
}

bool SettingsFile::save()
{
    const juce::ScopedLock held (getLock());
    stopTimer();

    if (options.doNotSave || file == juce::File() || file.isDirectory() || ! file.getParentDirectory().createDirectory())
        return false;

    juce::XmlElement document (rootTag);
    const auto& values = getAllProperties();

    for (int i = 0; i < values.size(); ++i)
    {
        const auto& name = values.getAllKeys()[i];
        const auto& value = values.getAllValues()[i];

        // What the next start would not keep is not written, so it never costs the file.
        if (names.contains (name) && keeps (name, value, names.size()))
        {
            auto* element = document.createNewChildElement (valueTag);
            element->setAttribute (nameAttribute, name);
            element->setAttribute (valueAttribute, value);
        }
    }

    // Written beside the file and moved over it: a failed write leaves the old file whole.
    if (! document.writeTo (file, {}))
        return false;

    needsWriting = false;
    return true;
}

void SettingsFile::propertyChanged()
{
    {
        const juce::ScopedLock held (getLock());
        needsWriting = true;
    }

    if (options.millisecondsBeforeSaving > 0)
        startTimer (options.millisecondsBeforeSaving);
    else if (options.millisecondsBeforeSaving == 0)
        saveIfNeeded();
}

void SettingsFile::timerCallback()
{
    saveIfNeeded();
}
