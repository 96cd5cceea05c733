/*
 * Lays out a grid of toggle buttons and knobs and sends each change the user makes to the unit
 * through the session. Component names tie it together: the constructor names every control with
 * the same helpers that fill the name-to-index table, and the two listener callbacks look the
 * sender's name up there to learn which device index to send. The session is held by pointer and
 * not owned, so it must outlive the dialog.
 */
#include "AdvancedSettings.h"

#include <map>

namespace kx7::tm
{
namespace
{
    // The sixth column starts at 6 + 5 * 81 = 411 and ends at 486, just inside the dialog's width
    // of 490.
    constexpr int columnSpacing = 81;
    constexpr int controlWidth = 75;
    constexpr int firstColumnX = 6;
    constexpr int controlsPerRow = 6;

    // The rows of the dialog, top to bottom: two of buttons, then four of knobs.
    constexpr int buttonRowTops[] = { 5, 35 };
    constexpr int buttonHeight = 25;
    constexpr int knobRowTops[] = { 70, 150, 230, 310 };
    constexpr int knobHeight = 75;

    juce::String buttonName (int i) { return "button" + juce::String (i); }
    juce::String knobName (int i) { return "knob" + juce::String (i); }

    const std::map<juce::String, int>& controlTable()
    {
        // Built once, on first use; a function-local static is safe to reach from any thread.
        static const std::map<juce::String, int> table = []
        {
            std::map<juce::String, int> t;

            for (int i = 0; i < AdvancedSettings::numButtons; ++i)
                t[buttonName (i)] = AdvancedSettings::firstButtonIndex + i;

            // Buttons take 50 to 61 and knobs 70 to 93; more than twenty buttons would run into
            // the knobs' indices.
            for (int i = 0; i < AdvancedSettings::numKnobs; ++i)
                t[knobName (i)] = AdvancedSettings::firstKnobIndex + i;

            return t;
        }();

        return table;
    }
} // namespace

AdvancedSettings::AdvancedSettings (kx7::UnitSession& unitSession)
    : session (&unitSession)
{
    // An opaque component must cover its whole area itself, which the fill in paint() does.
    setOpaque (true);

    for (int i = 0; i < numButtons; ++i)
    {
        auto& button = buttons[(size_t) i];
        button.setClickingTogglesState (true);
        button.setButtonText (buttonName (i));
        button.setLookAndFeel (&buttonLook);
        button.addListener (this);
        // This name, not the button's text, is the key buttonClicked() looks up; a control renamed
        // here alone would send nothing.
        button.setName (buttonName (i));
        addAndMakeVisible (button);
    }

    for (int i = 0; i < numKnobs; ++i)
    {
        auto& knob = knobs[(size_t) i];
        knob.setLookAndFeel (&knobLook);
        knob.setName (knobName (i));
        knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, knob.getTextBoxHeight());
        // Whole steps only, so the cast to int in sliderValueChanged() loses nothing.
        knob.setRange (0.0, 40.0, 1.0);
        knob.addListener (this);
        addAndMakeVisible (knob);
    }

    // Changing the size calls resized(), which places the controls.
    setSize (dialogWidth, dialogHeight);
}

AdvancedSettings::~AdvancedSettings()
{
    // The looks are declared after the controls, so they are destroyed first; no control may still
    // point at one by then.
    for (auto& button : buttons)
        button.setLookAndFeel (nullptr);

    for (auto& knob : knobs)
        knob.setLookAndFeel (nullptr);
}

int AdvancedSettings::deviceIndexFor (const juce::String& componentName)
{
    const auto& table = controlTable();
    const auto found = table.find (componentName);
    return found == table.end() ? -1 : found->second;
}

void AdvancedSettings::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff2b2b2b));
}

void AdvancedSettings::resized()
{
    for (int i = 0; i < numButtons; ++i)
        buttons[(size_t) i].setBounds (firstColumnX + (i % controlsPerRow) * columnSpacing, buttonRowTops[i / controlsPerRow], controlWidth, buttonHeight);

    // Knob 13 lands in column 1, row 2: x = 6 + 81 = 87, y = 230. A twenty-fifth knob would read
    // past the end of knobRowTops.
    for (int i = 0; i < numKnobs; ++i)
        knobs[(size_t) i].setBounds (firstColumnX + (i % controlsPerRow) * columnSpacing, knobRowTops[i / controlsPerRow], controlWidth, knobHeight);
}

void AdvancedSettings::buttonClicked (juce::Button* button)
{
    const auto index = deviceIndexFor (button->getName());

    if (index < 0)
        return;

    // The button has already toggled when this is called, so switching button3 on sends 1 to index
    // 53.
    session->sendEngineeringValue (index, button->getToggleState() ? 1 : 0);
}

void AdvancedSettings::sliderValueChanged (juce::Slider* knob)
{
    const auto index = deviceIndexFor (knob->getName());

    if (index < 0)
        return;

    session->sendEngineeringValue (index, (int) knob->getValue());
}

//==============================================================================
void launchAdvancedSettings (kx7::UnitSession& session)
{
    auto dialog = std::make_unique<AdvancedSettings> (session);

    juce::DialogWindow::LaunchOptions options;
    // Read before the release below, which leaves the pointer empty.
    options.dialogBackgroundColour = dialog->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    options.content.setOwned (dialog.release());
    options.dialogTitle = TRANS ("Advanced Settings");
    options.componentToCentreAround = nullptr;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;

    // The window owns the dialog from here on and deletes itself, and it, when closed.
    options.launchAsync();
}
} // namespace kx7::tm
