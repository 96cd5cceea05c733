// Feeds arbitrary bytes to the program's settings file: read the way the app opens it, then the
// window placed from it on a few display layouts, and the saved state under "filterState" decoded
// and read into a parameter tree. Nothing may crash or hang; a window that fits the display it
// is placed on lies wholly inside that display's user area; every parameter stays in range.

#include "app/VeltraneEqStandaloneApp.h"
#include "app/VeltraneEqStandaloneWindow.h"
#include "model/StateBlock.h"
#include "support/ParameterTree.h"
#include "support/StateText.h"

#include <cstdio>

namespace
{
/** Says what went wrong before stopping, so that a finding explains itself. */
[[noreturn]] void fail (const juce::String& what)
{
    std::fprintf (stderr, "kx7_settings_file_fuzzer: %s\n", what.toRawUTF8());
    __builtin_trap();
}

using Area = juce::Rectangle<int>;

/** A display layout: the user areas, the first being the main display. */
using Layout = std::vector<Area>;

const std::vector<Layout> layouts {
    { { 0, 0, 1920, 1040 } },
    { { 0, 28, 2560, 1412 }, { -1280, 200, 1280, 1024 }, { 2560, -600, 1080, 1880 } },
    { { 0, 0, 800, 600 } },
};

constexpr int windowWidth = 1063;
constexpr int windowHeight = 562;

struct World
{
    World()
    {
        folder.createDirectory();
    }

    ~World()
    {
        auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
        displays.displays = realDisplays;
        folder.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::Array<juce::Displays::Display> realDisplays = juce::Desktop::getInstance().getDisplays().displays;
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("kx7-settings-fuzz", {}, false);
    juce::File settingsFile = folder.getChildFile ("Quorlan KX7 Control.settings");
    ParameterTree parameters;
};

/** Puts the layout in place of the machine's own displays, so the placement sees it exactly as
    it sees real monitors. */
void useLayout (const Layout& layout)
{
    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
    displays.displays.clearQuick();

    for (const auto& userArea : layout)
    {
        juce::Displays::Display display;
        display.totalArea = userArea;
        display.userArea = userArea;
        display.isMain = displays.displays.isEmpty();
        displays.displays.add (display);
    }
}

/** Along each side on which the window fits some display's user area, it lies inside that area. */
bool isPlacedSoundly (Area placed, const Layout& layout)
{
    for (const auto& area : layout)
    {
        const auto fitsAcross = placed.getWidth() <= area.getWidth();
        const auto fitsDown = placed.getHeight() <= area.getHeight();
        const auto xIsSound = ! fitsAcross || (placed.getX() >= area.getX() && placed.getRight() <= area.getRight());
        const auto yIsSound = ! fitsDown || (placed.getY() >= area.getY() && placed.getBottom() <= area.getBottom());

        if (xIsSound && yIsSound)
            return true;
    }

    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static World world;

    if (! world.settingsFile.replaceWithData (data, size))
        fail ("the settings file could not be written");

    // Opened as the app opens it, with the app's own options, except that a read must never
    // write the file back.
    const auto setAside = VeltraneEqStandaloneApp::setAsideUnreadableSettings (world.settingsFile);
    auto options = VeltraneEqStandaloneApp::makeSettingsOptions ("Quorlan KX7 Control");
    options.doNotSave = true;
    juce::PropertiesFile settings (world.settingsFile, options);

    if (setAside && (world.settingsFile.exists() || settings.getAllProperties().size() != 0))
        fail ("a file set aside was still read");

    for (const auto& layout : layouts)
    {
        useLayout (layout);
        const auto placed = VeltraneEqStandaloneWindow::placeFromSettings (&settings, windowWidth, windowHeight, juce::Desktop::getInstance().getDisplays());

        if (placed.getWidth() != windowWidth || placed.getHeight() != windowHeight || ! isPlacedSoundly (placed, layout))
            fail ("placed at " + placed.toString() + " on a layout of " + juce::String ((int) layout.size()));

        // Without a saved position the window is centred on the main display.
        const auto saved = VeltraneEqStandaloneWindow::readSavedPosition (settings);

        if ((saved.x == VeltraneEqStandaloneWindow::noSavedPosition || saved.y == VeltraneEqStandaloneWindow::noSavedPosition)
            && placed.getCentre().getDistanceFrom (layout.front().getCentre()) > 1)
            fail ("without a saved position, placed at " + placed.toString());
    }

    // The program itself never reads the saved state back, but anything that does decodes it so.
    juce::MemoryBlock block;

    if (kx7test::decodeStateText (settings.getValue ("filterState"), block))
    {
        auto& state = world.parameters.state;
        kx7::readStateBlock (state, block.getData(), (int) block.getSize());

        for (const auto& id : kx7::parameterIds())
        {
            const auto value = state.getParameter (id)->getValue();

            if (! (value >= 0.0f && value <= 1.0f))
                fail (id + " is at " + juce::String (value) + " after reading the saved state");
        }
    }

    return 0;
}
