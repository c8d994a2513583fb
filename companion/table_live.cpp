// The live types of the table's indicators (quorvane_tools.live.<Name>):
// one template over the indicator, its row giving the type's name, its
// parameters (with TA-Lib's defaults) and the names of its values.
#include "table_live.hpp"

#include "table_book.hpp"

#include "binding.hpp"
#include "errors.hpp"
#include "live_extend.hpp"
#include "live_lock.hpp"
#include "live_python.hpp"
#include "nan_rule.hpp"
#include "live_values.hpp"
#include "methods.hpp"
#include "ref.hpp"
#include "table_params.hpp"
#include "table_state.hpp"

#include <array>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::tools::live {

namespace {

template <class I>
struct TableObject {
    PyObject_HEAD
    std::optional<TableState<I>> state;
};

template <class I>
TableObject<I>* as_table(PyObject* self) {
    return reinterpret_cast<TableObject<I>*>(self);
}

template <class I>
PyObject* make_table_object(PyTypeObject* type, TableState<I> state) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    new (&as_table<I>(self)->state) std::optional<TableState<I>>(std::move(state));
    return self;
}

template <class I>
void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    as_table<I>(self)->state.~optional();
    type->tp_free(self);
    Py_DECREF(type);
}

ErrorValue no_memory() { return ErrorValue::fixed(PyExc_MemoryError, "the state's windows do not fit in memory"); }

template <std::size_t N>
PyObject* to_python(const std::array<double, N>& values) {
    if constexpr (N == 1) {
        return PyFloat_FromDouble(values[0]);
    } else {
        Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(N)));
        if (!tuple) return nullptr;
        for (std::size_t i = 0; i < N; ++i) {
            PyObject* value = PyFloat_FromDouble(values[i]);
            if (value == nullptr) return nullptr;
            PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), value);
        }
        return tuple.release();
    }
}

template <class I>
struct Names {
    using R = table::Row<I>;
    static constexpr std::size_t params = R::param_count;
    // The constructor's: the parameters, then symbols, then (by keyword) nan.
    static constexpr std::array<std::string_view, params + 2> make = [] {
        std::array<std::string_view, params + 2> made{};
        for (std::size_t i = 0; i < params; ++i) made[i] = R::params[i].name;
        made[params] = "symbols";
        made[params + 1] = "nan";
        return made;
    }();
    // extend's: the inputs, then the outputs.
    static constexpr std::array<std::string_view, I::inputs + I::outputs> extend = [] {
        std::array<std::string_view, I::inputs + I::outputs> made{};
        std::size_t k = 0;
        for (std::string_view input : R::inputs) made[k++] = input;
        for (std::string_view output : R::output_parameters) made[k++] = output;
        return made;
    }();
    static constexpr CallSignature make_signature{R::type_name.data(), make, 0, params + 1};
    static constexpr CallSignature extend_signature{"extend", extend, I::inputs,
                                                    CallSignature::all};
};

// The position of I's row in the table.
template <class I, class... Is>
constexpr std::size_t row_index(std::tuple<Is...>*) {
    constexpr bool matches[] = {std::is_same_v<I, Is>...};
    for (std::size_t k = 0; k < sizeof...(Is); ++k) {
        if (matches[k]) return k;
    }
    return sizeof...(Is);
}

template <class I>
PyObject* new_object(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    using N = Names<I>;
    // The tuple and dict form, bound as a vectorcall would be.
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    Ref kwnames;
    std::array<PyObject*, N::params + 1 + 8> stack{};
    const Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
    if (nargs + nkw > static_cast<Py_ssize_t>(stack.size())) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zd arguments (%zd given)",
                     table::Row<I>::type_name.data(), static_cast<Py_ssize_t>(N::params + 1),
                     nargs + nkw);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) stack[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);
    if (nkw > 0) {
        kwnames = Ref::steal(PyTuple_New(nkw));
        if (!kwnames) return nullptr;
        Py_ssize_t pos = 0, k = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            Py_INCREF(key);
            PyTuple_SET_ITEM(kwnames.get(), k, key);
            stack[static_cast<std::size_t>(nargs + k)] = value;
            ++k;
        }
    }
    std::array<PyObject*, N::params + 2> slots{};
    if (Status bound = bind_arguments(N::make_signature, stack.data(), nargs, kwnames.get(), slots);
        !bound.ok()) {
        return fail(bound.take_error());
    }
    typename TableState<I>::Params params{};
    if (Status ok = tools::convert_parameters(tools::param_rules<I>(), {slots.data(), N::params},
                                              {params.data(), N::params});
        !ok.ok()) {
        return fail(ok.take_error());
    }
    // The table's steps pass over missing bars whatever is asked: "skip" is checked, not kept.
    NanRule nan;
    if (Status ok = convert_argument(slots[N::params + 1], "nan", nan); !ok.ok()) return fail(ok.take_error());
    std::optional<TableState<I>> made = TableState<I>::make(params);
    if (!made) return fail(no_memory());
    if (slots[N::params] != nullptr && slots[N::params] != Py_None) {
        return table_book_makers[row_index<I>(static_cast<table::Indicators*>(nullptr))](
            type, slots[N::params], &*made);
    }
    return make_table_object<I>(type, std::move(*made));
}

