/*
 * Puts one status line on the program's editor and keeps it current by polling the session's unit
 * status four times a second. The constructor, the timer and a selector change all refresh it
 * through timerCallback(), which touches the label only when the text differs.
 */
#include "PluginFrontPanel.h"

namespace kx7
{
PluginFrontPanel::PluginFrontPanel (juce::AudioProcessor& owner, UnitSession& unitSession, const juce::File& presetFolder)
    : AudioPluginAudioProcessorEditor (owner, unitSession, presetFolder)
{
    addAndMakeVisible (statusLine);
    statusLine.setJustificationType (juce::Justification::centred);
    statusLine.setInterceptsMouseClicks (false, false);
    statusLine.setFont (juce::Font (13.0f));
    statusLine.setColour (juce::Label::textColourId, juce::Colour (0xffe0b050));
    // A virtual call made by the base constructor cannot reach this class's resized(), so the
    // label is placed here; the next call fills it without waiting 250 ms for the first tick.
    resized();
    timerCallback();
    startTimer (250);
}

PluginFrontPanel::~PluginFrontPanel()
{
    stopTimer();
}

void PluginFrontPanel::resized()
{
    AudioPluginAudioProcessorEditor::resized();
    frontPanel::place (frontPanel::editor, { &statusLine });
}

void PluginFrontPanel::comboBoxChanged (juce::ComboBox* box)
{
    AudioPluginAudioProcessorEditor::comboBoxChanged (box);
    timerCallback();
}

juce::String PluginFrontPanel::statusText (const UnitSession::UnitStatus& status)
{
    // An open unit needs no words: the panel shows its values.
    return status.state == UnitSession::UnitStatus::State::open ? juce::String() : status.text;
}

void PluginFrontPanel::timerCallback()
{
    const auto text = statusText (session.unitStatus());

    if (text != statusLine.getText())
    {
        statusLine.setText (text, juce::dontSendNotification);
        statusLine.setTooltip (text);
    }
}
} // namespace kx7
