/*
 * Tests that store one channel's settings as a small XML preset file and read them back into
 * either channel. Most tests work through a fixture that owns a scratch folder, a real parameter
 * tree and a store over both: a test sets parameters or writes a file by hand, calls the store,
 * then reads the tree, the current preset name and the folder. The folder tests build their own
 * shared and user folders, with an injected write check standing in for file permissions. Refused
 * files and names are checked for what they must leave alone as much as for the returned failure.
 */
#include "presets/PresetLocations.h"
#include "presets/PresetStore.h"

#include "support/ParameterTree.h"
#include "model/BoundedXml.h"
#include "model/ChannelParameters.h"
#include "model/ParameterCatalogue.h"
#include "model/StateBlock.h"
#include "support/PresetText.h"
#include "support/AsOrdinaryUser.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace
{
/** A folder of the test's own, removed afterwards. */
struct PresetStoreTest : testing::Test
{
    ScratchFolder scratch;
    ParameterTree processor;
    juce::AudioProcessorValueTreeState& tree = processor.getParameterTree();
    // The order of these members matters: the store is built from the tree and the folder, so both
    // must be declared before it. Destruction runs in reverse, so the store goes first and the
    // folder last.
    PresetStore store { tree, scratch.folder };

    // Reads the tree's own copy of the value, in real units rather than 0 to 1. The id must exist
    // in the tree, as the returned pointer is used unchecked.
    float value (const juce::String& id) { return tree.getRawParameterValue (id)->load(); }

    /** The value a parameter starts at, and takes from saved text that is no number. */
    float defaultOf (const juce::String& id)
    {
        auto* parameter = tree.getParameter (id);
        // getDefaultValue is normalised to 0 to 1. Converting it back also snaps it to the
        // parameter's range, so a frequency gives the table step nearest its declared default,
        // which is what the tree holds.
        return parameter->convertFrom0to1 (parameter->getDefaultValue());
    }

    // Takes a real value, such as 63 for lo_left, and passes it on normalised, as a host would.
    // The value is limited and snapped on the way, so tests that compare exactly must choose one
    // the parameter can hold.
    void set (const juce::String& id, float v)
    {
        auto* parameter = tree.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (v));
    }

    // Two of these maps, taken before and after a call, compare equal only if no parameter in the
    // catalogue moved. This is how the tests show that a load left the other channel, or a refused
    // file the whole tree, alone.
    std::map<juce::String, float> allValues()
    {
        std::map<juce::String, float> values;

        for (const auto& id : kx7::parameterIds())
            values[id] = value (id);

        return values;
    }

    // Writes the text as it stands, without savePreset, so a test can store content the store
    // itself would not write. A failed ASSERT here ends only this helper; the calling test goes
    // on, with the failure recorded.
    void writePreset (const juce::String& name, const juce::String& text)
    {
        ASSERT_TRUE (store.getPresetFile (name).replaceWithText (text));
    }
};

//==============================================================================
/** Every path below folder, with each file's content, to show that nothing was made or changed. */
std::map<juce::String, juce::String> snapshot (const juce::File& folder)
{
    // A file is stored with its text and a folder with a fixed word, so comparing two snapshots
    // shows entries added, removed or rewritten with other text. A file rewritten with the same
    // text goes unnoticed.
    std::map<juce::String, juce::String> entries;

    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        entries[entry.getRelativePathFrom (folder)] = entry.isDirectory() ? "folder" : entry.loadFileAsString();

    return entries;
}

// One arrangement of the two preset folders, with what the store should list, where each name
// should be read from and where each save should land.
struct FolderCase
{
    const char* what;
    std::vector<const char*> shared, own; // presets in each folder
    // When false, only the base folder above is created, and the preset folder itself is missing
    // when the store starts.
    bool sharedExists, ownExists;
    // These apply to the whole base, "common" or "home", and not just to the preset folder inside
    // it.
    bool sharedWritable, ownWritable;
    // In the order listPresetNames should return them; a name that is in both folders appears
    // once.
    std::vector<const char*> listed;
    std::vector<const char*> fromOwn;                       // listed names read from the user's own folder
    // Carried out in this order on the same store, so a later save meets the files that earlier
    // ones made. Left empty where no folder can be written.
    std::vector<std::pair<const char*, const char*>> saves; // name, "shared" or "own"
};

