// A book of SMA states column-wise: the sums and the window's values as a
// ring of rows, swept a row at a time by quorvane::panel::sma_book_row.
#pragma once

#include "four/sma_state.hpp"
#include "live_columns.hpp"
#include "live_memory.hpp"

#include <quorvane/book.hpp>
#include <quorvane/steps/book.hpp>

#include <cstddef>
#include <cstdint>

namespace quorvane::tools::live {

template <>
class Columns<SmaLive> {
public:
    // Without the ring's rows.
    static constexpr std::size_t symbol_bytes = Common<1>::bytes + sizeof(double);

    // No symbols until fill.
    explicit Columns(const SmaLive& fresh) : period_(fresh.period_) { ring_.capacity = period_; }
    // `symbols` copies of `fresh` (which has no bar).
    [[nodiscard]] bool fill(const SmaLive& fresh, std::size_t symbols) {
        return common_.fill(symbols, fresh.count_, {fresh.last_}) && sums_.assign(symbols, fresh.state_.sum);
    }
    [[nodiscard]] bool copy(const Columns& other) {
        period_ = other.period_;
        uniform_ = other.uniform_;
        return common_.copy(other.common_) && sums_.assign(other.sums_) && ring_.copy(other.ring_);
    }
    std::size_t size() const { return common_.size(); }
    SmaLive get(std::size_t s) const {
        SmaLive state(period_);
        const std::uint64_t count = common_.counts[s];
        state.count_ = count;
        state.last_ = common_.lasts[0][s];
        state.state_ = {count < period_ ? static_cast<std::size_t>(count) : period_, sums_[s]};
        const_cast<ColumnRing&>(ring_).get(state.ring_, count, s, size());
        return state;
    }
    [[nodiscard]] bool set(std::size_t s, const SmaLive& state) {
        if (!ring_.set(state.ring_, state.count_, s, size(), held())) return false;
        common_.counts[s] = state.count_;
        common_.lasts[0][s] = state.last_;
        sums_[s] = state.state_.sum;
        uniform_ = false;
        return true;
    }
    // The ring's rows for `rows` rows more.
    [[nodiscard]] bool reserve_rows(std::uint64_t rows) {
        if (size() == 0 || rows == 0) return true;
        if (!uniform_) uniform_ = common_.all_equal();
        return period_ == 0 || ring_.ensure(count_plus(common_.most(uniform_), rows - 1), size(), held());
    }
    // The ring's rows for an update by index of `targets`.
    [[nodiscard]] bool reserve(const std::size_t* targets, std::size_t n, bool commit) {
        return period_ == 0 || n == 0 || ring_.ensure(common_.most(targets, n, commit), size(), held());
    }
    // After reserve_rows.
    void row(const double* const* in, double* const* out, bool commit) {
        if (size() == 0) return;
        panel::sma_book_row(columns(), in[0], out[0], commit);
    }
    // After reserve.
    double one(std::size_t s, const double* bar, bool commit) {
        if (period_ == 0) {
            if (commit) {
                common_.lasts[0][s] = kNaN;
                ++common_.counts[s];
            }
            return kNaN;
        }
        const double y = steps::sma_book_one(columns(), s, bar[0], steps::sma_reciprocal(period_), commit);
        if (commit) {
            ++common_.counts[s];
            uniform_ = false;
        }
        return y;
    }

private:
    std::uint64_t held() const { return std::uint64_t{size()} * symbol_bytes; }
    panel::SmaColumns columns() {
        return {period_, size(), uniform_, sums_.data(), common_.counts.data(), common_.lasts[0].data(),
                ring_.values.data()};
    }
    std::size_t period_;
    Common<1> common_;
    Buffer<double> sums_;
    ColumnRing ring_;
    bool uniform_ = false;
};

}  // namespace quorvane::tools::live
