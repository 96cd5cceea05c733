// Feeds arbitrary bytes to everything that reads data from outside the program: the saved
// state block, the unit's input reports (through the same read path as a real unit) and the
// full-state snapshot. None of it may crash, read outside a table or leave a parameter out of range.

#include "device/StateSync.h"
#include "model/AudioPluginAudioProcessor.h"

#include <cstring>

namespace
{
// A unit that answers every read with the fuzzer's bytes.
struct ScriptedBackend final : HidBackend
{
    int init() override { return 0; }
    std::vector<HidDeviceInfo> enumerate (juce::uint16, juce::uint16) override { return { { "fuzz", tolvermarVendorId, 1, "", "", "FUZZ" } }; }
    HidHandle* openPath (const juce::String&) override { return reinterpret_cast<HidHandle*> (this); }
    void close (HidHandle*) override {}
    int write (HidHandle*, const juce::uint8*, size_t length) override { return (int) length; }

    int readTimeout (HidHandle*, juce::uint8* data, size_t length, int) override
    {
        const auto n = std::min (length, report.size());
        std::memcpy (data, report.data(), n);
        return (int) n;
    }

    juce::String openError() override { return {}; }

    std::vector<juce::uint8> report;
};

struct World
{
    World()
    {
        processor.getHidThread().refreshDeviceList();
        processor.getHidThread().openDevice ("Quorlan_KX7 FUZZ");
    }

    juce::ScopedJuceInitialiser_GUI juce;
    ScriptedBackend backend;
    AudioPluginAudioProcessor processor { backend };
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static World world;
    auto& hid = world.processor.getHidThread();
    auto& tree = world.processor.getParameterTree();

    world.processor.setStateInformation (data, (int) size);

    world.backend.report.assign (data, data + std::min<size_t> (size, 64));
    const auto report = hid.hidConnection.readReport();

    if (report.size() == 2)
        hid.applyHardwareChange (report[0], report[1]);

    applyStateSnapshot (std::vector<juce::uint8> (data, data + std::min<size_t> (size, 37)), tree);

    for (auto* parameter : world.processor.getParameters())
    {
        const auto value = parameter->getValue();

        if (! (value >= 0.0f && value <= 1.0f))
            __builtin_trap();
    }

    return 0;
}
