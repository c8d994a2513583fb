// The live types of the table's indicators (quorvane_tools.live.<Name>):
// one template over the shape (inputs, outputs), each type's row (its
// TableOps, kept in every object) giving its name, its parameters (with
// TA-Lib's defaults) and the names of its values.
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
#include "table_ops.hpp"
#include "table_params.hpp"
#include "table_state.hpp"

#include <array>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::tools::live {

namespace {

// A shape, and the state of that shape.
template <std::size_t NI, std::size_t NO>
struct Shape {
    // The shape's counts, read as I::inputs and I::outputs by the method table, step_values and
    // extend.
    static constexpr std::size_t inputs = NI;
    static constexpr std::size_t outputs = NO;
    using State = TableState<NI, NO>;
};

// PyObject_HEAD comes first, so the pointer casts in as_table hold.
template <class I>
struct TableObject {
    PyObject_HEAD
    // The row, set when the object is made and never changed: read without
    // the lock.
    const TableOps* ops;
    // Kept in an optional so it can be constructed in place after tp_alloc and destroyed by hand
    // in dealloc. make_table_object fills it and set_state only replaces it, so the methods
    // dereference it without a check.
    std::optional<typename I::State> state;
};

// Valid only for objects of a type made by add_type<I>, whose basicsize is sizeof(TableObject<I>).
template <class I>
TableObject<I>* as_table(PyObject* self) {
    return reinterpret_cast<TableObject<I>*>(self);
}

template <class I>
const TableOps& ops_of(PyObject* self) {
    return *as_table<I>(self)->ops;
}

template <class I>
PyObject* make_table_object(PyTypeObject* type, typename I::State state) {
    // The allocator runs no C++ constructors, so the optional is built in place two lines below.
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    // Read before the state is moved on the next line.
    as_table<I>(self)->ops = &state.ops();
    new (&as_table<I>(self)->state) std::optional<typename I::State>(std::move(state));
    return self;
}

template <class I>
void dealloc(PyObject* self) {
    // Read first because self is gone after tp_free; the instance of a heap type holds a reference
    // to its type, which is dropped last.
    PyTypeObject* type = Py_TYPE(self);
    // Runs the destructor that tp_free does not, releasing the state's windows.
    as_table<I>(self)->state.~optional();
    type->tp_free(self);
    Py_DECREF(type);
}

// Raised when a new state or a copy cannot get memory for its windows.
ErrorValue no_memory() { return ErrorValue::fixed(PyExc_MemoryError, "the state's windows do not fit in memory"); }

// One output gives a bare float; more outputs give a tuple in output order, so {1.5, 2.0} becomes
// (1.5, 2.0).
template <std::size_t N>
PyObject* to_python(const std::array<double, N>& values) {
    if constexpr (N == 1) {
        return PyFloat_FromDouble(values[0]);
    } else {
        Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(N)));
        if (!tuple) return nullptr;
        for (std::size_t i = 0; i < N; ++i) {
            PyObject* value = PyFloat_FromDouble(values[i]);
            // Returning here lets the Ref free the partly filled tuple.
            if (value == nullptr) return nullptr;
            PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), value);
        }
        return tuple.release();
    }
}

// The names of a row's calls.
struct Names {
    // The constructor's: the parameters, then symbols, then (by keyword) nan.
    std::array<std::string_view, kMostParams + 2> make{};
    // The parameters plus two, for symbols and nan.
    std::size_t make_size = 0;
    // extend's: the inputs, then the outputs.
    std::array<std::string_view, kMostInputs + kMostOutputs> extend{};
    // The row's inputs plus its outputs.
    std::size_t extend_size = 0;

    CallSignature make_signature(const TableOps& ops) const {
        // No argument is required, and at most params + 1 may come by position (the parameters and
        // symbols), so nan can only be given by keyword.
        return {ops.type_name.data(), {make.data(), make_size}, 0, ops.params.size() + 1};
    }
    CallSignature extend_signature(const TableOps& ops) const {
        // The inputs are required and any name may be positional, so extend(x, y) on a two-input
        // row binds both inputs and leaves the outputs unbound.
        return {"extend", {extend.data(), extend_size}, ops.input_count, CallSignature::all};
    }
};

