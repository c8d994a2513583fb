#include "plan.hpp"

#include <algorithm>

namespace quorvane::tools {

namespace {

// Below this many values a call runs in the calling thread: waking workers
// would cost more than it saves.
constexpr std::size_t values_per_thread = 1 << 15;

// Row parts hold whole steps of the widest vector, so that only the last
// part has a ragged edge.
constexpr std::size_t column_step = 8;

std::size_t total_values(const Plan& plan) {
    return plan.walk == Walk::groups ? plan.length : plan.series * plan.length;
}

}  // namespace

Placement place(const Plan& plan, const Grid& grid) {
    if (plan.walk == Walk::groups) return {grid.data, 0, 0};
    const int time = plan.axis;
    const int across = 1 - plan.axis;
    return {grid.data, grid.strides[time], grid.strides[across]};
}

std::size_t part_count(const Plan& plan) {
    const std::size_t values = total_values(plan);
    std::size_t threads = std::min(plan.threads, std::max<std::size_t>(1, values / values_per_thread));
    if (plan.walk == Walk::rows) {
        threads = std::min(threads, std::max<std::size_t>(1, plan.series / column_step));
    } else {
        threads = std::min(threads, std::max<std::size_t>(1, plan.series));
    }
    return threads;
}

std::pair<std::size_t, std::size_t> part_series(const Plan& plan, std::size_t part,
                                                std::size_t parts) {
    const std::size_t count = plan.series;
    if (plan.walk == Walk::rows) {
        const std::size_t steps = (count + column_step - 1) / column_step;
        const std::size_t first = std::min(count, steps * part / parts * column_step);
        const std::size_t last = std::min(count, steps * (part + 1) / parts * column_step);
        return {first, last};
    }
    if (plan.walk == Walk::series) return {count * part / parts, count * (part + 1) / parts};
    // Groups: cut the column into equal runs of values, each part taking the
    // groups that start inside its run.
    auto first_starting_at = [&](std::size_t value) {
        std::size_t low = 0;
        std::size_t high = count;
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (group_range(plan, mid).first < value) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        return low;
    };
    const std::size_t n = plan.length;
    const std::size_t first = part == 0 ? 0 : first_starting_at(n / parts * part + (n % parts) * part / parts);
    const std::size_t last =
        part + 1 == parts ? count : first_starting_at(n / parts * (part + 1) + (n % parts) * (part + 1) / parts);
    return {first, std::max(first, last)};
}

std::pair<std::size_t, std::size_t> group_range(const Plan& plan, std::size_t g) {
    const std::size_t n = plan.length;
    auto bounded = [n](std::int64_t value, std::size_t floor) {
        if (value < 0) return floor;
        const auto position = static_cast<std::uint64_t>(value);
        if (position > n) return n;
        return std::max(floor, static_cast<std::size_t>(position));
    };
    const std::size_t begin = bounded(plan.offsets->at(g), 0);
    const std::size_t end = bounded(plan.offsets->at(g + 1), begin);
    return {begin, end};
}

}  // namespace quorvane::tools
