// Feeds arbitrary bytes to the panel's protocol as a paired browser's WebSocket message, on the
// product's own session with no unit and a preset folder of its own. A message may be refused,
// but nothing may crash or hang; a refused message changes no parameter; every parameter stays
// in range and exactly one stereo mode stays on.

#include "NoUnitSession.h"
#include "remote/PanelProtocol.h"
#include "remote/Utf8.h"
#include "support/PresetText.h"

#include <cstring>

namespace
{
constexpr const char* name = "kx7_panel_message_fuzzer";

struct World
{
    World()
    {
        // A preset to load, one to step to, and one that cannot be read.
        folder.createDirectory();
        folder.getChildFile ("Vocal.preset").replaceWithText (presetText (-4.0f));
        folder.getChildFile ("Drums.preset").replaceWithText (presetText (6.0f));
        folder.getChildFile ("Broken.preset").replaceWithText ("<VeltraneEqualizer><PARAM id=");
    }

    ~World()
    {
        folder.deleteRecursively();
    }

    NoUnitSession unit;
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("kx7-panel-fuzz", {}, false);
    remote::PanelProtocol panel { unit.session, PresetFolders { folder } };
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static World world;
    const auto* text = reinterpret_cast<const char*> (data);

    // As the web server hands a message on: text without a NUL, and strict UTF-8.
    if (std::memchr (text, 0, size) != nullptr || ! remote::isStrictUtf8 (text, size))
        return 0;

    const auto before = world.unit.checkedValues (name);
    const auto outcome = world.panel.apply (juce::String::fromUTF8 (text, (int) size));
    const auto after = world.unit.checkedValues (name);

    if (! outcome.done && after != before)
        NoUnitSession::stop (name, "a message refused (" + outcome.why + ") changed a parameter");

    if (! outcome.done && outcome.why.isEmpty())
        NoUnitSession::stop (name, "a message refused without a reason");

    return 0;
}
