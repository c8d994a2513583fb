// The MACD's live state: the three periods, the averages of quorvane's step
// (steps/macd.hpp), the slow window's values (read back by the seeds) and, when
// its signal starts as TA-Lib's does, the mean being summed.
#pragma once

#include "live_ring.hpp"
#include "live_snapshot.hpp"
#include "live_states.hpp"

#include <quorvane/kernels.hpp>
#include <quorvane/steps/macd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvane::tools::live {

// The three values of a bar: the MACD line, the signal, the histogram; read
// by index too (line k), as the books and the panel read every state's.
struct Triple {
    double macd, signal, hist;
    double operator[](std::size_t k) const { return k == 0 ? macd : k == 1 ? signal : hist; }
};

class MacdLive {
public:
    // Its byte in the bytes form's header: never to change.
    static constexpr Kind kind = Kind{3};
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
