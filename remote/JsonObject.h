#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace remote
{
/** A JSON object with these properties, in this order: what the remote's answers and messages are
    made of. */
inline juce::var jsonObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        o->setProperty (name, value);

    return juce::var (o);
}
} // namespace remote
