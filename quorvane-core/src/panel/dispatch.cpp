// The row kernels' entry points: each calls the variant in use, compiled for
// its instruction set from the same sources (panel.cmake). The variant is
// chosen at the first call: avx2 where the processor runs it, else the
// baseline, unless the environment variable QUORVANE_TOOLS_VARIANT names
// another one it runs ("baseline", "avx2" or "avx512"; an unknown or
// unsupported name is passed over). avx512 is not the default: the sweeps
// are bound by memory once four lanes run, and on one thread it measured
// no faster than avx2, slower for SMA and MACD (bench/panel_kernels.md).
// use_variant changes it at any time, from any thread: a call reads the
// variant once, when it starts.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <span>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "quorvane/book.hpp"
#include "quorvane/fault.hpp"
#include "quorvane/panel.hpp"

namespace quorvane::panel {

#define QUORVANE_DECLARE_ROWS(isa)                                                                \
    namespace isa {                                                                               \
    void sma_rows(std::size_t period, RowsIn data, RowsOut output);                               \
    void ema_rows(std::size_t period, RowsIn data, RowsOut output);                               \
    void macd_rows(std::size_t fast_period, std::size_t slow_period, std::size_t signal_period,  \
                   RowsIn data, RowsOut macd_output, RowsOut signal_output,                       \
                   RowsOut hist_output);                                                          \
    void atr_rows(std::size_t period, RowsIn high, RowsIn low, RowsIn close, RowsOut output);     \
    void sma_book_row(const SmaColumns&, const double*, double*, bool);                           \
    void ema_book_row(const EmaColumns&, const double*, double*, bool);                           \
    void atr_book_row(const AtrColumns&, const double*, const double*, const double*, double*,    \
                      bool);                                                                      \
    void macd_book_row(const MacdColumns&, const double*, double*, double*, double*, bool);       \
    }

QUORVANE_DECLARE_ROWS(baseline)
#if defined(QUORVANE_PANEL_AVX2)
QUORVANE_DECLARE_ROWS(avx2)
#endif
#if defined(QUORVANE_PANEL_AVX512)
QUORVANE_DECLARE_ROWS(avx512)
#endif
#undef QUORVANE_DECLARE_ROWS

namespace {

struct Variant {
    std::string_view name;
    decltype(&baseline::sma_rows) sma;
    decltype(&baseline::ema_rows) ema;
    decltype(&baseline::macd_rows) macd;
    decltype(&baseline::atr_rows) atr;
    decltype(&baseline::sma_book_row) sma_book;
    decltype(&baseline::ema_book_row) ema_book;
    decltype(&baseline::atr_book_row) atr_book;
    decltype(&baseline::macd_book_row) macd_book;
};

#define QUORVANE_VARIANT(isa)                                                                   \
    Variant{#isa, &isa::sma_rows, &isa::ema_rows, &isa::macd_rows, &isa::atr_rows,              \
            &isa::sma_book_row, &isa::ema_book_row, &isa::atr_book_row, &isa::macd_book_row}

// Narrowest first.
constexpr std::array kVariants{
    QUORVANE_VARIANT(baseline),
#if defined(QUORVANE_PANEL_AVX2)
    QUORVANE_VARIANT(avx2),
#endif
#if defined(QUORVANE_PANEL_AVX512)
    QUORVANE_VARIANT(avx512),
#endif
};
#undef QUORVANE_VARIANT

#if defined(__x86_64__) || defined(__i386__)
// What the processor has and the system saves on a thread switch, from CPUID
// and XGETBV directly: __builtin_cpu_supports needs the compiler runtime's
// __cpu_model, which not every toolchain of ours links (the 32-bit musl
// target is built with zig's).
struct X86Features {
    bool avx2 = false;
    bool avx512f = false;

