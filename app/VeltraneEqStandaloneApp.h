#pragma once

#include "SettingsFile.h"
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

    /** Moves a settings file that this program cannot have written (not a regular file, larger
        or nested deeper than kx7::settingsFileLimits allow, not UTF-8 text, XML of a kind it never writes, or a value with
        content rather than an attribute) aside to the
        same name with ".unreadable" added, so that the settings start empty instead. The
        framework's reader parses the file's bytes as they stand, follows a document type's
        references to other files and can loop for ever on a stray processing instruction, so
        only files of the kind written here are handed to it. Returns true if it set one aside. */
    static bool setAsideUnreadableSettings (const juce::File& settingsFile);

    /** Whether settingsFile is one this program cannot have written (see
        setAsideUnreadableSettings) and must not hand to the framework's reader. A missing file,
        a folder or a file that cannot be opened is not: the framework reads nothing from it. */
    static bool isUnreadableSettingsFile (const juce::File& settingsFile);

    /** The settings as the program uses them: read from settingsFile once an unreadable one has
        been set aside, keeping only the values of settingsNames() (see SettingsFile). One that
        cannot be moved aside is never deleted: it is left as it is, the settings start from the
        defaults and are not saved over it, and stderr says so. */
    static std::unique_ptr<SettingsFile> openSettings (const juce::File& settingsFile, const juce::PropertiesFile::Options& options);

    /** The names of the values the program keeps in its settings: the window's place and the
        processor's state. A settings file's other values are dropped. */
    static const juce::StringArray& settingsNames();

    /** How long the process may take to end once its window has gone and its settings are
        written. Stopping the threads that talk to the unit waits for their calls to end, which
        for a unit that has stopped answering may take as long as the system takes to give up on
        it; after this the process ends with status 0 without waiting for them any longer. */
    static constexpr int shutdownLimitMs = 3000;

private:
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<VeltraneEqStandaloneWindow> mainWindow;
    juce::String applicationName { "Quorlan KX7 Control" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltraneEqStandaloneApp)
};
