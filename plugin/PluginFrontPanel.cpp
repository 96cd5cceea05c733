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

juce::String PluginFrontPanel::unitStatus (const juce::String& boundSerial, bool attached, bool open,
                                           const juce::String& openError, bool recallPending)
{
    if (boundSerial.isEmpty())
        return "No unit";

    if (open)
        return {};

    if (! attached)
        return recallPending ? "Offline, will recall" : "Offline";

    return openError.isNotEmpty() ? openError : juce::String ("Opening...");
}

void PluginFrontPanel::timerCallback()
{
    const auto serial = session.getDirectory().getChoice();
    bool attached = false;

    for (const auto& unit : lastListing.units)
        if (unit.serial == serial)
            attached = unit.attached;

    const auto& unitLink = session.getLink();
    const bool open = unitLink.getChosenSerial() == serial && unitLink.isOpen();
    // Without its HID library the instance can list no unit at all: that is the news, not "No unit".
    const auto libraryProblem = unitLink.getBus().libraryProblem();
    const auto text = libraryProblem.isNotEmpty() ? libraryProblem
                                                  : unitStatus (serial, attached, open, session.getDirectory().whyNotOpen(), session.getBridge().isRecallPending());

    if (text != statusLine.getText())
    {
        statusLine.setText (text, juce::dontSendNotification);
        statusLine.setTooltip (text);
    }
}
} // namespace kx7
