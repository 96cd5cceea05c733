// Feeds arbitrary bytes to everything that reads data from outside the program: the saved
// state block, the unit's input reports (through the same read path as a real unit) and the
// full-state snapshot. None of it may crash, read outside a table or leave a parameter out of range.

#include "app/ProgramFace.h"
#include "model/AudioPluginAudioProcessor.h"

namespace
{
// A unit that is always there; the fuzzer's bytes are read as its reports would be.
struct ScriptedBackend final : HidBackend
{
    int init() override { return 0; }
    std::vector<HidDeviceInfo> enumerate (juce::uint16, juce::uint16) override { return { { "fuzz", tolvermarVendorId, 1, "", "", "FUZZ" } }; }
    HidHandle* openPath (const juce::String&) override { return reinterpret_cast<HidHandle*> (this); }
    void close (HidHandle*) override {}
    int write (HidHandle*, const juce::uint8*, size_t length) override { return (int) length; }

    int readTimeout (HidHandle*, juce::uint8*, size_t, int) override { return 0; }

    juce::String openError() override { return {}; }
};

struct World
{
    World()
    {
        processor.getHidThread().refreshDeviceList();
        processor.getHidThread().openUnit ("FUZZ");
    }

    juce::ScopedJuceInitialiser_GUI juce;
    ScriptedBackend backend;
    AudioPluginAudioProcessor processor { std::make_unique<ProgramFace>(), backend };
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static World world;
    auto& bridge = world.processor.getBridge();

    world.processor.setStateInformation (data, (int) size);

    const auto report = wire::parseInputReport (data, (int) std::min<size_t> (size, wire::inputReportSize));

    if (report.kind == wire::InputReport::Kind::change)
        bridge.applyUnitChange (report.index, report.rawStep);

    HidControlThread::StateAnswer answer;
    answer.steps.assign (data, data + std::min<size_t> (size, (size_t) wire::numParameters));
    bridge.applyUnitState (answer);

    for (auto* parameter : world.processor.getParameters())
    {
        const auto value = parameter->getValue();

        if (! (value >= 0.0f && value <= 1.0f))
            __builtin_trap();
    }

    return 0;
}
