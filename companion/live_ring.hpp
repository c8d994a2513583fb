// The last `capacity` values of a series, for the states whose step reads
// back (a window's leaving value, the values of a seed's window). It grows with the
// values up to its capacity, so that a period far longer than the series
// costs no more than the series; once full, a push allocates nothing.
#pragma once

#include "live_snapshot.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane::tools::live {

class Ring {
public:
    explicit Ring(std::size_t capacity = 0) : capacity_(capacity) {
        values_.reserve(capacity < 256 ? capacity : 256);
    }
    bool full() const { return values_.size() == capacity_; }
    std::size_t size() const { return values_.size(); }
    // The oldest value (the one the next push replaces), once full.
    double oldest() const { return values_[next_]; }
    // The value `k` pushes back (0: the newest); k < size().
    double back(std::size_t k) const {
        const std::size_t newest = full() ? (next_ == 0 ? capacity_ : next_) - 1 : values_.size() - 1;
        return values_[newest >= k ? newest - k : newest + capacity_ - k];
    }
    void push(double value) {
        if (capacity_ == 0) return;
        if (!full()) {
            values_.push_back(value);
            return;
        }
        values_[next_] = value;
        next_ = next_ + 1 == capacity_ ? 0 : next_ + 1;
    }

    // Oldest first: the count, then the values.
    void write(SnapshotWriter& out) const {
        out.u64(values_.size());
        for (std::size_t k = values_.size(); k-- > 0;) out.f64(back(k));
    }
    bool read(SnapshotReader& in) {
        const std::uint64_t count = in.u64();
        if (count > capacity_ || !in.holds(count, 8)) return false;
        values_.clear();
        next_ = 0;
        for (std::uint64_t k = 0; k < count; ++k) push(in.f64());
        return in.ok();
    }

private:
    std::size_t capacity_;
    std::size_t next_ = 0;
    std::vector<double> values_;
};

}  // namespace quorvane::tools::live