    X86Features() {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return;
        const bool os_saves = (c >> 27) & 1;  // OSXSAVE: XGETBV is there
        const bool avx = (c >> 28) & 1;
        if (!os_saves || !avx || __get_cpuid_max(0, nullptr) < 7) return;
        unsigned low = 0, high = 0;
        asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        // XCR0: SSE and AVX state (bits 1, 2), and the AVX-512 state (5 to 7).
        const bool ymm_saved = (low & 0x06) == 0x06;
        const bool zmm_saved = (low & 0xE6) == 0xE6;
        __cpuid_count(7, 0, a, b, c, d);
        avx2 = ymm_saved && ((b >> 5) & 1);
        avx512f = zmm_saved && ((b >> 16) & 1);
    }
};
#endif

bool runs_here(std::string_view name) {
#if defined(__x86_64__) || defined(__i386__)
    static const X86Features features;
    if (name == "avx2") return features.avx2;
    if (name == "avx512") return features.avx512f;
#endif
    return name == "baseline";
}

struct Supported {
    std::array<std::string_view, kVariants.size()> names{};
    std::array<const Variant*, kVariants.size()> variants{};
    std::size_t count = 0;

    Supported() {
        for (const Variant& variant : kVariants) {
            if (!runs_here(variant.name)) continue;
            names[count] = variant.name;
            variants[count] = &variant;
            ++count;
        }
    }
    const Variant* find(std::string_view name) const {
        for (std::size_t k = 0; k < count; ++k) {
            if (names[k] == name) return variants[k];
        }
        return nullptr;
    }
};

const Supported& supported() {
    static const Supported table;
    return table;
}

std::atomic<const Variant*> chosen{nullptr};

const Variant& variant() {
    const Variant* in_use = chosen.load(std::memory_order_acquire);
    if (in_use != nullptr) [[likely]] return *in_use;
    const Supported& table = supported();
    const char* forced = std::getenv("QUORVANE_TOOLS_VARIANT");
    const Variant* first = forced != nullptr ? table.find(forced) : nullptr;
    if (first == nullptr) first = table.find("avx2");
    if (first == nullptr) first = table.variants[0];
    // Racing first calls all choose the same; use_variant's choice stays.
    const Variant* expected = nullptr;
    if (!chosen.compare_exchange_strong(expected, first, std::memory_order_acq_rel)) return *expected;
    return *first;
}

}  // namespace

std::span<const std::string_view> supported_variants() {
    const Supported& table = supported();
    return {table.names.data(), table.count};
}

std::string_view current_variant() { return variant().name; }

bool use_variant(std::string_view name) {
    const Variant* found = supported().find(name);
    if (found == nullptr) return false;
    chosen.store(found, std::memory_order_release);
    return true;
}

void sma_rows(std::size_t period, RowsIn data, RowsOut output) {
    variant().sma(period, data, output);
}

void ema_rows(std::size_t period, RowsIn data, RowsOut output) {
    variant().ema(period, data, output);
}

void macd_rows(std::size_t fast_period, std::size_t slow_period, std::size_t signal_period,
               RowsIn data, RowsOut macd_output, RowsOut signal_output, RowsOut hist_output) {
    if (data.rows == 0 || data.columns == 0) return;
    if (fast_period == 0 || fast_period >= slow_period || signal_period == 0) {
        report_fault("MACD periods must satisfy 1 <= fast < slow and signal >= 1");
    }
    variant().macd(fast_period, slow_period, signal_period, data, macd_output, signal_output,
                   hist_output);
}

void atr_rows(std::size_t period, RowsIn high, RowsIn low, RowsIn close, RowsOut output) {
    variant().atr(period, high, low, close, output);
}

void sma_book_row(const SmaColumns& book, const double* values, double* output, bool commit) {
    variant().sma_book(book, values, output, commit);
}

void ema_book_row(const EmaColumns& book, const double* values, double* output, bool commit) {
    variant().ema_book(book, values, output, commit);
}

void atr_book_row(const AtrColumns& book, const double* high, const double* low,
                  const double* close, double* output, bool commit) {
    variant().atr_book(book, high, low, close, output, commit);
}

void macd_book_row(const MacdColumns& book, const double* values, double* macd_output,
                   double* signal_output, double* hist_output, bool commit) {
    variant().macd_book(book, values, macd_output, signal_output, hist_output, commit);
}

}  // namespace quorvane::panel
