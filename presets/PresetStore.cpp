#include "PresetStore.h"

#include "model/StateBlock.h"

#include <filesystem>
#include <optional>

namespace
{
// The parameter tree's own names for a parameter's node and its two properties.
const juce::Identifier paramType ("PARAM");
const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");

/** A name that stays inside the preset folder. The save dialog hands over only the last part
    of a path, but the store is the one that builds file names, so it checks for itself. */
bool isPlainName (const juce::String& name)
{
    return name.isNotEmpty() && ! name.containsAnyOf ("/\\");
}

/** The file's text, or nothing if it is not a regular file of a preset's size. A named pipe
    or device would block or never end, so only regular files are opened, and never more than
    the limit is read. */
std::optional<juce::String> readPresetText (const juce::File& file)
{
    std::error_code error;

    if (! std::filesystem::is_regular_file (std::filesystem::u8path (file.getFullPathName().toRawUTF8()), error))
        return std::nullopt;

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return std::nullopt;

    juce::MemoryBlock data;
    stream.readIntoMemoryBlock (data, kx7::presetFileLimits.maxBytes + 1);

    if ((juce::int64) data.getSize() > kx7::presetFileLimits.maxBytes)
        return std::nullopt;

    // Text that is not UTF-8 is read as Windows-1252, but the framework takes overlong forms for
    // UTF-8 and keeps them, and a string holding one overruns its buffer when it is copied.
    const auto* bytes = static_cast<const char*> (data.getData());

    if (juce::CharPointer_UTF8::isValidString (bytes, (int) data.getSize()) && ! kx7::isWellFormedUtf8 (bytes, data.getSize()))
        return std::nullopt;

    return juce::String::createStringFromData (data.getData(), (int) data.getSize());
}

} // namespace

//==============================================================================
PresetStore::PresetStore (juce::AudioProcessorValueTreeState& state)
    : PresetStore (state, defaultPresetFolder())
{
}

PresetStore::PresetStore (juce::AudioProcessorValueTreeState& state, const PresetFolders& presetFolders)
    : folders (presetFolders),
      presetFolder (folders.saveFolder()),
      parameterState (state)
{
}

PresetFolders PresetStore::defaultPresetFolder()
{
    return presetFoldersOfThisSystem();
}

juce::String PresetStore::presetNameOfPath (const juce::String& path)
{
    const auto separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    const auto fileName = path.substring (separator + 1);
    const auto dot = fileName.lastIndexOfChar ('.');

    return dot > 0 ? fileName.substring (0, dot) : fileName;
}

juce::File PresetStore::fileIn (const juce::File& folder, const juce::String& name) const
{
    return folder == juce::File() ? juce::File() : folder.getChildFile (name + "." + fileExtension);
}

juce::Array<juce::File> PresetStore::searchedFolders() const
{
    juce::Array<juce::File> searched;

    for (const auto& folder : { folders.own, folders.shared })
        if (folder != juce::File())
            searched.addIfNotAlreadyThere (folder);

    return searched;
}

juce::File PresetStore::getPresetFile (const juce::String& name) const
{
    // The user's own copy wins: it is the one the user made or chose to keep, over whatever the
    // machine's other users share.
    for (const auto& folder : searchedFolders())
        if (const auto file = fileIn (folder, name); file.existsAsFile())
            return file;

    return saveFileOf (name);
}

juce::File PresetStore::saveFileOf (const juce::String& name) const
{
    // Whatever is written must be what the list then shows under that name: a new copy in the
    // shared folder would stay hidden behind the user's own.
    if (const auto own = fileIn (folders.own, name); own.existsAsFile())
        return own;

    if (const auto shared = fileIn (folders.shared, name); shared.existsAsFile() && folders.canWrite (folders.shared))
        return shared;

    return fileIn (presetFolder, name);
}

//==============================================================================
juce::StringArray PresetStore::listPresetNames() const
{
    juce::StringArray names;

    for (const auto& folder : searchedFolders())
    {
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*." + fileExtension))
        {
            const auto name = presetNameOfPath (file.getFullPathName());

            // A file named only ".preset" has no name that leads back to it; listing it would
            // offer a preset that can never be loaded.
            if (isPlainName (name) && fileIn (folder, name) == file)
                names.addIfNotAlreadyThere (name);
        }
    }

    // The folder listing comes in no useful order and differs between machines; ties between
    // names that differ only in case are broken case-sensitively so the order is always the same.
    std::sort (names.begin(), names.end(), [] (const juce::String& a, const juce::String& b)
               {
                   const auto natural = a.compareNatural (b, false);
                   return natural != 0 ? natural < 0 : a.compare (b) < 0; });

    return names;
}

PresetValues PresetStore::readChannelValues (const juce::String& channelName) const
{
    // The tree's copy carries each parameter's effective value; a frequency parameter's own get()
    // can still answer its declared default, which is not one of its steps.
    const auto state = parameterState.copyState();
    const auto& stems = kx7::channelStems();
    PresetValues result;

    for (int i = 0; i < stems.size(); ++i)
    {
        const auto node = state.getChildWithProperty (idProperty, kx7::channelParameterId (stems[i], channelName));
        result.values[(size_t) i] = node.getProperty (valueProperty).toString();
    }

    return result;
}

