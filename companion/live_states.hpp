// The four live states: the periods, the step state of quorvane's own step
// headers (the code the batch kernels run), the values read back, the bar
// count and the last result. `step` moves one bar, `peek` computes it on a
// copy of the small step state and reads the ring without pushing, `extend`
// is `step` over a run of bars (runs of doubles at any address, as the
// batch kernels take them). Each writes and reads its bytes form; a read
// takes only fields some state could hold, each checked against the others
// (possible()).
#pragma once

#include "live_ring.hpp"
#include "live_snapshot.hpp"

#include <quorvane/kernels.hpp>
#include <quorvane/steps/atr.hpp>
#include <quorvane/steps/ema.hpp>
#include <quorvane/steps/macd.hpp>
#include <quorvane/steps/sma.hpp>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::tools::live {

using steps::kNaN;

// A book's states, column-wise (live_columns.hpp): reads and writes the
// members of the states it is made from and gives back.
template <class State>
class Columns;

struct Triple {
    double macd, signal, hist;
};

// What a snapshot's fields are checked with.
inline bool is_nan(double x) { return x != x; }
inline bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
// The same bits, or both NaN (of any payload).
inline bool same_value(double a, double b) { return same_bits(a, b) || (is_nan(a) && is_nan(b)); }
// More bars than any state sees (a book's counts are int64).
inline constexpr std::uint64_t kMostBars = INT64_MAX;

// ------------------------------------------------------------------- SMA
class SmaLive {
public:
    static constexpr Kind kind = Kind::sma;
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    using Out = double;

    explicit SmaLive(std::uint32_t period)
        : period_(period), reciprocal_(period ? steps::sma_reciprocal(period) : 0.0), ring_(period) {}

    double step(const double* in) {
        const double x = in[0];
        ++count_;
        if (period_ == 0) return last_ = kNaN;
        const double leaving = ring_.full() ? ring_.oldest() : 0.0;
        last_ = state_.step(x, leaving, period_, reciprocal_);
        ring_.push(x);
        return last_;
    }
    // Bars `period` and more into the run read the leaving value from the run
    // itself; the ring takes the run's last values at the end.
    void extend(const InputRun* in, const OutputRun* out, std::size_t n) {
        if (n == 0) return;
        if (period_ == 0) {
            out[0].fill(0, n, kNaN);
            count_ += n;
            last_ = kNaN;
            return;
        }
        const InputRun x = in[0];
        const OutputRun y = out[0];
        const std::size_t p = period_;
        const std::size_t head = n < p ? n : p;
        double last = kNaN;
        for (std::size_t i = 0; i < head; ++i) {
            const double v = x[i];
            last = state_.step(v, ring_.full() ? ring_.oldest() : 0.0, p, reciprocal_);
            y.store(i, last);
            ring_.push(v);
        }
        steps::SmaState s = state_;
        const double r = reciprocal_;
        for (std::size_t i = p; i < n; ++i) {
            last = s.step(x[i], x[i - p], p, r);
            y.store(i, last);
        }
        state_ = s;
        if (n > p) {
            // Only the last p of bars p .. n - 1 stay in the ring.
            for (std::size_t i = n - p > p ? n - p : p; i < n; ++i) ring_.push(x[i]);
        }
        count_ += n;
        last_ = last;
    }
    double peek(const double* in) const {
        if (period_ == 0) return kNaN;
        steps::SmaState copy = state_;
        return copy.step(in[0], ring_.full() ? ring_.oldest() : 0.0, period_, reciprocal_);
    }
    // A missing value in the sum ends the average for good.
    bool ready() const { return period_ != 0 && state_.seen >= period_ && !is_nan(state_.sum); }
    std::uint64_t count() const { return count_; }
    double last() const { return last_; }
    std::array<std::uint32_t, 1> periods() const { return {period_}; }

    void write(SnapshotWriter& out) const {
        out.u32(period_);
        out.u64(count_);
        out.f64(last_);
        out.u64(state_.seen);
        out.f64(state_.sum);
        ring_.write(out);
    }
    static std::optional<SmaLive> read(SnapshotReader& in) {
        SmaLive s(in.u32());
        s.count_ = in.u64();
        s.last_ = in.f64();
        const std::uint64_t seen = in.u64();
        s.state_.sum = in.f64();
        if (!s.ring_.read(in) || !in.complete()) return std::nullopt;
        if (seen != (s.count_ < s.period_ ? s.count_ : s.period_) || s.ring_.size() != seen) {
            return std::nullopt;
        }
        s.state_.seen = static_cast<std::size_t>(seen);
        if (!s.possible()) return std::nullopt;
        return s;
    }

private:
    template <class> friend class Columns;
    // With the window as long as the bars allow (checked before): the sum
    // and the last value those bars give.
    bool possible() const {
        if (count_ > kMostBars) return false;
        if (period_ == 0) return same_bits(state_.sum, -0.0) && is_nan(last_);
        if (count_ > period_) return same_value(last_, steps::sma_value(state_.sum, reciprocal_));
        // Every bar is still in the window: the sum is theirs from -0.0.
        double sum = -0.0;
        for (std::size_t k = ring_.size(); k-- > 0;) sum = steps::sma_fill(sum, ring_.back(k));
        if (!same_value(sum, state_.sum)) return false;
        return count_ < period_ ? is_nan(last_) : same_value(last_, steps::sma_value(sum, reciprocal_));
    }

