#pragma once

#include <algorithm>
#include <vector>

namespace kx7bench
{
/** The value below which p percent of the values lie (the nearest rank); 0 for none. */
inline double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::min ((double) values.size() - 1.0, p / 100.0 * (double) values.size());
    return values[index];
}
} // namespace kx7bench
