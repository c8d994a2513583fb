// The Python type of a live state, from its row T (its traits,
// companion/four/<name>_traits.hpp): T::State the state (inputs, outputs,
// kind, Out: a double or the outputs' values read by index, step, peek,
// extend, count, last, ready, periods, write, read; mean_seed and
// snapshot_flags when it takes the seed option), its names, docstring and
// periods, and make. Each of quorvane's four adds its type in its own file
// (companion/four/<name>_live.cpp); given symbols=N, the type makes a book
// (live_book.hpp).
#pragma once

#include "binding.hpp"
#include "errors.hpp"
#include "live_book.hpp"
#include "live_extend.hpp"
#include "live_lock.hpp"
#include "live_python.hpp"
#include "live_snapshot.hpp"
#include "live_states.hpp"
#include "live_values.hpp"
#include "methods.hpp"
#include "nan_rule.hpp"
#include "ref.hpp"
#include "text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quorvane::tools::live::state_type {

// ---------------------------------------------------------------- objects

template <class T>
struct Object {
    PyObject_HEAD
    std::optional<typename T::State> state;
    NanRule nan;  // replaced with the state by __setstate__
};

template <class T>
Object<T>* as_object(PyObject* self) {
    return reinterpret_cast<Object<T>*>(self);
}

template <class T>
PyObject* make_object(PyTypeObject* type, typename T::State state, NanRule nan) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    new (&as_object<T>(self)->state) std::optional<typename T::State>(std::move(state));
    as_object<T>(self)->nan = nan;
    return self;
}

template <class T>
void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    as_object<T>(self)->state.~optional();
    type->tp_free(self);
    Py_DECREF(type);
}

// Whether a state takes the seed option (its signal may start as a mean).
template <class State>
inline constexpr bool takes_seed = requires(const State& state) { state.mean_seed(); };

// A bar's values as Python has them: a float, or a tuple of the outputs.
template <std::size_t O, class Out>
PyObject* to_python(const Out& out) {
    if constexpr (O == 1) {
        return PyFloat_FromDouble(out);
    } else {
        Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(O)));
        if (!tuple) return nullptr;
        for (std::size_t i = 0; i < O; ++i) {
            PyObject* value = PyFloat_FromDouble(line(out, i));
            if (value == nullptr) return nullptr;
            PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), value);
        }
        return tuple.release();
    }
}

// The outputs of a bar passed over.
template <class Out, std::size_t O>
Out missing_out() {
    if constexpr (O == 1) {
        return steps::kNaN;
    } else {
        return [&]<std::size_t... k>(std::index_sequence<k...>) {
            return Out{(static_cast<void>(k), steps::kNaN)...};
        }(std::make_index_sequence<O>{});
    }
}

template <class T>
PyObject* new_object(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    constexpr std::size_t count = std::size(T::periods);
    // Parameter names for the argument parser: the periods, symbols, nan
    // (and seed, for a state that takes it).
    static std::array<char*, count + 4> names = [] {
        std::array<char*, count + 4> made{};
        for (std::size_t i = 0; i < count; ++i) made[i] = const_cast<char*>(T::periods[i].data());
        made[count] = const_cast<char*>("symbols");
        made[count + 1] = const_cast<char*>("nan");
        made[count + 2] = takes_seed<typename T::State> ? const_cast<char*>("seed") : nullptr;
        return made;
    }();
    std::array<PyObject*, count> given{};
    PyObject* symbols = Py_None;
    PyObject* nan_given = Py_None;
    PyObject* seed_given = Py_None;
    const int parsed = [&]<std::size_t... i>(std::index_sequence<i...>) {
        if constexpr (takes_seed<typename T::State>) {
            return PyArg_ParseTupleAndKeywords(args, kwargs, T::format, names.data(), &given[i]...,
                                               &symbols, &nan_given, &seed_given);
        } else {
            return PyArg_ParseTupleAndKeywords(args, kwargs, T::format, names.data(), &given[i]...,
                                               &symbols, &nan_given);
        }
    }(std::make_index_sequence<count>{});
    if (!parsed) return nullptr;
    NanRule nan;
    if (Status ok = convert_argument(nan_given, "nan", nan); !ok.ok()) return fail(ok.take_error());
    SeedRule seed;
    if (Status ok = convert_argument(seed_given, "seed", seed); !ok.ok()) return fail(ok.take_error());
    std::array<std::uint32_t, count> periods{};
    for (std::size_t i = 0; i < count; ++i) {
        if (Status ok = quorvane::convert_argument(given[i], T::periods[i], periods[i]); !ok.ok()) {
            return fail(ok.take_error());
        }
    }
    Result<typename T::State> made = T::make(periods, seed);
    if (!made.ok()) return fail(made.take_error());
    if (symbols != Py_None) {
        return new_book(type, symbols, made.value(), nan);
    }
    return make_object<T>(type, std::move(made.value()), nan);
}

