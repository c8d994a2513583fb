// How a many-series call walks its arrays: which series there are, where
// each lies in every array, and how the work splits across threads. Decided
// once from the checked arguments; the kernels run from it.
#pragma once

#include "grid.hpp"
#include "workers.hpp"

#include <quorvane/panel.hpp>

#include <array>
#include <cstddef>
#include <span>

namespace quorvane::tools {

enum class Walk {
    rows,    // time down the rows, the series of one bar side by side
    series,  // each series contiguous, at a fixed distance from the next
    groups,  // one column, series one after another at the group offsets
};

struct Plan {
    Walk walk = Walk::rows;
    int axis = 0;              // the time axis of two-dimensional arrays
    std::size_t series = 0;    // how many
    std::size_t length = 0;    // values per series (rows, series); the column's (groups)
    const Offsets* offsets = nullptr;  // groups
    std::size_t threads = 1;
};

// Where one array's values lie, for the walk of the plan.
struct Placement {
    char* data;
    std::ptrdiff_t time_stride;    // bytes from one bar to the next (rows)
    std::ptrdiff_t series_stride;  // bytes from one series to the next (series)
};
Placement place(const Plan& plan, const Grid& grid);

// Runs `kernel` over every series of the plan: NI inputs, NO outputs.
//   rows:   kernel.rows(std::array<panel::RowsIn, NI>, std::array<panel::RowsOut, NO>)
//   series, groups: kernel.series(std::array<std::span<const InputRun>, NI>,
//                                 std::array<std::span<const OutputRun>, NO>)
// with up to panel::series_chunk series at a time. A kernel that takes a
// third argument gets the part it runs for (0 .. part_count - 1), to find
// scratch of its own.
template <std::size_t NI, std::size_t NO, class Kernel>
void run_plan(const Plan& plan, const std::array<Placement, NI>& inputs,
              const std::array<Placement, NO>& outputs, const Kernel& kernel);

// The number of parts for `threads` threads over `series` series.
std::size_t part_count(const Plan& plan);

// Series [first, last) of part `part`.
std::pair<std::size_t, std::size_t> part_series(const Plan& plan, std::size_t part,
                                                std::size_t parts);

// Elements [begin, end) of group g, bounded to the column and to the end of
// the group before it, whatever another thread writes into the offsets.
std::pair<std::size_t, std::size_t> group_range(const Plan& plan, std::size_t g);

template <std::size_t NI, std::size_t NO, class Kernel>
class PlanJob final : public Job {
public:
    PlanJob(const Plan& plan, const std::array<Placement, NI>& inputs,
            const std::array<Placement, NO>& outputs, const Kernel& kernel, std::size_t parts)
        : plan_(plan), inputs_(inputs), outputs_(outputs), kernel_(kernel), parts_(parts) {}

    void run(std::size_t part) const override {
        const auto [first, last] = part_series(plan_, part, parts_);
        if (first >= last) return;
        if (plan_.walk == Walk::rows) {
            run_rows(first, last, part);
        } else {
            run_series(first, last, part);
        }
    }

private:
    void run_rows(std::size_t first, std::size_t last, std::size_t part) const {
        std::array<panel::RowsIn, NI> in;
        std::array<panel::RowsOut, NO> out;
        const auto shift = static_cast<std::ptrdiff_t>(first * sizeof(double));
        for (std::size_t i = 0; i < NI; ++i) {
            in[i] = {reinterpret_cast<const std::byte*>(inputs_[i].data + shift),
                     inputs_[i].time_stride, plan_.length, last - first};
        }
        for (std::size_t i = 0; i < NO; ++i) {
            out[i] = {reinterpret_cast<std::byte*>(outputs_[i].data + shift),
                      outputs_[i].time_stride, plan_.length, last - first};
        }
        if constexpr (requires { kernel_.rows(in, out, part); }) {
            kernel_.rows(in, out, part);
        } else {
            kernel_.rows(in, out);
        }
    }

    void run_series(std::size_t first, std::size_t last, std::size_t part) const {
        constexpr std::size_t chunk = panel::series_chunk;
        InputRun in[NI][chunk];
        OutputRun out[NO][chunk];
        for (std::size_t s = first; s < last; s += chunk) {
            const std::size_t count = last - s < chunk ? last - s : chunk;
            for (std::size_t k = 0; k < count; ++k) {
                std::size_t begin = 0;
                std::size_t length = plan_.length;
                std::ptrdiff_t distance = 0;
                if (plan_.walk == Walk::groups) {
                    const auto [b, e] = group_range(plan_, s + k);
                    begin = b;
                    length = e - b;
                }
                for (std::size_t i = 0; i < NI; ++i) {
                    distance = plan_.walk == Walk::groups
                                   ? static_cast<std::ptrdiff_t>(begin * sizeof(double))
                                   : static_cast<std::ptrdiff_t>(s + k) * inputs_[i].series_stride;
                    in[i][k] = InputRun(inputs_[i].data + distance, length);
                }
                for (std::size_t i = 0; i < NO; ++i) {
                    distance = plan_.walk == Walk::groups
                                   ? static_cast<std::ptrdiff_t>(begin * sizeof(double))
                                   : static_cast<std::ptrdiff_t>(s + k) * outputs_[i].series_stride;
                    out[i][k] = OutputRun(outputs_[i].data + distance, length);
                }
            }
            std::array<std::span<const InputRun>, NI> in_spans;
            std::array<std::span<const OutputRun>, NO> out_spans;
            for (std::size_t i = 0; i < NI; ++i) in_spans[i] = {in[i], count};
            for (std::size_t i = 0; i < NO; ++i) out_spans[i] = {out[i], count};
            if constexpr (requires { kernel_.series(in_spans, out_spans, part); }) {
                kernel_.series(in_spans, out_spans, part);
            } else {
                kernel_.series(in_spans, out_spans);
            }
        }
    }

    const Plan& plan_;
    const std::array<Placement, NI>& inputs_;
    const std::array<Placement, NO>& outputs_;
    const Kernel& kernel_;
    std::size_t parts_;
};

template <std::size_t NI, std::size_t NO, class Kernel>
void run_plan(const Plan& plan, const std::array<Placement, NI>& inputs,
              const std::array<Placement, NO>& outputs, const Kernel& kernel) {
    const std::size_t parts = part_count(plan);
    const PlanJob<NI, NO, Kernel> job(plan, inputs, outputs, kernel, parts);
    run_parts(job, parts, plan.threads);
}

}  // namespace quorvane::tools
