// A book of MACD states column-wise: the three averages, the slow window's
// values as a ring of rows and the means a book whose signal starts with a
// mean sums; swept a row at a time by quorvane::panel::macd_book_row.
#pragma once

#include "four/macd_state.hpp"
#include "live_columns.hpp"
#include "live_memory.hpp"

#include <quorvane/book.hpp>
#include <quorvane/steps/book.hpp>

#include <cstddef>
#include <cstdint>

namespace quorvane::tools::live {

template <>
class Columns<MacdLive> {
public:
    // Without the ring's rows (and with the means a book whose signal
    // starts with a mean sums).
    static constexpr std::size_t symbol_bytes = Common<3>::bytes + 5 * sizeof(double);

    // No symbols until fill.
    explicit Columns(const MacdLive& fresh) : weights_(fresh.weights_), mean_seed_(fresh.mean_seed_) {
        ring_.capacity = weights_.slow_period;
    }
    // `symbols` copies of `fresh` (which has no bar).
    [[nodiscard]] bool fill(const MacdLive& fresh, std::size_t symbols) {
        return common_.fill(symbols, fresh.count_, {fresh.last_.macd, fresh.last_.signal, fresh.last_.hist}) &&
               fasts_.assign(symbols, fresh.state_.fast) && slows_.assign(symbols, fresh.state_.slow) &&
               signals_.assign(symbols, fresh.state_.signal) &&
               (!mean_seed_ || seeds_.assign(symbols, fresh.seed_));
    }
    [[nodiscard]] bool copy(const Columns& other) {
        weights_ = other.weights_;
        uniform_ = other.uniform_;
        mean_seed_ = other.mean_seed_;
        return common_.copy(other.common_) && fasts_.assign(other.fasts_) && slows_.assign(other.slows_) &&
               signals_.assign(other.signals_) && seeds_.assign(other.seeds_) && ring_.copy(other.ring_);
    }
    std::size_t size() const { return common_.size(); }
    MacdLive get(std::size_t s) const {
        MacdLive state(static_cast<std::uint32_t>(weights_.fast_period),
                       static_cast<std::uint32_t>(weights_.slow_period),
                       static_cast<std::uint32_t>(weights_.signal_period), mean_seed_);
        if (mean_seed_) state.seed_ = seeds_[s];
        const std::uint64_t count = common_.counts[s];
        state.count_ = count;
        state.last_ = {common_.lasts[0][s], common_.lasts[1][s], common_.lasts[2][s]};
        state.state_ = {fasts_[s], slows_[s], signals_[s]};
        const_cast<ColumnRing&>(ring_).get(state.ring_, count, s, size());
        return state;
    }
    [[nodiscard]] bool set(std::size_t s, const MacdLive& state) {
        if (!ring_.set(state.ring_, state.count_, s, size(), held())) return false;
        common_.counts[s] = state.count_;
        common_.lasts[0][s] = state.last_.macd;
        common_.lasts[1][s] = state.last_.signal;
        common_.lasts[2][s] = state.last_.hist;
        fasts_[s] = state.state_.fast;
        slows_[s] = state.state_.slow;
        signals_[s] = state.state_.signal;
        if (mean_seed_) seeds_[s] = state.seed_;
        uniform_ = false;
        return true;
    }
    // The ring's rows for `rows` rows more.
    [[nodiscard]] bool reserve_rows(std::uint64_t rows) {
        if (size() == 0 || rows == 0) return true;
        if (!uniform_) uniform_ = common_.all_equal();
        return ring_.ensure(count_plus(common_.most(uniform_), rows - 1), size(), held());
    }
    // The ring's rows for an update by index of `targets`.
    [[nodiscard]] bool reserve(const std::size_t* targets, std::size_t n, bool commit) {
        return n == 0 || ring_.ensure(common_.most(targets, n, commit), size(), held());
    }
    // After reserve_rows.
    // A book whose signal starts with a mean moves symbol by symbol.
    void row(const double* const* in, double* const* out, bool commit) {
        if (size() == 0) return;
        if (!mean_seed_) {
            panel::macd_book_row(columns(), in[0], out[0], out[1], out[2], commit);
            return;
        }
        const panel::MacdColumns b = columns();
        const steps::MacdCoefficients<double> c(weights_);
        for (std::size_t s = 0; s < size(); ++s) {
            const steps::MacdLines<double> lines =
                steps::macd_book_one(b, s, in[0][s], weights_, c, commit, &seeds_[s]);
            out[0][s] = lines.macd;
            out[1][s] = lines.signal;
            out[2][s] = lines.hist;
        }
        if (commit) {
            for (std::size_t s = 0; s < size(); ++s) ++common_.counts[s];
        }
    }
    // After reserve.
    Triple one(std::size_t s, const double* bar, bool commit) {
        const steps::MacdCoefficients<double> c(weights_);
        const steps::MacdLines<double> lines = steps::macd_book_one(
            columns(), s, bar[0], weights_, c, commit, mean_seed_ ? &seeds_[s] : nullptr);
        if (commit) {
            ++common_.counts[s];
            uniform_ = false;
        }
        return {lines.macd, lines.signal, lines.hist};
    }

private:
    std::uint64_t held() const { return std::uint64_t{size()} * symbol_bytes; }
    panel::MacdColumns columns() {
        return {weights_.fast_period, weights_.slow_period, weights_.signal_period, size(), uniform_,
                fasts_.data(), slows_.data(), signals_.data(), common_.counts.data(),
                {common_.lasts[0].data(), common_.lasts[1].data(), common_.lasts[2].data()},
                ring_.values.data()};
    }
    steps::MacdWeights weights_;
    Common<3> common_;
    Buffer<double> fasts_;
    Buffer<double> slows_;
    Buffer<double> signals_;
    Buffer<steps::MacdMeanSeed> seeds_;  // empty unless mean_seed_
    ColumnRing ring_;
    bool uniform_ = false;
    bool mean_seed_ = false;
};

}  // namespace quorvane::tools::live
