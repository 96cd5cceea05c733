#pragma once

#include "device/HidControlThread.h"
#include "support/ParameterTree.h"

/** The parameter tree and its running control thread, composed as the processor composes them
    (the tree first, the thread started last), on whatever HID backend the test gives. */
class DeviceLink final
{
public:
    explicit DeviceLink (HidBackend& backend) : hidThread (parameters.state, backend) { hidThread.startThread(); }

    HidControlThread& getHidThread() noexcept { return hidThread; }
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters.state; }

private:
    ParameterTree parameters;
    HidControlThread hidThread;
};
