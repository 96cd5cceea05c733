// The program's start-up rule, which the window applies once to its front panel: with no unit,
// each channel takes its first preset without sending it; with a unit, the screen waits for the
// unit's own state. A plug-in's window never applies it.

#include "app/ProgramFace.h"
#include "app/VeltraneEqStandaloneWindow.h"
#include "model/AudioPluginAudioProcessor.h"
#include "support/PresetText.h"
#include "support/ScratchFolder.h"
#include "support/SimulatedUnitFixture.h"
#include "ui/AudioPluginAudioProcessorEditor.h"

namespace
{
struct ProgramStart : SimulatedUnitFixture
{
    ScratchFolder presets { "kx7-start-presets" };
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    std::unique_ptr<AudioPluginAudioProcessorEditor> editor;

    HidControlThread& hid() override { return processor->getHidThread(); }
    juce::AudioProcessorValueTreeState& tree() override { return processor->getParameterTree(); }

    void SetUp() override
    {
        ASSERT_TRUE (presets.folder.getChildFile ("Air.preset").replaceWithText (presetText (-8.0f)));
        ASSERT_TRUE (presets.folder.getChildFile ("Bass.preset").replaceWithText (presetText (2.0f)));
    }

    void TearDown() override
    {
        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get());

        editor = nullptr;
        processor = nullptr;
    }

    /** The program's front panel as its window opens it, with the start-up rule applied. */
    void start()
    {
        processor = std::make_unique<AudioPluginAudioProcessor> (std::make_unique<ProgramFace>(), backend);
        processor->startLink();
        editor = std::make_unique<AudioPluginAudioProcessorEditor> (*processor, processor->getSession(), presets.folder);
        VeltraneEqStandaloneWindow::startFromFirstPresetsWithoutAUnit (*editor);
    }

    float value (const char* id) { return tree().getRawParameterValue (id)->load(); }
};

TEST_F (ProgramStart, WithNoUnitEachChannelTakesItsFirstPreset)
{
    start();
    EXPECT_EQ (value ("gain_lo_left"), -8.0f);
    EXPECT_EQ (value ("gain_lo_right"), -8.0f);
    EXPECT_EQ (editor->leftPanel.presetBox.getText(), "Air");
    EXPECT_EQ (editor->rightPanel.presetBox.getText(), "Air");
}

TEST_F (ProgramStart, WithAUnitTheRuleLoadsNothing)
{
    bus.plug ("A1B2");
    start();
    EXPECT_EQ (hid().getChosenSerial(), "A1B2");
    EXPECT_EQ (value ("gain_lo_left"), 0.0f) << "the unit's own state is shown once it is in, not a preset";
    EXPECT_EQ (editor->leftPanel.presetBox.getSelectedId(), 0);
}
} // namespace
