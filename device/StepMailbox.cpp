/*
 * Hands steps from any thread to the one writer through atomics: note then raise on one side; take
 * the flag, due, then sent on the other.
 */
#include "StepMailbox.h"

StepMailbox::StepMailbox() noexcept
{
    for (size_t i = 0; i < (size_t) wire::numParameters; ++i)
    {
        latestStep[i] = 0;
        setNumber[i] = 0;
        sentNumber[i] = 0;
        raised[i] = false;
        readAtWrite[i] = false;
    }
}

juce::uint32 StepMailbox::note (size_t index, int rawStep, bool readAtWriteTime) noexcept
{
    latestStep[index].store (rawStep);
    readAtWrite[index].store (readAtWriteTime);
    const auto number = ++setCounter;
    // Stored after the step, so that due, which reads the number first, never pairs it with an
    // older step.
    setNumber[index].store (number);
    return number;
}

bool StepMailbox::raise (size_t index) noexcept
{
    // Goes up before anyRaised, or the writer could take that, find no index up and miss this one.
    raised[index].store (true);
    return ! anyRaised.exchange (true);
}

void StepMailbox::raiseAgain (size_t index) noexcept
{
    raised[index].store (true);
    anyRaised.store (true);
}

StepMailbox::Due StepMailbox::due (size_t index) const noexcept
{
    Due d;
    d.number = setNumber[index].load();
    d.readAtWrite = readAtWrite[index].load();
    d.rawStep = latestStep[index].load();
    return d;
}

StepMailbox::Numbers StepMailbox::sentNumbers() const noexcept
{
    Numbers numbers {};

    for (size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = sentNumber[i].load();

    return numbers;
}

size_t StepMailbox::raisedCount() const noexcept
{
    size_t count = 0;

    for (const auto& r : raised)
        count += r.load() ? 1u : 0u;

    return count;
}