// -------------------------------------------------------------- stepping

template <class T, bool Commit>
PyObject* step_values(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    constexpr std::size_t count = T::State::inputs;
    if (nargs != static_cast<Py_ssize_t>(count)) {
        PyErr_Format(PyExc_TypeError, "%s() takes exactly %d argument%s (%zd given)",
                     Commit ? "update" : "peek", static_cast<int>(count), count == 1 ? "" : "s",
                     nargs);
        return nullptr;
    }
    double bar[count];
    for (std::size_t i = 0; i < count; ++i) {
        if (Status ok = convert_value(args[i], T::values[i], bar[i]); !ok.ok()) {
            return fail(ok.take_error());
        }
    }
    typename T::State::Out result;
    Object<T>* object = as_object<T>(self);
    QV_LIVE_LOCK(self);
    if (object->nan.skip && !all_finite(bar)) {
        result = missing_out<typename T::State::Out, T::State::outputs>();
    } else if constexpr (Commit) {
        result = object->state->step(bar);
    } else {
        result = object->state->peek(bar);
    }
    QV_LIVE_UNLOCK();
    return to_python<T::State::outputs>(result);
}

template <class T, bool Commit>
PyObject* step_one(PyObject* self, PyObject* value) {
    return step_values<T, Commit>(self, &value, 1);
}

template <class T, bool Commit>
PyObject* step_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    return step_values<T, Commit>(self, args, nargs);
}

// extend under nan="skip": the runs of bars whose inputs are all finite go
// through the state's extend; every other bar gets NaN outputs.
template <class State>
void extend_skipping(State& state, const InputRun* in, const OutputRun* out, std::size_t n) {
    constexpr std::size_t I = State::inputs;
    constexpr std::size_t O = State::outputs;
    const auto finite = [in](std::size_t t) {
        double bar[State::inputs];
        for (std::size_t k = 0; k < State::inputs; ++k) bar[k] = in[k][t];
        return all_finite(bar);
    };
    std::size_t t = 0;
    while (t < n) {
        if (!finite(t)) {
            for (std::size_t o = 0; o < O; ++o) out[o].store(t, steps::kNaN);
            ++t;
            continue;
        }
        std::size_t end = t + 1;
        while (end < n && finite(end)) ++end;
        std::array<InputRun, I> part_in;
        std::array<OutputRun, O> part_out;
        for (std::size_t k = 0; k < I; ++k) part_in[k] = InputRun(in[k].bytes() + t * sizeof(double), end - t);
        for (std::size_t o = 0; o < O; ++o) part_out[o] = OutputRun(out[o].bytes() + t * sizeof(double), end - t);
        state.extend(part_in.data(), part_out.data(), end - t);
        t = end;
    }
}

template <class T>
PyObject* extend(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    using State = typename T::State;
    constexpr std::size_t I = State::inputs;
    constexpr std::size_t O = State::outputs;
    ExtendArrays<I, O> arrays;
    const CallSignature signature{"extend", T::extend, I, CallSignature::all};
    Status bound = [&]<std::size_t... i, std::size_t... o>(std::index_sequence<i...>,
                                                        std::index_sequence<o...>) {
        return bind_call(signature, args, nargs, kwnames, arrays.inputs[i]..., arrays.outputs[o]...);
    }(std::make_index_sequence<I>{}, std::make_index_sequence<O>{});
    if (!bound.ok()) return fail(bound.take_error());
    if (Status ready = prepare(arrays); !ready.ok()) return fail(ready.take_error());

    Object<T>* object = as_object<T>(self);
    QV_LIVE_LOCK(self);
    if (object->nan.skip) {
        extend_skipping(*object->state, arrays.in.data(), arrays.out.data(), arrays.size);
    } else {
        object->state->extend(arrays.in.data(), arrays.out.data(), arrays.size);
    }
    QV_LIVE_UNLOCK();
    if constexpr (O == 1) {
        return arrays.results[0].release();
    } else {
        return [&]<std::size_t... o>(std::index_sequence<o...>) {
            return PyTuple_Pack(static_cast<Py_ssize_t>(O), arrays.results[o].get()...);
        }(std::make_index_sequence<O>{});
    }
}

// ------------------------------------------------------ copies, snapshots

// A state and its rule for missing bars, as one object holds them.
template <class T>
struct Held {
    typename T::State state;
    NanRule nan;
};

template <class T>
Held<T> copy_state(PyObject* self) {
    std::optional<Held<T>> copy;
    QV_LIVE_LOCK(self);
    copy.emplace(Held<T>{*as_object<T>(self)->state, as_object<T>(self)->nan});
    QV_LIVE_UNLOCK();
    return std::move(*copy);
}

