#include "VeltraneEqStandaloneApp.h"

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

VeltraneEqStandaloneApp::VeltraneEqStandaloneApp()
{
    appProperties.setStorageParameters (makeSettingsOptions (applicationName));
}

VeltraneEqStandaloneApp::~VeltraneEqStandaloneApp() = default;

const juce::String VeltraneEqStandaloneApp::getApplicationName() { return applicationName; }
const juce::String VeltraneEqStandaloneApp::getApplicationVersion() { return KX7_VERSION; }
bool VeltraneEqStandaloneApp::moreThanOneInstanceAllowed() { return true; }
void VeltraneEqStandaloneApp::anotherInstanceStarted (const juce::String&) {}

void VeltraneEqStandaloneApp::initialise (const juce::String&)
{
    mainWindow.reset (createWindow());
    mainWindow->setVisible (true);
}

VeltraneEqStandaloneWindow* VeltraneEqStandaloneApp::createWindow()
{
    const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    return new VeltraneEqStandaloneWindow (applicationName, background, appProperties.getUserSettings());
}

void VeltraneEqStandaloneApp::shutdown()
{
    mainWindow = nullptr;
    appProperties.saveIfNeeded();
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
