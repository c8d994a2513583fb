// The rows that make each live type: its name, its docstrings (from
// companion/four.toml), its periods and the names of its values and of
// extend's parameters, and how its periods make a state.
#pragma once

#include "errors.hpp"
#include "live_states.hpp"
#include "nan_rule.hpp"
#include "python.hpp"
#include "text.hpp"

#include <quorvane/four_rows.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::tools::live {

inline ErrorValue invalid_value(const char* message) {
    return ErrorValue::fixed(PyExc_ValueError, message);
}

inline constexpr std::string_view one_value[] = {"value"};
inline constexpr std::string_view bar_values[] = {"high", "low", "close"};
inline constexpr std::string_view average_extend[] = {"values", "output"};
inline constexpr std::string_view atr_extend[] = {"high", "low", "close", "output"};
inline constexpr std::string_view macd_extend[] = {"values", "macd_output", "signal_output",
                                            "hist_output"};
// A book's update and peek: the rows, the index, the outputs; its extend:
// the panels.
inline constexpr std::string_view row_one[] = {"values", "index", "output"};
inline constexpr std::string_view row_bar[] = {"high", "low", "close", "index", "output"};
inline constexpr std::string_view row_macd[] = {"values", "index", "macd_output", "signal_output",
                                                "hist_output"};
inline constexpr std::string_view panels_one[] = {"values"};
inline constexpr std::string_view panels_bar[] = {"high", "low", "close"};

// What the books of the four take from their traits beyond the names: the
// periods of two states compared, the arguments that make the book again
// (its periods, then symbols), its periods in a repr.
template <class Traits>
struct PeriodsOf {
    // A book's snapshot may say it passes over missing bars (MACD's states
    // also that their signal starts with a mean).
    static constexpr std::uint8_t accepted_flags = kSkipsMissing;
    static constexpr std::uint8_t accepted_state_flags = 0;
    template <class State>
    static bool same_parameters(const State& a, const State& b) {
        return a.periods() == b.periods() && state_flags(a) == state_flags(b);
    }
    // What a state's own snapshot header says of it (MACD: a mean seed).
    template <class State>
    static std::uint8_t state_flags(const State& state) {
        if constexpr (requires { state.snapshot_flags(); }) {
            return state.snapshot_flags();
        } else {
            return 0;
        }
    }
    template <class State>
    static PyObject* constructor_args(const State& fresh, std::size_t symbols) {
        const auto periods = fresh.periods();
        PyObject* args = PyTuple_New(static_cast<Py_ssize_t>(periods.size() + 1));
        if (args == nullptr) return nullptr;
        for (std::size_t i = 0; i < periods.size(); ++i) {
            PyObject* number = PyLong_FromUnsignedLong(periods[i]);
            if (number == nullptr) {
                Py_DECREF(args);
                return nullptr;
            }
            PyTuple_SET_ITEM(args, static_cast<Py_ssize_t>(i), number);
        }
        PyObject* count = PyLong_FromSize_t(symbols);
        if (count == nullptr) {
            Py_DECREF(args);
            return nullptr;
        }
        PyTuple_SET_ITEM(args, static_cast<Py_ssize_t>(periods.size()), count);
        return args;
    }
    template <class State>
    static void append_parameters(Text& text, const State& fresh) {
        const auto periods = fresh.periods();
        for (std::size_t i = 0; i < periods.size(); ++i) {
            text.append(Traits::periods[i]).append("=").append_unsigned(periods[i]).append(", ");
        }
        if constexpr (requires { fresh.mean_seed(); }) {
            if (fresh.mean_seed()) text.append("seed='mean', ");
        }
    }
};

struct SmaTraits : PeriodsOf<SmaTraits> {
    static constexpr std::span<const std::string_view> row_names = row_one;
    static constexpr std::span<const std::string_view> extend_names = panels_one;
    static constexpr const char* book = "SmaBook";
    static constexpr const char* book_qualified = "quorvane_tools.live.SmaBook";
    using State = SmaLive;
    static constexpr const char* name = "Sma";
    static constexpr const char* doc = table::four::sma.live;
    static constexpr const char* book_doc = table::four::sma.book;
    static constexpr const char* format = "O|O$O:Sma";
    static constexpr const char* qualified = "quorvane_tools.live.Sma";
    static constexpr std::string_view periods[] = {"period"};
    static constexpr std::span<const std::string_view> values = one_value;
    static constexpr std::span<const std::string_view> extend = average_extend;
    static Result<State> make(const std::array<std::uint32_t, 1>& p, SeedRule) { return State(p[0]); }
};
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
struct MacdTraits : PeriodsOf<MacdTraits> {
    static constexpr std::span<const std::string_view> row_names = row_macd;
    static constexpr std::span<const std::string_view> extend_names = panels_one;
    static constexpr const char* book = "MacdBook";
    static constexpr const char* book_qualified = "quorvane_tools.live.MacdBook";
    using State = MacdLive;
    static constexpr std::uint8_t accepted_state_flags = kMeanSeed;
    static constexpr const char* name = "Macd";
    static constexpr const char* doc = table::four::macd.live;
    static constexpr const char* book_doc = table::four::macd.book;
    static constexpr const char* format = "OOO|O$OO:Macd";
    static constexpr const char* qualified = "quorvane_tools.live.Macd";
    static constexpr std::string_view periods[] = {"fast_period", "slow_period", "signal_period"};
    static constexpr std::span<const std::string_view> values = one_value;
    static constexpr std::span<const std::string_view> extend = macd_extend;
    static Result<State> make(const std::array<std::uint32_t, 3>& p, SeedRule seed) {
        if (p[0] == 0 || p[1] == 0 || p[2] == 0) return invalid_value("Periods must be greater than 0");
        if (p[0] >= p[1]) return invalid_value("Fast period must be less than slow period");
        return State(p[0], p[1], p[2], seed.mean);
    }
};

}  // namespace quorvane::tools::live
