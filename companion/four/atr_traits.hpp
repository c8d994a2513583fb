// The Atr live type's row (live_traits.hpp): its names, its docstrings (from
// companion/table.toml), its periods and the names of its values and of
// extend's parameters, and how its periods make a state.
#pragma once

#include "four/atr_state.hpp"
#include "live_traits.hpp"

#include <quorvane/four_rows.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::tools::live {

inline constexpr std::string_view atr_extend[] = {"high", "low", "close", "output"};

struct AtrTraits : PeriodsOf<AtrTraits> {
    static constexpr std::span<const std::string_view> row_names = row_bar;
    static constexpr std::span<const std::string_view> extend_names = panels_bar;
    static constexpr const char* book = "AtrBook";
    static constexpr const char* book_qualified = "quorvane_tools.live.AtrBook";
    using State = AtrLive;
    static constexpr const char* name = "Atr";
    static constexpr const char* doc = table::four::atr.live;
    static constexpr const char* book_doc = table::four::atr.book;
    static constexpr const char* format = "O|O$O:Atr";
    static constexpr const char* qualified = "quorvane_tools.live.Atr";
    static constexpr std::string_view periods[] = {"period"};
    static constexpr std::span<const std::string_view> values = bar_values;
    static constexpr std::span<const std::string_view> extend = atr_extend;
    static Result<State> make(const std::array<std::uint32_t, 1>& p, SeedRule) { return State(p[0]); }
};

}  // namespace quorvane::tools::live
