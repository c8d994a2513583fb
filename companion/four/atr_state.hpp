// The ATR's live state: the period, the weights, the previous close and the
// average of quorvane's step (steps/atr.hpp).
#pragma once

#include "live_snapshot.hpp"
#include "live_states.hpp"

#include <quorvane/kernels.hpp>
#include <quorvane/steps/atr.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvane::tools::live {

class AtrLive {
public:
    // Its byte in the bytes form's header: never to change.
    static constexpr Kind kind = Kind{4};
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

}  // namespace quorvane::tools::live
