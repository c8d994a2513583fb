// A book's states column-wise (quorvane/book.hpp): one array per member of
// the state across the symbols, so that a row moves eight symbols a step
// in vector lanes (quorvane::panel::*_book_row, compiled per instruction
// set); the rings of SMA and MACD as rows of `symbols` values. get and set
// turn one symbol's columns into its single-series state and back (for
// snapshots and attributes).
//
// The columns are Buffers (live_memory.hpp): made by fill, copied by copy,
// the rings grown by reserve_rows or reserve before a row or an update by
// index moves the book, under the same lock (row and one allocate nothing).
// Each says whether the memory could be had; reserve and set leave the book
// as it was when it could not.
#pragma once

#include "live_memory.hpp"
#include "live_states.hpp"

#include <quorvane/book.hpp>
#include <quorvane/steps/book.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace quorvane::tools::live {

// a + b, at most the largest count.
inline std::uint64_t count_plus(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// What every book holds: the bar counts and the last values.
template <std::size_t Lines>
struct Common {
    // The bytes a symbol takes here.
    static constexpr std::size_t bytes = sizeof(std::uint64_t) + Lines * sizeof(double);

    Buffer<std::uint64_t> counts;
    Buffer<double> lasts[Lines];

    [[nodiscard]] bool fill(std::size_t symbols, std::uint64_t count, const double (&last)[Lines]) {
        if (!counts.assign(symbols, count)) return false;
        for (std::size_t l = 0; l < Lines; ++l) {
            if (!lasts[l].assign(symbols, last[l])) return false;
        }
        return true;
    }
    [[nodiscard]] bool copy(const Common& other) {
        if (!counts.assign(other.counts)) return false;
        for (std::size_t l = 0; l < Lines; ++l) {
            if (!lasts[l].assign(other.lasts[l])) return false;
        }
        return true;
    }
    std::size_t size() const { return counts.size(); }
    // The largest count (the first when all are equal).
    std::uint64_t most(bool uniform) const {
        return uniform ? counts[0] : *std::max_element(counts.begin(), counts.end());
    }
    // The largest count a symbol of `targets` has before one of its bars of
    // an update by index (committed: one bar more each time it is named).
    std::uint64_t most(const std::size_t* targets, std::size_t n, bool commit) {
        std::uint64_t largest = 0;
        for (std::size_t k = 0; k < n; ++k) {
            std::uint64_t& count = counts[targets[k]];
            largest = std::max(largest, count);
            if (commit) ++count;
        }
        if (commit) {
            for (std::size_t k = 0; k < n; ++k) --counts[targets[k]];
        }
        return largest;
    }
    bool all_equal() const {
        return std::all_of(counts.begin(), counts.end(),
                           [this](std::uint64_t c) { return c == counts[0]; });
    }
};

// A ring of `capacity` rows of `symbols`, allocated as the counts grow.
struct ColumnRing {
    std::size_t capacity = 0;
    std::size_t rows = 0;
    Buffer<double> values;

    // Rows for a symbol with `count` bars seen to write its next one, within
    // the machine's memory along with the book's other `besides` bytes.
    [[nodiscard]] bool ensure(std::uint64_t count, std::size_t symbols, std::uint64_t besides) {
        const std::size_t needed = count < capacity ? static_cast<std::size_t>(count) + 1 : capacity;
        if (rows >= needed) return true;
        const std::size_t grown = std::min(capacity, std::max(needed, rows > capacity / 2 ? capacity : 2 * rows));
        if (!within_memory(grown, std::uint64_t{symbols} * sizeof(double), besides) ||
            !values.resize(grown * symbols, 0.0)) {
            return false;
        }
        rows = grown;
        return true;
    }
    [[nodiscard]] bool copy(const ColumnRing& other) {
        if (!values.assign(other.values)) return false;
        capacity = other.capacity;
        rows = other.rows;
        return true;
    }
    double& at(std::uint64_t bar, std::size_t s, std::size_t symbols) {
        return values[static_cast<std::size_t>(bar % capacity) * symbols + s];
    }
    // Symbol s's ring as a single-series Ring (oldest first), and back.
    void get(Ring& ring, std::uint64_t count, std::size_t s, std::size_t symbols) {
        const std::uint64_t held = count < capacity ? count : capacity;
        for (std::uint64_t j = count - held; j < count; ++j) ring.push(at(j, s, symbols));
    }
    [[nodiscard]] bool set(const Ring& ring, std::uint64_t count, std::size_t s, std::size_t symbols,
                           std::uint64_t besides) {
        if (count > 0 && !ensure(count - 1, symbols, besides)) return false;
        for (std::size_t k = 0; k < ring.size(); ++k) at(count - 1 - k, s, symbols) = ring.back(k);
        return true;
    }
};

template <>
class Columns<EmaLive> {
public:
    static constexpr std::size_t symbol_bytes = Common<1>::bytes + sizeof(std::size_t) + sizeof(double);

    // No symbols until fill.
    explicit Columns(const EmaLive& fresh) : period_(fresh.period_) {}
    // `symbols` copies of `fresh`.
    [[nodiscard]] bool fill(const EmaLive& fresh, std::size_t symbols) {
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
    Buffer<std::size_t> runs_;
    Buffer<double> values_;
};

template <>
class Columns<AtrLive> {
public:
    static constexpr std::size_t symbol_bytes = Common<1>::bytes + 2 * sizeof(double);

    // No symbols until fill.
    explicit Columns(const AtrLive& fresh) : period_(fresh.period_) {}
    // `symbols` copies of `fresh`.
    [[nodiscard]] bool fill(const AtrLive& fresh, std::size_t symbols) {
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
    [[nodiscard]] bool reserve_rows(std::uint64_t) { return true; }
    [[nodiscard]] bool reserve(const std::size_t*, std::size_t, bool) { return true; }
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
    Buffer<double> closes_;
    Buffer<double> values_;
};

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
