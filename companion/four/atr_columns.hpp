// A book of ATR states column-wise: the previous closes and the averages,
// swept a row at a time by quorvane::panel::atr_book_row.
#pragma once

#include "four/atr_state.hpp"
#include "live_columns.hpp"
#include "live_memory.hpp"

#include <quorvane/book.hpp>
#include <quorvane/steps/book.hpp>

#include <cstddef>
#include <cstdint>

namespace quorvane::tools::live {

// Holds an ATR book with one column per field, indexed by symbol: counts and last values in the
// shared part, plus previous closes and averages. get and set turn a symbol's slots into an
// AtrLive and back, while row and one update the columns in place.
template <>
class Columns<AtrLive> {
public:
    // Each symbol costs the shared count and last, plus two doubles for the close and the average.
    static constexpr std::size_t symbol_bytes = Common<1>::bytes + 2 * sizeof(double);

    // No symbols until fill.
    explicit Columns(const AtrLive& fresh) : period_(fresh.period_) {}
    // `symbols` copies of `fresh`.
    [[nodiscard]] bool fill(const AtrLive& fresh, std::size_t symbols) {
        // Stops at the first column that fails to allocate and reports false.
        return common_.fill(symbols, fresh.count_, {fresh.last_}) &&
               closes_.assign(symbols, fresh.state_.previous_close) &&
               values_.assign(symbols, fresh.state_.value);
    }
    [[nodiscard]] bool copy(const Columns& other) {
        period_ = other.period_;
        return common_.copy(other.common_) && closes_.assign(other.closes_) && values_.assign(other.values_);
    }
    std::size_t size() const { return common_.size(); }
    AtrLive get(std::size_t s) const {
        AtrLive state(period_);
        state.count_ = common_.counts[s];
        state.last_ = common_.lasts[0][s];
        // The bar number is not stored; it is rebuilt from the count, which AtrLive::read requires
        // equal to the bar when the period is nonzero, and 0 when the period is 0.
        state.state_ = {period_ == 0 ? 0 : static_cast<std::size_t>(common_.counts[s]), closes_[s],
                        values_[s]};
        return state;
    }
    [[nodiscard]] bool set(std::size_t s, const AtrLive& state) {
        common_.counts[s] = state.count_;
        common_.lasts[0][s] = state.last_;
        closes_[s] = state.state_.previous_close;
        values_[s] = state.state_.value;
        return true;
    }
    // There is no per-row storage, so reserving always succeeds.
    [[nodiscard]] bool reserve_rows(std::uint64_t) { return true; }
    [[nodiscard]] bool reserve(const std::size_t*, std::size_t, bool) { return true; }
    void row(const double* const* in, double* const* out, bool commit) {
        panel::atr_book_row(columns(), in[0], in[1], in[2], out[0], commit);
    }
    double one(std::size_t s, const double* bar, bool commit) {
        // Period 0 yields NaN without stepping, as AtrLive::step does.
        const double y = period_ == 0 ? kNaN
                                      : steps::atr_book_one(columns(), s, bar[0], bar[1], bar[2],
                                                            steps::AtrWeights(period_), commit);
        // Only a committing call advances the count and the last value; without commit the state
        // is left unchanged.
        if (commit) {
            common_.lasts[0][s] = y;
            ++common_.counts[s];
        }
        return y;
    }

private:
    // A view of raw pointers, valid only until a column is reassigned.
    panel::AtrColumns columns() {
        return {period_, size(), closes_.data(), values_.data(), common_.counts.data(), common_.lasts[0].data()};
    }
    std::size_t period_;
    Common<1> common_;
    Buffer<double> closes_;
    Buffer<double> values_;
};

}  // namespace quorvane::tools::live
