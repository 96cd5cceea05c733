// The soak run's conclusions, each tried on a small record that holds the fault it must catch.

#include "SoakChecks.h"

#include "model/DeviceIndexMap.h"
#include "model/StateBlock.h"
#include "presets/PresetStore.h"
#include "support/ParameterTree.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

namespace
{
using namespace kx7soak;

// Builds a record as it would stand in a file: one line per entry, joined with newlines and closed
// by a last newline, so the parsers also meet the text ending in a line break.
juce::String lines (std::initializer_list<const char*> text)
{
    juce::StringArray all;

    for (const auto* line : text)
        all.add (line);

    return all.joinIntoString ("\n") + "\n";
}

//==============================================================================
TEST (SoakJournal, ReadsEveryKindOfLineAndCountsTheRest)
{
    // Every line starts with a time and a kind, and the fields after that depend on the kind. The
    // last three entries must be refused: "maybe" is neither ok nor failed, "three" is no number,
    // and "garbage" has no fields at all.
    const auto journal = parseJournal (lines ({ "100 queued SOAKA 3 21",
                                                "110 dropped 4 0 no-unit",
                                                "120 open SOAKA ok",
                                                "130 write SOAKA 020315 ok",
                                                "140 write  022601 failed", // no unit open: no serial
                                                "150 close SOAKA",
                                                "155 close SOAKA failing", // let go after failed calls
                                                "160 write SOAKA 0203 maybe",
                                                "170 queued SOAKA three 21",
                                                "garbage" }));

    // Ten lines less the three unreadable ones. ASSERT rather than EXPECT, because the checks
    // below index into the list up to entry 6 and would read past the end of a shorter one.
    ASSERT_EQ (journal.events.size(), 7u);
    // The last readable line is "close SOAKA failing": the extra word after the serial must
    // neither make the line unreadable nor become part of the serial.
    EXPECT_EQ (journal.events[6].serial, "SOAKA");
    EXPECT_EQ (journal.unreadableLines, 3);
    // The journal packs the bytes as pairs of hex digits, so 020315 is 02, 03 and 15, and the last
    // one is decimal 21.
    EXPECT_EQ (journal.events[3].bytes, (std::vector<int> { 0x02, 0x03, 0x15 }));
    EXPECT_TRUE (journal.events[3].ok);
    // The two spaces after "write" enclose an empty serial. The field has to stay in place as
    // empty; if runs of spaces were merged, 022601 would be taken for the serial and the bytes
    // would be missing.
    EXPECT_TRUE (journal.events[4].serial.isEmpty());
    EXPECT_FALSE (journal.events[4].ok);
    EXPECT_EQ (journal.events[1].reason, "no-unit");
}

TEST (SoakJournal, UnitLogAndStateAreReadAsTheToolPrintsThem)
{
    // Unit log bytes may be spaced or run together, and both forms must give the same list. The
    // blank third line makes no entry, so four lines give three reports and log[2] is the one
    // logged at 1002.
    const auto log = parseUnitLog (lines ({ "1000 02 ff ff", "1001 02 26 01", "", "1002 022801" }));
    ASSERT_EQ (log.size(), 3u);
    EXPECT_EQ (log[0].bytes, (std::vector<int> { 0x02, 0xff, 0xff }));
    EXPECT_EQ (log[2].bytes, (std::vector<int> { 0x02, 0x28, 0x01 }));

    const auto steps = parseUnitSteps (lines ({ "serial SOAKA", "plugged yes",
                                                "steps 20 20 20 20 20 20 20 20 20 20 0 0 0 0 0 0 0 20 20 20 20 20 20 20 20 20 20 0 0 0 0 0 0 0 40 0 7",
                                                "other 38=1" }));
    // The steps line carries 37 numbers, indices 0 to 36, found among the other lines of the state
    // text. The values 40 at index 34 and 7 at index 36 stand out from their neighbours, so a list
    // shifted by one place would show.
    ASSERT_TRUE (steps.has_value());
    EXPECT_EQ ((*steps)[34], 40);
    EXPECT_EQ ((*steps)[36], 7);
    // Three steps are not a whole state. The result is empty rather than a partly filled array,
    // whose remaining zeros would look like real steps.
    EXPECT_FALSE (parseUnitSteps ("steps 20 20 20\n").has_value());
}

//==============================================================================
TEST (SoakWire, EveryReportWrittenOkMustReachTheUnitOnceAndInOrder)
{
    // For SOAKA this leaves three reports to find in the unit's log, in this order: 02ffff,
    // 020315, 022601. The failed 020316 must be absent from it, and SOAKB's report belongs to
    // another log.
    const auto journal = lines ({ "100 write SOAKA 02ffff ok",
                                  "200 write SOAKA 020315 ok",
                                  "300 write SOAKA 020316 failed",
                                  "400 write SOAKB 020100 ok",
                                  "500 write SOAKA 022601 ok" });

    const struct
    {
        const char* what;
        juce::String unitLog;
        bool exactlyOnceInOrder;
        // How many reports agree from the start before the first mismatch. With 020315 missing,
        // the log's second entry is 022601 where 020315 is expected, so the count stops at 1 even
        // though 022601 did arrive.
        size_t matchingPrefix;
    } cases[] = {
        { "the same reports, the failed write absent", lines ({ "90 02 ff ff", "190 02 03 15", "490 02 26 01" }), true, 3 },
        { "a report written ok that never arrived", lines ({ "90 02 ff ff", "490 02 26 01" }), false, 1 },
        { "a report that arrived twice", lines ({ "90 02 ff ff", "190 02 03 15", "191 02 03 15", "490 02 26 01" }), false, 2 },
        { "two reports swapped", lines ({ "90 02 ff ff", "190 02 26 01", "490 02 03 15" }), false, 1 },
        { "the failed write arrived after all", lines ({ "90 02 ff ff", "190 02 03 15", "290 02 03 16", "490 02 26 01" }), false, 2 },
        { "the other unit's report arrived here", lines ({ "90 02 ff ff", "190 02 03 15", "390 02 01 00", "490 02 26 01" }), false, 2 },
        { "logged after the write had returned", lines ({ "90 02 ff ff", "250 02 03 15", "490 02 26 01" }), false, 3 },
        { "a report nobody wrote", lines ({ "90 02 ff ff", "190 02 03 15", "490 02 26 01", "600 02 05 05" }), false, 3 },
    };

    for (const auto& c : cases)
    {
        const auto result = compareWrites (parseJournal (journal), "SOAKA", parseUnitLog (c.unitLog));
        // The late case fails here with a full prefix of 3: the journal has the write done at 200
        // while the unit logged it at 250. A report has to reach the unit before its write
        // returns, so matching bytes alone do not pass.
        EXPECT_EQ (result.exactlyOnceInOrder(), c.exactlyOnceInOrder) << c.what;
        EXPECT_EQ (result.matchingPrefix, c.matchingPrefix) << c.what;
        // Both totals come from the journal alone, so they stay at 3 and 1 whatever the unit log
        // holds.
        EXPECT_EQ (result.writtenOk, 3u) << c.what;
        EXPECT_EQ (result.writtenFailed, 1u) << c.what;
        // The first difference is about content, not timing: it stays empty when all three reports
        // match and nothing extra was logged. That includes the late case, while the extra report
        // at 600 fills it even though the prefix is 3.
        EXPECT_EQ (result.firstDifference.isEmpty(), result.matchingPrefix == 3 && result.logged == 3) << c.what;
    }
}

//==============================================================================
TEST (SoakQueue, EachQueuedChangeIsWrittenFailedOrDroppedInTurn)
{
    // Separates a change that was left waiting because the program was closing from one that was
    // lost. The change queued at 1001 counts as left at close; those queued at 10 or 12 and not
    // delivered count as lost.
    const juce::int64 closeAt = 1000;

    const struct
    {
        const char* what;
        juce::String journal;
        // In the first case three changes are queued: 3 goes out at once, 4 fails and is then
        // written, 38 is dropped as unit-changed. That gives 2 written, 1 failed, 1 dropped; the
        // 02ffff write and the no-unit drop of 9 enter none of the counts.
        size_t written, failed, dropped, overtaken, leftAtClose, lost, unmatched;
    } cases[] = {
        { "written, failed and made again, and dropped in turn; state requests and no-unit drops aside",
          lines ({ "10 queued SOAKA 3 21", "11 queued SOAKA 4 0", "12 queued SOAKA 38 1", "13 write SOAKA 02ffff ok", "14 write SOAKA 020315 ok",
                   "15 dropped 9 9 no-unit", "16 write SOAKA 020400 failed", "17 write SOAKA 020400 ok", "18 dropped 38 1 unit-changed" }),
          2, 1, 1, 0, 0, 0, 0 },
        // A write the unit did not take delivers nothing.
        { "a failed write never made again", lines ({ "10 queued SOAKA 4 0", "11 write SOAKA 020400 failed" }), 0, 1, 0, 0, 0, 1, 0 },
        { "a failed write made again with the step set since",
          lines ({ "10 queued SOAKA 4 0", "11 write SOAKA 020400 failed", "12 queued SOAKA 4 5", "13 write SOAKA 020405 ok" }), 1, 1, 0, 1, 0, 0, 0 },
        { "queued before the close and never written", lines ({ "10 queued SOAKA 3 21", "11 write SOAKA 020315 ok", "12 queued SOAKA 4 0" }), 1, 0, 0, 0, 0, 1, 0 },
        { "queued after the close was asked for", lines ({ "10 queued SOAKA 3 21", "11 write SOAKA 020315 ok", "1001 queued SOAKA 38 1" }), 1, 0, 0, 0, 1, 0, 0 },
        { "a write no change was queued for", lines ({ "10 write SOAKA 020315 ok" }), 0, 0, 0, 0, 0, 0, 1 },
        { "written with another step than queued", lines ({ "10 queued SOAKA 3 21", "11 write SOAKA 020316 ok" }), 1, 0, 0, 0, 0, 0, 1 },
        { "queued for the other unit and written to this one", lines ({ "10 queued SOAKB 3 21", "11 write SOAKA 020315 ok" }), 0, 0, 0, 0, 0, 0, 1 },
        { "only the low eight bits go out", lines ({ "10 queued SOAKA 259 300", "11 write SOAKA 02032c ok" }), 1, 0, 0, 0, 0, 0, 0 },
        // A whole channel on its way, 22 ms apart; a single change comes in and is written once
        // the hold after index 11 has passed, just before index 12.
        { "a single change written between two paced messages",
          lines ({ "10 queued SOAKA 11 40", "11 queued SOAKA 12 7", "12 queued SOAKA 13 9", "20 write SOAKA 020b28 ok", "30 queued SOAKA 25 3", "42 write SOAKA 021903 ok",
                   "43 write SOAKA 020c07 ok", "65 write SOAKA 020d09 ok" }),
          4, 0, 0, 0, 0, 0, 0 },
        { "changes of one index made before it is written go out once, with the latest step",
          lines ({ "10 queued SOAKA 3 21", "11 queued SOAKA 3 22", "12 queued SOAKA 3 23", "13 write SOAKA 020317 ok" }), 1, 0, 0, 2, 0, 0, 0 },
        { "a paced message and a newer single change of its index: both written with the newer step",
          lines ({ "10 queued SOAKA 5 10", "11 queued SOAKA 5 12", "12 write SOAKA 02050c ok", "13 write SOAKA 02050c ok" }), 2, 0, 0, 0, 0, 0, 0 },
        { "the value moved on before its change was recorded",
          lines ({ "10 queued SOAKA 5 10", "11 write SOAKA 02050c ok", "12 queued SOAKA 5 12", "13 write SOAKA 02050c ok" }), 2, 0, 0, 0, 0, 0, 0 },
        { "the value moved on while the step read before was being written",
          lines ({ "10 queued SOAKA 6 23", "11 queued SOAKA 6 24", "12 write SOAKA 020617 ok", "13 write SOAKA 020618 ok" }), 2, 0, 0, 0, 0, 0, 0 },
        { "an older step written after a newer one", lines ({ "10 queued SOAKA 3 21", "11 queued SOAKA 3 22", "12 write SOAKA 020316 ok", "13 write SOAKA 020315 ok" }), 2, 0, 0, 0, 0, 0, 1 },
        { "a step written again after a newer one was",
          lines ({ "10 queued SOAKA 3 21", "11 queued SOAKA 3 22", "12 queued SOAKA 3 23", "13 write SOAKA 020317 ok", "14 write SOAKA 020316 ok" }), 2, 0, 0, 1, 0, 0, 1 },
        { "an older step written and the newest never", lines ({ "10 queued SOAKA 3 21", "11 queued SOAKA 3 22", "12 write SOAKA 020315 ok" }), 1, 0, 0, 0, 0, 1, 0 },
        // Unplugged with a change on its way: the changes made meanwhile are dropped, and the
        // one on its way goes out with the latest of them once the unit is back.
        { "a change on its way while the unit was out goes out with the latest step",
          lines ({ "10 queued SOAKA 8 15", "11 close SOAKA", "12 dropped 8 16 no-unit", "13 dropped 8 17 no-unit", "14 open SOAKA ok", "15 write SOAKA 020811 ok" }), 1, 0, 0, 0, 0, 0,
          0 },
    };

    for (const auto& c : cases)
    {
        // Only SOAKA is accounted for. A change queued for SOAKB therefore cannot cover a write to
        // SOAKA, and that write comes out as unmatched.
        const auto result = accountQueue (parseJournal (c.journal), "SOAKA", closeAt);
        // A write counts here when a change of its index was waiting, even if its step is wrong.
        // Queued 21 and written 22 (hex 16) gives 1 written and 1 unmatched, while a write with
        // nothing waiting gives 0 written and 1 unmatched.
        EXPECT_EQ (result.writtenOk, c.written) << c.what;
        // A failed write does not use up the queued change. If a later write delivers it, the
        // change counts as written as well; if none follows, it is lost.
        EXPECT_EQ (result.writtenFailed, c.failed) << c.what;
        EXPECT_EQ (result.droppedUnitChanged, c.dropped) << c.what;
        // Overtaken changes are those a newer step of the same index replaced before they went
        // out: 21, 22 and 23 queued and 23 written leaves 2 overtaken. Two queued and two written
        // leaves none, even when both writes carry the newer step.
        EXPECT_EQ (result.overtaken, c.overtaken) << c.what;
        EXPECT_EQ (result.leftAtClose, c.leftAtClose) << c.what;
        // When an older step goes out and the newest never does, the newest is the lost one: 21
        // and 22 queued with 21 written gives 1 written and 1 lost, because the unit is left on an
        // outdated value.
        EXPECT_EQ (result.lost, c.lost) << c.what;
        // Going back to an older step is unmatched too: once 22 has been written, a write of 21
        // for the same index would undo it.
        EXPECT_EQ (result.unmatched, c.unmatched) << c.what;
        // Failed, dropped, overtaken and left-at-close changes all have an explanation, so they do
        // not spoil the result. Only a lost change or an unmatched write does.
        EXPECT_EQ (result.allAccountedFor(), c.lost == 0 && c.unmatched == 0) << c.what;
        EXPECT_EQ (result.problems.isEmpty(), result.allAccountedFor()) << c.what;
    }
}

TEST (SoakQueue, AWriteOfAnotherReportIdIsNotASetValueWrite)
{
    // "03 03 2c" is not a set-value report: the queued change stays unwritten.
    const auto result = accountQueue (parseJournal (lines ({ "10 queued SOAKA 3 44", "11 write SOAKA 03032c ok" })), "SOAKA", 1000);
    // The other two bytes fit the queued change exactly, index 3 and step 44 (hex 2c), so the
    // leading report id is all that keeps this write from being taken as its delivery.
    EXPECT_EQ (result.lost, 1u);
}

//==============================================================================
TEST (SoakCable, FailedWritesAreSetAgainstTheCableOrTheInjectedFaults)
{
    // Each pair is the time of the unplug and the time of the plug back in, on the same clock as
    // the journal.
    const std::vector<Unplugged> unplugged { { 100, 200 }, { 500, 600 } };
    const auto journal = parseJournal (lines ({ "50 write SOAKA 020100 failed",  // before any unplug: an injected fault
                                                "150 write SOAKA 020101 failed", // unplugged
                                                "250 write SOAKA 020102 failed", // plugged back, old handle still held
                                                "300 open SOAKA ok",
                                                "350 write SOAKA 020103 failed", // reopened: an injected fault
                                                "550 write SOAKA 020104 failed", // unplugged
                                                "700 write SOAKA 020105 ok",
                                                "710 write SOAKB 020105 failed" }));

    const auto failed = attributeFailedWrites (journal, "SOAKA", unplugged);
    // The successful write at 700 and SOAKB's failure at 710 are left out. The three groups below
    // do not overlap and add up to this total: 2 + 1 + 2.
    EXPECT_EQ (failed.total, 5u);
    EXPECT_EQ (failed.whileUnplugged, 2u);
    // The write at 250 comes after the plug at 200 but before the open at 300, so it went to the
    // handle held since before the unplug. After the open, a failure can no longer be put down to
    // the cable.
    EXPECT_EQ (failed.onHandleFromBeforeReplug, 1u);
    EXPECT_EQ (failed.otherwise, 2u);
}

TEST (SoakCable, AReplugIsFollowedByAnOpenOrReportedWithTheTimeOnADeadHandle)
{
    // Times are in microseconds: unplugged from 1 to 2 s, from 5 to 5.5 s and from 9 to 12 s.
    const std::vector<Unplugged> unplugged { { 1000000, 2000000 }, { 5000000, 5500000 }, { 9000000, 12000000 } };
    const auto journal = parseJournal (lines ({ "1100000 close SOAKA",
                                                "3000000 open SOAKA ok", // noticed and reopened
                                                // the second re-plug was missed: no close, no open until after the third
                                                "9500000 close SOAKA",
                                                "13000000 open SOAKB ok",
                                                "14000000 open SOAKA ok" }));

    const auto replugs = followReplugs (journal, "SOAKA", unplugged, 20000000);
    EXPECT_EQ (replugs.cycles, 3u);
    // The closes at 1.1 s and 9.5 s each fall within an unplugged period; the second period has
    // none.
    EXPECT_EQ (replugs.noticed, 2u);
    // The opens at 3 s and 14 s follow the first and third re-plug. SOAKB's open at 13 s must not
    // count for this unit, and the open at 14 s must not be credited to the second re-plug, since
    // another unplug lies between them.
    EXPECT_EQ (replugs.reopened, 2u);
    ASSERT_EQ (replugs.notReopenedAtUs.size(), 1u);
    // A missed re-plug is named by the moment the unit was plugged back in, 5.5 s, not by the
    // unplug at 5 s.
    EXPECT_EQ (replugs.notReopenedAtUs[0], 5500000);
    EXPECT_DOUBLE_EQ (replugs.secondsOnDeadHandle, 3.5); // from the plug at 5.5 s to the next unplug at 9 s
}

TEST (SoakCable, AnOpenThatFailedIsNoReopen)
{
    const auto journal = parseJournal (lines ({ "150 close SOAKA", "300 open SOAKA failed" }));
    // The close at 150 shows the unplug was noticed, but the open at 300 failed. The re-plug is
    // therefore listed as not reopened, yet adds no dead-handle time: the two results are
    // independent.
    const auto replugs = followReplugs (journal, "SOAKA", { { 100, 200 } }, 1000);
    EXPECT_EQ (replugs.reopened, 0u);
    EXPECT_EQ (replugs.notReopenedAtUs.size(), 1u);
    EXPECT_EQ (replugs.secondsOnDeadHandle, 0.0); // it was closed, not held dead
}

//==============================================================================
struct SoakPresets : testing::Test
{
    // The order of these members matters, since they are initialised as declared: the folder is
    // read from the scratch folder, and the tree is a reference into the processor.
    ScratchFolder scratch { "kx7-soak-presets" };
    const juce::File folder = scratch.folder;
    ParameterTree processor;
    juce::AudioProcessorValueTreeState& tree = processor.getParameterTree();