    std::uint32_t period_;
    double reciprocal_;
    steps::SmaState state_{};
    Ring ring_;
    std::uint64_t count_ = 0;
    double last_ = kNaN;
};

// ------------------------------------------------------------------- EMA
class EmaLive {
public:
    static constexpr Kind kind = Kind::ema;
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    using Out = double;

    explicit EmaLive(std::uint32_t period) : period_(period), weights_(period ? period : 1) {}

    double step(const double* in) {
        ++count_;
        if (period_ == 0) return last_ = kNaN;
        return last_ = state_.step(in[0], period_, weights_);
    }
    void extend(const InputRun* in, const OutputRun* out, std::size_t n) {
        if (n == 0) return;
        steps::EmaState s = state_;
        const steps::EmaWeights w = weights_;
        const std::size_t p = period_;
        double last = kNaN;
        for (std::size_t i = 0; i < n; ++i) {
            last = p == 0 ? kNaN : s.step(in[0][i], p, w);
            out[0].store(i, last);
        }
        state_ = s;
        count_ += n;
        last_ = last;
    }
    double peek(const double* in) const {
        if (period_ == 0) return kNaN;
        steps::EmaState copy = state_;
        return copy.step(in[0], period_, weights_);
    }
    bool ready() const { return period_ != 0 && !state_.seeking(period_) && !is_nan(state_.value); }
    std::uint64_t count() const { return count_; }
    double last() const { return last_; }
    std::array<std::uint32_t, 1> periods() const { return {period_}; }

    void write(SnapshotWriter& out) const {
        out.u32(period_);
        out.u64(count_);
        out.f64(last_);
        out.u64(state_.run);
        out.f64(state_.value);
    }
    static std::optional<EmaLive> read(SnapshotReader& in) {
        EmaLive s(in.u32());
        s.count_ = in.u64();
        s.last_ = in.f64();
        const std::uint64_t run = in.u64();
        s.state_.value = in.f64();
        if (!in.complete() || run > s.period_ || run > s.count_) return std::nullopt;
        s.state_.run = static_cast<std::size_t>(run);
        if (!s.possible()) return std::nullopt;
        return s;
    }

private:
    template <class> friend class Columns;
    // With the run within the period and the bars (checked before): a run
    // starts from -0.0, and a bar gives NaN until the average is seeded,
    // then the average (NaN for a value not finite).
    bool possible() const {
        if (count_ > kMostBars) return false;
        if (state_.run == 0 && !same_bits(state_.value, -0.0)) return false;
        if (period_ == 0 || state_.run < period_) return is_nan(last_);
        return is_nan(last_) || same_bits(last_, state_.value);
    }

    std::uint32_t period_;
    steps::EmaWeights weights_;
    steps::EmaState state_{};
    std::uint64_t count_ = 0;
    double last_ = kNaN;
};

// ------------------------------------------------------------------- ATR
class AtrLive {
public:
    static constexpr Kind kind = Kind::atr;
    static constexpr std::size_t inputs = 3;
    static constexpr std::size_t outputs = 1;
    using Out = double;

    explicit AtrLive(std::uint32_t period) : period_(period), weights_(period ? period : 1) {}

    double step(const double* in) {
        ++count_;
        if (period_ == 0) return last_ = kNaN;
        return last_ = state_.step(in[0], in[1], in[2], period_, weights_);
    }
    void extend(const InputRun* in, const OutputRun* out, std::size_t n) {
        if (n == 0) return;
        steps::AtrState s = state_;
        const steps::AtrWeights w = weights_;
        const std::size_t p = period_;
        double last = kNaN;
        for (std::size_t i = 0; i < n; ++i) {
            last = p == 0 ? kNaN : s.step(in[0][i], in[1][i], in[2][i], p, w);
            out[0].store(i, last);
        }
        state_ = s;
        count_ += n;
        last_ = last;
    }
    double peek(const double* in) const {
        if (period_ == 0) return kNaN;
        steps::AtrState copy = state_;
        return copy.step(in[0], in[1], in[2], period_, weights_);
    }
    // A missing value in the average ends it for good.
    bool ready() const { return period_ != 0 && state_.bar > period_ && !is_nan(state_.value); }
    std::uint64_t count() const { return count_; }
    double last() const { return last_; }
    std::array<std::uint32_t, 1> periods() const { return {period_}; }

