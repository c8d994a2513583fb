// The row kernels of quorvane/panel.hpp against the one-series kernels, bit
// for bit: generated time-major blocks (NaN of several payloads, signalling
// NaN, infinities, -0.0, huge values), every column count from 0 to 37 (lane
// tails) and a few past a block of columns, rows from 0 to 60, periods at
// every edge, blocks at odd addresses and strides, calls split across
// columns as worker threads do. Each column's result must be what its
// one-series kernel gives for it alone; nothing outside the block written.
// Also the bar-by-bar states of quorvane/steps/ against the same kernels,
// and the vector NaN-ordered addition against the scalar one.
//
// Runs under every variant this processor supports, or under the one
// QUORVANE_TOOLS_VARIANT names when it is set. Exits 1 at the first
// difference, printing it.
// Vectors of eight doubles are passed in memory without AVX-512 (GCC warns
// of it); they stay inside this program.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <bit>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/kernels.hpp"
#include "quorvane/panel.hpp"
#include "quorvane/steps/atr.hpp"
#include "quorvane/steps/ema.hpp"
#include "quorvane/steps/macd.hpp"
#include "quorvane/steps/sma.hpp"

namespace {

using namespace quorvane;
namespace qp = quorvane::panel;

// Each call adds a fixed increment to state and then scrambles it with xor-shifts and multiplies.
// The same seed always gives the same sequence, so a printed failure can be reproduced.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // n of zero returns 0 instead of taking a remainder by zero. This matters for callers such as
    // below(columns + 1) and below(rows + 2).
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
};

// Values travel as bit patterns so that NaN payloads, signalling bits and the sign of zero are
// kept exactly for the bitwise comparison.
double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }
std::uint64_t bits_of(double value) { return std::bit_cast<std::uint64_t>(value); }

// A value of the given mix: 0 plain, 1 a few special values, 2 many.
double value(Random& random, int mix) {
    // Share out of 100 draws that take a special value: mix 0 gives none, mix 1 gives 8, mix 2
    // gives 50.
    const std::size_t special_share = mix == 0 ? 0 : mix == 1 ? 8 : 50;
    if (random.below(100) < special_share) {
        const std::uint64_t sign = random.next() & 0x8000000000000000ULL;
        switch (random.below(9)) {
            case 0: return from_bits(0x7FF8000000000000ULL);
            case 1: return from_bits(sign | 0x7FF8000000000000ULL | (random.next() & 0x0007FFFFFFFFFFFFULL));
            case 2:  // signalling: quiet bit clear, payload not zero
                return from_bits(sign | 0x7FF0000000000000ULL | 1 | (random.next() & 0x0007FFFFFFFFFFFFULL));
            case 3: return from_bits(0x7FF0000000000000ULL);
            case 4: return from_bits(0xFFF0000000000000ULL);
            case 5: return -0.0;
            case 6: return sign ? -1.7e308 : 1.7e308;
            case 7: return 0.0;
            default: return from_bits(sign | 0x0000000000000001ULL);  // subnormal
        }
    }
    // below(4001) gives 0..4000. After subtracting 2000, dividing by 16 and adding 100, the plain
    // values run from -25 to 225 in steps of 1/16. A draw of 0, for example, gives -25.0.
    return static_cast<double>(static_cast<std::int64_t>(random.below(4001)) - 2000) / 16.0 + 100.0;
}

// A time-major block at an odd address and stride inside a byte buffer,
// bytes outside the block kept at a mark.
struct Block {
    std::vector<std::byte> bytes;
    std::size_t offset;
    std::ptrdiff_t stride;
    std::size_t rows, columns;

    static constexpr std::byte kMark{0xA5};