    /** A preset as the program saves it. */
    juce::MemoryBlock savedPreset()
    {
        // The preset comes from the program's own store, so the checks run on the bytes it really
        // writes and not on a copy of the format kept here.
        PresetStore store (tree, folder);
        // EXPECT, because GoogleTest's ASSERT macros return without a value and cannot be used in
        // a function that returns one. After a failed save the callers' own ASSERTs stop the test.
        EXPECT_TRUE (store.savePreset ("Warm", kx7::leftChannel).wasOk());
        juce::MemoryBlock data;
        store.getPresetFile ("Warm").loadFileAsData (data);
        return data;
    }
};

TEST_F (SoakPresets, OnlyTheWholeFileIsAWholePreset)
{
    const auto data = savedPreset();
    const auto text = data.toString();
    // The whole file has to pass first. If it were refused as well, the refusals of the shorter
    // pieces below would prove nothing.
    ASSERT_TRUE (checkPresetBytes (data.getData(), data.getSize()).complete) << checkPresetBytes (data.getData(), data.getSize()).reason;

    // Whatever a reader catches of a file still being written, short of its closing tag, is torn.
    const auto wholeUpTo = (size_t) (text.indexOf ("</" + juce::String (kx7::stateType) + ">") + juce::String (kx7::stateType).length() + 3);

    // The bound is the length up to and including the closing tag's last character; the added 3
    // covers "</" and ">". For a tag at offset 500 with a ten-letter name it is 513, so the
    // longest piece tried, 512 bytes, lacks just the final ">". Length 0 is a file created but not
    // yet filled.
    for (size_t length = 0; length < wholeUpTo; ++length)
        EXPECT_FALSE (checkPresetBytes (data.getData(), length).complete) << "the first " << length << " bytes";
}

TEST_F (SoakPresets, APresetWithAnythingMissingOrWrongIsNotWhole)
{
    const auto whole = savedPreset().toString();

    // Each case makes one change to a good preset. The root's name is replaced in both tags, so
    // the XML stays well formed and only the name is wrong. The swap goes through a placeholder,
    // since otherwise the second replacement would also rename the id just changed.
    const struct
    {
        const char* what;
        juce::String text;
    } cases[] = {
        { "a parameter missing", whole.replace ("<PARAM id=\"gain_lo\" value=\"0.0\"/>", "") },
        { "a parameter's value missing", whole.replace ("<PARAM id=\"gain_lo\" value=\"0.0\"/>", "<PARAM id=\"gain_lo\"/>") },
        { "a value out of range", whole.replace ("<PARAM id=\"gain_lo\" value=\"0.0\"/>", "<PARAM id=\"gain_lo\" value=\"12.0\"/>") },
        { "a value that is no number", whole.replace ("<PARAM id=\"gain_lo\" value=\"0.0\"/>", "<PARAM id=\"gain_lo\" value=\"warm\"/>") },
        { "another root", whole.replace (kx7::stateType, "Something") },
        { "two parameters swapped", whole.replace ("gain_hi\"", "SWAP\"").replace ("gain_input\"", "gain_hi\"").replace ("SWAP\"", "gain_input\"") },
        { "a parameter too many", whole.replace ("</" + juce::String (kx7::stateType), "<PARAM id=\"lo\" value=\"100.0\"/></" + juce::String (kx7::stateType)) },
    };

    for (const auto& c : cases)
    {
        const auto bytes = c.text.toStdString();
        // A replacement that finds no match leaves the text as it was. This tells a case whose
        // search text no longer fits the saved format apart from a check that accepts a bad
        // preset.
        ASSERT_NE (c.text, whole) << c.what;
        EXPECT_FALSE (checkPresetBytes (bytes.data(), bytes.size()).complete) << c.what;
    }
}

TEST (SoakPresetNames, ASavesTemporaryFileIsToldFromAPresetByItsName)
{
    // The name has to be something, then "_temp", then hex digits in either case, then the
    // extension.
    EXPECT_TRUE (isTemporarySaveName ("Soak 2_temp1a2b3c4d.preset"));
    EXPECT_TRUE (isTemporarySaveName ("Warm_tempFF.preset"));
    EXPECT_FALSE (isTemporarySaveName ("Warm.preset"));
    // No digits follow "_temp", so this is a preset a user could have named that way.
    EXPECT_FALSE (isTemporarySaveName ("Warm_temp.preset"));
    // The "e" after "_temp" is a hex digit but the "r" is not: everything up to the extension has
    // to be hex.
    EXPECT_FALSE (isTemporarySaveName ("Warm_temperature.preset"));
    // Nothing stands before "_temp", so there is no preset this could be the temporary file of.
    EXPECT_FALSE (isTemporarySaveName ("_temp12.preset"));
}

//==============================================================================
TEST (SoakSettings, TheSavedStateGivesTheStepsTheProgramWouldSend)
{
    ParameterTree processor;
    auto& tree = processor.getParameterTree();

    const std::pair<const char*, float> values[] = { { "gain_lo_left", -3.5f }, { "mid_right", 1032.0f }, { "hi_cut_left", 40000.0f }, { "in_button_right", 1.0f }, { "stereo_button", 1.0f } };

    for (const auto& [id, value] : values)
    {
        auto* parameter = tree.getParameter (id);
        // The host interface takes values from 0 to 1, so the value in the parameter's own unit is
        // converted first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    juce::MemoryBlock block;
    kx7::writeStateBlock (tree, block);
    const auto settings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"windowX\" val=\"10\"/>\n  <VALUE name=\"filterState\" val=\"" + block.toBase64Encoding()
                          + "\"/>\n</PROPERTIES>\n";

    // The state is one value among others in the file, so it has to be picked by its name; windowX
    // comes first to show that.
    const auto steps = stepsFromSettingsFile (settings);
    ASSERT_TRUE (steps.has_value());

    for (int index = 0; index < wire::numParameters; ++index)
    {
        const auto id = kx7::parameterIdForIndex (index);
        // Reads back what the parameter really holds instead of the value asked for, since a
        // parameter may round to its nearest allowed value.
        const auto value = tree.getParameter (id)->convertFrom0to1 (tree.getParameter (id)->getValue());
        EXPECT_EQ ((*steps)[(size_t) index], kx7::valueToStep (id, value, tree)) << id;
    }

    // The loop above uses valueToStep for its expected values, so it would not see an error in
    // that conversion. These fixed numbers do.
    EXPECT_EQ ((*steps)[3], 13);  // -3.5 dB
    EXPECT_EQ ((*steps)[18], 16); // 1032 Hz, the 17th entry
    EXPECT_EQ ((*steps)[9], 40);
    EXPECT_EQ ((*steps)[27], 40);
    EXPECT_EQ ((*steps)[35], 40);
    EXPECT_EQ ((*steps)[0], kx7::valueToStep ("lo_left", 100.0f, tree)); // untouched: its default
}

TEST (SoakSettings, ASettingsFileWithoutAReadableStateGivesNothing)
{
    // From no content at all to nearly right. The last two settings files have the expected entry:
    // one value is no encoded block, the other has the shape of one, a size, a dot and data, but
    // holds no program state.
    const char* const files[] = {
        "",
        "<PROPERTIES/>",
        "<PROPERTIES><VALUE name=\"filterState\" val=\"not base64\"/></PROPERTIES>",
        "<PROPERTIES><VALUE name=\"filterState\" val=\"4.AAAA\"/></PROPERTIES>",
        "not xml at all",
    };

    for (const auto* text : files)
        EXPECT_FALSE (stepsFromSettingsFile (text).has_value()) << text;
}

//==============================================================================
// The end check: with sync off and before the final sync, the unit holds what the program's
// parameters hold for every index the user changed last. Each case is a fault seen on the wire.
TEST (SoakEndAgreement, EveryIndexTheUserChangedLastMustHoldTheProgramsValueOnTheUnit)
{
    const auto user = [] (juce::int64 t, std::vector<int> indices)
    { return Touch { t, Touch::Side::user, std::move (indices) }; };
    const auto unit = [] (juce::int64 t, std::vector<int> indices)
    { return Touch { t, Touch::Side::unit, std::move (indices) }; };

    UnitSteps same {};
    // Unit and program start from the same steps, so every difference a case sees is one it put
    // there itself.
    same.fill (20);

    const struct
    {
        const char* what;
        std::vector<Touch> touches;
        const char* journal;
        // The indices whose latest change was the user's, in ascending order. A successful 02ffff
        // write to this unit makes the unit the last to change every index: at 150 it cancels a
        // user's change at 100, but not one at 200.
        std::vector<int> checked;
        std::vector<int> differing; // with the unit at 20 and the program at 28 there
    } cases[] = {
        { "a stale value left on the unit (a mirrored knob sent, its parameter not)", { user (100, { 20 }) }, "", { 20 }, { 20 } },
        { "the user's change reached the unit", { user (100, { 3 }) }, "", { 3 }, {} },
        { "the unit's own knob turned after the user's change", { user (100, { 3 }), unit (200, { 3 }) }, "", {}, {} },
        { "the user's change after the unit's own", { unit (100, { 3 }), user (200, { 3 }) }, "", { 3 }, { 3 } },
        { "a takeover after the change: the unit's state was taken", { user (100, { 10 }) }, "150 write SOAKA 02ffff ok", {}, {} },
        { "a change after the state request: a late answer must not undo it", { user (200, { 10 }) }, "150 write SOAKA 02ffff ok", { 10 }, { 10 } },
        { "a state request to another unit takes nothing over", { user (100, { 10 }) }, "150 write SOAKB 02ffff ok", { 10 }, { 10 } },
        { "a state request that failed takes nothing over", { user (100, { 10 }) }, "150 write SOAKA 02ffff failed", { 10 }, { 10 } },
        { "a whole channel loaded by the user", { user (100, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 }) }, "", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 }, { 11 } },
        { "nothing touched: nothing checked", {}, "", {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto program = same;

        for (const auto index : c.differing)
            program[(size_t) index] = 28;

        // Differences the user never made are not the user's to check.
        if (c.checked.empty())
            program[3] = 28;

        const auto result = compareTouchedIndices (c.touches, parseJournal (c.journal), "SOAKA", same, program);
        EXPECT_EQ (result.checked, c.checked);
        std::vector<int> differing;

        for (const auto& d : result.differences)
        {
            differing.push_back (d.index);
            // The two steps are unequal on purpose: if unit and program were mixed up, 20 and 28
            // would change places here.
            EXPECT_EQ (d.unitStep, 20);
            EXPECT_EQ (d.programStep, 28);
        }

        EXPECT_EQ (differing, c.differing);
        EXPECT_EQ (result.agrees(), c.differing.empty() && ! c.checked.empty());
    }
}

TEST (SoakEndAgreement, NothingToCompareIsAFailedCheck)
{
    // Both sides are given the same steps, so no value can be what makes the check fail.
    UnitSteps steps {};

    // The unit took its state over after the user's last change: every index is the unit's.
    const auto result = compareTouchedIndices ({ { 100, Touch::Side::user, { 3 } } }, parseJournal ("150 write SOAKA 02ffff ok\n"), "SOAKA", steps, steps);
    EXPECT_TRUE (result.checked.empty());
    EXPECT_TRUE (result.differences.empty());
    // Finding no difference is not enough to agree: with no index compared, a pass would claim
    // something that was not tested.
    EXPECT_FALSE (result.agrees());
}

TEST (SoakEndAgreement, ADifferenceSaysWhatBecameOfTheUsersLastValue)
{
    UnitSteps unit {}, program {};
    program[11] = 40;
    const std::vector<Touch> touches { { 100, Touch::Side::user, { 11 } } };

    // The note comes from the last journal entry for the index after the user's change at 100. In
    // the second case the write follows the queueing, so the write is named: 0b is index 11 and 28
    // is step 40. The entry at 90 is older than the change and says nothing about it.
    const struct
    {
        const char* journal;
        const char* note;
    } cases[] = {
        { "110 dropped 11 40 no-unit", "last dropped 40 (no-unit)" },
        { "110 queued SOAKA 11 40\n120 write SOAKA 020b28 failed", "last written 40 (failed)" },
        { "110 queued SOAKA 11 40", "last queued 40" },
        { "90 queued SOAKA 11 40", "nothing queued since the user's change" },
    };

    for (const auto& c : cases)
    {
        const auto result = compareTouchedIndices (touches, parseJournal (c.journal), "SOAKA", unit, program);
        // Stops before differences[0] is read from an empty list.
        ASSERT_EQ (result.differences.size(), 1u) << c.journal;
        EXPECT_EQ (result.differences[0].note, c.note) << c.journal;
    }
}
} // namespace
