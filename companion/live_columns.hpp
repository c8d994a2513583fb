// A book's states column-wise (quorvane/book.hpp): one array per member of
// the state across the symbols, so that a row moves eight symbols a step
// in vector lanes (quorvane::panel::*_book_row, compiled per instruction
// set); the rings of SMA and MACD as rows of `symbols` values. get and set
// turn one symbol's columns into its single-series state and back (for
// snapshots and attributes).
#pragma once

#include "live_states.hpp"

#include <quorvane/book.hpp>
#include <quorvane/steps/book.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane::tools::live {

// What every book holds: the bar counts and the last values.
template <std::size_t Lines>
struct Common {
    std::vector<std::uint64_t> counts;
    std::vector<double> lasts[Lines];

    Common(std::size_t symbols, std::uint64_t count, const double (&last)[Lines]) : counts(symbols, count) {
        for (std::size_t l = 0; l < Lines; ++l) lasts[l].assign(symbols, last[l]);
    }
    std::size_t size() const { return counts.size(); }
    // The largest count (the first when all are equal).
    std::uint64_t most(bool uniform) const {
        return uniform ? counts.front() : *std::max_element(counts.begin(), counts.end());
    }
    bool all_equal() const {
        return std::all_of(counts.begin(), counts.end(),
                           [this](std::uint64_t c) { return c == counts.front(); });
    }
};

// A ring of `capacity` rows of `symbols`, allocated as the counts grow.
struct ColumnRing {
    std::size_t capacity = 0;
    std::size_t rows = 0;
    std::vector<double> values;

    // Rows for a symbol with `count` bars seen to write its next one.
    void ensure(std::uint64_t count, std::size_t symbols) {
        const std::size_t needed = count < capacity ? static_cast<std::size_t>(count) + 1 : capacity;
        if (rows >= needed) return;
        rows = std::min(capacity, std::max(needed, 2 * rows));
        values.resize(rows * symbols, 0.0);
    }
    double& at(std::uint64_t bar, std::size_t s, std::size_t symbols) {
        return values[static_cast<std::size_t>(bar % capacity) * symbols + s];
    }
    // Symbol s's ring as a single-series Ring (oldest first), and back.
    void get(Ring& ring, std::uint64_t count, std::size_t s, std::size_t symbols) {
        const std::uint64_t held = count < capacity ? count : capacity;
        for (std::uint64_t j = count - held; j < count; ++j) ring.push(at(j, s, symbols));
    }
    void set(const Ring& ring, std::uint64_t count, std::size_t s, std::size_t symbols) {
        if (count > 0) ensure(count - 1, symbols);
        for (std::size_t k = 0; k < ring.size(); ++k) at(count - 1 - k, s, symbols) = ring.back(k);
    }
};