// Built once at load and indexed by ops.index; the views point at the rows' own strings, which
// outlive the types.
std::array<Names, table::indicator_count> all_names() {
    std::array<Names, table::indicator_count> made{};
    for (const TableOps& ops : table_ops) {
        Names& n = made[ops.index];
        for (const table::ParamRule& rule : ops.params) n.make[n.make_size++] = rule.name;
        n.make[n.make_size++] = "symbols";
        n.make[n.make_size++] = "nan";
        for (std::string_view input : ops.inputs) n.extend[n.extend_size++] = input;
        for (std::string_view output : ops.output_parameters) n.extend[n.extend_size++] = output;
    }
    return made;
}
const std::array<Names, table::indicator_count> names = all_names();

// Finds the row from the type's name, binds the tuple-and-dict call with the vectorcall binder and
// converts the parameters and nan. It then makes one fresh state and returns a book when symbols
// is given and not None, otherwise a live object.
template <class I>
PyObject* new_object(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    const TableOps* row = ops_of_type(type->tp_name);
    if (row == nullptr) {
        PyErr_Format(PyExc_TypeError, "cannot make a %s", type->tp_name);
        return nullptr;
    }
    const TableOps& ops = *row;
    const Names& n = names[ops.index];
    const std::size_t params_count = ops.params.size();
    // The tuple and dict form, bound as a vectorcall would be.
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    Ref kwnames;
    std::array<PyObject*, kMostParams + 1 + 8> stack{};
    const Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
    // The stack holds params + 1 + 8 pointers, so larger calls are refused before anything is
    // copied into it.
    if (nargs + nkw > static_cast<Py_ssize_t>(params_count + 1 + 8)) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zd arguments (%zd given)",
                     ops.type_name.data(), static_cast<Py_ssize_t>(params_count + 1),
                     nargs + nkw);
        return nullptr;
    }
    // Borrowed from the tuple; the stack owns no references.
    for (Py_ssize_t i = 0; i < nargs; ++i) stack[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);
    if (nkw > 0) {
        kwnames = Ref::steal(PyTuple_New(nkw));
        if (!kwnames) return nullptr;
        Py_ssize_t pos = 0, k = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        // Names go into kwnames in dict order, with their values placed right after the
        // positionals, which is the layout a vectorcall passes.
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            // PyTuple_SET_ITEM steals a reference while the dict keeps its own, so the key is
            // increfed first.
            Py_INCREF(key);
            PyTuple_SET_ITEM(kwnames.get(), k, key);
            stack[static_cast<std::size_t>(nargs + k)] = value;
            ++k;
        }
    }
    // The parameters come first, then symbols at params_count and nan at params_count + 1; unbound
    // slots stay null.
    std::array<PyObject*, kMostParams + 2> slot_array{};
    const std::span<PyObject*> slots(slot_array.data(), params_count + 2);
    if (Status bound = bind_arguments(n.make_signature(ops), stack.data(), nargs, kwnames.get(), slots);
        !bound.ok()) {
        return fail(bound.take_error());
    }
    Params params{};
    if (Status ok = tools::convert_parameters(ops.params, {slots.data(), params_count},
                                              {params.data(), params_count});
        !ok.ok()) {
        return fail(ok.take_error());
    }
    // The table's steps pass over missing bars whatever is asked: "skip" is checked, not kept.
    NanRule nan;
    if (Status ok = convert_argument(slots[params_count + 1], "nan", nan); !ok.ok()) return fail(ok.take_error());
    // Empty when the windows cannot be allocated.
    std::optional<typename I::State> made = I::State::make(ops, params);
    if (!made) return fail(no_memory());
    // A given symbols count makes a book of that many copies of this state instead of a live
    // object, so Type(..., symbols=3) gives three symbols. The maker reads made while it is still
    // in scope.
    if (slots[params_count] != nullptr && slots[params_count] != Py_None) {
        return table_book_makers[ops.index](type, slots[params_count], &*made);
    }
    return make_table_object<I>(type, std::move(*made));
}