    // Offsets can only be 0, 3, 6, 8, 11 or 14 bytes, and pads of 3 or 5 bytes put later rows off
    // an 8-byte boundary too. A stride of zero can occur only with no columns and no pad; it is
    // raised to 8 so row arithmetic never divides by zero. The extra 64 marked bytes past the last
    // row catch writes that overrun it.
    Block(std::size_t rows_, std::size_t columns_, Random& random)
        : offset(random.below(3) * 3 + random.below(2) * 8), rows(rows_), columns(columns_) {
        const std::size_t pads[] = {0, 0, 8, 24, 3, 5};
        stride = static_cast<std::ptrdiff_t>(columns * 8 + pads[random.below(6)]);
        if (stride == 0) stride = 8;
        bytes.assign(offset + rows * static_cast<std::size_t>(stride) + 64, kMark);
    }
    // Addresses are often misaligned for double, which is why get and set copy through memcpy
    // instead of dereferencing.
    std::byte* at(std::size_t t, std::size_t c) {
        return bytes.data() + offset + t * static_cast<std::size_t>(stride) + c * 8;
    }
    double get(std::size_t t, std::size_t c) {
        double v;
        std::memcpy(&v, at(t, c), 8);
        return v;
    }
    void set(std::size_t t, std::size_t c, double v) { std::memcpy(at(t, c), &v, 8); }
    // A view of columns c0 up to c1 that keeps the full stride, so a partial range still steps row
    // by row through the same buffer.
    qp::RowsIn in(std::size_t c0, std::size_t c1) {
        return {at(0, c0), stride, rows, c1 - c0};
    }
    qp::RowsOut out(std::size_t c0, std::size_t c1) {
        return {at(0, c0), stride, rows, c1 - c0};
    }
    std::vector<double> column(std::size_t c) {
        std::vector<double> values(rows);
        for (std::size_t t = 0; t < rows; ++t) values[t] = get(t, c);
        return values;
    }
    // Whether every byte outside the block still holds the mark.
    bool outside_untouched() const {
        // Bytes before offset must all hold the mark. Every later byte is placed by row and
        // position within the row. Padding past columns * 8 in each row and the tail past the last
        // row must be untouched. With columns 5 and stride 43, for example, bytes 40..42 of each
        // row are padding.
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            if (k < offset) {
                if (bytes[k] != kMark) return false;
                continue;
            }
            const std::size_t inside = k - offset;
            const std::size_t row = inside / static_cast<std::size_t>(stride);
            const std::size_t within = inside % static_cast<std::size_t>(stride);
            const bool in_block = row < rows && within < columns * 8;
            if (!in_block && bytes[k] != kMark) return false;
        }
        return true;
    }
};

Block input_block(std::size_t rows, std::size_t columns, Random& random) {
    Block block(rows, columns, random);
    // One mix per block, so some blocks are entirely plain and others are dense with special
    // values.
    const int mix = static_cast<int>(random.below(3));
    for (std::size_t t = 0; t < rows; ++t) {
        for (std::size_t c = 0; c < columns; ++c) block.set(t, c, value(random, mix));
    }
    return block;
}

std::string variant_name;
std::string case_text;

// Both values print as raw bits, so NaNs that differ only in payload, or zeros that differ only in
// sign, still show their difference.
[[noreturn]] void differ(const char* what, std::size_t t, std::size_t c, double got, double expected) {
    std::printf("DIFFERENT %s under %s: %s, row %zu column %zu: got %016" PRIx64 " expected %016" PRIx64 "\n",
                what, variant_name.c_str(), case_text.c_str(), t, c, bits_of(got), bits_of(expected));
    std::exit(1);
}

// Compares bits, not values. NaN against the same NaN passes, while -0.0 against 0.0 or a NaN with
// another payload fails.
void same(const char* what, std::size_t t, std::size_t c, double got, double expected) {
    if (bits_of(got) != bits_of(expected)) differ(what, t, c, got, expected);
}

void untouched(const char* what, const Block& block) {
    if (!block.outside_untouched()) {
        std::printf("DIFFERENT %s under %s: %s: a byte outside the output block was written\n", what,
                    variant_name.c_str(), case_text.c_str());
        std::exit(1);
    }
}

// The columns of a call split in two at a random column, as worker threads do.
template <class Run>
void split_call(std::size_t columns, Random& random, Run run) {
    // cut runs from 0 to columns inclusive, so either half can be empty and the kernels also get
    // calls with zero columns.
    const std::size_t cut = random.below(columns + 1);
    run(0, cut);
    run(cut, columns);
}

