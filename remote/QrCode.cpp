/*
 * Encodes text with qrcodegen and paints the modules as filled squares into a software image,
 * turning the encoder's length error into a null image.
 */
#include "QrCode.h"

#include <qrcodegen.hpp>

#include <stdexcept>

namespace remote
{
juce::Image makeQrCode (const juce::String& text, int pixelsPerModule, int quietZoneModules)
{
    jassert (pixelsPerModule > 0 && quietZoneModules >= 0);
    // jassert does nothing in release builds, so the arguments are clamped as well.
    pixelsPerModule = juce::jmax (1, pixelsPerModule);
    quietZoneModules = juce::jmax (0, quietZoneModules);

    try
    {
        const auto code = qrcodegen::QrCode::encodeText (text.toRawUTF8(), qrcodegen::QrCode::Ecc::MEDIUM);
        // A 21-module code with a quiet zone of 4 at 5 pixels a module is (21 + 8) * 5 = 145
        // pixels wide.
        const auto side = (code.getSize() + 2 * quietZoneModules) * pixelsPerModule;

        // A software image, whose pixels read back exactly on every platform.
        juce::Image image (juce::Image::RGB, side, side, false, juce::SoftwareImageType());
        juce::Graphics g (image);
        // The image starts uncleared; this fill makes the light modules and the quiet zone.
        g.fillAll (juce::Colours::white);
        g.setColour (juce::Colours::black);

        for (int y = 0; y < code.getSize(); ++y)
            for (int x = 0; x < code.getSize(); ++x)
                if (code.getModule (x, y))
                    g.fillRect ((x + quietZoneModules) * pixelsPerModule, (y + quietZoneModules) * pixelsPerModule,
                                pixelsPerModule, pixelsPerModule);

        return image;
    }
    catch (const std::length_error&)
    {
        // qrcodegen's data_too_long: nothing up to version 40 holds the text.
        return {};
    }
}
} // namespace remote
