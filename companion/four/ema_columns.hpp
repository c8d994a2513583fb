// A book of EMA states column-wise: the runs and the averages, swept a row
// at a time by quorvane::panel::ema_book_row.
#pragma once

#include "four/ema_state.hpp"
#include "live_columns.hpp"
#include "live_memory.hpp"

#include <quorvane/book.hpp>
#include <quorvane/steps/book.hpp>

#include <cstddef>
#include <cstdint>

namespace quorvane::tools::live {

// Stores each field of an EmaLive as its own column, with counts and last values in Common<1>,
// runs and averages in separate buffers, and one period shared by every symbol; get and set move a
// single symbol between column form and an EmaLive.
template <>
class Columns<EmaLive> {
public:
    // Per symbol: the common columns plus one run (size_t) and one average (double); there is no
    // ring, so reserve_rows and reserve have nothing to allocate and return true.
    static constexpr std::size_t symbol_bytes = Common<1>::bytes + sizeof(std::size_t) + sizeof(double);

    // No symbols until fill.
    explicit Columns(const EmaLive& fresh) : period_(fresh.period_) {}
    // `symbols` copies of `fresh`.
    [[nodiscard]] bool fill(const EmaLive& fresh, std::size_t symbols) {
        // Succeeds only if every column's assignment succeeds; && skips the remaining assignments
        // after the first failure.
        return common_.fill(symbols, fresh.count_, {fresh.last_}) &&
               runs_.assign(symbols, fresh.state_.run) && values_.assign(symbols, fresh.state_.value);
    }
    [[nodiscard]] bool copy(const Columns& other) {
        period_ = other.period_;
        return common_.copy(other.common_) && runs_.assign(other.runs_) && values_.assign(other.values_);
    }
    std::size_t size() const { return common_.size(); }
    EmaLive get(std::size_t s) const {
        EmaLive state(period_);
        state.count_ = common_.counts[s];
        state.last_ = common_.lasts[0][s];
        state.state_ = {runs_[s], values_[s]};
        return state;
    }
    [[nodiscard]] bool set(std::size_t s, const EmaLive& state) {
        common_.counts[s] = state.count_;
        common_.lasts[0][s] = state.last_;
        runs_[s] = state.state_.run;
        values_[s] = state.state_.value;
        return true;
    }
    [[nodiscard]] bool reserve_rows(std::uint64_t) { return true; }
    [[nodiscard]] bool reserve(const std::size_t*, std::size_t, bool) { return true; }
    void row(const double* const* in, double* const* out, bool commit) {
        panel::ema_book_row(columns(), in[0], out[0], commit);
    }
    double one(std::size_t s, const double* bar, bool commit) {
        // With period 0 the run and average are left untouched and the result is NaN, yet a commit
        // still records it and counts the bar, as EmaLive::step does.
        const double y = period_ == 0 ? kNaN
                                      : steps::ema_book_one(columns(), s, bar[0],
                                                            steps::EmaWeights(period_), commit);
        if (commit) {
            common_.lasts[0][s] = y;
            ++common_.counts[s];
        }
        return y;
    }

private:
    // Rebuilt at each call from the buffers' current data pointers, so it follows them after fill
    // or copy.
    panel::EmaColumns columns() {
        return {period_, size(), runs_.data(), values_.data(), common_.counts.data(), common_.lasts[0].data()};
    }
    std::size_t period_;
    Common<1> common_;
    Buffer<std::size_t> runs_;
    Buffer<double> values_;
};

}  // namespace quorvane::tools::live