// For each case the folders are built, the store is opened and its listing, loads and stepping are
// checked against a snapshot, and only then are the saves tried. The order matters, because a save
// changes the folders that the snapshot covers.
TEST (PresetFolder, BothFoldersAreListedAndSavesGoWhereWritingWorks)
{
    // The rule behind the expected saves: a name that already has a copy in the user's folder is
    // saved there; otherwise the shared folder is used if it can be written, and the user's folder
    // if not. In the third case Warm is in both folders and goes to "own", while Air and New go to
    // "shared".
    const FolderCase cases[] = {
        { "read-only shared folder with presets, writable user folder",
          { "Air", "Bass" },
          { "Vocal" },
          true,
          true,
          false,
          true,
          { "Air", "Bass", "Vocal" },
          { "Vocal" },
          { { "New", "own" }, { "Air", "own" }, { "Vocal", "own" } } },
        { "unwritable shared folder, no user folder yet",
          { "Air" },
          {},
          true,
          false,
          false,
          true,
          { "Air" },
          {},
          { { "New", "own" } } },
        // The user's own copy wins, and a save replaces that copy rather than one it would hide.
        { "the same name in both",
          { "Air", "Warm" },
          { "Warm" },
          true,
          true,
          true,
          true,
          { "Air", "Warm" },
          { "Warm" },
          { { "Warm", "own" }, { "Air", "shared" }, { "New", "shared" } } },
        { "writable shared documents without the preset folder, no user folder",
          {},
          {},
          false,
          false,
          true,
          true,
          {},
          {},
          { { "New", "shared" } } },
        { "neither folder can be written",
          { "Air" },
          { "Bass" },
          true,
          true,
          false,
          false,
          { "Air", "Bass" },
          { "Bass" },
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch;
        const auto shared = scratch.folder.getChildFile ("common/Tolvermar_Audio/Quorlan_KX7_Control");
        const auto own = scratch.folder.getChildFile ("home/Documents/Tolvermar_Audio/Quorlan_KX7_Control");
        // Only the bases are made here. Where a case says the preset folder does not exist, a save
        // into it has to create the levels in between.
        ASSERT_TRUE (scratch.folder.getChildFile ("common").createDirectory().wasOk());
        ASSERT_TRUE (scratch.folder.getChildFile ("home").createDirectory().wasOk());

        // Each file's gain_lo tells which folder a load read: -5 shared, +5 own.
        for (const auto& [folder, exists, names, gainLo] : { std::tuple (shared, c.sharedExists, c.shared, -5.0f), std::tuple (own, c.ownExists, c.own, 5.0f) })
        {
            if (exists)
            {
                ASSERT_TRUE (folder.createDirectory().wasOk());
            }

            for (const auto* name : names)
                ASSERT_TRUE (folder.getChildFile (juce::String (name) + ".preset").replaceWithText (presetText (gainLo)));
        }

        // chmod does not stop an administrator, and the tests may run as one: the store asks the
        // injected check, which says no below the folders the case makes read-only.
        const auto readOnly = [&] (const juce::File& folder)
        {
            // isAChildOf is false for the folder itself, so the top has to be compared separately.
            const auto below = [&] (const juce::File& top)
            { return folder == top || folder.isAChildOf (top); };
            // Matching the whole subtree means the answer stays no whichever level the store asks
            // about, including a preset folder that does not exist yet.
            return (! c.sharedWritable && below (scratch.folder.getChildFile ("common"))) || (! c.ownWritable && below (scratch.folder.getChildFile ("home")));
        };

        // Counts the calls to the injected check. Without it, a store that picked its folder some
        // other way could pass whenever the real permissions happened to agree.
        int checks = 0;
        const PresetFolders folders (shared, own, [&] (const juce::File& folder)
                                     {
                                         ++checks;
                                         // The case's ban comes first, then the real check, so a
                                         // folder counts as writable only if it can really be
                                         // written as well.
                                         return ! readOnly (folder) && PresetFolders::canWriteInto (folder); });

        ParameterTree processor;
        auto& tree = processor.getParameterTree();
        const auto gainLo = [&] (const char* channel)
        { return tree.getRawParameterValue (kx7::channelParameterId ("gain_lo", channel))->load(); };

        // Taken before the store is built, so a folder created by the constructor would show up in
        // the later comparison too.
        const auto before = snapshot (scratch.folder);
        PresetStore store (tree, folders);
        EXPECT_GT (checks, 0) << "the save folder is chosen through the check";
        // The shared folder is preferred whenever it can be written. If it cannot, the user's
        // folder is chosen even in the last case, where that one cannot be written either.
        EXPECT_EQ (store.presetFolder, c.sharedWritable ? shared : own);

        juce::StringArray expected;

        for (const auto* name : c.listed)
            expected.add (name);

        EXPECT_EQ (store.listPresetNames(), expected);

        // Each name loads from the file it was listed from.
        for (const auto& name : expected)
        {
            // Compares text, not pointers, because name is a juce::String. A listed name missing
            // from fromOwn is expected in the shared folder.
            const auto fromOwn = std::find_if (c.fromOwn.begin(), c.fromOwn.end(), [&] (const char* n)
                                               { return name == n; })
                                 != c.fromOwn.end();
            EXPECT_EQ (store.getPresetFile (name), (fromOwn ? own : shared).getChildFile (name + ".preset")) << name;
            ASSERT_TRUE (store.loadPreset (name, kx7::leftChannel)) << name;
            // The path alone does not prove which file was opened. For Warm, which is in both
            // folders, 5 shows that the user's copy was read and -5 would mean the shared one.
            EXPECT_EQ (gainLo (kx7::leftChannel), fromOwn ? 5.0f : -5.0f) << name;
        }

        // With no current name, stepping starts at the first preset, so as many steps as there are
        // names visit each of them once. Where nothing is listed the loop does not run.
        store.currentPresetName = juce::String();

        for (size_t i = 0; i < c.listed.size(); ++i)
            EXPECT_GE (store.loadNextPreset (kx7::rightChannel), 0);

        EXPECT_FALSE (store.loadPreset ("Missing", kx7::leftChannel));
        // Covers the constructor, the listing, the loads, the steps and the failed load of a
        // missing name: none of them may create a folder or touch a file.
        EXPECT_EQ (snapshot (scratch.folder), before) << "listing and loading made or changed something";

        for (const auto& [name, where] : c.saves)
        {
            const auto expectedFolder = juce::String (where) == "own" ? own : shared;
            // Must be taken before the save. It covers the folder that should not be written,
            // which is the opposite of expectedFolder.
            const auto untouched = snapshot (expectedFolder == own ? shared : own);
            // N (78) gives 1, A (65) and V (86) give 2, and W (87) gives 3. None of these is the 5
            // or -5 the files were set up with, so a load that still read an old file would be
            // noticed.
            const auto value = (float) (name[0] % 7); // an allowed gain, told apart by name

            tree.getParameter ("gain_lo_left")->setValueNotifyingHost (tree.getParameter ("gain_lo_left")->convertTo0to1 (value));
            // Asked before saving, so the answer is a forecast that savePreset then has to match.
            EXPECT_EQ (store.saveFileOf (name), expectedFolder.getChildFile (juce::String (name) + ".preset")) << name;
            ASSERT_TRUE (store.savePreset (name, kx7::leftChannel).wasOk()) << name;
            EXPECT_TRUE (expectedFolder.getChildFile (juce::String (name) + ".preset").existsAsFile()) << name;
            EXPECT_EQ (snapshot (expectedFolder == own ? shared : own), untouched) << name << ": the other folder was written";

            // What is listed under the name is what was just saved.
            EXPECT_TRUE (store.listPresetNames().contains (name)) << name;
            // After a save, the file a load would read must be the one the save wrote. If they
            // differed, a user's copy would be hiding the newly saved shared one.
            EXPECT_EQ (store.getPresetFile (name), store.saveFileOf (name)) << name;
            // Loaded into the right channel because the left already holds the value, so a match
            // there would prove nothing.
            ASSERT_TRUE (store.loadPreset (name, kx7::rightChannel)) << name;
            EXPECT_EQ (gainLo (kx7::rightChannel), value) << name;
        }
    }
}

// Sets real permission bits and asks canWriteInto about existing, missing and impossible folders.
// The answers are gathered as an ordinary user and compared afterwards, and both folders must
// still be empty at the end.
TEST (PresetFolder, TheWriteCheckAnswersForTheUserWithoutWriting)
{
    ScratchFolder scratch;
    const auto writable = scratch.folder.getChildFile ("writable");
    const auto readOnly = scratch.folder.getChildFile ("read-only");
    const auto blocker = scratch.folder.getChildFile ("a-file");
    ASSERT_TRUE (writable.createDirectory().wasOk());
    ASSERT_TRUE (readOnly.createDirectory().wasOk());
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    // The ordinary user has to be able to pass through the scratch folder, or even the writable
    // folder inside it would be out of reach.
    ASSERT_EQ (chmod (scratch.folder.getFullPathName().toRawUTF8(), 0755), 0);
    // Write permission for everyone, not just the owner, because the user asking need not be the
    // one who created the folder.
    ASSERT_EQ (chmod (writable.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ (chmod (readOnly.getFullPathName().toRawUTF8(), 0555), 0);

    // A folder that does not exist yet gets the answer of the place where it would be made. A path
    // below a plain file, the file itself and an empty path must all give no.
    const std::pair<juce::File, bool> cases[] = {
        { writable, true },
        { writable.getChildFile ("Tolvermar_Audio/Quorlan_KX7_Control"), true },
        { readOnly, false },
        { readOnly.getChildFile ("Tolvermar_Audio/Quorlan_KX7_Control"), false },
        { blocker.getChildFile ("presets"), false },
        { blocker, false },
        { juce::File(), false },
    };

    // An administrator may write anywhere, so the answers that matter are an ordinary user's.
    const auto answers = runAsOrdinaryUser ([&]
                                            {
                                                // Case i sets bit i, so the whole set of answers
                                                // fits in one int. Here only the first two cases
                                                // should be true, which makes 1 + 2 = 3.
                                                int bits = 0;

                                                for (size_t i = 0; i < std::size (cases); ++i)
                                                    bits |= PresetFolders::canWriteInto (cases[i].first) ? 1 << i : 0;

                                                return bits; });

    // Without such a user there is nothing to compare, so the test is reported as skipped and not
    // as passed.
    if (! answers.has_value())
        GTEST_SKIP() << "no ordinary user to check as";

    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ ((*answers >> i & 1) != 0, cases[i].second) << cases[i].first.getFullPathName();

    // Looks for anything left behind: a check that tried out the folder with a probe file or
    // created the missing levels would leave an entry.
    EXPECT_TRUE (readOnly.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
    EXPECT_TRUE (writable.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty()) << "the check wrote something";
    chmod (readOnly.getFullPathName().toRawUTF8(), 0755);
}

// Each platform's layout, from made-up base folders: the shared presets always in the
// documents folder of all users; the user's own in their documents on Linux and beside the
// settings file (roaming application data) on Windows. A base the system does not give means
// no folder there, never one relative to the working folder.
TEST (PresetFolder, EachPlatformPlacesTheSharedAndTheOwnPresets)
{
    // Three different bases, so that a layout using the wrong one shows in the path. The paths are
    // only compared as text and need not exist.
    const SystemFolders system { juce::File ("/base/common-documents"), juce::File ("/base/documents"), juce::File ("/base/app-data") };
    // Joins both paths into one string, so a failure prints the complete layout.
    const auto layout = [] (const PresetFolders& f)
    { return f.shared.getFullPathName() + " | " + f.own.getFullPathName(); };

    EXPECT_EQ (layout (presetFoldersInDocuments (system)),
               "/base/common-documents/Tolvermar_Audio/Quorlan_KX7_Control | /base/documents/Tolvermar_Audio/Quorlan_KX7_Control");
    EXPECT_EQ (layout (presetFoldersBesideSettings (system)),
               "/base/common-documents/Tolvermar_Audio/Quorlan_KX7_Control | /base/app-data/Quorlan KX7 Control/Presets");

    // Default constructed, so each base is an empty File, as when the system gives none.
    const SystemFolders none;

    for (const auto& folders : { presetFoldersInDocuments (none), presetFoldersBesideSettings (none) })
    {
        EXPECT_EQ (folders.shared, juce::File());
        EXPECT_EQ (folders.own, juce::File());
    }
}

// A static function of the path text alone; none of these files has to exist.
TEST (PresetFolder, PresetNameOfPath)
{
    // The name is what follows the last slash or backslash, less its last extension, whatever that
    // is: Lead.Vocal.preset gives Lead.Vocal. A dot at the very start does not begin an extension,
    // so .preset stays whole, and a dot in a folder name does not count. A path that ends in a
    // separator has no name.
    const std::pair<const char*, const char*> cases[] = {
        { "/presets/Warm.preset", "Warm" },
        { "/presets/Lead.Vocal.preset", "Lead.Vocal" },
        { "C:\\Presets\\Bright.preset", "Bright" },
        { "/somewhere/else/Bright.txt", "Bright" },
        { "/presets/NoExtension", "NoExtension" },
        { "/presets/.preset", ".preset" },
        { "/presets/.hidden.preset", ".hidden" },
        { "/presets.d/Air", "Air" },
        { "/presets/", "" },
        { "", "" },
    };

    for (const auto& [path, name] : cases)
        EXPECT_EQ (PresetStore::presetNameOfPath (path), juce::String (name)) << path;
}

//==============================================================================
TEST_F (PresetStoreTest, SavedFileHasTheExactLayout)
{
    // These values are ones the parameters can hold, so they reach the file unchanged. ins_button,
    // mid_switch and lo_cut_switch are left out on purpose and should be saved as 0.0.
    const std::pair<const char*, float> setting[] = {
        { "gain_hi", 2.5f }, { "gain_input", -3.0f }, { "gain_lo", -10.0f }, { "gain_mid", 0.5f }, { "gain_output", 20.0f }, { "hi_cut", 12500.0f }, { "hi", 15580.0f }, { "lo_cut", 44.0f }, { "lo", 63.0f }, { "mid", 1032.0f }, { "in_button", 1.0f }, { "lo_switch", 1.0f }, { "hi_switch", 1.0f }, { "hi_cut_switch", 1.0f }
    };

    for (const auto& [stem, v] : setting)
        set (kx7::channelParameterId (stem, kx7::leftChannel), v);

    ASSERT_TRUE (store.savePreset ("Lead", kx7::leftChannel).wasOk());

    // Ids are written without the channel, "hi" and not "hi_left", which is what lets a preset go
    // into either channel. Lines end in CR LF and whole numbers keep one decimal, so 44 becomes
    // 44.0. A change in order, spacing or line ends fails here.
    const char* expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                           "\r\n"
                           "<VeltraneEqualizer>\r\n"
                           "  <PARAM id=\"gain_hi\" value=\"2.5\"/>\r\n"
                           "  <PARAM id=\"gain_input\" value=\"-3.0\"/>\r\n"
                           "  <PARAM id=\"gain_lo\" value=\"-10.0\"/>\r\n"
                           "  <PARAM id=\"gain_mid\" value=\"0.5\"/>\r\n"
                           "  <PARAM id=\"gain_output\" value=\"20.0\"/>\r\n"
                           "  <PARAM id=\"hi_cut\" value=\"12500.0\"/>\r\n"
                           "  <PARAM id=\"hi\" value=\"15580.0\"/>\r\n"
                           "  <PARAM id=\"lo_cut\" value=\"44.0\"/>\r\n"
                           "  <PARAM id=\"lo\" value=\"63.0\"/>\r\n"
                           "  <PARAM id=\"mid\" value=\"1032.0\"/>\r\n"
                           "  <PARAM id=\"in_button\" value=\"1.0\"/>\r\n"
                           "  <PARAM id=\"ins_button\" value=\"0.0\"/>\r\n"
                           "  <PARAM id=\"lo_switch\" value=\"1.0\"/>\r\n"
                           "  <PARAM id=\"mid_switch\" value=\"0.0\"/>\r\n"
                           "  <PARAM id=\"hi_switch\" value=\"1.0\"/>\r\n"
                           "  <PARAM id=\"lo_cut_switch\" value=\"0.0\"/>\r\n"
                           "  <PARAM id=\"hi_cut_switch\" value=\"1.0\"/>\r\n"
                           "</VeltraneEqualizer>\r\n";

    juce::MemoryBlock bytes;
    ASSERT_TRUE (scratch.folder.getChildFile ("Lead.preset").loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), juce::String (expected));
    // The size is checked as well as the text, so that bytes lost in the conversion to a string
    // would still be noticed.
    EXPECT_EQ (bytes.getSize(), std::strlen (expected));
    EXPECT_EQ (store.currentPresetName.toString(), "Lead");

    // Only the preset is left in the folder: the temporary file was moved over it.
    EXPECT_EQ (scratch.folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
}

// Saves without touching any parameter first, then compares each saved value with what the tree
// holds and, for parameters with a table, checks that it is one of the steps.
TEST_F (PresetStoreTest, FreshStartSavesEffectiveDefaultsNotDeclaredOnes)
{
    // The framework keeps a frequency parameter's declared default in the parameter object even
    // though the tree starts it at the table step nearest to it: get() would save a value that
    // is no step of the unit.
    auto* hi = dynamic_cast<juce::AudioParameterFloat*> (tree.getParameter ("hi_left"));
    ASSERT_NE (hi, nullptr);
    // The test depends on the two values differing. If the declared default were itself a step,
    // saving either one would look right.
    ASSERT_NE (hi->get(), value ("hi_left")) << "the declared default has become a step; this test shows nothing";

    ASSERT_TRUE (store.savePreset ("Fresh", kx7::leftChannel).wasOk());
    const auto xml = juce::parseXML (store.getPresetFile ("Fresh"));
    ASSERT_NE (xml, nullptr);

    for (const auto& stem : kx7::channelStems())
    {
        const auto id = kx7::channelParameterId (stem, kx7::leftChannel);
        // Looked up by stem, since the file does not name the channel. The element is used
        // unchecked, so a stem missing from the file would crash the test instead of failing it.
        const auto saved = xml->getChildByAttribute ("id", stem)->getStringAttribute ("value");
        EXPECT_EQ (saved.getFloatValue(), value (id)) << stem;

        // Only parameters with a table of fixed steps have this pointer set; gains and switches
        // are skipped. tablePosition is negative for a value that is not in the table.
        if (const auto* table = kx7::findParameter (id)->table)
        {
            EXPECT_GE (kx7::tablePosition (*table, saved.getIntValue()), 0) << stem << " saved " << saved;
        }
    }

    // Written out as text, so that these two do not depend on the catalogue and the tree agreeing
    // with each other.
    EXPECT_EQ (xml->getChildByAttribute ("id", "hi")->getStringAttribute ("value"), "10112.0");
    EXPECT_EQ (xml->getChildByAttribute ("id", "mid")->getStringAttribute ("value"), "200.0");
}

// Gives the left channel settings, saves them and loads them into the right. Ids not ending in
// _right must stay as they were, and each right value must match what the file holds.
TEST_F (PresetStoreTest, SavedFromLeftLoadsIntoRightOnly)
{
    set ("gain_hi_left", 2.5f);
    set ("lo_left", 63.0f);
    set ("hi_left", 15580.0f);
    set ("in_button_left", 1.0f);
    set ("hi_cut_switch_left", 1.0f);
    // Belongs to neither channel, so neither the save nor the load may involve it.
    set ("stereo_button", 1.0f);
    // Differs from the left channel's gain_mid, so the load has to overwrite it; a right value
    // that simply stayed as it was would be noticed.
    set ("gain_mid_right", -4.0f);

    ASSERT_TRUE (store.savePreset ("Shared", kx7::leftChannel).wasOk());

    // Change the left channel afterwards: the right must take the file, not the live left.
    set ("lo_left", 100.0f);
    // Taken after lo_left has moved to 100, so it describes the tree just as the load finds it.
    const auto before = allValues();

    ASSERT_TRUE (store.loadPreset ("Shared", kx7::rightChannel));

    for (const auto& [id, v] : allValues())
    {
        if (id.endsWith ("_right"))
            continue;

        EXPECT_EQ (v, before.at (id)) << id << " is not the right channel's and must not move";
    }

    for (const auto& stem : kx7::channelStems())
    {
        // Only lo was changed after the save, so for the other stems the left channel's value is
        // still the one in the file. For lo the file says 63 while the live left channel says
        // otherwise.
        const auto expected = stem == "lo" ? 63.0f : before.at (kx7::channelParameterId (stem, kx7::leftChannel));
        EXPECT_EQ (value (kx7::channelParameterId (stem, kx7::rightChannel)), expected) << stem;
    }

    EXPECT_EQ (store.currentPresetName.toString(), "Shared");
}

// The second save uses the same name with another gain. Loading must give -6 and not 4, and the
// name must be listed once.
TEST_F (PresetStoreTest, SavingUnderAnExistingNameReplacesIt)
{
    set ("gain_lo_left", 4.0f);
    ASSERT_TRUE (store.savePreset ("Same", kx7::leftChannel).wasOk());
    set ("gain_lo_left", -6.0f);
    ASSERT_TRUE (store.savePreset ("Same", kx7::leftChannel).wasOk());

    ASSERT_TRUE (store.loadPreset ("Same", kx7::rightChannel));
    EXPECT_EQ (value ("gain_lo_right"), -6.0f);
    EXPECT_EQ (store.listPresetNames(), juce::StringArray ("Same"));
}

// One thread saves the same preset 40 times while this one keeps listing the folder through a
// second store. A temporary file that looked like a preset would turn up as a name other than
// Same.
TEST_F (PresetStoreTest, AListingMadeDuringASaveNeverShowsTheFileBeingWritten)
{
    ASSERT_TRUE (store.savePreset ("Same", kx7::leftChannel).wasOk());

    // Another store on the same folder (another window, or kx7ctl) lists it while this one saves.
    std::atomic<bool> saving { true };
    // The thread touches only the first store and the atomic flag; the second store, the names
    // seen and the count stay with the main thread, so these need no lock. The join has to come
    // before the stores go out of scope.
    std::thread saver ([&]
                       {
                           for (int i = 0; i < 40; ++i)
                               store.savePreset ("Same", kx7::leftChannel);

                           saving = false; });

    PresetStore other { tree, scratch.folder };
    juce::StringArray seen;
    int listings = 0;

    while (saving)
    {
        // Unexpected names are collected and reported once after the join, so a failure shows them
        // together.
        for (const auto& name : other.listPresetNames())
            if (name != "Same")
                seen.addIfNotAlreadyThere (name);

        ++listings;
    }

    saver.join();
    // If no listing had been made during the saves, the empty list of names below would prove
    // nothing.
    EXPECT_GT (listings, 0);
    EXPECT_TRUE (seen.isEmpty()) << "listed while saving: " << seen.joinIntoString (", ");
    EXPECT_EQ (other.listPresetNames(), juce::StringArray ("Same"));
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1)
        << "something besides the preset was left in the folder";
}

// An empty name, or one holding a slash or backslash, must be refused by both save and load,
// because it could point outside the preset folder. The backslash is refused here too, although it
// is an ordinary character in Linux file names.
TEST_F (PresetStoreTest, EmptyOrPathLikeNamesDoNothing)
{
    store.currentPresetName = "Before";

    for (const auto* name : { "", "../Escape", "sub/Name", "..\\Escape" })
    {
        EXPECT_TRUE (store.savePreset (name, kx7::leftChannel).failed()) << name;
        EXPECT_FALSE (store.loadPreset (name, kx7::leftChannel)) << name;
        // A refused name does not become the current one. A save with a valid name that fails on
        // disk is different: the next test expects that name to be kept.
        EXPECT_EQ (store.currentPresetName.toString(), "Before") << name;
    }

    EXPECT_TRUE (scratch.folder.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
    // Where "../Escape" would end up if it were simply joined to the folder: beside the scratch
    // folder, out of sight of the search above.
    EXPECT_FALSE (scratch.folder.getSiblingFile ("Escape.preset").exists());
}

TEST_F (PresetStoreTest, FailedSaveSaysWhyAndKeepsTheName)
{
    // A plain file stands where a parent folder is needed. No user can create a folder below it,
    // so the save fails even when the tests run as an administrator.
    const auto blocker = scratch.folder.getChildFile ("file");
    ASSERT_TRUE (blocker.replaceWithText ("a file, not a folder"));
    PresetStore blocked (tree, blocker.getChildFile ("presets"));

    const auto result = blocked.savePreset ("Lost", kx7::leftChannel);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
    // The attempted name is kept as the current one although nothing was written.
    EXPECT_EQ (blocked.currentPresetName.toString(), "Lost");
    EXPECT_TRUE (blocked.listPresetNames().isEmpty());

    // A name the file system refuses.
    const auto tooLong = store.savePreset (juce::String::repeatedString ("x", 300), kx7::leftChannel);
    // Common file systems allow 255 bytes in one file name, and this one has 300 before the
    // extension is added.
    EXPECT_TRUE (tooLong.failed());
    EXPECT_TRUE (tooLong.getErrorMessage().isNotEmpty());
}

//==============================================================================
TEST_F (PresetStoreTest, ListingTakesOnlyPresetFilesInNaturalCaseInsensitiveOrder)
{
    // Warm and warm are two files only where the file system tells case apart. Of the rest,
    // notes.txt and Drums.PRESET.bak have the wrong extension and .preset has no name before it.
    for (const auto* file : { "Vocal 10.preset", "vocal 2.preset", "Bass.preset", "air.preset", "Lead.Vocal.preset",
                              "notes.txt", ".preset", "Warm.preset", "warm.preset", "Drums.PRESET.bak" })
        ASSERT_TRUE (scratch.folder.getChildFile (file).replaceWithText (presetText()));

    ASSERT_TRUE (scratch.folder.getChildFile ("Folder.preset").createDirectory().wasOk());
    // Shows that the listing does not look into subfolders, even one whose name ends like a
    // preset.
    ASSERT_TRUE (scratch.folder.getChildFile ("Folder.preset/Inside.preset").replaceWithText (presetText()));

    // Natural order compares the digits as numbers, so 2 comes before 10. Case is ignored at
    // first, which puts air before Bass; between Warm and warm, which differ only in case, the
    // capital comes first.
    const juce::StringArray expected { "air", "Bass", "Lead.Vocal", "vocal 2", "Vocal 10", "Warm", "warm" };
    EXPECT_EQ (store.listPresetNames(), expected);

    EXPECT_TRUE (store.loadPreset ("Lead.Vocal", kx7::leftChannel));
    EXPECT_FALSE (store.loadPreset ("Folder", kx7::leftChannel)) << "a folder is not a preset";
    EXPECT_FALSE (store.loadPreset ("notes", kx7::leftChannel));

    // The dot is part of the name. Saving must add .preset to it and not replace ".Vocal 2" as if
    // that were an extension.
    ASSERT_TRUE (store.savePreset ("Lead.Vocal 2", kx7::leftChannel).wasOk());
    EXPECT_TRUE (scratch.folder.getChildFile ("Lead.Vocal 2.preset").existsAsFile());
}

TEST_F (PresetStoreTest, MissingFolderListsNothing)
{
    PresetStore nowhere (tree, scratch.folder.getChildFile ("file-blocks-it/presets"));
    scratch.folder.getChildFile ("file-blocks-it").deleteRecursively();
    // Done after the store is built, so the calls below find no folder whether or not the
    // constructor made one.
    nowhere.presetFolder.deleteRecursively();

    EXPECT_TRUE (nowhere.listPresetNames().isEmpty());
    EXPECT_EQ (nowhere.loadNextPreset (kx7::leftChannel), -1);
    EXPECT_FALSE (nowhere.loadPreset ("Anything", kx7::leftChannel));
}

//==============================================================================
struct StepCase
{
    // Listed in the order the store sorts them, since previous and next are positions in that
    // order.
    std::vector<const char*> files;
    const char* current;
    // The position each call should load and return, counted from 0, or -1 when nothing should
    // load.
    int previous, next, reload;
};

// From position k among n presets, previous gives k - 1 and next k + 1, wrapping at the ends: with
// three presets and Air current, previous is 2. If the current name is not listed, previous takes
// the last, next takes the first and reload does nothing. With no presets each returns -1.
TEST_F (PresetStoreTest, SteppingWrapsAroundAndReportsWhatItLoaded)
{
    const StepCase cases[] = {
        { {}, "", -1, -1, -1 },
        { {}, "Gone", -1, -1, -1 },
        { { "Only" }, "Only", 0, 0, 0 },
        { { "Only" }, "", 0, 0, -1 },
        { { "Air", "Bass", "Warm" }, "Air", 2, 1, 0 },
        { { "Air", "Bass", "Warm" }, "Bass", 0, 2, 1 },
        { { "Air", "Bass", "Warm" }, "Warm", 1, 0, 2 },
        { { "Air", "Bass", "Warm" }, "", 2, 0, -1 },
        // Names are compared exactly: "Warm" is not the file warm.preset.
        { { "Bass", "warm" }, "Warm", 1, 0, -1 },
    };

    for (const auto& c : cases)
    {
        // The same store serves each case, so it must read the folder anew on every step and not
        // rely on an earlier listing.
        scratch.folder.deleteRecursively();
        scratch.folder.createDirectory();

        // Each preset's gain_lo tells which file was loaded.
        for (size_t i = 0; i < c.files.size(); ++i)
            writePreset (c.files[i], "<VeltraneEqualizer><PARAM id=\"gain_lo\" value=\"" + juce::String ((int) i + 1) + "\"/></VeltraneEqualizer>");

        // Takes the step as a pointer to a member function, so the three calls share one set of
        // checks. The name and the gain are set again each time, which keeps a check from
        // depending on the one before.
        const auto check = [&] (const char* what, int (PresetStore::*step) (const juce::String&), int expected)
        {
            SCOPED_TRACE (juce::String (what) + " from \"" + c.current + "\" with " + juce::String ((int) c.files.size()) + " presets");
            // None of the files holds -9: they hold 1, 2 and 3. If it is still there afterwards,
            // nothing was loaded.
            set ("gain_lo_left", -9.0f);
            store.currentPresetName = c.current;

            EXPECT_EQ ((store.*step) (kx7::leftChannel), expected);

            if (expected < 0)
            {
                EXPECT_EQ (value ("gain_lo_left"), -9.0f) << "nothing may load";
                EXPECT_EQ (store.currentPresetName.toString(), c.current);
            }
            else
            {
                // The file at position i holds i + 1, so a step that returns 2 must leave 3. This
                // ties the returned number to the file that was really read.
                EXPECT_EQ (value ("gain_lo_left"), (float) expected + 1.0f);
                EXPECT_EQ (store.currentPresetName.toString(), juce::String (c.files[(size_t) expected]));
            }
        };

        check ("previous", &PresetStore::loadPreviousPreset, c.previous);
        check ("next", &PresetStore::loadNextPreset, c.next);
        check ("reload", &PresetStore::reloadCurrentPreset, c.reload);
    }
}

//==============================================================================
TEST_F (PresetStoreTest, ReaderTakesFirstMatchAndIgnoresTheRest)
{
    // Another root name, extra elements and attributes, a duplicate id, a missing stem.
    writePreset ("Odd", "<?xml version=\"1.0\"?><Other version=\"9\"><Note text=\"hello\"/>"
                        "<X id=\"gain_hi\" value=\"3\" extra=\"1\"/><PARAM id=\"gain_hi\" value=\"-7\"/>"
                        "<PARAM id=\"lo\" value=\"63\"><Child id=\"mid\" value=\"6200\"/></PARAM></Other>");
    // The three stems that the file does not set get values of their own first, so that falling
    // back to the default can be told apart from keeping the old value.
    set ("mid_left", 4075.0f);
    set ("gain_input_left", 5.0f);
    set ("lo_cut_left", 120.0f);

    ASSERT_TRUE (store.loadPreset ("Odd", kx7::leftChannel));
    // Matching goes by id alone: the element is called X, and being first it wins over the later
    // PARAM with -7.
    EXPECT_EQ (value ("gain_hi_left"), 3.0f);
    EXPECT_EQ (value ("lo_left"), 63.0f);

    // Stems the file does not name read as the empty text, which is no number: the default.
    EXPECT_EQ (value ("mid_left"), defaultOf ("mid_left")) << "nested elements are not the root's children";
    EXPECT_EQ (value ("gain_input_left"), defaultOf ("gain_input_left"));
    EXPECT_EQ (value ("lo_cut_left"), defaultOf ("lo_cut_left"));
    EXPECT_NE (defaultOf ("lo_cut_left"), 18.0f) << "the lowest step, where 0 lands, shows nothing";
}

// Puts each text into a preset file and into a session's saved state, loads both from the same
// starting point and expects the same result in both trees.
TEST_F (PresetStoreTest, AValueIsTakenAsASessionTakesItAndOneThatIsNoNumberGivesTheDefault)
{
    // A frequency's lowest step, where 0 used to land, is not its default, so the default shows.
    const char* stems[] = { "gain_lo", "lo", "hi", "lo_cut", "in_button" };

    // Only text that is a number as a whole counts, with spaces around it allowed: 12abc and 3dB
    // are refused, not read as 12 and 3. A number too big for a float, such as 1e39, is treated as
    // no number, but 1e30 fits and is limited to the top of the range, so gain_lo becomes 10.
    const struct
    {
        const char* text;
        std::optional<float> number; // the number the text holds, if it holds one
        float gainLo;                // what gain_lo then takes (its default is 0)
    } cases[] = {
        { "nan", {}, 0.0f },
        { "NaN", {}, 0.0f },
        { "-nan", {}, 0.0f },
        { "inf", {}, 0.0f },
        { "-inf", {}, 0.0f },
        { "1e999", {}, 0.0f },
        { "-1e400", {}, 0.0f },
        { "1e39", {}, 0.0f },
        { "abc", {}, 0.0f },
        { "12abc", {}, 0.0f },
        { "3dB", {}, 0.0f },
        { "0x10", {}, 0.0f },
        { "", {}, 0.0f },
        { "   ", {}, 0.0f },
        { "--5", {}, 0.0f },
        { "1e", {}, 0.0f },
        { " 5 ", 5.0f, 5.0f },
        { "7.5", 7.5f, 7.5f },
        { "-2e0", -2.0f, -2.0f },
        { "1e30", 1e30f, 10.0f },
        { "-55", -55.0f, -10.0f },
    };

    // A second, separate tree takes the session's version, so that the two readers cannot affect
    // each other's result.
    ParameterTree sessionProcessor;
    auto& session = sessionProcessor.getParameterTree();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + c.text + "\"");
        juce::String preset ("<R>");
        // Holds the same values as the preset, but under full ids with the channel, which is how a
        // session names them.
        juce::XmlElement block (kx7::stateType);

        for (const auto* stem : stems)
        {
            const auto id = kx7::channelParameterId (stem, kx7::leftChannel);
            auto* parameter = tree.getParameter (id);
            // Moves the parameter well away from its default, to 0.9 or 0.1 of its range, so that
            // a reader which left it alone would be caught.
            parameter->setValueNotifyingHost (parameter->getDefaultValue() < 0.5f ? 0.9f : 0.1f);
            session.getParameter (id)->setValueNotifyingHost (tree.getParameter (id)->getValue());
            // The text goes into the XML as it is, so a case holding a quote, an ampersand or an
            // angle bracket would have to be escaped.
            preset << "<PARAM id=\"" << stem << "\" value=\"" << c.text << "\"/>";

            auto* param = block.createNewChildElement ("PARAM");
            param->setAttribute ("id", id);
            param->setAttribute ("value", c.text);
        }

        writePreset ("Value", preset + "</R>");
        ASSERT_TRUE (store.loadPreset ("Value", kx7::leftChannel));

        juce::MemoryBlock sessionBlock;
        // Wraps the XML in the framework's binary state format, which is what readStateBlock is
        // given here.
        juce::AudioProcessor::copyXmlToBinary (block, sessionBlock);
        ASSERT_TRUE (kx7::readStateBlock (session, sessionBlock.getData(), (int) sessionBlock.getSize()));

        for (const auto* stem : stems)
        {
            const auto id = kx7::channelParameterId (stem, kx7::leftChannel);
            auto* parameter = tree.getParameter (id);
            // A number is normalised and converted back, which limits it to the range and snaps it
            // to a step the parameter can hold. Without a number the default is expected.
            const auto expected = c.number.has_value() ? parameter->convertFrom0to1 (parameter->convertTo0to1 (*c.number)) : defaultOf (id);

            EXPECT_EQ (value (id), expected) << stem;
            EXPECT_EQ (value (id), session.getRawParameterValue (id)->load()) << stem << ": a session takes it otherwise";
            EXPECT_TRUE (std::isfinite (parameter->getValue())) << stem;
        }

        EXPECT_EQ (value ("gain_lo_left"), c.gainLo);

        const auto lo = value ("lo_left");
        // Whatever the text was, the frequency must end on one of the table's steps and never in
        // between.
        EXPECT_GE (kx7::tablePosition (kx7::loFrequencyTable, (int) lo), 0) << lo;
    }

    // A stem the file does not name is read as the empty text too.
    set ("lo_left", 420.0f);
    writePreset ("Value", "<R><PARAM id=\"gain_lo\" value=\"1\"/></R>");
    ASSERT_TRUE (store.loadPreset ("Value", kx7::leftChannel));
    EXPECT_EQ (value ("lo_left"), defaultOf ("lo_left"));
}

// In all rows but the nan one the text comes down to the value already held: 60 becomes 63, for
// instance, and 99999 becomes 420. The parameter then sees no change, so nothing but the load
// itself can replace the text in the tree with the real value.
TEST_F (PresetStoreTest, TheTreeHoldsWhatTheParameterTookNotTheFilesText)
{
    // Found by fuzzing: with lo_left already at its lowest step, a preset's "-5" left the
    // parameter where it was and stayed in the tree, so the next save wrote "-5" back.
    const struct
    {
        const char* stem;
        float before;
        const char* text;
        float expected;
    } cases[] = {
        { "lo", 20.0f, "-5", 20.0f },
        { "lo", 63.0f, "60", 63.0f },
        { "lo", 420.0f, "99999", 420.0f },
        { "gain_lo", 10.0f, "55", 10.0f },
        { "gain_lo", 2.5f, "2.3", 2.5f },
        { "gain_lo", -10.0f, "nan", 0.0f },
        { "in_button", 1.0f, "0.7", 1.0f },
    };

    for (const auto& c : cases)
    {
        const auto id = kx7::channelParameterId (c.stem, kx7::leftChannel);
        set (id, c.before);
        writePreset ("Value", juce::String ("<R><PARAM id=\"") + c.stem + "\" value=\"" + c.text + "\"/></R>");

        ASSERT_TRUE (store.loadPreset ("Value", kx7::leftChannel)) << c.stem << " " << c.text;
        EXPECT_EQ (value (id), c.expected) << c.stem << " " << c.text;

        // The channel's values are text in the order of the channel stems, so the position of the
        // stem finds the one to compare. The stem must be in that list, as indexOf gives -1 for an
        // unknown one.
        const auto slot = kx7::channelStems().indexOf (c.stem);
        EXPECT_EQ (store.readChannelValues (kx7::leftChannel).values[(size_t) slot].getFloatValue(), c.expected) << c.stem << " " << c.text;
    }
}

// Each bad text is loaded over known values, and afterwards the whole tree and the current name
// must be as before. A load must therefore judge the file before it changes its first parameter.
TEST_F (PresetStoreTest, BadFilesAreRefusedAndTheChannelKeepsItsValues)
{
    // Each entity repeats the one before ten times. Starting from 10 characters for a, g would
    // grow to 10,000,000 from a file of less than a kilobyte, so the size limit alone would not
    // stop it.
    const auto entityBomb = juce::String ("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">"
                                          "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                                          "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                                          "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>"
                                          "<VeltraneEqualizer><PARAM id=\"gain_lo\" value=\"&g;\"/></VeltraneEqualizer>");

    // The entity names a file outside the preset folder. The rest is a valid preset with gain_lo
    // at -10, so a reader that merely skipped the entity would move the gain.
    const auto external = juce::String ("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>")
                          + presetText (-10.0f, "<PARAM id=\"x\" value=\"&x;\"/>");

    // 4000 times 8 characters makes 32000 bytes of comment in an otherwise valid preset, so size
    // is the only reason to refuse it.
    const auto oversized = presetText (-10.0f, "<!--" + juce::String::repeatedString ("padding ", 4000) + "-->");

    // The nested case puts maxXmlDepth elements inside the root, which makes it one level too
    // deep. In the first processing instruction the backslash keeps two question marks and a
    // bracket from being read as a trigraph.
    const std::pair<const char*, juce::String> cases[] = {
        { "empty file", "" },
        { "not XML", "gain_lo = 5" },
        { "unclosed", "<VeltraneEqualizer><PARAM id=\"gain_lo\" value=\"5\"/>" },
        { "entity expansion", entityBomb },
        { "external entity", external },
        { "document type only", "<!doctype VeltraneEqualizer>" + presetText() },
        { "larger than any preset", oversized },
        { "nested deeper than any preset", presetText (-10.0f, juce::String::repeatedString ("<a>", kx7::maxXmlDepth) + juce::String::repeatedString ("</a>", kx7::maxXmlDepth)) },
        // Found by fuzzing: the XML reader looped for ever on an instruction inside an element.
        { "processing instruction inside an element", "<?\?><V>l<?x?>d=" },
        { "processing instruction inside the preset", presetText (-10.0f, "x<?p?>y") },
    };

    // Makes sure the oversized case is still over the limit if the limit is ever raised.
    ASSERT_GT (oversized.getNumBytesAsUTF8(), (size_t) kx7::presetFileLimits.maxBytes);

    for (const auto& [what, text] : cases)
    {
        // None of the texts holds -4.5, so this value can remain only if the load left it alone.
        set ("gain_lo_left", -4.5f);
        store.currentPresetName = "Before";
        const auto before = allValues();
        writePreset ("Bad", text);

        EXPECT_FALSE (store.loadPreset ("Bad", kx7::leftChannel)) << what;
        EXPECT_EQ (allValues(), before) << what;
        EXPECT_EQ (store.currentPresetName.toString(), "Before") << what;
    }

    // Found by fuzzing the settings file: an overlong UTF-8 form is kept by the framework and
    // overruns a string's buffer when copied. A preset that is simply not UTF-8 still loads.
    set ("gain_lo_left", -4.5f);
    // Built as plain bytes and written with replaceWithData, so that the invalid sequence reaches
    // the file unconverted.
    auto overlong = presetText (-10.0f).toStdString();
    overlong.insert (overlong.find ("<PARAM"), "<!--\xc1\xab-->");
    ASSERT_TRUE (store.getPresetFile ("Overlong").replaceWithData (overlong.data(), overlong.size()));
    EXPECT_FALSE (store.loadPreset ("Overlong", kx7::leftChannel));
    EXPECT_EQ (value ("gain_lo_left"), -4.5f);

    auto latin1 = presetText (-10.0f).toStdString();
    // A single byte above 127 followed by a space is not valid UTF-8. It sits in a comment, and
    // the preset around it must still load.
    latin1.insert (latin1.find ("<PARAM"), "<!-- caf\xe9 -->");
    ASSERT_TRUE (store.getPresetFile ("Latin1").replaceWithData (latin1.data(), latin1.size()));
    EXPECT_TRUE (store.loadPreset ("Latin1", kx7::leftChannel));
    EXPECT_EQ (value ("gain_lo_left"), -10.0f);

    // The same preset just under the limit still loads.
    writePreset ("Padded", presetText (-10.0f, "<!--" + juce::String::repeatedString ("padding ", 1500) + "-->"));
    // 1500 times 8 makes 12000 bytes of padding, against 32000 in the refused file, so a long
    // comment is not in itself a reason to refuse a preset.
    EXPECT_TRUE (store.loadPreset ("Padded", kx7::leftChannel));
    EXPECT_EQ (value ("gain_lo_left"), -10.0f);
}

TEST_F (PresetStoreTest, DeepNestingAndPipesNeitherCrashNorHang)
{
    // As deep as the size limit allows.
    const auto depth = (int) (kx7::presetFileLimits.maxBytes / 8) - 2;
    // One level takes 7 bytes, 3 to open and 4 to close, and the depth is the limit divided by 8,
    // less 2. A limit of 800 bytes would give 98 levels in 686 bytes, so the file passes the size
    // check and it is the nesting that gets tested.
    writePreset ("Deep", juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth));
    set ("gain_lo_left", -4.5f);
    // The result is left unchecked on purpose: what counts is that the call returns without using
    // up the stack, and that the gain is still a number.
    store.loadPreset ("Deep", kx7::leftChannel);
    EXPECT_FALSE (std::isnan (value ("gain_lo_left")));

    // Opening a named pipe for reading would wait for a writer for ever.
    const auto pipe = store.getPresetFile ("Pipe");
    // The pipe has a valid preset name and does exist, so checking for existence alone would let
    // it through. A load that opened it would leave the test run hanging instead of failing.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_FALSE (store.loadPreset ("Pipe", kx7::leftChannel));
}
} // namespace
