// Aroon oscillator: Aroon up less Aroon down (aroon.hpp), the same state.
#pragma once

#include <cstddef>
#include <string_view>

#include "quorvane/indicators/aroon.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Aroonosc {
    static constexpr std::string_view name = "aroonosc";
    static constexpr std::size_t inputs = 2;
    static constexpr std::size_t outputs = 1;
    // The window counts come from Aroon because Aroon::lines addresses rings 0 to 3 as the highs,
    // the lows and their derived blocks.
    static constexpr std::size_t windows = Aroon::windows;
    static constexpr std::size_t derived = Aroon::derived;

    using Config = Aroon::Config;
    using State = Aroon::State;
    static constexpr auto fields = Aroon::fields;

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        // Both are written by Aroon::lines only when it returns true, and they are read only in
        // that case.
        double down;
        double up;
        // With period 14, the highest high two bars back and the lowest low at the newest bar, up
        // is 100 * 12 / 14 ≈ 85.7 and down is 100, so the value is about -14.3.
        out[0] = Aroon::lines(s, rings, c, in, down, up) ? up - down : table::kNaN;
    }

    static void rebuild(State& s, table::Ring* rings, const Config& c) { Aroon::rebuild(s, rings, c); }

    static bool ready(const State& s, const table::Ring* rings, const Config& c) {
        return Aroon::ready(s, rings, c);
    }
    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        return Aroon::valid(s, rings, c);
    }
};

}  // namespace quorvane::indicators
