#pragma once

#include "device/ParameterBridge.h"
#include "support/ParameterTree.h"

/** The parameter tree, its link to the unit and the bridge between them, composed as the
    processor composes them (the tree first, the link started last), on whatever HID backend the
    test gives. */
class DeviceLink final
{
public:
    explicit DeviceLink (HidBackend& backend) : link (backend) { link.start(); }
    ~DeviceLink() { link.stop(); }

    HidControlThread& getHidThread() noexcept { return link; }
    kx7::ParameterBridge& getBridge() noexcept { return bridge; }
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters.state; }

private:
    ParameterTree parameters;
    HidControlThread link;
    kx7::ParameterBridge bridge { parameters.state, link };
};