template <class OneSeries>
std::vector<double> reference_of(std::size_t n, OneSeries one) {
    std::vector<double> out(n);
    one(OutputRun(out.data(), n));
    return out;
}

void check_sma(std::size_t period, Block& data, Random& random) {
    // Each check writes into a fresh block with its own random offset and stride, so output
    // alignment varies independently of the input.
    Block out(data.rows, data.columns, random);
    split_call(data.columns, random, [&](std::size_t c0, std::size_t c1) {
        qp::sma_rows(period, data.in(c0, c1), out.out(c0, c1));
    });
    untouched("sma", out);
    // The reciprocal is computed once per period, as SmaState::step expects it passed in,
    // alongside the window's leaving value.
    const double reciprocal = steps::sma_reciprocal(period);
    for (std::size_t c = 0; c < data.columns; ++c) {
        const std::vector<double> x = data.column(c);
        const auto expected = reference_of(data.rows, [&](OutputRun o) {
            compute_sma(period, InputRun(x.data(), x.size()), o);
        });
        steps::SmaState state;
        for (std::size_t t = 0; t < data.rows; ++t) {
            same("sma", t, c, out.get(t, c), expected[t]);
            // With period 0 only the panel kernel is compared against compute_sma. The state is
            // not stepped.
            if (period == 0) continue;
            // Until the window is full no value leaves it, so 0.0 is passed as the leaving value.
            const double leaving = t >= period ? x[t - period] : 0.0;
            same("SmaState", t, c, state.step(x[t], leaving, period, reciprocal), expected[t]);
        }
    }
}

void check_ema(std::size_t period, Block& data, Random& random) {
    Block out(data.rows, data.columns, random);
    split_call(data.columns, random, [&](std::size_t c0, std::size_t c1) {
        qp::ema_rows(period, data.in(c0, c1), out.out(c0, c1));
    });
    untouched("ema", out);
    // The weights depend only on the period, so they are built once and shared by every column's
    // state.
    const steps::EmaWeights w(period);
    for (std::size_t c = 0; c < data.columns; ++c) {
        const std::vector<double> x = data.column(c);
        const auto expected = reference_of(data.rows, [&](OutputRun o) {
            compute_ema(period, InputRun(x.data(), x.size()), o);
        });
        steps::EmaState state;
        for (std::size_t t = 0; t < data.rows; ++t) {
            same("ema", t, c, out.get(t, c), expected[t]);
            if (period == 0) continue;
            same("EmaState", t, c, state.step(x[t], period, w), expected[t]);
        }
    }
}

void check_atr(std::size_t period, Block& high, Block& low, Block& close, Random& random) {
    Block out(high.rows, high.columns, random);
    split_call(high.columns, random, [&](std::size_t c0, std::size_t c1) {
        qp::atr_rows(period, high.in(c0, c1), low.in(c0, c1), close.in(c0, c1), out.out(c0, c1));
    });
    untouched("atr", out);
    const steps::AtrWeights w(period);
    for (std::size_t c = 0; c < high.columns; ++c) {
        // h, l and k are the high, low and close of one column. Each is taken from its own block,
        // so they line up only by row and column.
        const std::vector<double> h = high.column(c), l = low.column(c), k = close.column(c);
        const auto expected = reference_of(high.rows, [&](OutputRun o) {
            compute_atr(period, InputRun(h.data(), h.size()), InputRun(l.data(), l.size()),
                        InputRun(k.data(), k.size()), o);
        });
        steps::AtrState state;
        for (std::size_t t = 0; t < high.rows; ++t) {
            same("atr", t, c, out.get(t, c), expected[t]);
            if (period == 0) continue;
            same("AtrState", t, c, state.step(h[t], l[t], k[t], period, w), expected[t]);
        }
    }
}