template <>
class Columns<EmaLive> {
public:
    Columns(const EmaLive& fresh, std::size_t symbols)
        : period_(fresh.period_), common_(symbols, fresh.count_, {fresh.last_}),
          runs_(symbols, fresh.state_.run), values_(symbols, fresh.state_.value) {}
    std::size_t size() const { return common_.size(); }
    EmaLive get(std::size_t s) const {
        EmaLive state(period_);
        state.count_ = common_.counts[s];
        state.last_ = common_.lasts[0][s];
        state.state_ = {runs_[s], values_[s]};
        return state;
    }
    void set(std::size_t s, const EmaLive& state) {
        common_.counts[s] = state.count_;
        common_.lasts[0][s] = state.last_;
        runs_[s] = state.state_.run;
        values_[s] = state.state_.value;
    }
    void row(const double* const* in, double* const* out, bool commit) {
        panel::ema_book_row(columns(), in[0], out[0], commit);
    }
    double one(std::size_t s, const double* bar, bool commit) {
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
    panel::EmaColumns columns() {
        return {period_, size(), runs_.data(), values_.data(), common_.counts.data(), common_.lasts[0].data()};
    }
    std::size_t period_;
    Common<1> common_;
    std::vector<std::size_t> runs_;
    std::vector<double> values_;
};

template <>
class Columns<AtrLive> {
public:
    Columns(const AtrLive& fresh, std::size_t symbols)
        : period_(fresh.period_), common_(symbols, fresh.count_, {fresh.last_}),
          closes_(symbols, fresh.state_.previous_close), values_(symbols, fresh.state_.value) {}
    std::size_t size() const { return common_.size(); }
    AtrLive get(std::size_t s) const {
        AtrLive state(period_);
        state.count_ = common_.counts[s];
        state.last_ = common_.lasts[0][s];
        state.state_ = {period_ == 0 ? 0 : static_cast<std::size_t>(common_.counts[s]), closes_[s],
                        values_[s]};
        return state;
    }
    void set(std::size_t s, const AtrLive& state) {
        common_.counts[s] = state.count_;
        common_.lasts[0][s] = state.last_;
        closes_[s] = state.state_.previous_close;
        values_[s] = state.state_.value;
    }
    void row(const double* const* in, double* const* out, bool commit) {
        panel::atr_book_row(columns(), in[0], in[1], in[2], out[0], commit);
    }
    double one(std::size_t s, const double* bar, bool commit) {
        const double y = period_ == 0 ? kNaN
                                      : steps::atr_book_one(columns(), s, bar[0], bar[1], bar[2],
                                                            steps::AtrWeights(period_), commit);
        if (commit) {
            common_.lasts[0][s] = y;
            ++common_.counts[s];
        }
        return y;
    }

private:
    panel::AtrColumns columns() {
        return {period_, size(), closes_.data(), values_.data(), common_.counts.data(), common_.lasts[0].data()};
    }
    std::size_t period_;
    Common<1> common_;
    std::vector<double> closes_;
    std::vector<double> values_;
};

template <>
class Columns<SmaLive> {
public:
    Columns(const SmaLive& fresh, std::size_t symbols)
        : period_(fresh.period_), common_(symbols, fresh.count_, {fresh.last_}),
          sums_(symbols, fresh.state_.sum) {
        ring_.capacity = period_;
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
    void set(std::size_t s, const SmaLive& state) {
        common_.counts[s] = state.count_;
        common_.lasts[0][s] = state.last_;
        sums_[s] = state.state_.sum;
        ring_.set(state.ring_, state.count_, s, size());
        uniform_ = false;
    }
    void row(const double* const* in, double* const* out, bool commit) {
        if (size() == 0) return;
        if (!uniform_) uniform_ = common_.all_equal();
        if (period_ != 0) ring_.ensure(common_.most(uniform_), size());
        panel::sma_book_row(columns(), in[0], out[0], commit);
    }
    double one(std::size_t s, const double* bar, bool commit) {
        if (period_ == 0) {
            if (commit) {
                common_.lasts[0][s] = kNaN;
                ++common_.counts[s];
            }
            return kNaN;
        }
        ring_.ensure(common_.counts[s], size());
        const double y = steps::sma_book_one(columns(), s, bar[0], steps::sma_reciprocal(period_), commit);
        if (commit) {
            ++common_.counts[s];
            uniform_ = false;
        }
        return y;
    }

private:
    panel::SmaColumns columns() {
        return {period_, size(), uniform_, sums_.data(), common_.counts.data(), common_.lasts[0].data(),
                ring_.values.data()};
    }
    std::size_t period_;
    Common<1> common_;
    std::vector<double> sums_;
    ColumnRing ring_;
    bool uniform_ = false;
};

template <>
class Columns<MacdLive> {
public:
    Columns(const MacdLive& fresh, std::size_t symbols)
        : weights_(fresh.weights_),
          common_(symbols, fresh.count_, {fresh.last_.macd, fresh.last_.signal, fresh.last_.hist}),
          fasts_(symbols, fresh.state_.fast), slows_(symbols, fresh.state_.slow),
          signals_(symbols, fresh.state_.signal) {
        ring_.capacity = weights_.slow_period;
    }
    std::size_t size() const { return common_.size(); }
    MacdLive get(std::size_t s) const {
        MacdLive state(static_cast<std::uint32_t>(weights_.fast_period),
                       static_cast<std::uint32_t>(weights_.slow_period),
                       static_cast<std::uint32_t>(weights_.signal_period));
        const std::uint64_t count = common_.counts[s];
        state.count_ = count;
        state.last_ = {common_.lasts[0][s], common_.lasts[1][s], common_.lasts[2][s]};
        state.state_ = {fasts_[s], slows_[s], signals_[s]};
        const_cast<ColumnRing&>(ring_).get(state.ring_, count, s, size());
        return state;
    }
    void set(std::size_t s, const MacdLive& state) {
        common_.counts[s] = state.count_;
        common_.lasts[0][s] = state.last_.macd;
        common_.lasts[1][s] = state.last_.signal;
        common_.lasts[2][s] = state.last_.hist;
        fasts_[s] = state.state_.fast;
        slows_[s] = state.state_.slow;
        signals_[s] = state.state_.signal;
        ring_.set(state.ring_, state.count_, s, size());
        uniform_ = false;
    }
    void row(const double* const* in, double* const* out, bool commit) {
        if (size() == 0) return;
        if (!uniform_) uniform_ = common_.all_equal();
        ring_.ensure(common_.most(uniform_), size());
        panel::macd_book_row(columns(), in[0], out[0], out[1], out[2], commit);
    }
    Triple one(std::size_t s, const double* bar, bool commit) {
        ring_.ensure(common_.counts[s], size());
        const steps::MacdCoefficients<double> c(weights_);
        const steps::MacdLines<double> lines =
            steps::macd_book_one(columns(), s, bar[0], weights_, c, commit);
        if (commit) {
            ++common_.counts[s];
            uniform_ = false;
        }
        return {lines.macd, lines.signal, lines.hist};
    }

private:
    panel::MacdColumns columns() {
        return {weights_.fast_period, weights_.slow_period, weights_.signal_period, size(), uniform_,
                fasts_.data(), slows_.data(), signals_.data(), common_.counts.data(),
                {common_.lasts[0].data(), common_.lasts[1].data(), common_.lasts[2].data()},
                ring_.values.data()};
    }
    steps::MacdWeights weights_;
    Common<3> common_;
    std::vector<double> fasts_;
    std::vector<double> slows_;
    std::vector<double> signals_;
    ColumnRing ring_;
    bool uniform_ = false;
};

}  // namespace quorvane::tools::live
