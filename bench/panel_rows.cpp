// The row kernels of quorvane/panel.hpp on one thread against the memory's
// floor: a panel of 2,000 series by 2,500 bars, time down the rows, each
// kernel under every variant this processor runs, best of 9 (or of the
// count given as the argument). The floor of an
// indicator is one loop over the same number of panels read and written
// (SMA and EMA read 1 and write 1, MACD reads 1 and writes 3, ATR reads 3
// and writes 1), eight doubles a step. Prints a Markdown table.
//
// Built by hand against the core (see bench/panel_kernels.md), not by the
// benchmark script.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/panel.hpp"

namespace {

namespace qp = quorvane::panel;

constexpr std::size_t kColumns = 2000;
constexpr std::size_t kRows = 2500;
constexpr std::size_t kValues = kColumns * kRows;

using double8 [[gnu::vector_size(64)]] = double;
using double8_unaligned [[gnu::vector_size(64), gnu::aligned(8)]] = double;

template <class Run>
double time_ms(Run run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(stop - start).count();
}

// Reads `in` panels, writes `out` panels, eight values a step.
[[gnu::noinline]] void floor_loop(const std::vector<std::vector<double>>& in,
                                  std::vector<std::vector<double>>& out) {
    for (std::size_t i = 0; i < kValues; i += 8) {
        double8 sum = *reinterpret_cast<const double8_unaligned*>(&in[0][i]);
        for (std::size_t k = 1; k < in.size(); ++k) {
            sum = sum + *reinterpret_cast<const double8_unaligned*>(&in[k][i]);
        }
        for (std::size_t k = 0; k < out.size(); ++k) {
            *reinterpret_cast<double8_unaligned*>(&out[k][i]) = sum * (1.0 + static_cast<double>(k));
        }
    }
}

qp::RowsIn rows_in(const std::vector<double>& panel) {
    return {reinterpret_cast<const std::byte*>(panel.data()),
            static_cast<std::ptrdiff_t>(kColumns * sizeof(double)), kRows, kColumns};
}
qp::RowsOut rows_out(std::vector<double>& panel) {
    return {reinterpret_cast<std::byte*>(panel.data()),
            static_cast<std::ptrdiff_t>(kColumns * sizeof(double)), kRows, kColumns};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    // Random walks around 100, high and low about them.
    std::vector<double> close(kValues), high(kValues), low(kValues);
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    };
    for (std::size_t c = 0; c < kColumns; ++c) close[c] = 100.0;
    for (std::size_t t = 1; t < kRows; ++t) {
        for (std::size_t c = 0; c < kColumns; ++c) close[t * kColumns + c] = close[(t - 1) * kColumns + c] + next();
    }
    for (std::size_t i = 0; i < kValues; ++i) {
        high[i] = close[i] + 0.5 + next();
        low[i] = close[i] - 0.5 - next();
    }
    std::vector<double> out1(kValues, 1.0), out2(kValues, 1.0), out3(kValues, 1.0);

    std::vector<std::vector<double>> one_in{close}, three_in{close, high, low};
    std::vector<std::vector<double>> one_out(1, std::vector<double>(kValues, 1.0));
    std::vector<std::vector<double>> three_out(3, std::vector<double>(kValues, 1.0));

    struct Kernel {
        const char* name;
        std::vector<std::vector<double>>* floor_in;
        std::vector<std::vector<double>>* floor_out;
        void (*run)(std::vector<double>&, std::vector<double>&, std::vector<double>&,
                    std::vector<double>&, std::vector<double>&, std::vector<double>&);
    };
    const Kernel kernels[] = {
        {"SMA(20)", &one_in, &one_out, [](auto& c, auto&, auto&, auto& o1, auto&, auto&) {
             qp::sma_rows(20, rows_in(c), rows_out(o1));
         }},
        {"EMA(20)", &one_in, &one_out, [](auto& c, auto&, auto&, auto& o1, auto&, auto&) {
             qp::ema_rows(20, rows_in(c), rows_out(o1));
         }},
        {"MACD(12,26,9)", &one_in, &three_out, [](auto& c, auto&, auto&, auto& o1, auto& o2, auto& o3) {
             qp::macd_rows(12, 26, 9, rows_in(c), rows_out(o1), rows_out(o2), rows_out(o3));
         }},
        {"ATR(14)", &three_in, &one_out, [](auto& c, auto& h, auto& l, auto& o1, auto&, auto&) {
             qp::atr_rows(14, rows_in(h), rows_in(l), rows_in(c), rows_out(o1));
         }},
    };

    const std::span<const std::string_view> variants = qp::supported_variants();
    std::printf("| kernel | floor (ms) |");
    for (const std::string_view name : variants) {
        std::printf(" %.*s (ms) | ratio |", static_cast<int>(name.size()), name.data());
    }
    std::printf("\n|---|---|");
    for (std::size_t k = 0; k < variants.size(); ++k) std::printf("---|---|");
    std::printf("\n");
    // Rounds of one run each (the floor, then every variant): the machine's
    // other work hits them all alike; the best of each counts.
    for (const Kernel& kernel : kernels) {
        double floor = 1e30;
        std::vector<double> best(variants.size(), 1e30);
        for (int round = 0; round < rounds; ++round) {
            floor = std::min(floor, time_ms([&] { floor_loop(*kernel.floor_in, *kernel.floor_out); }));
            for (std::size_t k = 0; k < variants.size(); ++k) {
                qp::use_variant(variants[k]);
                best[k] = std::min(best[k], time_ms([&] { kernel.run(close, high, low, out1, out2, out3); }));
            }
        }
        std::printf("| %s | %.2f |", kernel.name, floor);
        for (const double ms : best) std::printf(" %.2f | %.2fx |", ms, ms / floor);
        std::printf("\n");
    }
    return 0;
}