    void write(SnapshotWriter& out) const {
        out.u32(period_);
        out.u64(count_);
        out.f64(last_);
        out.u64(state_.bar);
        out.f64(state_.previous_close);
        out.f64(state_.value);
    }
    static std::optional<AtrLive> read(SnapshotReader& in) {
        AtrLive s(in.u32());
        s.count_ = in.u64();
        s.last_ = in.f64();
        const std::uint64_t bar = in.u64();
        s.state_.previous_close = in.f64();
        s.state_.value = in.f64();
        if (!in.complete()) return std::nullopt;
        if (s.period_ == 0 ? bar != 0 : bar != s.count_) return std::nullopt;
        // Past SIZE_MAX bars (32-bit builds) the bar number would wrap.
        if (bar > SIZE_MAX) return std::nullopt;
        s.state_.bar = static_cast<std::size_t>(bar);
        if (!s.possible()) return std::nullopt;
        return s;
    }

private:
    template <class> friend class Columns;
    // With the bar number the count (checked before): period 0 moves
    // nothing, the first bar sets only the close, and the bars give NaN up
    // to bar `period`, the average from then on.
    bool possible() const {
        if (count_ > kMostBars) return false;
        if ((period_ == 0 || count_ == 0) && !same_bits(state_.previous_close, 0.0)) return false;
        if ((period_ == 0 || count_ <= 1) && !same_bits(state_.value, 0.0)) return false;
        if (period_ == 0 || count_ <= period_) return is_nan(last_);
        return same_bits(last_, state_.value);
    }

    std::uint32_t period_;
    steps::AtrWeights weights_;
    steps::AtrState state_{};
    std::uint64_t count_ = 0;
    double last_ = kNaN;
};

// ------------------------------------------------------------------ MACD
class MacdLive {
public:
    static constexpr Kind kind = Kind::macd;
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 3;
    using Out = Triple;

    // Periods satisfy 1 <= fast < slow and signal >= 1 (checked by the
    // caller). `mean_seed`: the signal starts as TA-Lib's does (MacdMeanSeed).
    MacdLive(std::uint32_t fast, std::uint32_t slow, std::uint32_t signal, bool mean_seed = false)
        : weights_(fast, slow, signal), coefficients_(weights_), ring_(slow), mean_seed_(mean_seed) {}

    Triple step(const double* in) {
        const double x = in[0];
        ring_.push(x);
        const auto window = [this](std::size_t k) { return ring_.back(k); };
        const steps::MacdLines<double> lines = step_state(state_, seed_, x, window);
        ++count_;
        return last_ = {lines.macd, lines.signal, lines.hist};
    }
    // The seed windows read the run itself back to its first bar, the ring
    // before that; the ring takes the run's last values at the end.
    void extend(const InputRun* in, const OutputRun* out, std::size_t n) {
        if (n == 0) return;
        const InputRun x = in[0];
        steps::MacdState s = state_;
        steps::MacdMeanSeed seed = seed_;
        steps::MacdLines<double> lines{kNaN, kNaN, kNaN};
        for (std::size_t i = 0; i < n; ++i) {
            const auto window = [this, x, i](std::size_t k) {
                return k <= i ? x[i - k] : ring_.back(k - i - 1);
            };
            lines = mean_seed_ ? step_mean(s, seed, x[i], static_cast<std::size_t>(count_ + i), window)
                               : s.step(x[i], static_cast<std::size_t>(count_ + i), window, weights_,
                                        coefficients_);
            out[0].store(i, lines.macd);
            out[1].store(i, lines.signal);
            out[2].store(i, lines.hist);
        }
        state_ = s;
        seed_ = seed;
        const std::size_t slow = weights_.slow_period;
        for (std::size_t i = n > slow ? n - slow : 0; i < n; ++i) ring_.push(x[i]);
        count_ += n;
        last_ = {lines.macd, lines.signal, lines.hist};
    }
    Triple peek(const double* in) const {
        const double x = in[0];
        const auto window = [this, x](std::size_t k) { return k == 0 ? x : ring_.back(k - 1); };
        steps::MacdState copy = state_;
        steps::MacdMeanSeed seed = seed_;
        const steps::MacdLines<double> lines = step_state(copy, seed, x, window);
        return {lines.macd, lines.signal, lines.hist};
    }
    bool mean_seed() const { return mean_seed_; }
    bool ready() const { return state_.signal == state_.signal; }
    std::uint64_t count() const { return count_; }
    Triple last() const { return last_; }
    std::array<std::uint32_t, 3> periods() const {
        return {static_cast<std::uint32_t>(weights_.fast_period),
                static_cast<std::uint32_t>(weights_.slow_period),
                static_cast<std::uint32_t>(weights_.signal_period)};
    }

