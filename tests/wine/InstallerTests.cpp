// The Windows installer under Wine: a silent install puts every file where it belongs, and a
// silent uninstall takes every one of them away again.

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

TEST (WindowsInstaller, SilentInstallPutsEveryFileInPlaceAndUninstallTakesThemAway)
{
    ASSERT_EQ (kx7wine::whyNot(), juce::String());
    ASSERT_TRUE (installer().existsAsFile()) << "no installer in " << kx7wine::windowsBuild().getFullPathName();

    const auto drive = kx7wine::prefix().getChildFile ("drive_c");
    const auto programFolder = drive.getChildFile ("Program Files/Quorlan KX7 Control");
    const auto bundle = drive.getChildFile ("Program Files/Common Files/VST3/Quorlan KX7 Control.vst3");
    const auto startMenu = drive.getChildFile ("ProgramData/Microsoft/Windows/Start Menu/Programs/Quorlan KX7 Control.lnk");
    const juce::Array<juce::File> installed {
        programFolder.getChildFile ("Quorlan KX7 Control.exe"),
        programFolder.getChildFile ("kx7ctl.exe"),
        programFolder.getChildFile ("hidapi.dll"),
        programFolder.getChildFile ("uninstall.exe"),
        bundle.getChildFile ("Contents/x86_64-win/Quorlan KX7 Control.vst3"),
        bundle.getChildFile ("Contents/x86_64-win/hidapi.dll"),
        startMenu,
    };

    // A run that failed half-way leaves nothing for this one to find.
    programFolder.deleteRecursively();
    bundle.deleteRecursively();
    startMenu.deleteFile();

    const auto install = runToTheEnd ({ installer().getFullPathName().toStdString(), "/S" });
    ASSERT_EQ (install.status, 0) << install.output;

    for (const auto& file : installed)
        EXPECT_TRUE (file.existsAsFile()) << "not installed: " << file.getFullPathName();

    // The installed program is the one that was built, byte for byte.
    EXPECT_TRUE (installed[0].hasIdenticalContentTo (kx7wine::builtProgram()));

    const auto uninstall = runToTheEnd ({ programFolder.getChildFile ("uninstall.exe").getFullPathName().toStdString(), "/S" });
    ASSERT_EQ (uninstall.status, 0) << uninstall.output;

    for (const auto& file : installed)
        EXPECT_FALSE (file.exists()) << "left behind: " << file.getFullPathName();

    EXPECT_FALSE (programFolder.exists());
    EXPECT_FALSE (bundle.exists());
}
} // namespace
