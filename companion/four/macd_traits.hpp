// The Macd live type's row (live_traits.hpp): its names, its docstrings (from
// companion/table.toml), its periods and the names of its values and of
// extend's parameters, and how its periods make a state.
#pragma once

#include "four/macd_state.hpp"
#include "live_traits.hpp"

#include <quorvane/four_rows.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::tools::live {

// extend's parameters: the input series, then the three outputs in Triple's line order.
inline constexpr std::string_view macd_extend[] = {"values", "macd_output", "signal_output",
                                                   "hist_output"};
// row's parameters: the values, an index, then the same three outputs.
inline constexpr std::string_view row_macd[] = {"values", "index", "macd_output", "signal_output",
                                                "hist_output"};

struct MacdTraits : PeriodsOf<MacdTraits> {
    static constexpr std::span<const std::string_view> row_names = row_macd;
    static constexpr std::span<const std::string_view> extend_names = panels_one;
    static constexpr const char* book = "MacdBook";
    static constexpr const char* book_qualified = "quorvane_tools.live.MacdBook";
    using State = MacdLive;
    // The one flag a state's snapshot may carry; MacdLive::snapshot_flags sets it only for a
    // mean-seeded signal.
    static constexpr std::uint8_t accepted_state_flags = kMeanSeed;
    static constexpr const char* name = "Macd";
    static constexpr const char* doc = table::four::macd.live;
    static constexpr const char* book_doc = table::four::macd.book;
    // Python's argument format: three required objects for the periods, one optional, two
    // keyword-only, and "Macd" in error messages.
    static constexpr const char* format = "OOO|O$OO:Macd";
    static constexpr const char* qualified = "quorvane_tools.live.Macd";
    static constexpr std::string_view periods[] = {"fast_period", "slow_period", "signal_period"};
    static constexpr std::span<const std::string_view> values = one_value;
    static constexpr std::span<const std::string_view> extend = macd_extend;
    // Same rules and order as the panel's check_periods, so MacdLive's constructor precondition
    // holds: (12, 26, 9) passes, (26, 12, 9) fails the fast/slow rule.
    static Result<State> make(const std::array<std::uint32_t, 3>& p, SeedRule seed) {
        if (p[0] == 0 || p[1] == 0 || p[2] == 0) return invalid_value("Periods must be greater than 0");
        if (p[0] >= p[1]) return invalid_value("Fast period must be less than slow period");
        return State(p[0], p[1], p[2], seed.mean);
    }
};

}  // namespace quorvane::tools::live
