#pragma once

#include "ui/AudioPluginAudioProcessorEditor.h"

namespace kx7
{
/**
    A plug-in instance's front panel: the program's, with a line under the selector that says
    where the instance's unit stands (offline, opening, held by another instance or program),
    since a host's session can name a unit that is not there.
*/
class PluginFrontPanel final : public AudioPluginAudioProcessorEditor,
                               private juce::Timer
{
public:
    PluginFrontPanel (juce::AudioProcessor& owner, UnitSession& session, const juce::File& presetFolder = {});
    ~PluginFrontPanel() override;

    void resized() override;
    void comboBoxChanged (juce::ComboBox* box) override;

    /** What the status line says of the session's unit: nothing while it is open. */
    static juce::String statusText (const UnitSession::UnitStatus& status);

    juce::String getUnitStatus() const { return statusLine.getText(); }

private:
    void timerCallback() override;

    juce::Label statusLine { "unit_status" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginFrontPanel)
};
} // namespace kx7
