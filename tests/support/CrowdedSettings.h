#pragma once

#include <juce_core/juce_core.h>

/** A settings file in the framework's XML properties format, near size bytes: tens of
    thousands of short values under names the program does not use, with the program's own three
    among them, each named twice and the later value counting, as the framework's reader takes
    it. For the test that such a file is read as it should be and the benchmark of the start with
    it. */
inline juce::String crowdedSettingsText (juce::int64 size, const juce::String& windowX, const juce::String& windowY, const juce::String& filterState)
{
    const auto value = [] (const juce::String& name, const juce::String& text)
    { return "  <VALUE name=\"" + name + "\" val=\"" + text + "\"/>\r\n"; };

    const juce::String head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n";
    const juce::String tail = "</PROPERTIES>\r\n";
    const auto first = value ("windowX", "0") + value ("windowY", "0") + value ("filterState", "0.");
    const auto last = value ("windowX", windowX) + value ("windowY", windowY) + value ("filterState", filterState);
    const auto framing = (juce::int64) (head + first + last + tail).getNumBytesAsUTF8();

    juce::MemoryOutputStream out;
    out << head;

    for (int i = 0;; ++i)
    {
        const auto entry = value ("r" + juce::String (i), juce::String (i % 10));

        if ((juce::int64) out.getDataSize() + (juce::int64) entry.getNumBytesAsUTF8() + framing > size)
            break;

        out << entry;

        if (i == 10)
            out << first;
    }

    out << last << tail;
    return out.toString();
}
