#pragma once

#include "VeltraneEqStandaloneWindow.h"

/** The application object: the settings store and the one window. */
class VeltraneEqStandaloneApp final : public juce::JUCEApplication
{
public:
    VeltraneEqStandaloneApp();
    ~VeltraneEqStandaloneApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    virtual VeltraneEqStandaloneWindow* createWindow();

    /** The settings options: "<application name>.settings" in the user's application data. */
    static juce::PropertiesFile::Options makeSettingsOptions (const juce::String& applicationName);

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<VeltraneEqStandaloneWindow> mainWindow;
    juce::String applicationName { "Quorlan KX7 Control" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltraneEqStandaloneApp)
};
