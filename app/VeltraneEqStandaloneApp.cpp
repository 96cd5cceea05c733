#include "VeltraneEqStandaloneApp.h"

#include "model/StateBlock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    std::error_code error;
    const auto path = std::filesystem::u8path (settingsFile.getFullPathName().toRawUTF8());

    // Nothing there, or a folder: the framework reads nothing from it.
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
        stream.readIntoMemoryBlock (data, (size_t) kx7::settingsFileLimits.maxBytes + 1);
        const auto* text = static_cast<const char*> (data.getData());
        const auto size = (int) data.getSize();

        readable = std::find (text, text + size, '\0') == text + size
                   && kx7::isWellFormedUtf8 (text, (size_t) size)
                   && kx7::isWithinXmlLimits (text, (size_t) size, kx7::settingsFileLimits)
                   && kx7::isPlainXmlText (juce::String::fromUTF8 (text, size));

        // Values are written as attributes only. The framework turns a value's content into
        // text with a writer that dereferences a missing line ending once elements nest there.
        if (readable)
            if (const auto xml = kx7::parseBoundedXml (juce::String::fromUTF8 (text, size), kx7::settingsFileLimits))
                for (const auto* value : xml->getChildWithTagNameIterator ("VALUE"))
                    readable = readable && value->getFirstChildElement() == nullptr;
    }

    return ! readable;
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

std::unique_ptr<juce::PropertiesFile> VeltraneEqStandaloneApp::openSettings (const juce::File& settingsFile, const juce::PropertiesFile::Options& options)
{
    if (isUnreadableSettingsFile (settingsFile) && ! moveAside (settingsFile))
    {
        // Reading it is not safe, and the file is the user's: with no file behind them the
        // settings are neither read nor written.
        std::cerr << "The settings file " << settingsFile.getFullPathName() << " cannot be read and could not be moved aside: "
                  << "it is left as it is, and this session starts from the default settings and does not save them." << std::endl;

        auto unsaved = options;
        unsaved.doNotSave = true;
        return std::make_unique<juce::PropertiesFile> (juce::File(), unsaved);
    }

    return std::make_unique<juce::PropertiesFile> (settingsFile, options);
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

void VeltraneEqStandaloneApp::initialise (const juce::String&)
{
    mainWindow.reset (createWindow());
    mainWindow->setVisible (true);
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
