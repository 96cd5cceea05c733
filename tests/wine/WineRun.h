#pragma once

// The Windows build's programs, run under Wine from this Linux test: each from a folder of its
// own with the hidapi.dll it is meant to load beside it (Windows looks beside the program
// first), in the Wine prefix that scripts/test-windows.sh names in WINEPREFIX.

#include "support/DesktopDriver.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace kx7wine
{
inline juce::File windowsBuild() { return juce::File (KX7_WINDOWS_BUILD_DIR); }

inline juce::File prefix() { return juce::File (juce::SystemStats::getEnvironmentVariable ("WINEPREFIX", {})); }

/** Why the Wine tests cannot run here, or empty. */
inline juce::String whyNot()
{
    if (! prefix().getChildFile ("system.reg").existsAsFile())
        return "no Wine prefix in WINEPREFIX; scripts/test-windows.sh makes one";

    return {};
}

inline juce::File builtProgram() { return windowsBuild().findChildFiles (juce::File::findFiles, true, "quorlan-kx7-control.exe").getFirst(); }
inline juce::File builtKx7Ctl() { return windowsBuild().getChildFile ("cli/kx7ctl.exe"); }
inline juce::File simulatedHidapi() { return windowsBuild().getChildFile ("sim/hidapi.dll"); }
inline juce::File realHidapi() { return windowsBuild().getChildFile ("sysroot/bin/hidapi.dll"); }

/** Copies the programs into the folder, with the simulated unit's hidapi.dll beside them. */
inline bool stageWithSimulatedUnit (const juce::File& folder)
{
    return folder.createDirectory()
           && builtProgram().copyFileTo (folder.getChildFile ("quorlan-kx7-control.exe"))
           && builtKx7Ctl().copyFileTo (folder.getChildFile ("kx7ctl.exe"))
           && simulatedHidapi().copyFileTo (folder.getChildFile ("hidapi.dll"));
}

/** The prefix with Wine's own Direct3D renderer (scripts/wine-prefix.sh test-d3d), which
    scripts/test-windows.sh names in KX7_WINE_PREFIX_D3D; the other one has Direct3D off. */
inline juce::File prefixWithDirect3D() { return juce::File (juce::SystemStats::getEnvironmentVariable ("KX7_WINE_PREFIX_D3D", {})); }

/** The command line that runs a Windows program under Wine with the simulated units of simFolder;
    environment adds NAME=value words (another WINEPREFIX, WINEDLLOVERRIDES). */
inline std::vector<std::string> underWine (const juce::File& program, const std::vector<std::string>& arguments, const std::string& simFolder,
                                           const std::vector<std::string>& environment = {})
{
    std::vector<std::string> words { "env", "KX7_SIM_DIR=" + simFolder, "WINEDEBUG=-all" };
    words.insert (words.end(), environment.begin(), environment.end());
    words.push_back ("wine");
    words.push_back (program.getFullPathName().toStdString());
    words.insert (words.end(), arguments.begin(), arguments.end());
    return words;
}

/** Takes away what the program keeps between runs in the prefix (its settings, the presets),
    so that every test starts as a first run does. */
inline void forgetEverythingKept (const juce::File& wherePrefix = prefix())
{
    const auto users = wherePrefix.getChildFile ("drive_c/users");

    for (const auto& user : users.findChildFiles (juce::File::findDirectories, false))
    {
        for (const auto* place : { "AppData/Roaming", "Application Data", "Documents", "My Documents" })
        {
            const auto folder = user.getChildFile (place);

            for (const auto& kept : folder.findChildFiles (juce::File::findDirectories, false, "*Quorlan*"))
                kept.deleteRecursively();

            folder.getChildFile ("Tolvermar_Audio").deleteRecursively();
            folder.getChildFile ("Tolvermar Audio").deleteRecursively();
        }
    }
}
} // namespace kx7wine
