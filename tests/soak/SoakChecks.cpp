/*
 * Turns the text records of a soak run into plain structures and judges them: journal and unit log
 * are parsed into events and reports, then compared by time, byte sequence or device index. The
 * functions keep no shared state; each takes its records by const reference and returns a result
 * struct with counts, and in most cases text for a person to read. parseJournal comes first,
 * because the queue, wire, touch and plug checks walk its events in journal order and filter them
 * by unit serial. The preset and settings checks stand apart and work from file contents alone.
 */
#include "SoakChecks.h"

#include "model/ChannelParameters.h"
#include "model/DeviceIndexMap.h"
#include "model/StateBlock.h"
#include "support/ParameterTree.h"
#include "support/StateText.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

namespace kx7soak
{
namespace
{
    // Runs of blanks count as one separator, so an absent field leaves no empty word behind and
    // the words after it move up. parseJournal therefore tells the forms of a line apart by their
    // number of words.
    juce::StringArray wordsOf (const juce::String& line)
    {
        auto words = juce::StringArray::fromTokens (line, " \t", "");
        words.removeEmptyStrings();
        return words;
    }

    bool isWholeNumber (const juce::String& text)
    {
        // One leading minus is allowed and a plus is not, and a lone "-" fails because no digits
        // remain. The size of the number is not looked at, so the conversion afterwards must fit
        // the type it is read into.
        auto digits = text.startsWithChar ('-') ? text.substring (1) : text;
        return digits.isNotEmpty() && digits.containsOnly ("0123456789");
    }

    // The even length lets readHexBytes cut the word into pairs with no half byte at the end.
    bool isHex (const juce::String& text) { return text.isNotEmpty() && text.length() % 2 == 0 && text.containsOnly ("0123456789abcdefABCDEF"); }

    /** "022601" or "02 26 01" as bytes; false for anything else. */
    bool readHexBytes (const juce::StringArray& words, int from, int to, std::vector<int>& bytes)
    {
        // After a false return this may hold the bytes of the words read before the bad one, so
        // callers drop the whole event or report instead of using it.
        bytes.clear();

        for (int w = from; w < to; ++w)
        {
            if (! isHex (words[w]))
                return false;

            for (int i = 0; i < words[w].length(); i += 2)
                bytes.push_back (words[w].substring (i, i + 2).getHexValue32());
        }

        // An empty range of words ends here with false, so a record with no bytes is treated as
        // unreadable.
        return ! bytes.empty();
    }

    /** A set-value write: 02, an index other than the state request's, a step. */
    bool isSetValueWrite (const JournalEvent& e)
    {
        // The size is tested before any byte is read. Callers rely on it too: once this returns
        // true they take bytes[1] as the index and bytes[2] as the step with no check of their
        // own.
        return e.kind == JournalEvent::Kind::write && e.bytes.size() == 3 && e.bytes[0] == 0x02 && ! e.isStateRequest();
    }

    // Gives the event back in the word order of its journal line, so that a problem text can be
    // searched for in the journal. The bytes come out as one lower-case word, and a close loses
    // its "failing".
    juce::String describe (const JournalEvent& e)
    {
        juce::String text;
        text << e.timeUs << " ";

        switch (e.kind)
        {
            case JournalEvent::Kind::queued:
                text << "queued " << e.serial << " " << e.index << " " << e.step;
                break;
            case JournalEvent::Kind::dropped:
                text << "dropped " << e.index << " " << e.step << " " << e.reason;
                break;
            case JournalEvent::Kind::open:
                text << "open " << e.serial << (e.ok ? " ok" : " failed");
                break;
            case JournalEvent::Kind::close:
                text << "close " << e.serial;
                break;
            case JournalEvent::Kind::write:
                text << "write " << e.serial << " " << hexOf (e.bytes) << (e.ok ? " ok" : " failed");
                break;
        }

        return text;
    }

