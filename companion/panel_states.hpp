// The panel's kernel for quorvane's four under the options their vectorised
// kernels do not have (nan="skip", seed="mean"): each series runs
// through a fresh live state, bar by bar, the step the live states and the
// batch kernels share. Under nan="skip" a bar with a non-finite input gets
// NaN outputs and leaves the state as it was, so every other bar's outputs
// are those of the series without it.
#pragma once

#include "live_states.hpp"
#include "nan_rule.hpp"

#include <quorvane/kernels.hpp>
#include <quorvane/panel.hpp>

#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

namespace quorvane::tools {

// One bar of `state`: its outputs into `lines`.
template <class State>
void state_step(State& state, bool skip, const double (&bar)[State::inputs],
                double (&lines)[State::outputs]) {
    if (skip && !all_finite(bar)) {
        for (double& line : lines) line = steps::kNaN;
        return;
    }
    const typename State::Out values = state.step(bar);
    for (std::size_t o = 0; o < State::outputs; ++o) lines[o] = live::line(values, o);
}

// Make: () -> a fresh state.
template <class State, class Make>
struct StateKernel {
    static constexpr std::size_t NI = State::inputs;
    static constexpr std::size_t NO = State::outputs;
    Make make;
    bool skip;

    // A block's series side by side, a state each, swept a bar at a time
    // across them (the block's rows are read in the order they lie).
    void rows(const std::array<panel::RowsIn, NI>& in, const std::array<panel::RowsOut, NO>& out) const {
        std::vector<State> states;
        states.reserve(in[0].columns);
        for (std::size_t c = 0; c < in[0].columns; ++c) states.push_back(make());
        for (std::size_t r = 0; r < in[0].rows; ++r) {
            for (std::size_t c = 0; c < in[0].columns; ++c) {
                double bar[NI];
                for (std::size_t i = 0; i < NI; ++i) {
                    std::memcpy(&bar[i], in[i].data + static_cast<std::ptrdiff_t>(r) * in[i].row_stride +
                                             static_cast<std::ptrdiff_t>(c * sizeof(double)),
                                sizeof(double));
                }
                double lines[NO];
                state_step(states[c], skip, bar, lines);
                for (std::size_t o = 0; o < NO; ++o) {
                    std::memcpy(out[o].data + static_cast<std::ptrdiff_t>(r) * out[o].row_stride +
                                    static_cast<std::ptrdiff_t>(c * sizeof(double)),
                                &lines[o], sizeof(double));
                }
            }
        }
    }
    void series(const std::array<std::span<const InputRun>, NI>& in,
                const std::array<std::span<const OutputRun>, NO>& out) const {
        for (std::size_t g = 0; g < in[0].size(); ++g) {
            State state = make();
            for (std::size_t t = 0; t < in[0][g].size(); ++t) {
                double bar[NI];
                for (std::size_t i = 0; i < NI; ++i) bar[i] = in[i][g][t];
                double lines[NO];
                state_step(state, skip, bar, lines);
                for (std::size_t o = 0; o < NO; ++o) out[o][g].store(t, lines[o]);
            }
        }
    }
};

template <class State, class Make>
StateKernel<State, Make> state_kernel(Make make, NanRule nan) {
    return StateKernel<State, Make>{make, nan.skip};
}

}  // namespace quorvane::tools