    void write(SnapshotWriter& out) const {
        for (const std::uint32_t p : periods()) out.u32(p);
        out.u64(count_);
        out.f64(last_.macd);
        out.f64(last_.signal);
        out.f64(last_.hist);
        out.f64(state_.fast);
        out.f64(state_.slow);
        out.f64(state_.signal);
        ring_.write(out);
        if (mean_seed_) {
            out.f64(seed_.sum);
            out.u64(seed_.seen);
        }
    }
    // The header's flags of a state's snapshot.
    std::uint8_t snapshot_flags() const { return mean_seed_ ? kMeanSeed : 0; }
    static std::optional<MacdLive> read(SnapshotReader& in) {
        const std::uint32_t fast = in.u32();
        const std::uint32_t slow = in.u32();
        const std::uint32_t signal = in.u32();
        if (!in.ok() || fast == 0 || fast >= slow || signal == 0) return std::nullopt;
        MacdLive s(fast, slow, signal, (in.flags() & kMeanSeed) != 0);
        s.count_ = in.u64();
        s.last_.macd = in.f64();
        s.last_.signal = in.f64();
        s.last_.hist = in.f64();
        s.state_.fast = in.f64();
        s.state_.slow = in.f64();
        s.state_.signal = in.f64();
        if (!s.ring_.read(in)) return std::nullopt;
        if (s.mean_seed_) {
            s.seed_.sum = in.f64();
            s.seed_.seen = in.u64();
        }
        if (!in.complete()) return std::nullopt;
        if (s.ring_.size() != (s.count_ < slow ? s.count_ : slow)) return std::nullopt;
        if (!s.possible()) return std::nullopt;
        return s;
    }

private:
    template <class> friend class Columns;
    // With the window as long as the bars allow (checked before): bars 0 ..
    // slow - 2 give NaN and leave the averages NaN, and the signal starts no
    // earlier than bar slow + signal - 2. The step takes the count as a bar
    // number, which must not wrap (32-bit builds).
    bool possible() const {
        if (count_ > kMostBars || count_ > SIZE_MAX) return false;
        const std::uint64_t slow = weights_.slow_period;
        if (count_ < slow && !(is_nan(state_.fast) && is_nan(state_.slow) && is_nan(last_.macd))) {
            return false;
        }
        if (count_ < slow + weights_.signal_period - 1 &&
            !(is_nan(state_.signal) && is_nan(last_.signal) && is_nan(last_.hist))) {
            return false;
        }
        // A mean being summed: fewer values than the period, none once the
        // signal runs, and no more than the bars since the warm-up.
        if (seed_.seen >= weights_.signal_period || (seed_.seen == 0 && !same_bits(seed_.sum, -0.0)) ||
            (seed_.seen != 0 && !is_nan(state_.signal)) ||
            (seed_.seen != 0 && (count_ < slow || seed_.seen > count_ - slow + 1))) {
            return false;
        }
        return true;
    }

    template <class Window>
    steps::MacdLines<double> step_mean(steps::MacdState& s, steps::MacdMeanSeed& seed, double x,
                                       std::size_t bar, const Window& window) const {
        if (!s.move_averages(x, bar, window, weights_, coefficients_)) return {kNaN, kNaN, kNaN};
        return seed.lines(s.fast, s.slow, s.signal, weights_, coefficients_);
    }
    template <class Window>
    steps::MacdLines<double> step_state(steps::MacdState& s, steps::MacdMeanSeed& seed, double x,
                                        const Window& window) const {
        const std::size_t bar = static_cast<std::size_t>(count_);
        if (mean_seed_) return step_mean(s, seed, x, bar, window);
        return s.step(x, bar, window, weights_, coefficients_);
    }

    steps::MacdWeights weights_;
    steps::MacdCoefficients<double> coefficients_;
    steps::MacdState state_{};
    Ring ring_;
    std::uint64_t count_ = 0;
    Triple last_{kNaN, kNaN, kNaN};
    bool mean_seed_ = false;
    steps::MacdMeanSeed seed_{};
};

}  // namespace quorvane::tools::live
