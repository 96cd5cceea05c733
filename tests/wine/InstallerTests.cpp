// The Windows installer under Wine: a silent install puts every file where it belongs, and a
// silent uninstall takes every one of them away again; an install for all users goes only into a
// folder inside Program Files, which ordinary users cannot write to.

#include "WineRun.h"

#include <gtest/gtest.h>

namespace
{
juce::File installer()
{
    return kx7wine::windowsBuild().findChildFiles (juce::File::findFiles, false, "QuorlanKX7Control-*-setup.exe").getFirst();
}

/** Runs a Windows program in the prefix and waits until every process of the prefix has ended:
    an uninstaller starts a copy of itself and returns at once. */
kx7desktop::Ran runToTheEnd (const std::vector<std::string>& arguments)
{
    std::vector<std::string> words { "env", "WINEDEBUG=-all", "wine" };
    words.insert (words.end(), arguments.begin(), arguments.end());
    auto ran = kx7desktop::runProgram (words, 180000);
    kx7desktop::runProgram ({ "wineserver", "--wait" }, 180000);
    return ran;
}

/** Where the installer puts each file the build staged: stage/program in the program's folder
    (the program under its product name), stage/vst3 in the common VST3 folder. */
juce::Array<juce::File> placesOfStagedFiles (const juce::File& programFolder, const juce::File& vst3Folder)
{
    const auto stage = kx7wine::windowsBuild().getChildFile ("stage");
    juce::Array<juce::File> places;

    for (const auto& file : stage.getChildFile ("program").findChildFiles (juce::File::findFiles, true))
    {
        const auto name = file.getFileName() == "quorlan-kx7-control.exe" ? juce::String ("Quorlan KX7 Control.exe") : file.getFileName();
        places.add (programFolder.getChildFile (name));
    }

    const auto vst3 = stage.getChildFile ("vst3");

    for (const auto& file : vst3.findChildFiles (juce::File::findFiles, true))
        places.add (vst3Folder.getChildFile (file.getRelativePathFrom (vst3)));

    return places;
}

/** Whether the prefix's machine registry, as Wine last saved it, lists the program as installed
    (Wine writes each backslash of a key's name twice). */
bool listedAsInstalled()
{
    return kx7wine::prefix().getChildFile ("system.reg").loadFileAsString().contains (R"(\\Uninstall\\QuorlanKX7Control])");
}

TEST (WindowsInstaller, SilentInstallPutsEveryFileInPlaceAndUninstallTakesThemAway)
{
    ASSERT_EQ (kx7wine::whyNot(), juce::String());
    ASSERT_TRUE (installer().existsAsFile()) << "no installer in " << kx7wine::windowsBuild().getFullPathName();

    const auto drive = kx7wine::prefix().getChildFile ("drive_c");
    const auto programFolder = drive.getChildFile ("Program Files/Quorlan KX7 Control");
    const auto vst3Folder = drive.getChildFile ("Program Files/Common Files/VST3");
    const auto bundle = vst3Folder.getChildFile ("Quorlan KX7 Control.vst3");
    const auto startMenu = drive.getChildFile ("ProgramData/Microsoft/Windows/Start Menu/Programs/Quorlan KX7 Control.lnk");

    auto installed = placesOfStagedFiles (programFolder, vst3Folder);
    installed.add (programFolder.getChildFile ("uninstall.exe"), startMenu);

    // The stage holds the programs, hidapi.dll beside them, and the bundle with its own copy.
    for (const auto& expected : { programFolder.getChildFile ("Quorlan KX7 Control.exe"), programFolder.getChildFile ("kx7ctl.exe"),
                                  programFolder.getChildFile ("hidapi.dll"), bundle.getChildFile ("Contents/x86_64-win/Quorlan KX7 Control.vst3"),
                                  bundle.getChildFile ("Contents/x86_64-win/hidapi.dll") })
        EXPECT_TRUE (installed.contains (expected)) << "not staged: " << expected.getFullPathName();

    // A run that failed half-way leaves nothing for this one to find.
    programFolder.deleteRecursively();
    bundle.deleteRecursively();
    startMenu.deleteFile();

    const auto install = runToTheEnd ({ installer().getFullPathName().toStdString(), "/S" });
    ASSERT_EQ (install.status, 0) << install.output;

    for (const auto& file : installed)
        EXPECT_TRUE (file.existsAsFile()) << "not installed: " << file.getFullPathName();

    // The installed program is the one that was built, byte for byte.
    EXPECT_TRUE (programFolder.getChildFile ("Quorlan KX7 Control.exe").hasIdenticalContentTo (kx7wine::builtProgram()));
    EXPECT_TRUE (listedAsInstalled()) << "not in the list of installed programs";

    const auto uninstall = runToTheEnd ({ programFolder.getChildFile ("uninstall.exe").getFullPathName().toStdString(), "/S" });
    ASSERT_EQ (uninstall.status, 0) << uninstall.output;

    for (const auto& file : installed)
        EXPECT_FALSE (file.exists()) << "left behind: " << file.getFullPathName();

    EXPECT_FALSE (programFolder.exists());
    EXPECT_FALSE (bundle.exists());
    EXPECT_FALSE (listedAsInstalled()) << "still in the list of installed programs";
}
//==============================================================================
/** A folder of the prefix's drive C: as Linux sees it. */
juce::File onDriveC (const juce::String& windowsPath)
{
    jassert (windowsPath.startsWithIgnoreCase ("C:\\"));
    return kx7wine::prefix().getChildFile ("drive_c").getChildFile (windowsPath.substring (3).replaceCharacter ('\\', '/'));
}

/** Runs the installer silently into this folder. The folder goes on the command line as the
    installer wants it, unquoted even where it has spaces, which only a batch file can do. */
kx7desktop::Ran installInto (const juce::String& windowsFolder, const juce::File& scratch)
{
    const auto windowsPathOf = [] (const juce::File& file)
    { return "Z:" + file.getFullPathName().replaceCharacter ('/', '\\'); };

    const auto batch = scratch.getChildFile ("install.bat");
    batch.replaceWithText ("@echo off\r\n\"" + windowsPathOf (installer()) + "\" /S /D=" + windowsFolder + "\r\nexit /b %ERRORLEVEL%\r\n");
    return runToTheEnd ({ "cmd", "/c", windowsPathOf (batch).toStdString() });
}

// Each of these is one that an ordinary user can write to, or leads to one.
TEST (WindowsInstaller, AnAllUsersInstallIsRefusedOutsideProgramFiles)
{
    ASSERT_EQ (kx7wine::whyNot(), juce::String());
    ASSERT_TRUE (installer().existsAsFile()) << "no installer in " << kx7wine::windowsBuild().getFullPathName();
    const juce::TemporaryFile scratch;
    ASSERT_TRUE (scratch.getFile().createDirectory());

    struct Refused
    {
        const char* folder;
        const char* whereItWouldGo;
    };

    const Refused refused[] = {
        { R"(C:\users\Public\Quorlan KX7 Control)", R"(C:\users\Public\Quorlan KX7 Control)" },
        { R"(C:\Quorlan KX7 Control)", R"(C:\Quorlan KX7 Control)" }, // a new folder at the root
        { R"(C:\Program Files\..\users\Public\KX7)", R"(C:\users\Public\KX7)" },
        { R"(C:\Program Files Plus\KX7)", R"(C:\Program Files Plus\KX7)" }, // starts with the name only
        { R"(C:\Program Files)", R"(C:\Program Files\uninstall.exe)" },     // Program Files itself
    };

    for (const auto& [folder, whereItWouldGo] : refused)
    {
        SCOPED_TRACE (folder);
        const auto place = onDriveC (whereItWouldGo);
        place.deleteRecursively();

        const auto install = installInto (folder, scratch.getFile());
        EXPECT_NE (install.status, 0) << install.output;
        EXPECT_FALSE (place.exists()) << "installed into " << place.getFullPathName();
        EXPECT_FALSE (listedAsInstalled());
    }

    scratch.getFile().deleteRecursively();
}

TEST (WindowsInstaller, AnAllUsersInstallGoesIntoAnyFolderInsideProgramFiles)
{
    ASSERT_EQ (kx7wine::whyNot(), juce::String());
    ASSERT_TRUE (installer().existsAsFile()) << "no installer in " << kx7wine::windowsBuild().getFullPathName();
    const juce::TemporaryFile scratch;
    ASSERT_TRUE (scratch.getFile().createDirectory());

    const auto company = onDriveC (R"(C:\Program Files\Tolvermar Audio)");
    const auto programFolder = company.getChildFile ("KX7");
    company.deleteRecursively();

    const auto install = installInto (R"(C:\Program Files\Tolvermar Audio\KX7)", scratch.getFile());
    ASSERT_EQ (install.status, 0) << install.output;
    EXPECT_TRUE (programFolder.getChildFile ("Quorlan KX7 Control.exe").existsAsFile());
    EXPECT_TRUE (programFolder.getChildFile ("uninstall.exe").existsAsFile());
    EXPECT_TRUE (listedAsInstalled());

    const auto uninstall = runToTheEnd ({ programFolder.getChildFile ("uninstall.exe").getFullPathName().toStdString(), "/S" });
    EXPECT_EQ (uninstall.status, 0) << uninstall.output;
    EXPECT_FALSE (programFolder.exists());
    EXPECT_FALSE (listedAsInstalled());

    company.deleteRecursively();
    scratch.getFile().deleteRecursively();
}
} // namespace
