// A plug-in instance whose hidapi.dll is missing, built for Windows and run under Wine. This
// program binds hidapi as the VST3 does (plugin/HidapiBesidePluginWindows.cpp, delay-loaded from
// the folder of the module it is in) and lies in a folder of its own without hidapi.dll, with a
// hidapi.dll planted in the current folder and on PATH, where Windows' own search would find it.

#include "model/AudioPluginAudioProcessor.h"
#include "plugin/PluginFace.h"
#include "plugin/PluginFrontPanel.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace
{
bool anyHidapiLoaded() { return GetModuleHandleW (L"hidapi.dll") != nullptr; }

TEST (PluginWithoutHidapi, LoadsTakesNoOtherHidapiAndSaysTheLibraryIsMissing)
{
    ASSERT_FALSE (anyHidapiLoaded());
    ASSERT_FALSE (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("hidapi.dll").exists())
        << "this test's folder must have no hidapi.dll";

    // The planted copy: a working hidapi.dll in the current folder and first on PATH.
    const juce::TemporaryFile planted;
    const auto plantedFolder = planted.getFile();
    ASSERT_TRUE (plantedFolder.createDirectory());
    ASSERT_TRUE (juce::File (KX7_HIDAPI_DLL).copyFileTo (plantedFolder.getChildFile ("hidapi.dll")));
    ASSERT_TRUE (plantedFolder.setAsCurrentWorkingDirectory());
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    SetEnvironmentVariableW (L"PATH", (plantedFolder.getFullPathName() + ";" + path).toWideCharPointer());

    {
        // The first hidapi call is in the processor's constructor.
        AudioPluginAudioProcessor processor (std::make_unique<kx7::PluginFace>());
        processor.prepareToPlay (48000.0, 512);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        auto* panel = dynamic_cast<kx7::PluginFrontPanel*> (editor.get());
        ASSERT_NE (panel, nullptr);

        EXPECT_TRUE (pumpUntil ([panel]
                                { return panel->getUnitStatus().contains ("HID library missing"); },
                                10000))
            << "the status line says \"" << panel->getUnitStatus() << "\"";

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        buffer.clear();
        processor.processBlock (buffer, midi);

        editor.reset();
        processor.releaseResources();
    }

    EXPECT_FALSE (anyHidapiLoaded()) << "a hidapi.dll from outside the plug-in's folder was loaded";

    SetEnvironmentVariableW (L"PATH", path.toWideCharPointer());
    juce::File::getSpecialLocation (juce::File::tempDirectory).setAsCurrentWorkingDirectory();
    plantedFolder.deleteRecursively();
}
} // namespace