// update (Commit) and peek share this body; peek's result comes from the state without keeping the
// bar.
template <class I, bool Commit>
PyObject* step_values(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    constexpr std::size_t count = I::inputs;
    // On a two-input row, update(1.0) fails with "update() takes exactly 2 arguments (1 given)".
    if (nargs != static_cast<Py_ssize_t>(count)) {
        PyErr_Format(PyExc_TypeError, "%s() takes exactly %d argument%s (%zd given)",
                     Commit ? "update" : "peek", static_cast<int>(count), count == 1 ? "" : "s",
                     nargs);
        return nullptr;
    }
    // Every argument is converted (any Python code runs) before the lock.
    double bar[count];
    for (std::size_t i = 0; i < count; ++i) {
        // The row is never changed, so its input names are read without the lock.
        if (Status ok = convert_value(args[i], ops_of<I>(self).inputs[i], bar[i]); !ok.ok()) {
            return fail(ok.take_error());
        }
    }
    // Empty when the step runs out of memory; the error is raised only after the lock is released.
    std::optional<typename I::State::Out> result;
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

// The one-input form (METH_O): the single value is passed on as a one-element array.
template <class I, bool Commit>
PyObject* step_one(PyObject* self, PyObject* value) {
    return step_values<I, Commit>(self, &value, 1);
}

template <class I, bool Commit>
PyObject* step_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    return step_values<I, Commit>(self, args, nargs);
}

// Binds the inputs and the optional output arrays and converts all of them before the lock. It
// checks them with prepare, runs every bar under a single lock, then returns the result arrays.
template <class I>
PyObject* extend(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr std::size_t NI = I::inputs;
    constexpr std::size_t NO = I::outputs;
    const TableOps& ops = ops_of<I>(self);
    const Names& n = names[ops.index];
    ExtendArrays<NI, NO> arrays;
    std::array<PyObject*, NI + NO> slots{};
    if (Status bound = bind_arguments(n.extend_signature(ops), args, nargs, kwnames, slots); !bound.ok()) {
        return fail(bound.take_error());
    }
    for (std::size_t k = 0; k < NI; ++k) {
        if (Status ok = convert_argument(slots[k], n.extend[k], arrays.inputs[k]); !ok.ok()) {
            return fail(ok.take_error());
        }
    }
    for (std::size_t k = 0; k < NO; ++k) {
        if (Status ok = convert_argument(slots[NI + k], n.extend[NI + k], arrays.outputs[k]); !ok.ok()) {
            return fail(ok.take_error());
        }
    }
    // Sets arrays.in, out, size and results from the converted arrays; the state only reads these.
    if (Status ready = prepare(arrays); !ready.ok()) return fail(ready.take_error());
    typename I::State* state = &*as_table<I>(self)->state;
    QV_LIVE_LOCK(self);
    state->extend(arrays.in.data(), arrays.out.data(), arrays.size);
    QV_LIVE_UNLOCK();
    // One output returns its array; several return a tuple in output order.
    if constexpr (NO == 1) {
        return arrays.results[0].release();
    } else {
        PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(NO));
        if (tuple == nullptr) return nullptr;
        for (std::size_t k = 0; k < NO; ++k) {
            // The reference moves from results into the tuple, which steals it.
            PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(k), arrays.results[k].release());
        }
        return tuple;
    }
}

// A copy taken under the lock; empty when its windows cannot be allocated.
template <class I>
std::optional<typename I::State> copy_state(PyObject* self) {
    std::optional<typename I::State> copy;
    QV_LIVE_LOCK(self);
    // Copied under the lock so that no update runs mid-copy; a failed allocation of the copy's
    // windows is detected afterwards by whole().
    copy.emplace(*as_table<I>(self)->state);
    QV_LIVE_UNLOCK();
    if (!copy->whole()) copy.reset();
    return copy;
}

// The state is written under the lock, and finish works on the writer's own bytes afterwards. The
// result backs to_bytes and is the function handed to compare.
template <class I>
std::string snapshot_of(PyObject* self) {
    SnapshotWriter out(Kind::table);
    QV_LIVE_LOCK(self);
    as_table<I>(self)->state->write(out);
    QV_LIVE_UNLOCK();
    return out.finish();
}

// Serves both copy and __copy__; the new object has self's type and an independent state.
template <class I>
PyObject* copy(PyObject* self, PyObject*) {
    std::optional<typename I::State> state = copy_state<I>(self);
    if (!state) return fail(no_memory());
    return make_table_object<I>(Py_TYPE(self), std::move(*state));
}