// The header's flags of a held state, and those its kind may carry.
template <class T>
std::uint8_t flags_of(const Held<T>& held) {
    std::uint8_t flags = held.nan.skip ? kSkipsMissing : 0;
    if constexpr (requires { held.state.snapshot_flags(); }) flags |= held.state.snapshot_flags();
    return flags;
}
template <class T>
constexpr std::uint8_t accepted_flags() {
    return kSkipsMissing | (requires(const typename T::State& s) { s.snapshot_flags(); } ? kMeanSeed : 0);
}

template <class T>
std::string snapshot_of(PyObject* self) {
    const Held<T> held = copy_state<T>(self);
    SnapshotWriter out(T::State::kind, flags_of(held));
    held.state.write(out);
    return out.finish();
}

template <class T>
PyObject* copy(PyObject* self, PyObject*) {
    Held<T> held = copy_state<T>(self);
    return make_object<T>(Py_TYPE(self), std::move(held.state), held.nan);
}

template <class T>
Result<Held<T>> read_snapshot(PyObject* object) {
    Py_buffer view;
    if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) != 0) {
        return argument_error("snapshot", fetch_pending_error());
    }
    SnapshotReader in(std::string_view(static_cast<const char*>(view.buf),
                                       static_cast<std::size_t>(view.len)),
                      T::State::kind, accepted_flags<T>());
    const NanRule nan{(in.flags() & kSkipsMissing) != 0};
    std::optional<typename T::State> state = T::State::read(in);
    PyBuffer_Release(&view);
    if (!state) {
        Text message("not a snapshot of a quorvane_tools.live.");
        message.append(T::name).append(" state (corrupt, truncated or of another kind)");
        return ErrorValue::composed(PyExc_ValueError, std::move(message));
    }
    return Held<T>{std::move(*state), nan};
}

template <class T>
PyObject* from_bytes(PyObject* type, PyObject* snapshot) {
    Result<Held<T>> held = read_snapshot<T>(snapshot);
    if (!held.ok()) return fail(held.take_error());
    return make_object<T>(reinterpret_cast<PyTypeObject*>(type), std::move(held.value().state),
                          held.value().nan);
}

template <class T>
PyObject* set_state(PyObject* self, PyObject* snapshot) {
    Result<Held<T>> held = read_snapshot<T>(snapshot);
    if (!held.ok()) return fail(held.take_error());
    QV_LIVE_LOCK(self);
    as_object<T>(self)->state = std::move(held.value().state);
    as_object<T>(self)->nan = held.value().nan;
    QV_LIVE_UNLOCK();
    Py_RETURN_NONE;
}

template <class T>
PyObject* periods_tuple(const typename T::State& state) {
    const auto periods = state.periods();
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(periods.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < periods.size(); ++i) {
        PyObject* number = PyLong_FromUnsignedLong(periods[i]);
        if (number == nullptr) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), number);
    }
    return tuple.release();
}

