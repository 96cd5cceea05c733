#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    Keeps the screen up to date where the system gives no vertical blanks.

    On Windows the framework only collects a component's repaint; it hands it to the system at
    the display's next vertical blank, which it waits for through DXGI. Where DXGI lists no
    output for the window's monitor (Wine without Direct3D, some remote or virtual displays) no
    blank ever comes, and nothing repainted after the window was first shown reaches the
    screen: the unit's state, a knob turned on the unit, a preset loaded. While the window is
    showing and no blank has come for a quarter of a second, this paints what is pending, as the
    blank would, until blanks come again.

    Costs four looks a second while the blanks come. Elsewhere the framework's repaints do not
    wait for blanks, and this does nothing (RepaintsWithoutVBlankWindows.cpp, ...None.cpp).
*/
class RepaintsWithoutVBlank final
{
public:
    explicit RepaintsWithoutVBlank (juce::Component& window);
    ~RepaintsWithoutVBlank();

private:
    struct Watch;
    std::unique_ptr<Watch> watch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RepaintsWithoutVBlank)
};