// Returns failures as error values rather than raised exceptions, for both an object without a
// buffer and bytes that do not read as a table snapshot of this row.
template <class I>
Result<typename I::State> read_snapshot(const TableOps& ops, PyObject* object) {
    Py_buffer view;
    // An object without the buffer protocol fails here; its pending error is wrapped as an error
    // about the argument "snapshot".
    if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) != 0) {
        return argument_error("snapshot", fetch_pending_error());
    }
    SnapshotReader in(std::string_view(static_cast<const char*>(view.buf),
                                       static_cast<std::size_t>(view.len)),
                      Kind::table);
    std::optional<typename I::State> state = I::State::read(ops, in);
    // Released on both outcomes before the check; the state keeps no view of the bytes.
    PyBuffer_Release(&view);
    if (!state) {
        Text message("not a snapshot of a quorvane_tools.live.");
        message.append(ops.type_name).append(" state (corrupt, truncated or of another kind)");
        return ErrorValue::composed(PyExc_ValueError, std::move(message));
    }
    return std::move(*state);
}

template <class I>
PyObject* from_bytes(PyObject* type, PyObject* snapshot) {
    // type is the class itself, so the snapshot is read against that class's row.
    const TableOps* ops = ops_of_type(reinterpret_cast<PyTypeObject*>(type)->tp_name);
    if (ops == nullptr) {
        PyErr_Format(PyExc_TypeError, "cannot make a %s", reinterpret_cast<PyTypeObject*>(type)->tp_name);
        return nullptr;
    }
    Result<typename I::State> state = read_snapshot<I>(*ops, snapshot);
    if (!state.ok()) return fail(state.take_error());
    return make_table_object<I>(reinterpret_cast<PyTypeObject*>(type), std::move(state.value()));
}

template <class I>
PyObject* set_state(PyObject* self, PyObject* snapshot) {
    // The whole snapshot is read before the lock is taken, so a bad snapshot leaves the state as
    // it was.
    Result<typename I::State> state = read_snapshot<I>(ops_of<I>(self), snapshot);
    if (!state.ok()) return fail(state.take_error());
    QV_LIVE_LOCK(self);
    as_table<I>(self)->state = std::move(state.value());
    QV_LIVE_UNLOCK();
    Py_RETURN_NONE;
}

// Integer parameters come back as ints, so the tuple can be passed straight to the constructor.
template <class I>
PyObject* params_tuple(const typename I::State& state) {
    const std::size_t count = state.ops().params.size();
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(count)));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const double value = state.params()[i];
        PyObject* item = state.ops().params[i].integer
                             ? PyLong_FromUnsignedLong(static_cast<unsigned long>(value))
                             : PyFloat_FromDouble(value);
        if (item == nullptr) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
}

// Pickling gives (type, params, snapshot): unpickling calls type(*params) with symbols unbound,
// which gives a live object rather than a book, and then __setstate__ restores the snapshot. Both
// parts come from one copy, so they belong to the same moment.
template <class I>
PyObject* reduce(PyObject* self, PyObject*) {
    std::optional<typename I::State> state = copy_state<I>(self);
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

// The state holds no Python objects, so a deep copy is a plain copy and the memo is ignored.
template <class I>
PyObject* deep_copy(PyObject* self, PyObject*) {
    return copy<I>(self, nullptr);
}

template <class I>
PyObject* get_value(PyObject* self, void*) {
    typename I::State::Out last;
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
    // The closure carries the parameter's position as set in getset; the value is read under the
    // lock, and the integer flag from the row without it.
    const std::size_t index = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(closure));
    double value;
    QV_LIVE_LOCK(self);
    value = as_table<I>(self)->state->params()[index];
    QV_LIVE_UNLOCK();
    if (ops_of<I>(self).params[index].integer) {
        return PyLong_FromUnsignedLong(static_cast<unsigned long>(value));
    }
    return PyFloat_FromDouble(value);
}

template <class I>
PyObject* repr(PyObject* self) {
    // Works on a copy so the text is built outside the lock. A two-output row with n=14 after 20
    // bars gives "Name(n=14, count=20, value=(a, b))".
    std::optional<typename I::State> state = copy_state<I>(self);
    if (!state) return fail(no_memory());
    const TableOps& ops = ops_of<I>(self);
    Text text(ops.type_name);
    text.append("(");
    for (std::size_t i = 0; i < ops.params.size(); ++i) {
        text.append(ops.params[i].name).append("=");
        if (ops.params[i].integer) {
            text.append_unsigned(static_cast<std::uint64_t>(state->params()[i]));
        } else {
            append_value(text, state->params()[i]);
        }
        text.append(", ");
    }
    // Follows the last parameter's ", ".
    text.append("count=").append_unsigned(state->count()).append(", value=");
    const auto& last = state->last();
    // Parentheses only for two or more outputs, matching to_python.
    if (last.size() > 1) text.append("(");
    for (std::size_t k = 0; k < last.size(); ++k) {
        if (k) text.append(", ");
        append_value(text, last[k]);
    }
    if (last.size() > 1) text.append(")");
    text.append(")");
    return PyUnicode_FromStringAndSize(text.c_str(), static_cast<Py_ssize_t>(text.size()));
}

