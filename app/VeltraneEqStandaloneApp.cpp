#include "VeltraneEqStandaloneApp.h"

#include "model/StateBlock.h"

#include <filesystem>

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

bool VeltraneEqStandaloneApp::setAsideUnreadableSettings (const juce::File& settingsFile)
{
    std::error_code error;
    const auto path = std::filesystem::u8path (settingsFile.getFullPathName().toRawUTF8());

    // Nothing there, or a folder, which no reader can open: nothing to set aside.
    if (! std::filesystem::exists (std::filesystem::symlink_status (path, error)) || std::filesystem::is_directory (path, error))
        return false;

    // A named pipe or a device would block the start-up or never end.
    auto readable = std::filesystem::is_regular_file (path, error);

    if (readable)
    {
        juce::FileInputStream stream (settingsFile);

        // A file that cannot be opened is left alone: the framework cannot read it either.
        if (! stream.openedOk())
            return false;

        juce::MemoryBlock data;
        stream.readIntoMemoryBlock (data, maxSettingsFileBytes + 1);
        const auto* text = static_cast<const char*> (data.getData());
        const auto size = (int) data.getSize();

        readable = size <= maxSettingsFileBytes
                   && std::find (text, text + size, '\0') == text + size
                   && kx7::isWellFormedUtf8 (text, (size_t) size)
                   && kx7::isPlainXmlText (juce::String::fromUTF8 (text, size));

        // Values are written as attributes only. The framework turns a value's content into
        // text with a writer that dereferences a missing line ending once elements nest there.
        if (readable)
            if (const auto xml = juce::parseXML (juce::String::fromUTF8 (text, size)))
                for (const auto* value : xml->getChildWithTagNameIterator ("VALUE"))
                    readable = readable && value->getFirstChildElement() == nullptr;
    }

    if (readable)
        return false;

    const auto setAside = settingsFile.getSiblingFile (settingsFile.getFileName() + ".unreadable");
    setAside.deleteFile();

    // If even the move fails, the file is removed: reading it is worse than losing it.
    return settingsFile.moveFileTo (setAside) || settingsFile.deleteFile();
}

VeltraneEqStandaloneApp::VeltraneEqStandaloneApp()
{
    const auto options = makeSettingsOptions (applicationName);
    setAsideUnreadableSettings (options.getDefaultFile());
    appProperties.setStorageParameters (options);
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
    // What is kept goes to disk and the window goes away first: a unit that has stopped
    // answering holds the threads that talk to it until its calls time out.
    if (mainWindow != nullptr)
    {
        mainWindow->rememberPosition();
        mainWindow->setVisible (false);
        appProperties.saveIfNeeded();
    }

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
