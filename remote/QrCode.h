#pragma once

#include <juce_graphics/juce_graphics.h>

namespace remote
{
/**
    The QR code of text (as UTF-8): black modules on white, each pixelsPerModule pixels square,
    inside a white quiet zone quietZoneModules wide. Error correction is at least medium; the
    encoder raises it where the same number of modules holds the text at a higher level. The
    smallest code that holds the text is chosen, so a side is 4 * version + 17 modules plus the
    quiet zone on both sides.

    A null image when the text is too long for any QR code.
*/
juce::Image makeQrCode (const juce::String& text, int pixelsPerModule, int quietZoneModules = 4);
} // namespace remote
