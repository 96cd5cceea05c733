#pragma once

#include "HidControlThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Looks for attached units every two seconds and keeps the device selector in step with them:
    new units are appended, absent ones dimmed, a vanished selected unit is closed and reopened
    when it comes back. While a unit is open it also sends the two periodic messages.
*/
class DeviceManager final : public juce::Thread
{
public:
    DeviceManager (juce::ComboBox& deviceSelector, HidControlThread& hidThread);
    ~DeviceManager() override;

    void run() override;

    /** One detection pass. */
    void scan();

    /** Sets the selector's text colour for the units present; false if the selected unit has gone. */
    bool updateSelectorColour (const juce::StringArray& presentNames);

    /** Every display name seen since the editor opened, in the order first seen. */
    juce::StringArray knownDeviceNames;

    /** Called on this thread when a pass has opened the selected unit again after it came back;
        the editor takes the unit's state over again. */
    std::function<void()> onSelectedUnitReopened;

    static constexpr int periodMs = 2000;
    static constexpr int firstPeriodicIndex = 38;
    static constexpr int secondPeriodicIndex = 40;

private:
    void colourItems (const juce::StringArray& presentNames);

    juce::ComboBox* deviceSelector = nullptr;
    HidControlThread* hidThread = nullptr;
    juce::StringArray currentDeviceNames;
    juce::CriticalSection scanLock;
    juce::Colour textColour { 0xffffffff };
    float dimAmount = 0.6f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceManager)
};
