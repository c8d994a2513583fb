// The Ema live type's row (live_traits.hpp): its names, its docstrings (from
// companion/table.toml), its periods and the names of its values and of
// extend's parameters, and how its periods make a state.
#pragma once

#include "four/ema_state.hpp"
#include "live_traits.hpp"

#include <quorvane/four_rows.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::tools::live {

struct EmaTraits : PeriodsOf<EmaTraits> {
    static constexpr std::span<const std::string_view> row_names = row_one;
    static constexpr std::span<const std::string_view> extend_names = panels_one;
    static constexpr const char* book = "EmaBook";
    static constexpr const char* book_qualified = "quorvane_tools.live.EmaBook";
    using State = EmaLive;
    static constexpr const char* name = "Ema";
    static constexpr const char* doc = table::four::ema.live;
    static constexpr const char* book_doc = table::four::ema.book;
    static constexpr const char* format = "O|O$O:Ema";
    static constexpr const char* qualified = "quorvane_tools.live.Ema";
    static constexpr std::string_view periods[] = {"period"};
    static constexpr std::span<const std::string_view> values = one_value;
    static constexpr std::span<const std::string_view> extend = average_extend;
    static Result<State> make(const std::array<std::uint32_t, 1>& p, SeedRule) { return State(p[0]); }
};

}  // namespace quorvane::tools::live