void check_macd(std::size_t fast, std::size_t slow, std::size_t signal, Block& data, Random& random) {
    // Each of the three outputs has its own marked block, so a write past any one of them is
    // caught separately.
    Block macd(data.rows, data.columns, random), sig(data.rows, data.columns, random),
        hist(data.rows, data.columns, random);
    split_call(data.columns, random, [&](std::size_t c0, std::size_t c1) {
        qp::macd_rows(fast, slow, signal, data.in(c0, c1), macd.out(c0, c1), sig.out(c0, c1),
                      hist.out(c0, c1));
    });
    untouched("macd line", macd);
    untouched("macd signal", sig);
    untouched("macd histogram", hist);
    const steps::MacdWeights w(fast, slow, signal);
    const steps::MacdCoefficients<double> coefficients(w);
    for (std::size_t c = 0; c < data.columns; ++c) {
        const std::vector<double> x = data.column(c);
        const std::size_t n = x.size();
        std::vector<double> m(n), s(n), h(n);
        compute_macd(fast, slow, signal, InputRun(x.data(), n), OutputRun(m.data(), n),
                     OutputRun(s.data(), n), OutputRun(h.data(), n));
        steps::MacdState state;
        // Unlike the other checks, the MACD state is compared on every row with no period guard,
        // since slow is always at least 2 here.
        for (std::size_t t = 0; t < n; ++t) {
            same("macd line", t, c, macd.get(t, c), m[t]);
            same("macd signal", t, c, sig.get(t, c), s[t]);
            same("macd histogram", t, c, hist.get(t, c), h[t]);
            // The callback hands the state the value k rows back, x[t - k], in place of a stored
            // window.
            const auto lines = state.step(x[t], t, [&](std::size_t k) { return x[t - k]; }, w, coefficients);
            same("MacdState line", t, c, lines.macd, m[t]);
            same("MacdState signal", t, c, lines.signal, s[t]);
            same("MacdState histogram", t, c, lines.hist, h[t]);
        }
    }
}

// Periods at the edges for a block of n rows, and one drawn at random.
std::vector<std::size_t> periods_for(std::size_t n, Random& random) {
    // Small n gives repeated periods (n = 2 lists 2 and 3 twice). A repeat just reruns that case.
    std::vector<std::size_t> periods{0, 1, 2, 3, n, n + 1, 1 + random.below(n + 2)};
    if (n > 1) periods.push_back(n - 1);
    return periods;
}

void run_case(std::size_t rows, std::size_t columns, Random& random) {
    // data also serves as the high series for ATR. low and close are drawn independently, so a
    // row's high can sit below its low.
    Block data = input_block(rows, columns, random);
    Block low = input_block(rows, columns, random);
    Block close = input_block(rows, columns, random);
    for (const std::size_t period : periods_for(rows, random)) {
        char text[160];
        std::snprintf(text, sizeof(text), "rows %zu, columns %zu, period %zu, stride %td, offset %zu",
                      rows, columns, period, data.stride, data.offset);
        // case_text is set before the checks so that differ and untouched can name the failing
        // case.
        case_text = text;
        check_sma(period, data, random);
        check_ema(period, data, random);
        check_atr(period, data, low, close, random);
    }
    // MACD: fast < slow around the edges of the rows, signal 1 and beyond.
    const std::size_t slows[] = {2, 3, rows, rows + 1, rows + 2, 2 + random.below(rows + 2)};
    for (const std::size_t slow : slows) {
        // A row count of 0 or 1 puts 0 or 1 among the slows. Those are skipped because fast must
        // be at least 1 and below slow.
        if (slow < 2) continue;
        // Every choice lies in 1..slow-1: the lowest, the highest, or one drawn between.
        const std::size_t fasts[] = {1, slow - 1, 1 + random.below(slow - 1)};
        const std::size_t signals[] = {1, 2, 1 + random.below(rows + 1)};
        const std::size_t fast = fasts[random.below(3)];
        const std::size_t signal = signals[random.below(3)];
        char text[160];
        std::snprintf(text, sizeof(text), "rows %zu, columns %zu, MACD %zu %zu %zu", rows, columns,
                      fast, slow, signal);
        case_text = text;
        check_macd(fast, slow, signal, data, random);
    }
}

