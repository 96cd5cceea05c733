#pragma once

#include <functional>
#include <optional>

/**
    The Windows build's stand-in: there is no user to become for a moment here (that takes a
    second account and its password), so there is never an answer and the check that asks skips
    itself. It is also left out of the Windows run by name (tests/windows/CMakeLists.txt).
*/
inline std::optional<int> runAsOrdinaryUser (const std::function<int()>&)
{
    return std::nullopt;
}
