#pragma once

#include "WireFormat.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

/**
    The latest step of each parameter index (0 to 36), and whether the unit has yet to be sent it.

    Any thread sets (a plug-in host's audio thread included): setting never blocks and never
    allocates. One thread, the writer, takes the raised flags and writes what they stand for.

    Every set is numbered after all sets before it, and the mailbox keeps per index the number of
    the latest set and of the set whose step the unit was last sent. So "not yet written" and
    "set since a moment" are plain comparisons of numbers, whatever the steps' values.
*/
class StepMailbox final
{
public:
    StepMailbox() noexcept;

    static bool isIndex (int index) noexcept { return index >= 0 && index < wire::numParameters; }

    /** Takes a step set for an index (which must be one), without raising its flag; readAtWrite
        means the step is read afresh when written, not taken from here. Returns the set's number. */
    juce::uint32 note (size_t index, int rawStep, bool readAtWrite) noexcept;

    /** Raises an index's flag: its latest step is due. True if no flag was up before, so the
        writer may be asleep and needs waking. */
    bool raise (size_t index) noexcept;

    //==============================================================================
    // The writer's side.

    /** True, once, if any flag was raised since the last call. */
    bool takeAnyRaised() noexcept { return anyRaised.exchange (false); }

    /** Lowers an index's flag; true if it was up. */
    bool takeRaised (size_t index) noexcept { return raised[index].exchange (false); }

    /** Puts back a flag taken but not written, so that it is written next time. */
    void raiseAgain (size_t index) noexcept;

    /** What is due for an index now. The number is read first: a step set after it is newer
        than the one read here, and stays pending once this one has been sent. */
    struct Due
    {
        juce::uint32 number = 0;
        int rawStep = 0;
        bool readAtWrite = false;
    };

    Due due (size_t index) const noexcept;

    /** The unit has been sent the set with this number, or a newer step in its place. */
    void sent (size_t index, juce::uint32 number) noexcept { sentNumber[index].store (number); }

    //==============================================================================
    /** Whether a step set for this index has not yet been sent. */
    bool pending (size_t index) const noexcept { return setNumber[index].load() != sentNumber[index].load(); }

    /** Per index, the number of the last set that has been sent. */
    using Numbers = std::array<juce::uint32, wire::numParameters>;
    Numbers sentNumbers() const noexcept;

    /** True if a step was set for this index since sentNumbers() gave sentThen for it. */
    bool setSince (size_t index, juce::uint32 sentThen) const noexcept { return setNumber[index].load() != sentThen; }

    /** The raised flags. */
    size_t raisedCount() const noexcept;

    /** Lowers every flag, handing each index raised and its latest step to onDropped, and leaves
        nothing pending: what was set for the unit chosen before is not the next unit's. */
    template <typename Dropped>
    void dropAll (Dropped&& onDropped)
    {
        for (size_t i = 0; i < (size_t) wire::numParameters; ++i)
        {
            if (raised[i].exchange (false))
                onDropped ((int) i, latestStep[i].load());

            sentNumber[i].store (setNumber[i].load());
        }
    }

private:
    std::array<std::atomic<int>, wire::numParameters> latestStep;
    std::array<std::atomic<juce::uint32>, wire::numParameters> setNumber, sentNumber;
    std::array<std::atomic<bool>, wire::numParameters> raised, readAtWrite;
    std::atomic<juce::uint32> setCounter { 0 };
    std::atomic<bool> anyRaised { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StepMailbox)
};