template <class I, bool Commit>
PyObject* step_values(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    constexpr std::size_t count = I::inputs;
    if (nargs != static_cast<Py_ssize_t>(count)) {
        PyErr_Format(PyExc_TypeError, "%s() takes exactly %d argument%s (%zd given)",
                     Commit ? "update" : "peek", static_cast<int>(count), count == 1 ? "" : "s",
                     nargs);
        return nullptr;
    }
    // Every argument is converted (any Python code runs) before the lock.
    double bar[count];
    for (std::size_t i = 0; i < count; ++i) {
        if (Status ok = convert_value(args[i], table::Row<I>::inputs[i], bar[i]); !ok.ok()) {
            return fail(ok.take_error());
        }
    }
    std::optional<typename TableState<I>::Out> result;
    TableObject<I>* object = as_table<I>(self);
    QV_LIVE_LOCK(self);
    if constexpr (Commit) {
        result = object->state->step(bar);
    } else {
        result = object->state->peek(bar);
    }
    QV_LIVE_UNLOCK();
    if (!result) return fail(no_memory());
    return to_python(*result);
}

template <class I, bool Commit>
PyObject* step_one(PyObject* self, PyObject* value) {
    return step_values<I, Commit>(self, &value, 1);
}

template <class I, bool Commit>
PyObject* step_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    return step_values<I, Commit>(self, args, nargs);
}

template <class I>
PyObject* extend(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr std::size_t NI = I::inputs;
    constexpr std::size_t NO = I::outputs;
    using N = Names<I>;
    ExtendArrays<NI, NO> arrays;
    std::array<PyObject*, NI + NO> slots{};
    if (Status bound = bind_arguments(N::extend_signature, args, nargs, kwnames, slots); !bound.ok()) {
        return fail(bound.take_error());
    }
    for (std::size_t k = 0; k < NI; ++k) {
        if (Status ok = convert_argument(slots[k], N::extend[k], arrays.inputs[k]); !ok.ok()) {
            return fail(ok.take_error());
        }
    }
    for (std::size_t k = 0; k < NO; ++k) {
        if (Status ok = convert_argument(slots[NI + k], N::extend[NI + k], arrays.outputs[k]); !ok.ok()) {
            return fail(ok.take_error());
        }
    }
    if (Status ready = prepare(arrays); !ready.ok()) return fail(ready.take_error());
    TableState<I>* state = &*as_table<I>(self)->state;
    QV_LIVE_LOCK(self);
    state->extend(arrays.in.data(), arrays.out.data(), arrays.size);
    QV_LIVE_UNLOCK();
    if constexpr (NO == 1) {
        return arrays.results[0].release();
    } else {
        PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(NO));
        if (tuple == nullptr) return nullptr;
        for (std::size_t k = 0; k < NO; ++k) {
            PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(k), arrays.results[k].release());
        }
        return tuple;
    }
}

// A copy taken under the lock; empty when its windows cannot be allocated.
template <class I>
std::optional<TableState<I>> copy_state(PyObject* self) {
    std::optional<TableState<I>> copy;
    QV_LIVE_LOCK(self);
    copy.emplace(*as_table<I>(self)->state);
    QV_LIVE_UNLOCK();
    if (!copy->whole()) copy.reset();
    return copy;
}

template <class I>
std::string snapshot_of(PyObject* self) {
    SnapshotWriter out(Kind::table);
    QV_LIVE_LOCK(self);
    as_table<I>(self)->state->write(out);
    QV_LIVE_UNLOCK();
    return out.finish();
}

