// The choice of the row kernels' variant, each compiled for its instruction
// set from the same sources (panel.cmake), with its table of kernels
// (variant.hpp) made there; each indicator's entry points
// (<name>_entries.cpp) call through the table in use. The variant is
// chosen at the first call: avx2 where the processor runs it, else the
// baseline, unless the environment variable QUORVANE_TOOLS_VARIANT names
// another one it runs ("baseline", "avx2" or "avx512"; an unknown or
// unsupported name is passed over). avx512 is not the default: the sweeps
// are bound by memory once four lanes run, and on one thread it measured
// no faster than avx2, slower for some indicators (bench/panel_kernels.md).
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

#include "quorvane/panel.hpp"
#include "variant.hpp"

namespace quorvane::panel {

QUORVANE_DECLARE_VARIANT(baseline)
#if defined(QUORVANE_PANEL_AVX2)
QUORVANE_DECLARE_VARIANT(avx2)
#endif
#if defined(QUORVANE_PANEL_AVX512)
QUORVANE_DECLARE_VARIANT(avx512)
#endif

namespace {

// Narrowest first.
constexpr std::array kVariants{
    &baseline::kernels,
#if defined(QUORVANE_PANEL_AVX2)
    &avx2::kernels,
#endif
#if defined(QUORVANE_PANEL_AVX512)
    &avx512::kernels,
#endif
};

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
    std::array<const Kernels*, kVariants.size()> variants{};
    std::size_t count = 0;

    Supported() {
        for (const Kernels* variant : kVariants) {
            if (!runs_here(variant->name)) continue;
            names[count] = variant->name;
            variants[count] = variant;
            ++count;
        }
    }
    const Kernels* find(std::string_view name) const {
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

std::atomic<const Kernels*> chosen{nullptr};

}  // namespace

const Kernels& kernels_in_use() {
    const Kernels* in_use = chosen.load(std::memory_order_acquire);
    if (in_use != nullptr) [[likely]] return *in_use;
    const Supported& table = supported();
    const char* forced = std::getenv("QUORVANE_TOOLS_VARIANT");
    const Kernels* first = forced != nullptr ? table.find(forced) : nullptr;
    if (first == nullptr) first = table.find("avx2");
    if (first == nullptr) first = table.variants[0];
    // Racing first calls all choose the same; use_variant's choice stays.
    const Kernels* expected = nullptr;
    if (!chosen.compare_exchange_strong(expected, first, std::memory_order_acq_rel)) return *expected;
    return *first;
}

std::span<const std::string_view> supported_variants() {
    const Supported& table = supported();
    return {table.names.data(), table.count};
}

std::string_view current_variant() { return kernels_in_use().name; }

bool use_variant(std::string_view name) {
    const Kernels* found = supported().find(name);
    if (found == nullptr) return false;
    chosen.store(found, std::memory_order_release);
    return true;
}

}  // namespace quorvane::panel
