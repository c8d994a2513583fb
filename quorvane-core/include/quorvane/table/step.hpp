// What every indicator of the table is made of: its configuration (made
// from its parameters), a fixed state of counters and doubles, and windows:
// rings of the last values of a series, whose capacities the configuration
// gives. An indicator's step moves its state one bar over finite inputs; the
// drivers (drive.hpp) pass over bars with a non-finite input, so no step
// ever sees NaN or an infinity.
//
// An indicator is a struct with
//   name                       its name, as in the table
//   inputs, outputs, windows   how many
//   Config                     Config(const double* params): the parameters
//                              in the table's order (integers exactly);
//                              window(k): capacity of window k (>= 1)
//   State                      trivially copyable, value-initialised fresh;
//                              `fields`: pointers to its members, in the
//                              order of the bytes form: uint64, double, or a
//                              part (averages.hpp) with `fields` of its own
//   step(State&, Ring*, const Config&, const double* in, double* out)
//   ready(const State&, const Ring*, const Config&)   whether it now gives
//                              values
//   valid(const State&, const Ring*, const Config&)
//                              whether a real state could hold this (for
//                              the bytes form: forged fields are refused)
// where some of its windows only speed the step up (made again from the
// state and the other windows, they are not in the bytes form),
//   derived                    how many, the last ones
//   rebuild(State&, Ring*, const Config&)   makes them again (and what else
//                              of the state is not in `fields`) after a
//                              state is read back
// and, where its step can move several series at once (lanes.hpp),
//   StateOf<D>                 State = StateOf<double>; step a template over
//                              D, its branches on counters only
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "quorvane/steps/arithmetic.hpp"

namespace quorvane::table {

using steps::kNaN;

// Where a ring stands: how many values it holds, where the next one goes.
struct RingHead {
    std::uint64_t size = 0;
    std::uint64_t next = 0;
};

// The last `capacity` values of a series over storage of its own; the head
// lives in the state's cell.
class Ring {
public:
    constexpr Ring() = default;
    Ring(RingHead* head, double* values, std::size_t capacity)
        : head_(head), values_(values), capacity_(capacity) {}

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return static_cast<std::size_t>(head_->size); }
    bool full() const { return head_->size == capacity_; }
    // The value the next push replaces, once full.
    double oldest() const { return values_[head_->next]; }
    // The value k pushes back (0: the newest); k < size().
    double back(std::size_t k) const {
        const std::size_t newest = head_->next == 0 ? capacity_ - 1 : head_->next - 1;
        return values_[newest >= k ? newest - k : newest + capacity_ - k];
    }
    // The oldest value held; size() > 0.
    double front() const { return back(size() - 1); }
    // Pushes a value; once full, it replaces the oldest. A step pushes at
    // most one value a bar into each window (a window never holds more
    // values than the series had bars).
    void push(double value) {
        values_[head_->next] = value;
        head_->next = head_->next + 1 == capacity_ ? 0 : head_->next + 1;
        if (head_->size < capacity_) ++head_->size;
    }
    // The values held, oldest first, as two runs of storage: `older` then
    // `newer` (either may be empty). A window is only ever pushed into, so
    // until it is full its values lie from the start of its storage.
    struct Runs {
        const double* older;
        std::size_t older_size;
        const double* newer;
        std::size_t newer_size;
    };
    Runs runs() const {
        if (!full()) return {values_, size(), values_, 0};
        const std::size_t next = static_cast<std::size_t>(head_->next);
        return {values_ + next, capacity_ - next, values_, next};
    }

    // The storage by place, for windows whose places have a meaning of their
    // own: a window pushed once a bar from its first bar on holds bar b at
    // place b % capacity() (extremes.hpp keeps its blocks so).
    const double* places() const { return values_; }
    double* places() { return values_; }
    // Moves a full window's values so that each bar is at its place again,
    // the next bar being `next_bar` (a window read back from a snapshot
    // holds its values from the start of its storage). A window not yet
    // full is in its places already.
    void align(std::uint64_t next_bar) {
        if (!full()) return;
        const std::size_t next = static_cast<std::size_t>(head_->next);
        const std::size_t place = static_cast<std::size_t>(next_bar % capacity_);
        const std::size_t shift = (place + capacity_ - next) % capacity_;
        std::rotate(values_, values_ + (capacity_ - shift) % capacity_, values_ + capacity_);
        head_->next = place;
    }

private:
    RingHead* head_ = nullptr;
    double* values_ = nullptr;
    std::size_t capacity_ = 0;
};

// The members of a state, in the order of its bytes form.
template <class... Members>
struct Fields {
    std::tuple<Members...> members;
    static constexpr std::size_t size = sizeof...(Members);
};
template <class... Members>
constexpr Fields<Members...> fields_of(Members... members) {
    return {{members...}};
}

template <class M>
struct member_type;
template <class C, class T>
struct member_type<T C::*> {
    using type = T;
};

template <class I>
concept Indicator = requires(typename I::State& s, const typename I::State& cs, Ring* r,
                             const Ring* cr, const typename I::Config& c, const double* in,
                             double* out) {
    { I::name } -> std::convertible_to<std::string_view>;
    { I::inputs } -> std::convertible_to<std::size_t>;
    { I::outputs } -> std::convertible_to<std::size_t>;
    { I::windows } -> std::convertible_to<std::size_t>;
    I::step(s, r, c, in, out);
    { I::ready(cs, cr, c) } -> std::same_as<bool>;
    { I::valid(cs, cr, c) } -> std::same_as<bool>;
    requires std::is_trivially_copyable_v<typename I::State>;
};

// The windows in the bytes form: all but the derived ones.
template <class I>
consteval std::size_t saved_windows() {
    if constexpr (requires { I::derived; }) {
        static_assert(I::derived <= I::windows);
        return I::windows - I::derived;
    } else {
        return I::windows;
    }
}

// A series' state as the drivers keep it: the indicator's fixed state and
// the heads of its windows (their values are stored beside: drive.hpp).
template <class I>
struct Cell {
    typename I::State state{};
    std::array<RingHead, I::windows> heads{};
};

// The windows of a cell (drive.hpp and the live states make them).
template <class I>
struct Rings {
    std::array<Ring, I::windows == 0 ? 1 : I::windows> rings{};
    Ring* data() { return rings.data(); }
    const Ring* data() const { return rings.data(); }
};

// Whether every value is finite.
template <std::size_t N>
inline bool all_finite(const double* in) {
    bool finite = true;
    for (std::size_t k = 0; k < N; ++k) finite &= steps::is_finite(in[k]);
    return finite;
}

// One bar: the step over finite inputs, NaN outputs (the state left as it
// is) for a bar with a non-finite input.
template <class I>
inline void advance(Cell<I>& cell, Ring* rings, const typename I::Config& c, const double* in,
                    double* out) {
    if (!all_finite<I::inputs>(in)) [[unlikely]] {
        for (std::size_t k = 0; k < I::outputs; ++k) out[k] = kNaN;
        return;
    }
    I::step(cell.state, rings, c, in, out);
}

}  // namespace quorvane::table