template <class I>
PyObject* copy(PyObject* self, PyObject*) {
    std::optional<TableState<I>> state = copy_state<I>(self);
    if (!state) return fail(no_memory());
    return make_table_object<I>(Py_TYPE(self), std::move(*state));
}

template <class I>
Result<TableState<I>> read_snapshot(PyObject* object) {
    Py_buffer view;
    if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) != 0) {
        return argument_error("snapshot", fetch_pending_error());
    }
    SnapshotReader in(std::string_view(static_cast<const char*>(view.buf),
                                       static_cast<std::size_t>(view.len)),
                      Kind::table);
    std::optional<TableState<I>> state = TableState<I>::read(in);
    PyBuffer_Release(&view);
    if (!state) {
        Text message("not a snapshot of a quorvane_tools.live.");
        message.append(table::Row<I>::type_name).append(" state (corrupt, truncated or of another kind)");
        return ErrorValue::composed(PyExc_ValueError, std::move(message));
    }
    return std::move(*state);
}

template <class I>
PyObject* from_bytes(PyObject* type, PyObject* snapshot) {
    Result<TableState<I>> state = read_snapshot<I>(snapshot);
    if (!state.ok()) return fail(state.take_error());
    return make_table_object<I>(reinterpret_cast<PyTypeObject*>(type), std::move(state.value()));
}

template <class I>
PyObject* set_state(PyObject* self, PyObject* snapshot) {
    Result<TableState<I>> state = read_snapshot<I>(snapshot);
    if (!state.ok()) return fail(state.take_error());
    QV_LIVE_LOCK(self);
    as_table<I>(self)->state = std::move(state.value());
    QV_LIVE_UNLOCK();
    Py_RETURN_NONE;
}

template <class I>
PyObject* params_tuple(const TableState<I>& state) {
    constexpr std::size_t count = table::Row<I>::param_count;
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(count)));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const double value = state.params()[i];
        PyObject* item = table::Row<I>::params[i].integer
                             ? PyLong_FromUnsignedLong(static_cast<unsigned long>(value))
                             : PyFloat_FromDouble(value);
        if (item == nullptr) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
}

template <class I>
PyObject* reduce(PyObject* self, PyObject*) {
    std::optional<TableState<I>> state = copy_state<I>(self);
    if (!state) return fail(no_memory());
    Ref params = Ref::steal(params_tuple<I>(*state));
    if (!params) return nullptr;
    SnapshotWriter out(Kind::table);
    state->write(out);
    const std::string bytes = out.finish();
    Ref snapshot = Ref::steal(
        PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
    if (!snapshot) return nullptr;
    return PyTuple_Pack(3, reinterpret_cast<PyObject*>(Py_TYPE(self)), params.get(), snapshot.get());
}

template <class I>
PyObject* deep_copy(PyObject* self, PyObject*) {
    return copy<I>(self, nullptr);
}

template <class I>
PyObject* get_value(PyObject* self, void*) {
    typename TableState<I>::Out last;
    QV_LIVE_LOCK(self);
    last = as_table<I>(self)->state->last();
    QV_LIVE_UNLOCK();
    return to_python(last);
}

template <class I>
PyObject* get_count(PyObject* self, void*) {
    std::uint64_t count;
    QV_LIVE_LOCK(self);
    count = as_table<I>(self)->state->count();
    QV_LIVE_UNLOCK();
    return PyLong_FromUnsignedLongLong(count);
}

template <class I>
PyObject* get_ready(PyObject* self, void*) {
    bool ready;
    QV_LIVE_LOCK(self);
    ready = as_table<I>(self)->state->ready();
    QV_LIVE_UNLOCK();
    return PyBool_FromLong(ready);
}

template <class I>
PyObject* get_param(PyObject* self, void* closure) {
    const std::size_t index = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(closure));
    double value;
    QV_LIVE_LOCK(self);
    value = as_table<I>(self)->state->params()[index];
    QV_LIVE_UNLOCK();
    if (table::Row<I>::params[index].integer) {
        return PyLong_FromUnsignedLong(static_cast<unsigned long>(value));
    }
    return PyFloat_FromDouble(value);
}

