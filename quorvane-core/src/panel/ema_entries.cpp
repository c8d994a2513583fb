// EMA's many-series entry points: the row kernel and the book row of the
// variant in use, and series one after another, several stepped side by side
// (an EMA's steps are one chain of dependent operations each).
#include <algorithm>
#include <cstddef>
#include <span>

#include "../ema.hpp"
#include "quorvane/ema/book.hpp"
#include "quorvane/ema/kernel.hpp"
#include "quorvane/ema/panel.hpp"
#include "variant.hpp"

namespace quorvane::panel {

void ema_rows(std::size_t period, RowsIn data, RowsOut output) {
    kernels_in_use().ema_rows(period, data, output);
}

void ema_book_row(const EmaColumns& book, const double* values, double* output, bool commit) {
    kernels_in_use().ema_book_row(book, values, output, commit);
}

// Each series starts on its own; then the series still running step side by
// side, one position each in turn, as long as all of them have values left
// (four independent chains in flight instead of one); each finishes alone.
// A series' own steps keep their order, so its results are its kernel's.
void ema_series(std::size_t period, std::span<const InputRun> data,
                std::span<const OutputRun> output) {
    constexpr std::size_t lanes = 4;
    const steps::EmaWeights w(period == 0 ? 1 : period);
    for (std::size_t first = 0; first < data.size(); first += lanes) {
        const std::size_t count = std::min(lanes, data.size() - first);
        detail::EmaStart start[lanes];
        std::size_t left[lanes] = {};
        std::size_t together = 0;
        bool all_running = count == lanes;
        for (std::size_t k = 0; k < count; ++k) {
            start[k] = detail::start_ema(period, data[first + k], output[first + k]);
            if (start[k].running) left[k] = data[first + k].size() - start[k].next;
            all_running = all_running && start[k].running;
        }
        if (all_running) {
            together = std::min({left[0], left[1], left[2], left[3]});
            const InputRun* in = &data[first];
            const OutputRun* out = &output[first];
            for (std::size_t t = 0; t < together; ++t) {
                detail::step_ema(in[0], out[0], start[0].next + t, start[0].average, w);
                detail::step_ema(in[1], out[1], start[1].next + t, start[1].average, w);
                detail::step_ema(in[2], out[2], start[2].next + t, start[2].average, w);
                detail::step_ema(in[3], out[3], start[3].next + t, start[3].average, w);
            }
        }
        for (std::size_t k = 0; k < count; ++k) {
            if (!start[k].running) continue;
            const InputRun in = data[first + k];
            for (std::size_t j = start[k].next + together; j < in.size(); ++j) {
                detail::step_ema(in, output[first + k], j, start[k].average, w);
            }
        }
    }
}

}  // namespace quorvane::panel