    void note (juce::StringArray& problems, const juce::String& problem)
    {
        // Keeps a badly broken run from flooding the report. The counters in the result go on past
        // this limit, so they and not the size of this list tell how much went wrong.
        if (problems.size() < 8)
            problems.add (problem);
    }
} // namespace

//==============================================================================
Journal parseJournal (const juce::String& text)
{
    Journal journal;

    for (const auto& line : juce::StringArray::fromLines (text))
    {
        const auto words = wordsOf (line);

        if (words.isEmpty())
            continue;

        JournalEvent e;
        e.timeUs = words[0].getLargeIntValue();
        // A line of one word gives an empty verb here, since StringArray answers an index out of
        // range with an empty string. It then matches no branch and counts as unreadable.
        const auto& verb = words[1];
        bool good = isWholeNumber (words[0]);

        // The word count is part of the match, so a line cut short falls through to the last
        // branch instead of being read with fields missing. Fields that a verb does not have keep
        // their defaults, such as index -1.
        if (verb == "queued" && words.size() == 5)
        {
            e.kind = JournalEvent::Kind::queued;
            e.serial = words[2];
            e.index = words[3].getIntValue();
            e.step = words[4].getIntValue();
            good = good && isWholeNumber (words[3]) && isWholeNumber (words[4]);
        }
        else if (verb == "dropped" && words.size() == 5)
        {
            e.kind = JournalEvent::Kind::dropped;
            e.index = words[2].getIntValue();
            e.step = words[3].getIntValue();
            e.reason = words[4];
            good = good && isWholeNumber (words[2]) && isWholeNumber (words[3]);
        }
        else if (verb == "open" && words.size() == 4)
        {
            e.kind = JournalEvent::Kind::open;
            e.serial = words[2];
            e.ok = words[3] == "ok";
            // The flag alone would take any other word for a failure, so both spellings are
            // checked and a third makes the line unreadable.
            good = good && (words[3] == "ok" || words[3] == "failed");
        }
        else if (verb == "close" && (words.size() == 3 || (words.size() == 4 && words[3] == "failing")))
        {
            // "failing": the program let the unit go after failed calls in a row.
            e.kind = JournalEvent::Kind::close;
            e.serial = words[2];
        }
        else if (verb == "write" && (words.size() == 5 || words.size() == 4))
        {
            // A write with no unit open has no serial: "write  022601 failed".
            e.kind = JournalEvent::Kind::write;
            e.serial = words.size() == 5 ? words[2] : juce::String();
            const auto last = words[words.size() - 1];
            e.ok = last == "ok";
            // The bytes must be the one word before the result, in both forms of the line. With
            // five words, "100 write A 022601 ok", that is words[3]; with four it is words[2].
            good = good && (last == "ok" || last == "failed") && readHexBytes (words, words.size() - 2, words.size() - 1, e.bytes);
        }
        else
        {
            good = false;
        }

        // Bad lines are counted rather than dropped silently, so a caller can tell a quiet journal
        // from a damaged one. Blank lines were skipped earlier and do not count.
        if (good)
            journal.events.push_back (std::move (e));
        else
            ++journal.unreadableLines;
    }

    return journal;
}

std::vector<UnitReport> parseUnitLog (const juce::String& text)
{
    std::vector<UnitReport> reports;

    for (const auto& line : juce::StringArray::fromLines (text))
    {
        const auto words = wordsOf (line);
        UnitReport report;

        // Everything after the time is taken as bytes, so "100 022601" and "100 02 26 01" give the
        // same report. Other lines are passed over and, unlike in parseJournal, not counted.
        if (words.size() < 2 || ! isWholeNumber (words[0]) || ! readHexBytes (words, 1, words.size(), report.bytes))
            continue;

        report.timeUs = words[0].getLargeIntValue();
        reports.push_back (std::move (report));
    }

    return reports;
}

std::optional<UnitSteps> parseUnitSteps (const juce::String& stateText)
{
    for (const auto& line : juce::StringArray::fromLines (stateText))
    {
        const auto words = wordsOf (line);

        // A steps line with too few or too many values is passed over and the search goes on. The
        // first line of the right length decides: one bad number in it gives nothing, even if a
        // good line follows.
        if (words.size() != wire::numParameters + 1 || words[0] != "steps")
            continue;

        UnitSteps steps {};

        for (size_t i = 0; i < steps.size(); ++i)
        {
            if (! isWholeNumber (words[(int) i + 1]))
                return std::nullopt;

            steps[i] = words[(int) i + 1].getIntValue();
        }

        return steps;
    }

    return std::nullopt;
}

// Each byte becomes two lower-case digits, so 2, 38, 1 gives "022601". Without the padding, the 2
// and the 1 would run into their neighbours and the text could not be split again.
juce::String hexOf (const std::vector<int>& bytes)
{
    juce::String text;

    for (const auto b : bytes)
        text << juce::String::toHexString (b).paddedLeft ('0', 2);

    return text;
}

//==============================================================================
WireComparison compareWrites (const Journal& journal, const juce::String& serial, const std::vector<UnitReport>& unitLog)
{
    WireComparison result;
    // Points into the journal's events, which stay unchanged for as long as this function runs.
    std::vector<const JournalEvent*> written;

    for (const auto& e : journal.events)
    {
        // State requests are kept here along with set-value writes, since the comparison is over
        // everything sent to the unit and not just over changes.
        if (e.kind != JournalEvent::Kind::write || e.serial != serial)
            continue;

        if (e.ok)
            written.push_back (&e);
        else
            ++result.writtenFailed;
    }

    result.writtenOk = written.size();
    result.logged = unitLog.size();
    const auto common = std::min (written.size(), unitLog.size());

    // Compares by position and does not try to line up again after a difference. Written A B C
    // against logged A B B C gives a prefix of 2, although C arrived in the end.
    while (result.matchingPrefix < common && written[result.matchingPrefix]->bytes == unitLog[result.matchingPrefix].bytes)
        ++result.matchingPrefix;

    // Times are compared for matched pairs alone, since beyond the prefix a position no longer
    // pairs a write with its own report.
    for (size_t i = 0; i < result.matchingPrefix; ++i)
        if (unitLog[i].timeUs > written[i]->timeUs)
            ++result.loggedAfterWriteReturned;

    // Measured against the longer sequence, so a surplus at either end is a difference too: 3
    // writes that all match the first 3 of 4 reports part at report 3.
    if (result.matchingPrefix < std::max (written.size(), unitLog.size()))
    {
        auto& text = result.firstDifference;
        text << "the sequences part at report " << (int) result.matchingPrefix << " (journal " << (int) written.size() << " ok writes, unit log "
             << (int) unitLog.size() << " reports):";
        // The test keeps the unsigned subtraction from wrapping near the start. A prefix of 5
        // shows #3 to #7 and a prefix of 1 shows #0 to #3, with "-" where a sequence has ended.
        const auto from = result.matchingPrefix >= 2 ? result.matchingPrefix - 2 : 0;

        for (auto i = from; i < result.matchingPrefix + 3; ++i)
        {
            text << "\n      #" << (int) i << "  journal: " << (i < written.size() ? describe (*written[i]) : juce::String ("-"))
                 << "   unit: " << (i < unitLog.size() ? juce::String (unitLog[i].timeUs) + " " + hexOf (unitLog[i].bytes) : juce::String ("-"));
        }
    }

    return result;
}

//==============================================================================
QueueAccounting accountQueue (const Journal& journal, const juce::String& serial, juce::int64 closeRequestedUs)
{
    // Each queued change ends in exactly one place, so queued equals writtenOk +
    // droppedUnitChanged + overtaken + leftAtClose + lost. Keep this balance when adding a case.
    // Writes that find nothing waiting stay out of it and show up in unmatched.
    QueueAccounting result;
    const auto& events = journal.events;

    struct Change
    {
        size_t at = 0; // its place in the journal
        int step = -1;
    };

    struct Index
    {
        std::deque<std::pair<size_t, bool>> waiting; // queued changes not yet answered, and whether a write covered them
        std::optional<Change> inForce;               // the last change before the last write
        std::vector<Change> sinceWrite;              // the changes after it
    };

    // The paced messages and the single changes do not go out in one queue order: a single
    // change is written between two paced messages once the hold before it has passed. Within
    // an index every write carries the step set last, so the changes of an index are matched to
    // the writes of that index.
    std::map<int, Index> indices;

    // A change the program made to an index: queued for this unit, or made while no unit was
    // open. Only the low eight bits of each go out on the wire.
    const auto changeOf = [&serial] (const JournalEvent& e) -> std::optional<std::pair<int, int>>
    {
        if ((e.kind == JournalEvent::Kind::queued && e.serial == serial) || (e.kind == JournalEvent::Kind::dropped && e.reason == "no-unit"))
            return std::pair { e.index & 0xff, e.step & 0xff };

        return std::nullopt;
    };

    for (size_t n = 0; n < events.size(); ++n)
    {
        const auto& e = events[n];

        if (const auto change = changeOf (e))
        {
            auto& index = indices[change->first];
            // Changes made with no unit open are recorded here too, although they never wait for
            // an answer: they still set the index's step, which a later write may carry.
            index.sinceWrite.push_back ({ n, change->second });

            if (e.kind == JournalEvent::Kind::queued)
            {
                ++result.queued;
                index.waiting.push_back ({ n, false });
            }
            else
            {
                ++result.droppedNoUnit;
            }

            continue;
        }

        const bool written = isSetValueWrite (e) && e.serial == serial;
        const bool droppedUnitChanged = e.kind == JournalEvent::Kind::dropped && e.reason == "unit-changed";

        // Opens, closes, state requests and writes to other units answer no queued change.
        if (! written && ! droppedUnitChanged)
            continue;

        // A write the unit did not take delivers nothing: the change still waits, for the write
        // the link makes again at its next free slot.
        if (written && ! e.ok)
        {
            ++result.writtenFailed;
            continue;
        }

        // The drop is masked like the changes, so that both are looked up under the number that
        // goes out on the wire.
        const auto indexNumber = written ? e.bytes[1] : e.index & 0xff;
        const auto step = written ? e.bytes[2] : e.step & 0xff;
        auto& index = indices[indexNumber];

        // Leaves before the pop below, which must not run on an empty queue. The changes since the
        // last write are kept as they are.
        if (index.waiting.empty())
        {
            ++result.unmatched;
            note (result.problems, "nothing queued for: " + describe (e));
            continue;
        }

        // The link reads the step when it writes, which is after the last write of the index
        // and before this write is recorded: the step in force then, one set since, or the next
        // one when the value moved on before its change was recorded. Any other is stale. The
        // write covers every queued change up to the one whose step it carries.
        std::optional<size_t> carriesUpTo;

        // Searches from the newest, so a step set twice counts as its later setting. With 5, 7, 5
        // queued and then a write of 5, all three changes are covered, not just the first.
        for (auto c = index.sinceWrite.rbegin(); c != index.sinceWrite.rend() && ! carriesUpTo; ++c)
            if (c->step == step)
                carriesUpTo = c->at;

        // Needed when several queued changes lead to several writes. Queue 5 and then 7, and let
        // both writes carry 7: the first write answers the 5 and empties sinceWrite, so the second
        // finds its 7 here and answers the other change.
        if (! carriesUpTo && index.inForce.has_value() && index.inForce->step == step)
            carriesUpTo = index.inForce->at;

        if (! carriesUpTo)
        {
            // Looks ahead to the next change of this index and no further; a match with a later
            // one would hide a wrong step.
            const auto next = std::find_if (events.begin() + (std::ptrdiff_t) n, events.end(), [&] (const JournalEvent& o)
                                            { return changeOf (o).has_value() && changeOf (o)->first == indexNumber; });

            if (next != events.end() && (next->step & 0xff) == step)
                carriesUpTo = events.size();
        }

        if (carriesUpTo)
        {
            for (auto& [at, covered] : index.waiting)
                covered = covered || at <= *carriesUpTo;
        }
        else
        {
            ++result.unmatched;
            note (result.problems, describe (e) + " carries a step not set for its index since its last write (oldest waiting: " + describe (events[index.waiting.front().first]) + ")");
        }

        // A write with a stale step still uses up the oldest change, so one fault is not reported
        // a second time as a lost change. This comes after the marking and the problem text, which
        // both need the front entry.
        index.waiting.pop_front();

        // With no new change since the last write, the step in force stays what it was.
        if (! index.sinceWrite.empty())
            index.inForce = index.sinceWrite.back();

        index.sinceWrite.clear();

        if (droppedUnitChanged)
            ++result.droppedUnitChanged;
        else
            ++result.writtenOk;
    }

    for (const auto& entry : indices)
    {
        for (const auto& [at, covered] : entry.second.waiting)
        {
            // Tested before the time, so a covered change counts as overtaken even if it was
            // queued after the close was requested.
            if (covered)
            {
                ++result.overtaken;
                continue;
            }

            // A change queued at the very moment of the request counts as left at close, not as
            // lost.
            if (events[at].timeUs >= closeRequestedUs)
            {
                ++result.leftAtClose;
                continue;
            }

            ++result.lost;
            note (result.problems, "never written nor dropped: " + describe (events[at]));
        }
    }

    return result;
}

//==============================================================================
TouchedAgreement compareTouchedIndices (const std::vector<Touch>& touches, const Journal& journal, const juce::String& serial, const UnitSteps& unit, const UnitSteps& program)
{
    constexpr auto count = (int) wire::numParameters;
    // An index that neither side touched stays empty here and is left out of the check.
    std::array<std::optional<Touch::Side>, wire::numParameters> lastSide {};
    std::array<juce::int64, wire::numParameters> lastUserUs {};

    // Both sides' changes in time order; a state request written to the unit is the unit's
    // change of every index, since what it answers is taken over.
    std::vector<Touch> all (touches.begin(), touches.end());

    for (const auto& e : journal.events)
    {
        if (e.isStateRequest() && e.serial == serial && e.ok)
        {
            Touch t;
            t.timeUs = e.timeUs;
            t.side = Touch::Side::unit;

            for (int i = 0; i < count; ++i)
                t.indices.push_back (i);

            all.push_back (std::move (t));
        }
    }

    // Stable, so at equal times the touches given come before the state requests appended after
    // them. A user's change and a state request both at 500 leave the unit as the last side, and
    // the index is not checked.
    std::stable_sort (all.begin(), all.end(), [] (const Touch& a, const Touch& b)
                      { return a.timeUs < b.timeUs; });

    for (const auto& t : all)
    {
        for (const auto index : t.indices)
        {
            // Keeps indices outside the parameter table away from the two arrays.
            if (index < 0 || index >= count)
                continue;

            lastSide[(size_t) index] = t.side;

            if (t.side == Touch::Side::user)
                lastUserUs[(size_t) index] = t.timeUs;
        }
    }

    TouchedAgreement result;

    for (int index = 0; index < count; ++index)
    {
        if (lastSide[(size_t) index] != Touch::Side::user)
            continue;

        // Recorded before the steps are compared, because agrees() needs to see that something was
        // checked even when no step differs.
        result.checked.push_back (index);
        const auto u = unit[(size_t) index], p = program[(size_t) index];

        if (u == p)
            continue;

        // What the journal says of this index since the user's last change, for whoever looks
        // into it: its last queued step, and whether that was written, failed or dropped.
        juce::String note;

        // Later events overwrite the note, so it ends with the last thing that happened to the
        // index. Events at the time of the user's change itself are included.
        for (const auto& e : journal.events)
        {
            if (e.timeUs < lastUserUs[(size_t) index])
                continue;

            if (e.kind == JournalEvent::Kind::queued && e.serial == serial && e.index == index)
                note = "last queued " + juce::String (e.step);
            else if (e.kind == JournalEvent::Kind::dropped && e.index == index)
                note = "last dropped " + juce::String (e.step) + " (" + e.reason + ")";
            else if (isSetValueWrite (e) && e.serial == serial && e.bytes[1] == index)
                note = "last written " + juce::String (e.bytes[2]) + (e.ok ? "" : " (failed)");
        }

        result.differences.push_back ({ index, u, p, note.isEmpty() ? "nothing queued since the user's change" : note });
    }

    return result;
}

//==============================================================================
FailedWrites attributeFailedWrites (const Journal& journal, const juce::String& serial, const std::vector<Unplugged>& unplugged)
{
    // Each failed write goes to exactly one of the three reasons, so their sum is the total. State
    // requests that failed are counted as well.
    FailedWrites result;

    for (const auto& e : journal.events)
    {
        if (e.kind != JournalEvent::Kind::write || e.ok || e.serial != serial)
            continue;

        ++result.total;

        // The last stretch that began before the write.
        const Unplugged* stretch = nullptr;

        // The last match in the list wins, so the stretches must be given oldest first.
        for (const auto& u : unplugged)
            if (u.fromUs <= e.timeUs)
                stretch = &u;

        if (stretch == nullptr)
        {
            ++result.otherwise;
            continue;
        }

        // Both ends of the stretch belong to it, so a write that fails at toUs itself still counts
        // as made while unplugged.
        if (e.timeUs <= stretch->toUs)
        {
            ++result.whileUnplugged;
            continue;
        }

        // After the plug: on the old handle if no open came between the unplug and this write.
        const bool reopenedSince = std::any_of (journal.events.begin(), journal.events.end(), [&] (const JournalEvent& o)
                                                { return o.kind == JournalEvent::Kind::open && o.ok && o.serial == serial && o.timeUs > stretch->fromUs && o.timeUs < e.timeUs; });

        if (reopenedSince)
            ++result.otherwise;
        else
            ++result.onHandleFromBeforeReplug;
    }

    return result;
}

Replugs followReplugs (const Journal& journal, const juce::String& serial, const std::vector<Unplugged>& unplugged, juce::int64 endUs)
{
    Replugs result;

    for (size_t i = 0; i < unplugged.size(); ++i)
    {
        const auto& u = unplugged[i];
        // Each cycle is judged up to the next unplug, so a reopen that belongs to a later cycle is
        // not credited to this one. The stretches must be in time order, and endUs must not lie
        // before the last plug or the dead time could come out negative.
        const auto until = i + 1 < unplugged.size() ? unplugged[i + 1].fromUs : endUs;
        ++result.cycles;

        // The close may come anywhere in the cycle, after the plug as well as before it.
        const auto closed = std::any_of (journal.events.begin(), journal.events.end(), [&] (const JournalEvent& e)
                                         { return e.kind == JournalEvent::Kind::close && e.serial == serial && e.timeUs >= u.fromUs && e.timeUs <= until; });
        // Takes the first match in journal order. The open must come after the plug; one recorded
        // during the unplugged stretch does not count as a reopen.
        const auto reopen = std::find_if (journal.events.begin(), journal.events.end(), [&] (const JournalEvent& e)
                                          { return e.kind == JournalEvent::Kind::open && e.ok && e.serial == serial && e.timeUs > u.toUs && e.timeUs <= until; });

        if (closed)
            ++result.noticed;

        if (reopen != journal.events.end())
        {
            ++result.reopened;

            // Without a close the old handle was held from the plug to the reopen: a plug at
            // 2000000 and a reopen at 3500000 add 1.5 seconds. After a close nothing is added.
            if (! closed)
                result.secondsOnDeadHandle += (double) (reopen->timeUs - u.toUs) / 1.0e6;

            continue;
        }

        result.notReopenedAtUs.push_back (u.toUs);

        // Still on the handle from before the unplug: dead until the next unplug (or the end).
        if (! closed)
            result.secondsOnDeadHandle += (double) (until - u.toUs) / 1.0e6;
    }

    return result;
}

//==============================================================================
PresetVerdict checkPresetBytes (const void* data, size_t size)
{
    // The tests go from raw bytes to single values, each relying on the ones before it, and the
    // first to fail gives the reason.
    if (size == 0)
        return { false, "empty" };

    // Must come before the conversion below, which expects valid UTF-8.
    if (! kx7::isWellFormedUtf8 (data, size))
        return { false, "not UTF-8" };

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data), (int) size);

    if (! kx7::isPlainXmlText (text))
        return { false, "not plain XML" };

    // The reader may take an unfinished document's end for granted; a whole preset ends with its root.
    if (! text.trimEnd().endsWith ("</" + juce::String (kx7::stateType) + ">"))
        return { false, "does not end with its root's closing tag" };

    juce::XmlDocument document (text);
    const auto root = document.getDocumentElement();

    if (root == nullptr)
        return { false, "not XML (" + document.getLastParseError() + ")" };

    if (root->getTagName() != kx7::stateType)
        return { false, "root " + root->getTagName() };

    const auto& stems = kx7::channelStems();

    // Makes the lookup by position in the loop stay within the stems. Together with the id test
    // there, it also means that no parameter is missing or present twice.
    if (root->getNumChildElements() != stems.size())
        return { false, juce::String (root->getNumChildElements()) + " elements instead of " + juce::String (stems.size()) };

    int i = 0;

    for (const auto* param : root->getChildIterator())
    {
        const auto& stem = stems[i++];

        // The position has already moved on, so the message counts elements from 1.
        if (param->getTagName() != "PARAM" || param->getStringAttribute ("id") != stem || ! param->hasAttribute ("value"))
            return { false, "element " + juce::String (i) + " is not the PARAM of " + stem };

        const auto valueText = param->getStringAttribute ("value").trim();
        const auto value = valueText.getDoubleValue();
        // A preset names its parameters without a channel, so the range is looked up through the
        // left channel's parameter.
        const auto* info = kx7::findParameter (kx7::channelParameterId (stem, kx7::leftChannel));

        // The characters are checked because getDoubleValue does not report failure: it would read
        // "abc" as 0, which may lie within the range. The finite test is for text such as 1e999,
        // whose characters all pass.
        if (info == nullptr || valueText.isEmpty() || ! valueText.containsOnly ("0123456789.-+eE") || ! std::isfinite (value))
            return { false, stem + " is not a number: " + valueText };

        const auto range = info->makeRange();

        if (value < range.start || value > range.end)
            return { false, stem + " out of its range: " + valueText };
    }

    return { true, {} };
}

