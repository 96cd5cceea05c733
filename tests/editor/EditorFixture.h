#pragma once

#include "app/ProgramFace.h"
#include "model/AudioPluginAudioProcessor.h"
#include "model/DeviceIndexMap.h"
#include "support/SimulatedUnitFixture.h"
#include "support/StateFetchWatch.h"
#include "ui/AudioPluginAudioProcessorEditor.h"

#include <stdexcept>

/** The processor's editor over simulated units on an in-process bus, as the window holds it. */
struct EditorFixture : SimulatedUnitFixture
{
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::TemporaryFile presetFolder;

    void SetUp() override
    {
        bus.plug ("A1B2");
        processor = std::make_unique<AudioPluginAudioProcessor> (std::make_unique<ProgramFace>(), backend);
        processor->startLink(); // as its first editor or prepareToPlay does
    }

    void TearDown() override
    {
        closeEditor();
        processor = nullptr;
    }

    HidControlThread& hid() override { return processor->getHidThread(); }
    juce::AudioProcessorValueTreeState& tree() override { return processor->getParameterTree(); }

    void openEditor()
    {
        // Never the real preset folder: one of the test's own, empty.
        presetFolder.getFile().createDirectory();
        editor = std::make_unique<AudioPluginAudioProcessorEditor> (*processor, processor->getSession(), presetFolder.getFile());
    }

    /** The editor, once it has opened the one attached unit by itself. */
    void openEditorWithUnitOpen()
    {
        openEditor();
        ASSERT_TRUE (pumpUntil ([&]
                                { return hid().isOpen(); }));
    }

    void closeEditor()
    {
        if (editor != nullptr)
        {
            processor->editorBeingDeleted (editor.get());
            editor = nullptr;
        }

        presetFolder.getFile().deleteRecursively();
    }

    /** The editor's direct child with this component name. */
    template <typename ComponentType>
    ComponentType& child (const juce::String& name)
    {
        for (auto* c : editor->getChildren())
            if (c->getName() == name)
                if (auto* typed = dynamic_cast<ComponentType*> (c))
                    return *typed;

        throw std::runtime_error ("the editor has no child named " + name.toStdString());
    }

    juce::Button& button (const juce::String& name) { return child<juce::Button> (name); }
    AudioPluginAudioProcessorEditor& frontPanel() { return *static_cast<AudioPluginAudioProcessorEditor*> (editor.get()); }
    juce::ComboBox& selector() { return child<juce::ComboBox> ("device"); }

    /** Clicks a button as the pointer would, and lets the click's message arrive. */
    void click (juce::Button& b)
    {
        const auto before = b.getToggleState();
        b.triggerClick();
        pumpUntil ([&]
                   { return b.getToggleState() != before || ! b.getClickingTogglesState(); },
                   2000);
        pumpFor (10);
    }

    /** Turns the unit's controls to the app's defaults, so only what a test changes differs. */
    void setUnitToDefaults (const std::string& serial = "A1B2")
    {
        for (int k = 0; k < wire::numParameters; ++k)
        {
            const auto id = kx7::parameterIdForIndex (k);
            bus.turn (serial, k, kx7::valueToStep (id, value (id), tree()));
        }
    }

    /** The set-value reports without the detection thread's two periodic ones. */
    static std::vector<std::pair<int, int>> withoutPeriodic (std::vector<std::pair<int, int>> sent)
    {
        sent.erase (std::remove_if (sent.begin(), sent.end(), [] (const auto& m)
                                    { return m.first == DeviceManager::firstPeriodicIndex || m.first == DeviceManager::secondPeriodicIndex; }),
                    sent.end());
        return sent;
    }
};