// The vector form of add_first_nan against the scalar one, lane by lane.
void check_vector_addition(Random& random) {
    // Lanes mix NaNs with various signs and payloads, infinities, both zeros and finite values.
    // Each lane of a and b is drawn independently, so NaN meets NaN, infinity and numbers in every
    // order.
    const std::uint64_t patterns[] = {
        0x7FF8000000000000ULL, 0xFFF8000000000000ULL, 0x7FF8000000000123ULL, 0xFFFC000000000042ULL,
        0x7FF0000000000001ULL, 0xFFF0000000000777ULL, 0x7FF4000000000000ULL, 0x7FF0000000000000ULL,
        0xFFF0000000000000ULL, 0x8000000000000000ULL, 0x0000000000000000ULL, 0x3FF0000000000000ULL,
        0x7FEFFFFFFFFFFFFFULL, 0x0000000000000001ULL};
    const std::size_t count = sizeof(patterns) / sizeof(patterns[0]);
    for (std::size_t round = 0; round < 2000; ++round) {
        steps::double8 a, b;
        for (std::size_t k = 0; k < 8; ++k) {
            a[k] = from_bits(patterns[random.below(count)]);
            b[k] = from_bits(patterns[random.below(count)]);
        }
        const steps::double8 sum = steps::add_first_nan(a, b);
        for (std::size_t k = 0; k < 8; ++k) {
            case_text = "add_first_nan lanes";
            // A failure reports the round as the row and the lane as the column.
            same("add_first_nan", round, k, sum[k], steps::add_first_nan(double(a[k]), double(b[k])));
        }
    }
}

void run_all() {
    // A fixed seed makes every run draw the same cases.
    Random random{0x5EED0001};
    check_vector_addition(random);
    // 61 row counts times 38 column counts gives 2318 cases, each over several periods and MACD
    // settings.
    for (std::size_t rows = 0; rows <= 60; ++rows) {
        for (std::size_t columns = 0; columns <= 37; ++columns) run_case(rows, columns, random);
    }
    // Past one block of columns.
    for (const std::size_t columns : {1024, 1031, 2048 + 13}) run_case(9 + random.below(20), columns, random);
}

}  // namespace

// With the argument --choice, only prints the first line: the variant the
// first call picked and the supported ones.
int main(int argc, char** argv) {
    const char* forced = std::getenv("QUORVANE_TOOLS_VARIANT");
    // Asked before any use_variant call, so this shows what the library chose on its own.
    const std::string_view first = qp::current_variant();
    std::printf("in use first: %.*s; supported:", static_cast<int>(first.size()), first.data());
    for (const std::string_view name : qp::supported_variants()) {
        std::printf(" %.*s", static_cast<int>(name.size()), name.data());
    }
    std::printf("\n");
    if (argc > 1 && std::string_view(argv[1]) == "--choice") return 0;
    std::vector<std::string> names;
    for (const std::string_view name : qp::supported_variants()) {
        if (forced == nullptr || name == forced) names.emplace_back(name);
    }
    if (names.empty()) {
        std::printf("variant %s is not supported here\n", forced);
        return 2;
    }
    // When the variable is set, the variant chosen at start must already be the forced one;
    // otherwise the run fails before any test.
    if (forced != nullptr && qp::current_variant() != forced) {
        std::printf("QUORVANE_TOOLS_VARIANT=%s, but the variant in use is %.*s\n", forced,
                    static_cast<int>(qp::current_variant().size()), qp::current_variant().data());
        return 1;
    }
    for (const std::string& name : names) {
        // Each switch is confirmed through current_variant, so a use_variant that reports success
        // without switching still fails the run.
        if (!qp::use_variant(name) || qp::current_variant() != name) {
            std::printf("use_variant(%s) failed\n", name.c_str());
            return 1;
        }
        variant_name = name;
        run_all();
        std::printf("variant %s: every column as its one-series kernel\n", name.c_str());
    }
    // An unknown name must be refused, or a misspelt forced variant could pass unnoticed.
    if (qp::use_variant("no-such-variant")) {
        std::printf("use_variant accepted an unknown name\n");
        return 1;
    }
    return 0;
}
