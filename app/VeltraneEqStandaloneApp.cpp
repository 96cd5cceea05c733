#include "VeltraneEqStandaloneApp.h"

#include "VeltraneEqPluginHolder.h"

#include "model/UnitSession.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

juce::PropertiesFile::Options VeltraneEqStandaloneApp::makeSettingsOptions (const juce::String& name)
{
    juce::PropertiesFile::Options options;
    options.applicationName = name;
    options.filenameSuffix = ".settings";
    options.folderName = "";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

bool VeltraneEqStandaloneApp::isUnreadableSettingsFile (const juce::File& settingsFile)
{
    return SettingsFile::read (settingsFile, settingsNames()).unreadable;
}

const juce::StringArray& VeltraneEqStandaloneApp::settingsNames()
{
    static const juce::StringArray names = []
    {
        juce::StringArray all { VeltraneEqStandaloneWindow::windowXKey, VeltraneEqStandaloneWindow::windowYKey,
                                VeltraneEqPluginHolder::filterStateKey };
        all.addArray (remote::RemoteServer::settingsNames());
        return all;
    }();
    return names;
}

namespace
{
bool moveAside (const juce::File& settingsFile)
{
    const auto setAside = settingsFile.getSiblingFile (settingsFile.getFileName() + ".unreadable");
    setAside.deleteFile();
    return settingsFile.moveFileTo (setAside);
}
} // namespace

bool VeltraneEqStandaloneApp::setAsideUnreadableSettings (const juce::File& settingsFile)
{
    return isUnreadableSettingsFile (settingsFile) && moveAside (settingsFile);
}

std::unique_ptr<SettingsFile> VeltraneEqStandaloneApp::openSettings (const juce::File& settingsFile, const juce::PropertiesFile::Options& options)
{
    // Read once: the same pass that checks the file gives the values.
    const auto contents = SettingsFile::read (settingsFile, settingsNames());

    if (contents.unreadable && ! moveAside (settingsFile))
    {
        // Reading it is not safe, and the file is the user's: with no file behind them the
        // settings are neither read nor written.
        std::cerr << "The settings file " << settingsFile.getFullPathName() << " cannot be read and could not be moved aside: "
                  << "it is left as it is, and this session starts from the default settings and does not save them." << std::endl;

        auto unsaved = options;
        unsaved.doNotSave = true;
        return std::make_unique<SettingsFile> (juce::File(), settingsNames(), unsaved);
    }

    return std::make_unique<SettingsFile> (settingsFile, settingsNames(), options, contents.document.get());
}

namespace
{
/** Ends the process with status 0 after limitMs, unless it has ended by itself before. A thread
    stopped in the middle of a call to the unit would leave the library's handle half used for
    whoever goes on using it; ending the whole process leaves no one, so no thread is killed
    while the program lives on. */
void endProcessAfter (int limitMs)
{
    std::thread ([limitMs]
                 {
                     std::this_thread::sleep_for (std::chrono::milliseconds (limitMs));
                     std::fprintf (stderr, "Quorlan KX7 Control: still ending %d ms after closing, held by calls to a unit that does not answer; ending without waiting for them.\n", limitMs);
                     std::fflush (nullptr);
                     std::_Exit (0); })
        .detach();
}
} // namespace

VeltraneEqStandaloneApp::VeltraneEqStandaloneApp()
{
    const auto options = makeSettingsOptions (applicationName);
    settings = openSettings (options.getDefaultFile(), options);
}

VeltraneEqStandaloneApp::~VeltraneEqStandaloneApp() = default;

const juce::String VeltraneEqStandaloneApp::getApplicationName() { return applicationName; }
const juce::String VeltraneEqStandaloneApp::getApplicationVersion() { return KX7_VERSION; }
bool VeltraneEqStandaloneApp::moreThanOneInstanceAllowed() { return true; }
void VeltraneEqStandaloneApp::anotherInstanceStarted (const juce::String&) {}

void VeltraneEqStandaloneApp::initialise (const juce::String& commandLine)
{
    mainWindow.reset (createWindow());
    mainWindow->setVisible (true);

    // The network remote: as the settings say, or for this run as the command line says.
    if (auto* remoteServer = mainWindow->getRemote())
    {
        juce::StringArray problems;
        const auto asked = remote::RemoteServer::optionsFromCommandLine (juce::StringArray::fromTokens (commandLine, true),
                                                                         remoteServer->optionsInSettings(),
                                                                         problems);

        for (const auto& problem : problems)
            std::cerr << problem << std::endl;

        if (asked.has_value())
            remoteServer->runWithoutKeeping (*asked);
        else
            remoteServer->startFromSettings();
    }
}

VeltraneEqStandaloneWindow* VeltraneEqStandaloneApp::createWindow()
{
    const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    return new VeltraneEqStandaloneWindow (applicationName, background, settings.get());
}

void VeltraneEqStandaloneApp::shutdown()
{
    // What is kept goes to disk and the window goes away first: a unit that has stopped
    // answering holds the threads that talk to it until its calls time out.
    if (mainWindow != nullptr)
    {
        mainWindow->rememberPosition();
        mainWindow->setVisible (false);
    }

    settings->saveIfNeeded();
    endProcessAfter (shutdownLimitMs);

    mainWindow = nullptr;
    settings->saveIfNeeded();

    // The program is the owner of its links' lifetime: a link let go while its unit has stopped
    // answering gets until the limit to end its calls, then the process ends without it.
    kx7::UnitSession::waitForLinksLetGo (shutdownLimitMs);
}

void VeltraneEqStandaloneApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->getPluginHolder()->savePluginState();

    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        juce::Timer::callAfterDelay (100,
                                     []
                                     {
                                         if (auto* app = juce::JUCEApplicationBase::getInstance())
                                             app->systemRequestedQuit();
                                     });
        return;
    }

    quit();
}
