#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

/** Reading a QR code image back: its modules, and its text through zbarimg (zbar-tools). */
namespace qrreading
{
struct Modules
{
    int size = 0;
    std::vector<bool> cells;

    bool dark (int x, int y) const { return cells[(size_t) (y * size + x)]; }

    /** A row as text, '#' for a dark module and '.' for a light one. */
    std::string row (int y) const
    {
        std::string text;

        for (int x = 0; x < size; ++x)
            text += dark (x, y) ? '#' : '.';

        return text;
    }
};

/** The modules of a code drawn at pixelsPerModule inside a quiet zone quietModules wide. Every
    pixel must be pure black or white, every module's pixels alike and the quiet zone white;
    otherwise why says what is wrong. */
inline Modules readModules (const juce::Image& image, int pixelsPerModule, int quietModules, std::string& why)
{
    Modules modules;
    const auto side = image.getWidth() / pixelsPerModule;
    modules.size = side - 2 * quietModules;

    if (modules.size <= 0)
    {
        why = "no room for a code";
        return {};
    }

    modules.cells.resize ((size_t) (modules.size * modules.size));
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    for (int my = 0; my < side; ++my)
    {
        for (int mx = 0; mx < side; ++mx)
        {
            const auto first = pixels.getPixelColour (mx * pixelsPerModule, my * pixelsPerModule);

            if (first != juce::Colours::black && first != juce::Colours::white)
            {
                why = "a pixel neither black nor white at module " + std::to_string (mx) + "," + std::to_string (my);
                return {};
            }

            for (int py = 0; py < pixelsPerModule; ++py)
                for (int px = 0; px < pixelsPerModule; ++px)
                    if (pixels.getPixelColour (mx * pixelsPerModule + px, my * pixelsPerModule + py) != first)
                    {
                        why = "module " + std::to_string (mx) + "," + std::to_string (my) + " is not one colour";
                        return {};
                    }

            const auto x = mx - quietModules, y = my - quietModules;
            const auto inCode = x >= 0 && y >= 0 && x < modules.size && y < modules.size;

            if (inCode)
                modules.cells[(size_t) (y * modules.size + x)] = first == juce::Colours::black;
            else if (first != juce::Colours::white)
            {
                why = "a dark module in the quiet zone at " + std::to_string (mx) + "," + std::to_string (my);
                return {};
            }
        }
    }

    return modules;
}

struct Decoded
{
    juce::String text, error;
};

/** The text of the one QR code in the image, as zbarimg reads it from a PNG file. */
inline Decoded decode (const juce::Image& image)
{
    const juce::File zbarimg ("/usr/bin/zbarimg");

    if (! zbarimg.existsAsFile())
        return { {}, "zbarimg is missing: scripts/setup.sh installs zbar-tools" };

    if (! image.isValid())
        return { {}, "no image" };

    juce::TemporaryFile file (".png");
    {
        juce::FileOutputStream out (file.getFile());
        juce::PNGImageFormat png;

        if (! out.openedOk() || ! png.writeImageToStream (image, out))
            return { {}, "the picture could not be written" };
    }

    juce::ChildProcess reader;

    if (! reader.start (juce::StringArray { zbarimg.getFullPathName(), "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable",
                                            file.getFile().getFullPathName() },
                        juce::ChildProcess::wantStdOut))
        return { {}, "zbarimg did not start" };

    const auto output = reader.readAllProcessOutput();

    if (! reader.waitForProcessToFinish (30000) || reader.getExitCode() != 0)
        return { {}, "zbarimg read no code (exit code " + juce::String (reader.getExitCode()) + ")" };

    // One line per code found; --raw ends each with a newline.
    const auto lines = juce::StringArray::fromLines (output.trimEnd());

    if (lines.size() != 1)
        return { {}, "zbarimg read " + juce::String (lines.size()) + " codes: " + output };

    return { lines[0], {} };
}
} // namespace qrreading
