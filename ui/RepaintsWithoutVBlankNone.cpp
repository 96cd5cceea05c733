#include "RepaintsWithoutVBlank.h"

// The framework's own repaint timer paints here; it does not wait for vertical blanks.
struct RepaintsWithoutVBlank::Watch
{
};

RepaintsWithoutVBlank::RepaintsWithoutVBlank (juce::Component&) {}

RepaintsWithoutVBlank::~RepaintsWithoutVBlank() = default;