bool isTemporarySaveName (const juce::String& fileName)
{
    const auto stem = fileName.upToLastOccurrenceOf (".", false, false);
    const auto marker = stem.lastIndexOf ("_temp");

    // The 5 is the length of "_temp". "Bass_temp3f.xml" has its marker at 4 and "3f" after it, so
    // it matches; "_temp3f.xml" has no target name before the marker, and "Bass_temp.xml" has no
    // number.
    return marker > 0 && stem.substring (marker + 5).isNotEmpty() && stem.substring (marker + 5).containsOnly ("0123456789abcdefABCDEF");
}

//==============================================================================
std::optional<UnitSteps> stepsFromSettingsFile (const juce::String& settingsText)
{
    const auto xml = juce::parseXML (settingsText);

    if (xml == nullptr)
        return std::nullopt;

    juce::String encoded;

    // If several values bear this name, the last one is used.
    for (const auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        if (value->getStringAttribute ("name") == "filterState")
            encoded = value->getStringAttribute ("val");

    juce::MemoryBlock block;

    if (encoded.isEmpty() || ! kx7test::decodeStateText (encoded, block))
        return std::nullopt;

    // readStateBlock ignores a block it cannot read and leaves the defaults, so the block is
    // checked for a state of ours here as well.
    ParameterTree parameters;
    auto& tree = parameters.getParameterTree();
    kx7::readStateBlock (tree, block.getData(), (int) block.getSize());

    const auto xmlOfBlock = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

    if (xmlOfBlock == nullptr || ! xmlOfBlock->getTagName().equalsIgnoreCase (kx7::stateType))
        return std::nullopt;

    // Copied after the block has been read, so it holds the stored values and not the defaults the
    // tree started with.
    const auto state = tree.copyState();
    UnitSteps steps {};

    for (int index = 0; index < (int) steps.size(); ++index)
    {
        const auto id = kx7::parameterIdForIndex (index);
        auto* parameter = tree.getParameter (id);
        const auto node = state.getChildWithProperty ("id", id);

        // One parameter without a stored entry makes the whole result empty, rather than letting a
        // default pass for a saved step.
        if (parameter == nullptr || ! node.isValid())
            return std::nullopt;

        // The value the parameter takes for the stored text, as the program's own controls show it.
        const auto stored = (float) node.getProperty ("value").toString().getDoubleValue();
        // The way to 0..1 and back brings the stored number into the parameter's range and onto
        // its legal values, so text that is slightly off still gives the step of the value in use.
        const auto value = parameter->convertFrom0to1 (parameter->convertTo0to1 (stored));
        steps[(size_t) index] = kx7::valueToStep (id, value, tree);
    }

    return steps;
}

juce::String parameterNameAt (int deviceIndex)
{
    // An index outside the catalogue still gets a readable name, such as "index 99", so messages
    // can be built for any number.
    const auto* info = kx7::parameterAtIndex (deviceIndex);
    return info != nullptr ? juce::String (info->id) : "index " + juce::String (deviceIndex);
}
} // namespace kx7soak
