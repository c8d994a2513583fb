// What the rows that make the live types of quorvane's four share (each row
// in its own file, companion/four/<name>_traits.hpp: its name, its
// docstrings from companion/table.toml, its periods and the names of its
// values and of extend's parameters, and how its periods make a state): the
// names that several take, and what their books take from them.
#pragma once

#include "errors.hpp"
#include "live_snapshot.hpp"
#include "nan_rule.hpp"
#include "python.hpp"
#include "text.hpp"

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
// A book's update and peek: the rows, the index, the outputs; its extend:
// the panels.
inline constexpr std::string_view row_one[] = {"values", "index", "output"};
inline constexpr std::string_view row_bar[] = {"high", "low", "close", "index", "output"};
inline constexpr std::string_view panels_one[] = {"values"};
inline constexpr std::string_view panels_bar[] = {"high", "low", "close"};

// What the books of the four take from their rows beyond the names: the
// periods of two states compared, the arguments that make the book again
// (its periods, then symbols), its periods in a repr.
template <class Traits>
struct PeriodsOf {
    // A book's snapshot may say it passes over missing bars (a state with a
    // signal line also that its signal starts with a mean).
    static constexpr std::uint8_t accepted_flags = kSkipsMissing;
    static constexpr std::uint8_t accepted_state_flags = 0;
    template <class State>
    static bool same_parameters(const State& a, const State& b) {
        return a.periods() == b.periods() && state_flags(a) == state_flags(b);
    }
    // What a state's own snapshot header says of it (a mean seed).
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

}  // namespace quorvane::tools::live
