// Another program that takes a unit's lock: `kx7_unit_lock_holder UNIT_PATH` prints "held"
// and keeps the lock until it is killed (at most a minute), or prints why it could not.

#include "device/UnitLock.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;

    auto outcome = kx7::UnitLock::Outcome::missing;
    const auto lock = kx7::UnitLock::acquire (juce::String::fromUTF8 (argv[1]), outcome);
    std::printf ("%s\n", lock != nullptr ? "held" : kx7::UnitLock::describe (outcome).toRawUTF8());
    std::fflush (stdout);

    if (lock == nullptr)
        return 1;

    std::this_thread::sleep_for (std::chrono::minutes (1));
    return 0;
}
