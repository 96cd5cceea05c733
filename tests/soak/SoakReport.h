#pragma once

// The run's verdict: each check passed or failed, with the evidence under it.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kx7soak
{
/** The checks, each passed or failed, with the evidence under it. */
class Report final
{
public:
    void check (bool passed, const juce::String& text) { lines.push_back ({ Kind::check, passed, text }); }

    void detail (const juce::String& text) { lines.push_back ({ Kind::detail, true, text }); }

    int failures() const
    {
        return (int) std::count_if (lines.begin(), lines.end(), [] (const Line& l)
                                    { return ! l.passed; });
    }

    void print() const
    {
        for (const auto& l : lines)
        {
            if (l.kind == Kind::detail)
                std::printf ("         %s\n", l.text.toRawUTF8());
            else
                std::printf ("  [%s] %s\n", l.passed ? " ok " : "FAIL", l.text.toRawUTF8());
        }
    }

private:
    enum class Kind
    {
        check,
        detail
    };

    struct Line
    {
        Kind kind;
        bool passed;
        juce::String text;
    };

    std::vector<Line> lines;
};
} // namespace kx7soak