// One method table per shape, shared by every type of that shape, because each method finds its
// row through the object.
template <class I>
struct TableType {
    // Single-input rows take update and peek as METH_O; the others use METH_FASTCALL, and
    // step_values checks the count.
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
    // A row's attributes: value, count, ready and its parameters.
    static std::array<PyGetSetDef, kMostParams + 4> getset(const TableOps& ops) {
        // Value-initialised, so the entry after the last parameter is all zeros and ends the list
        // as its sentinel; the size covers three fixed attributes, every parameter and that
        // sentinel.
        std::array<PyGetSetDef, kMostParams + 4> made{};
        made[0] = {"value", get_value<I>, nullptr, "The value of the last bar (NaN before any).", nullptr};
        made[1] = {"count", get_count<I>, nullptr, "How many bars the state has seen.", nullptr};
        made[2] = {"ready", get_ready<I>, nullptr, "Whether the state now gives values.", nullptr};
        for (std::size_t i = 0; i < ops.params.size(); ++i) {
            made[3 + i] = {ops.params[i].name.data(), get_param<I>, nullptr, nullptr,
                           reinterpret_cast<void*>(static_cast<std::uintptr_t>(i))};
        }
        return made;
    }
};

template <class R>
using ShapeOf = Shape<R::inputs, R::outputs>;

// Every row's attributes, made once when the library loads (the types keep
// pointers to them).
template <class... Rs>
std::array<std::array<PyGetSetDef, kMostParams + 4>, sizeof...(Rs)> all_getsets(std::tuple<Rs...>*) {
    // One attribute array per row, in the order of Indicators.
    return {TableType<ShapeOf<Rs>>::getset(table_ops[index_of<Rs>])...};
}
// Static storage, because the types keep pointers to these arrays for as long as they exist.
const std::array<std::array<PyGetSetDef, kMostParams + 4>, table::indicator_count> getsets =
    all_getsets(static_cast<table::Indicators*>(nullptr));

// The live type of a row (the interpreter copies its name, docstring and
// slots).
template <class I>
int add_type(PyObject* module, const TableOps& ops) {
    // Hashing is refused while rich comparison is defined, so objects whose state changes cannot
    // be used as dict keys.
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_object<I>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<I>)},
        {Py_tp_repr, reinterpret_cast<void*>(repr<I>)},
        {Py_tp_richcompare, reinterpret_cast<void*>(compare<snapshot_of<I>>)},
        {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
        {Py_tp_doc, const_cast<char*>(ops.live_doc)},
        {Py_tp_methods, TableType<I>::methods},
        {Py_tp_getset, const_cast<PyGetSetDef*>(getsets[ops.index].data())},
        {0, nullptr},
    };
    // Immutable and without Py_TPFLAGS_BASETYPE, so the type can be neither changed nor
    // subclassed, and tp_name always names its own row.
    PyType_Spec type_spec = {
        ops.qualified_type,
        static_cast<int>(sizeof(TableObject<I>)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
        slots,
    };
    PyObject* type = PyType_FromModuleAndSpec(module, &type_spec, nullptr);
    if (type == nullptr) return -1;
    // The module takes its own reference, so the local one is dropped whether or not the add
    // succeeded.
    const int added = PyModule_AddObjectRef(module, ops.type_name.data(), type);
    Py_DECREF(type);
    return added;
}

// Stops at the first negative result, like the book fold.
template <class... Rs>
int add_all(PyObject* module, std::tuple<Rs...>*) {
    int result = 0;
    ((result = result < 0 ? result : add_type<ShapeOf<Rs>>(module, table_ops[index_of<Rs>])), ...);
    return result;
}

}  // namespace

// Live types are added before book types; if a live type fails, no book types are added.
int add_table_types(PyObject* module) {
    if (add_all(module, static_cast<table::Indicators*>(nullptr)) < 0) return -1;
    return add_table_book_types(module);
}

}  // namespace quorvane::tools::live
