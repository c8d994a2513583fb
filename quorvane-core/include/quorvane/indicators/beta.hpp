// Beta: the slope of series1's returns on series0's over the last `period`
// returns. Each return (x - prev) / prev (0 when prev is 0) is kept as an
// unevaluated pair hi + lo, good to about twice a double's precision (near
// 1e5 with moves of 0.01, neighbouring returns differ only in their last
// digits). Each window of pairs is taken relative to its newest pair (ah,
// al): d_j = (hi_j - ah) + (lo_j - al), e_j = d_j - m with m the mean of the
// d_j; the value sum of ex * ey / sum of ex^2, each sum oldest first from
// +0.0, 0 when sum of ex^2 is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Beta {
    static constexpr std::string_view name = "beta";
    static constexpr std::size_t inputs = 2;
    static constexpr std::size_t outputs = 1;
    // series0's returns (hi, lo), series1's returns (hi, lo).
    static constexpr std::size_t windows = 4;

    struct Config {
        std::size_t period;
        double divisor;

        explicit Config(const double* params)
            : period(static_cast<std::size_t>(params[0])), divisor(params[0]) {}
        std::size_t window(std::size_t) const { return period; }
    };

    // `bars`: 1 once there is a previous value of each series.
    struct State {
        std::uint64_t bars = 0;
        double previous0 = 0.0;
        double previous1 = 0.0;
    };
    static constexpr auto fields = table::fields_of(&State::bars, &State::previous0, &State::previous1);

    struct Pair {
        double hi;
        double lo;
    };

    // a * b as p + err exactly (Dekker's product, Veltkamp's split; plain
    // double operations, never fused).
    static Pair two_product(double a, double b) {
        const double p = a * b;
        double t = 134217729.0 * a;
        const double ah = t - (t - a);
        const double al = a - ah;
        t = 134217729.0 * b;
        const double bh = t - (t - b);
        const double bl = b - bh;
        return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
    }

    // (x - prev) / prev as hi + lo; (0, 0) when prev is 0.
    static Pair ratio_return(double x, double prev) {
        if (prev == 0.0) return {0.0, 0.0};
        const double d = x - prev;
        const double hi = d / prev;
        const Pair product = two_product(hi, prev);
        return {hi, ((d - product.hi) - product.lo) / prev};
    }

    // The four windows are pushed together, so their values lie at the same
    // places: each sum walks them oldest first as the two runs of their
    // storage, f(run of each window, i).
    template <class F>
    static void oldest_first(const table::Ring* rings, F f) {
        const table::Ring::Runs r[4] = {rings[0].runs(), rings[1].runs(), rings[2].runs(), rings[3].runs()};
        for (std::size_t i = 0; i < r[0].older_size; ++i) f(r[0].older, r[1].older, r[2].older, r[3].older, i);
        for (std::size_t i = 0; i < r[0].newer_size; ++i) f(r[0].newer, r[1].newer, r[2].newer, r[3].newer, i);
    }

    static double slope(const table::Ring* rings, double divisor) {
        const double xh = rings[0].back(0);
        const double xl = rings[1].back(0);
        const double yh = rings[2].back(0);
        const double yl = rings[3].back(0);
        // The means of the windows of pairs relative to their newest pairs.
        double sum_x = -0.0;
        double sum_y = -0.0;
        oldest_first(rings, [&](const double* ph, const double* pl, const double* qh, const double* ql, std::size_t i) {
            sum_x = sum_x + ((ph[i] - xh) + (pl[i] - xl));
            sum_y = sum_y + ((qh[i] - yh) + (ql[i] - yl));
        });
        const double mx = sum_x / divisor;
        const double my = sum_y / divisor;
        double sxx = 0.0;
        double sxy = 0.0;
        oldest_first(rings, [&](const double* ph, const double* pl, const double* qh, const double* ql, std::size_t i) {
            const double ex = ((ph[i] - xh) + (pl[i] - xl)) - mx;
            const double ey = ((qh[i] - yh) + (ql[i] - yl)) - my;
            sxx = sxx + ex * ex;
            sxy = sxy + ex * ey;
        });
        return sxx != 0.0 ? sxy / sxx : 0.0;
    }

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        out[0] = table::kNaN;
        if (s.bars == 0) {
            s.bars = 1;
            s.previous0 = in[0];
            s.previous1 = in[1];
            return;
        }
        const Pair x = ratio_return(in[0], s.previous0);
        const Pair y = ratio_return(in[1], s.previous1);
        s.previous0 = in[0];
        s.previous1 = in[1];
        rings[0].push(x.hi);
        rings[1].push(x.lo);
        rings[2].push(y.hi);
        rings[3].push(y.lo);
        if (rings[0].full()) out[0] = slope(rings, c.divisor);
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[0].full(); }

    static bool valid(const State& s, const table::Ring* rings, const Config&) {
        const std::size_t size = rings[0].size();
        const bool aligned = rings[1].size() == size && rings[2].size() == size && rings[3].size() == size;
        const bool fresh = s.previous0 == 0.0 && s.previous1 == 0.0 && size == 0;
        const bool started = steps::is_finite(s.previous0) && steps::is_finite(s.previous1);
        return aligned && (s.bars == 0 ? fresh : s.bars == 1 && started);
    }
};

}  // namespace quorvane::indicators
