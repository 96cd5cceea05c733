// Feeds arbitrary bytes as an OSC datagram from a paired surface: every message the packet
// reader hands on is carried out by the surface's controls, on the product's own session with no
// unit. Nothing may crash, hang or throw; only /kx7/state is answered, with every parameter in
// both forms as finite floats; a message without exactly one number (other than /kx7/state)
// changes nothing; every parameter stays in range and exactly one stereo mode stays on.

#include "NoUnitSession.h"
#include "remote/OscControl.h"
#include "remote/OscPacket.h"

#include <cmath>

namespace
{
constexpr const char* name = "kx7_osc_control_fuzzer";

struct World
{
    NoUnitSession unit;
    remote::OscControl control { unit.session };
};

bool hasOneNumber (const juce::OSCMessage& message)
{
    return message.size() == 1 && (message[0].isInt32() || message[0].isFloat32());
}

void checkAnswer (const juce::OSCMessage& asked, const std::vector<juce::OSCMessage>& answer)
{
    if (answer.empty())
        return;

    if (asked.getAddressPattern().toString() != juce::String (remote::OscControl::prefix) + "state")
        NoUnitSession::stop (name, "answered " + asked.getAddressPattern().toString());

    if (answer.size() != 2 * kx7::catalogue().size())
        NoUnitSession::stop (name, "the state came as " + juce::String ((int) answer.size()) + " messages");

    for (const auto& message : answer)
        if (! message.getAddressPattern().toString().startsWith (remote::OscControl::prefix) || message.size() != 1
            || ! message[0].isFloat32() || ! std::isfinite (message[0].getFloat32()))
            NoUnitSession::stop (name, "the state holds a message of its own kind: " + message.getAddressPattern().toString());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static World world;

    remote::parseOscPacket (data, size, [] (const juce::OSCMessage& message)
                            {
                                const auto before = world.unit.checkedValues (name);
                                const auto syncBefore = world.unit.session.isSyncOn();
                                std::vector<juce::OSCMessage> answer;

                                try
                                {
                                    answer = world.control.apply (message);
                                }
                                catch (...)
                                {
                                    NoUnitSession::stop (name, "a message threw: " + message.getAddressPattern().toString());
                                }

                                checkAnswer (message, answer);

                                const auto after = world.unit.checkedValues (name);

                                if (! hasOneNumber (message) && (after != before || world.unit.session.isSyncOn() != syncBefore))
                                    NoUnitSession::stop (name, "a message without one number changed something: "
                                                                   + message.getAddressPattern().toString()); });

    return 0;
}