juce::ValueTree PresetStore::buildPresetTree (const juce::String& channelName) const
{
    const auto values = readChannelValues (channelName);
    const auto& stems = kx7::channelStems();
    juce::ValueTree preset (kx7::stateType);

    for (int i = 0; i < stems.size(); ++i)
    {
        juce::ValueTree param (paramType);
        param.setProperty (idProperty, stems[i], nullptr);
        param.setProperty (valueProperty, values.values[(size_t) i], nullptr);
        preset.appendChild (param, nullptr);
    }

    return preset;
}

juce::Result PresetStore::savePreset (const juce::String& name, const juce::String& channelName)
{
    if (name.isEmpty())
        return juce::Result::fail ("The preset has no name.");

    if (! isPlainName (name))
        return juce::Result::fail ("A preset name cannot contain / or \\.");

    currentPresetName = name;

    const auto xml = buildPresetTree (channelName).createXml();
    const auto target = saveFileOf (name);

    // Saving is the one thing that makes a preset folder.
    if (target == juce::File())
        return juce::Result::fail ("There is no folder to save presets in.");

    if (const auto made = target.getParentDirectory().createDirectory(); made.failed())
        return made;

    // Written beside the target and moved over it, so a failed write leaves the old preset whole.
    // The file being written is hidden and does not end in the preset extension, so a listing
    // made meanwhile (or left behind by a crash) never takes it for a preset.
    juce::TemporaryFile temporary (target,
                                   target.getSiblingFile ("." + target.getFileName() + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
                                                          + ".saving"));

    {
        juce::FileOutputStream stream (temporary.getFile());

        if (stream.failedToOpen())
            return stream.getStatus();

        xml->writeTo (stream, {});
        stream.flush();

        if (stream.getStatus().failed())
            return stream.getStatus();
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("The new file could not replace the old one.");

    return juce::Result::ok();
}

bool PresetStore::loadPreset (const juce::String& name, const juce::String& channelName)
{
    const auto values = readStoredValues (name);

    if (! values.has_value())
        return false;

    applyStoredValues (name, *values, channelName);
    return true;
}

std::optional<PresetStore::StoredValues> PresetStore::readStoredValues (const juce::String& name) const
{
    if (! isPlainName (name))
        return std::nullopt;

    const auto text = readPresetText (getPresetFile (name));

    // A preset is outside input: one nested deeper than a preset is, or carrying a document
    // type or an instruction past the declaration, is not parsed at all.
    if (! text.has_value())
        return std::nullopt;

    const auto root = kx7::parseBoundedXml (*text, kx7::presetFileLimits);

    if (root == nullptr)
        return std::nullopt;

    StoredValues values;
    const auto& stems = kx7::channelStems();

    for (int i = 0; i < stems.size(); ++i)
    {
        for (const auto* child : root->getChildIterator())
        {
            if (child->getStringAttribute (idProperty) == stems[i])
            {
                if (child->hasAttribute (valueProperty))
                    values[(size_t) i] = child->getStringAttribute (valueProperty);

                break;
            }
        }
    }

    return values;
}

void PresetStore::applyStoredValues (const juce::String& name, const StoredValues& values, const juce::String& channelName)
{
    auto state = parameterState.copyState();
    const auto& stems = kx7::channelStems();

    for (int i = 0; i < stems.size(); ++i)
    {
        const auto valueText = values[(size_t) i].value_or (juce::String());
        const auto id = kx7::channelParameterId (stems[i], channelName);
        auto node = state.getChildWithProperty (idProperty, id);
        auto* parameter = parameterState.getParameter (id);

        // The tree gets the value the parameter will take, not the file's text: a value out of
        // range or between two steps that leaves the parameter where it was would otherwise stay
        // in the tree, and the next preset saved or state stored would carry it. A preset's text
        // is taken by the same rule as a session's.
        if (node.isValid() && parameter != nullptr)
            node.setProperty (valueProperty, kx7::valueFromStoredText (*parameter, valueText), nullptr);
    }

    parameterState.replaceState (state);
    currentPresetName = name;
}

//==============================================================================
int PresetStore::loadPreviousPreset (const juce::String& channelName) { return loadByStep (Step::previous, channelName); }
int PresetStore::loadNextPreset (const juce::String& channelName) { return loadByStep (Step::next, channelName); }
int PresetStore::reloadCurrentPreset (const juce::String& channelName) { return loadByStep (Step::current, channelName); }

int PresetStore::loadByStep (Step step, const juce::String& channelName)
{
    const auto names = listPresetNames();

    if (names.isEmpty())
        return -1;

    // Exact comparison: "Warm" is not "warm".
    const auto current = names.indexOf (currentPresetName.toString());
    int index = current;

    if (step == Step::previous)
        index = current - 1 < 0 ? names.size() - 1 : current - 1;
    else if (step == Step::next)
        index = current + 1 >= names.size() ? 0 : current + 1;
    else if (current < 0)
        return -1;

    loadPreset (names[index], channelName);
    return index;
}