template <class T>
PyObject* reduce(PyObject* self, PyObject*) {
    const Held<T> held = copy_state<T>(self);
    Ref periods = Ref::steal(periods_tuple<T>(held.state));
    if (!periods) return nullptr;
    SnapshotWriter out(T::State::kind, flags_of(held));
    held.state.write(out);
    const std::string bytes = out.finish();
    Ref snapshot = Ref::steal(
        PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
    if (!snapshot) return nullptr;
    return PyTuple_Pack(3, reinterpret_cast<PyObject*>(Py_TYPE(self)), periods.get(),
                        snapshot.get());
}

template <class T>
PyObject* deep_copy(PyObject* self, PyObject*) {
    return copy<T>(self, nullptr);
}

// ------------------------------------------------------ attributes, repr

template <class T>
PyObject* get_value(PyObject* self, void*) {
    typename T::State::Out last;
    QV_LIVE_LOCK(self);
    last = as_object<T>(self)->state->last();
    QV_LIVE_UNLOCK();
    return to_python<T::State::outputs>(last);
}

template <class T>
PyObject* get_count(PyObject* self, void*) {
    std::uint64_t count;
    QV_LIVE_LOCK(self);
    count = as_object<T>(self)->state->count();
    QV_LIVE_UNLOCK();
    return PyLong_FromUnsignedLongLong(count);
}

template <class T>
PyObject* get_ready(PyObject* self, void*) {
    bool ready;
    QV_LIVE_LOCK(self);
    ready = as_object<T>(self)->state->ready();
    QV_LIVE_UNLOCK();
    return PyBool_FromLong(ready);
}

template <class T, std::size_t Index>
PyObject* get_period(PyObject* self, void*) {
    // Periods never change after construction but __setstate__ may replace
    // the state: read under the lock.
    std::uint32_t period;
    QV_LIVE_LOCK(self);
    period = as_object<T>(self)->state->periods()[Index];
    QV_LIVE_UNLOCK();
    return PyLong_FromUnsignedLong(period);
}

// A bar's values in a repr: a float, or the outputs' in parentheses.
template <std::size_t O, class Out>
void append_values(Text& text, const Out& out) {
    if constexpr (O == 1) {
        append_value(text, out);
    } else {
        text.append("(");
        for (std::size_t i = 0; i < O; ++i) {
            if (i) text.append(", ");
            append_value(text, line(out, i));
        }
        text.append(")");
    }
}

template <class T>
PyObject* repr(PyObject* self) {
    const Held<T> held = copy_state<T>(self);
    const typename T::State& state = held.state;
    Text text(T::name);
    text.append("(");
    const auto periods = state.periods();
    for (std::size_t i = 0; i < periods.size(); ++i) {
        text.append(T::periods[i]).append("=").append_unsigned(periods[i]).append(", ");
    }
    text.append("count=").append_unsigned(state.count()).append(", value=");
    append_values<T::State::outputs>(text, state.last());
    if (held.nan.skip) text.append(", nan='skip'");
    if constexpr (requires { state.mean_seed(); }) {
        if (state.mean_seed()) text.append(", seed='mean'");
    }
    text.append(")");
    return PyUnicode_FromStringAndSize(text.c_str(), static_cast<Py_ssize_t>(text.size()));
}

template <class T>
struct TypeTables {
    static inline PyMethodDef methods[] = {
        T::State::inputs == 1
            ? PyMethodDef{"update", step_one<T, true>, METH_O,
                          "update(value): moves one bar, returns its value"}
            : PyMethodDef{"update", as_method(step_fast<T, true>), METH_FASTCALL,
                          "update(high, low, close): moves one bar, returns its value"},
        T::State::inputs == 1
            ? PyMethodDef{"peek", step_one<T, false>, METH_O,
                          "peek(value): what update would return; the state stays as it is"}
            : PyMethodDef{"peek", as_method(step_fast<T, false>), METH_FASTCALL,
                          "peek(high, low, close): what update would return; the state stays"},
        {"extend", as_method(extend<T>), METH_FASTCALL | METH_KEYWORDS,
         "extend(...): many bars at once; writes the values into the outputs given or new "
         "arrays, returns them"},
        {"copy", copy<T>, METH_NOARGS, "An independent copy of the state."},
        {"__copy__", copy<T>, METH_NOARGS, nullptr},
        {"__deepcopy__", deep_copy<T>, METH_O, nullptr},
        {"to_bytes", to_bytes<snapshot_of<T>>, METH_NOARGS, "The snapshot of the state as bytes."},
        {"from_bytes", from_bytes<T>, METH_O | METH_CLASS,
         "The state of a snapshot made by to_bytes; ValueError for anything else."},
        {"__reduce__", reduce<T>, METH_NOARGS, nullptr},
        {"__setstate__", set_state<T>, METH_O, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    static inline PyGetSetDef getset[] = {
        {"value", get_value<T>, nullptr, "The value of the last bar (NaN before any).", nullptr},
        {"count", get_count<T>, nullptr, "How many bars the state has seen.", nullptr},
        {"ready", get_ready<T>, nullptr, "Whether the state has left its warm-up.", nullptr},
        {T::periods[0].data(), get_period<T, 0>, nullptr, nullptr, nullptr},
        {std::size(T::periods) > 1 ? T::periods[1].data() : nullptr,
         std::size(T::periods) > 1 ? get_period<T, 1> : nullptr, nullptr, nullptr, nullptr},
        {std::size(T::periods) > 2 ? T::periods[2].data() : nullptr,
         std::size(T::periods) > 2 ? get_period<T, 2> : nullptr, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static inline PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_object<T>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<T>)},
        {Py_tp_repr, reinterpret_cast<void*>(repr<T>)},
        {Py_tp_richcompare, reinterpret_cast<void*>(compare<snapshot_of<T>>)},
        {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
        {Py_tp_doc, const_cast<char*>(T::doc)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    static inline PyType_Spec type_spec = {
        T::qualified,
        static_cast<int>(sizeof(Object<T>)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
        slots,
    };
};

template <class T>
int add_type(PyObject* module) {
    PyObject* type = PyType_FromModuleAndSpec(module, &TypeTables<T>::type_spec, nullptr);
    if (type == nullptr) return -1;
    const int added = PyModule_AddObjectRef(module, T::name, type);
    Py_DECREF(type);
    return added;
}

}  // namespace quorvane::tools::live::state_type