template <class I>
PyObject* repr(PyObject* self) {
    using R = table::Row<I>;
    std::optional<TableState<I>> state = copy_state<I>(self);
    if (!state) return fail(no_memory());
    Text text(R::type_name);
    text.append("(");
    for (std::size_t i = 0; i < R::param_count; ++i) {
        text.append(R::params[i].name).append("=");
        if (R::params[i].integer) {
            text.append_unsigned(static_cast<std::uint64_t>(state->params()[i]));
        } else {
            append_value(text, state->params()[i]);
        }
        text.append(", ");
    }
    text.append("count=").append_unsigned(state->count()).append(", value=");
    const auto& last = state->last();
    if (last.size() > 1) text.append("(");
    for (std::size_t k = 0; k < last.size(); ++k) {
        if (k) text.append(", ");
        append_value(text, last[k]);
    }
    if (last.size() > 1) text.append(")");
    text.append(")");
    return PyUnicode_FromStringAndSize(text.c_str(), static_cast<Py_ssize_t>(text.size()));
}

template <class I>
struct TableType {
    using R = table::Row<I>;
    static constexpr std::size_t params = R::param_count;

    static inline PyMethodDef methods[] = {
        I::inputs == 1
            ? PyMethodDef{"update", step_one<I, true>, METH_O,
                          "update(value): moves one bar, returns its value"}
            : PyMethodDef{"update", as_method(step_fast<I, true>), METH_FASTCALL,
                          "update(*values): moves one bar (one value an input), returns its value"},
        I::inputs == 1
            ? PyMethodDef{"peek", step_one<I, false>, METH_O,
                          "peek(value): what update would return; the state stays as it is"}
            : PyMethodDef{"peek", as_method(step_fast<I, false>), METH_FASTCALL,
                          "peek(*values): what update would return; the state stays as it is"},
        {"extend", as_method(extend<I>), METH_FASTCALL | METH_KEYWORDS,
         "extend(...): many bars at once; writes the values into the outputs given or new "
         "arrays, returns them"},
        {"copy", copy<I>, METH_NOARGS, "An independent copy of the state."},
        {"__copy__", copy<I>, METH_NOARGS, nullptr},
        {"__deepcopy__", deep_copy<I>, METH_O, nullptr},
        {"to_bytes", to_bytes<snapshot_of<I>>, METH_NOARGS, "The snapshot of the state as bytes."},
        {"from_bytes", from_bytes<I>, METH_O | METH_CLASS,
         "The state of a snapshot made by to_bytes; ValueError for anything else."},
        {"__reduce__", reduce<I>, METH_NOARGS, nullptr},
        {"__setstate__", set_state<I>, METH_O, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    static inline std::array<PyGetSetDef, params + 4> getset = [] {
        std::array<PyGetSetDef, params + 4> made{};
        made[0] = {"value", get_value<I>, nullptr, "The value of the last bar (NaN before any).", nullptr};
        made[1] = {"count", get_count<I>, nullptr, "How many bars the state has seen.", nullptr};
        made[2] = {"ready", get_ready<I>, nullptr, "Whether the state now gives values.", nullptr};
        for (std::size_t i = 0; i < params; ++i) {
            made[3 + i] = {R::params[i].name.data(), get_param<I>, nullptr, nullptr,
                           reinterpret_cast<void*>(static_cast<std::uintptr_t>(i))};
        }
        made[3 + params] = {nullptr, nullptr, nullptr, nullptr, nullptr};
        return made;
    }();
    static inline PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_object<I>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<I>)},
        {Py_tp_repr, reinterpret_cast<void*>(repr<I>)},
        {Py_tp_richcompare, reinterpret_cast<void*>(compare<snapshot_of<I>>)},
        {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
        {Py_tp_doc, const_cast<char*>(R::live_doc)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset.data()},
        {0, nullptr},
    };
    static inline PyType_Spec type_spec = {
        R::qualified_type,
        static_cast<int>(sizeof(TableObject<I>)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
        slots,
    };
};

template <class I>
int add_type(PyObject* module) {
    PyObject* type = PyType_FromModuleAndSpec(module, &TableType<I>::type_spec, nullptr);
    if (type == nullptr) return -1;
    const int added = PyModule_AddObjectRef(module, table::Row<I>::type_name.data(), type);
    Py_DECREF(type);
    return added;
}

template <class... Is>
int add_all(PyObject* module, std::tuple<Is...>*) {
    int result = 0;
    ((result = result < 0 ? result : add_type<Is>(module)), ...);
    return result;
}

}  // namespace

int add_table_types(PyObject* module) {
    if (add_all(module, static_cast<table::Indicators*>(nullptr)) < 0) return -1;
    return add_table_book_types(module);
}

}  // namespace quorvane::tools::live
