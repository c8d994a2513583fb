/*
 * Checks that a Python object is a NumPy array of the wanted rank and dtype, and turns it into an
 * input or output series for the indicator calls. typed_array makes the single type test and takes
 * one snapshot of the array's fields. borrow_registry finds the borrow registry on first use and
 * then repeats the test, because finding it may run Python code. view_of derives from a snapshot
 * the size, density and writability that later decisions rest on. Inputs also take a shared borrow
 * according to that view, outputs keep only the argument, and both can re-read their view after
 * outside code has run.
 */
#include "arrays.hpp"

#include "binding.hpp"
#include "numpy.hpp"

#include <cstdint>

namespace quorvane {

namespace {

// An error from outside this module, raised as `exception_class` with the
// message `prefix` followed by a description of `cause`, which becomes its cause.
ErrorValue outside_error(PyObject* exception_class, const char* prefix, ErrorValue cause) {
    Text message(prefix);
    message.append(describe_error(cause).view());
    ErrorValue error = ErrorValue::composed(exception_class, std::move(message));
    // The instance must exist before a cause can be attached. PyException_SetCause steals a
    // reference, hence a new reference to the cause is made with borrow and handed over with
    // release.
    materialise_error(error);
    PyException_SetCause(error.instance(), Ref::borrow(cause.instance()).release());
    return error;
}

// "an array of dtype int64 was given; {advice}"
ErrorValue dtype_error(PyObject* descr, const char* advice) {
    // If str() of the descriptor fails, the pending Python error is returned instead of the dtype
    // message.
    Ref name = Ref::steal(PyObject_Str(descr));
    if (!name) return fetch_pending_error();
    Text message("an array of dtype ");
    message.append(object_text(name.get()).view()).append(" was given; ").append(advice);
    return ErrorValue::composed(PyExc_TypeError, std::move(message));
}

}  // namespace

// Rank is exactly one and there is no advice, so a dtype refusal gets the same conversion
// TypeError as a wrong rank.
const ArrayType series_type{"numpy.ndarray[float64, ndim=1]", 1, 1, ElementType::float64};

// The type test: an ndarray (or subclass) whose number of dimensions and
// dtype are those of `type`. The reasons for a refusal are not told apart.
Result<TypedArray> typed_array(PyObject* object, std::string_view parameter,
                               const ArrayType& type) {
    Result<const numpy::Api*> loaded = numpy::api();
    if (!loaded.ok()) {
        return outside_error(PyExc_ImportError, "Failed to access NumPy array API capsule: ",
                             loaded.take_error());
    }
    const numpy::Api& api = *loaded.value();

    // A non-array gets the same TypeError as a wrong rank or dtype, naming the parameter.
    if (!numpy::is_array(api, object)) {
        return argument_error(parameter, conversion_error(object, type.label));
    }
    // Every later check and the returned TypedArray come from this one snapshot, so what is tested
    // and what is used cannot differ.
    const numpy::Snapshot fields = numpy::snapshot(object);
    if (fields.nd < type.min_nd || fields.nd > type.max_nd) {
        return argument_error(parameter, conversion_error(object, type.label));
    }
    if (fields.descr == nullptr) report_fault("array without a descriptor");
    // Identity is tried first; equiv_types then admits a different descriptor object of an
    // equivalent dtype.
    auto is = [&](PyObject* wanted) {
        return fields.descr == wanted || api.equiv_types(fields.descr, wanted) != 0;
    };
    const bool accepted = type.element == ElementType::float64 ? is(api.float64)
                                                                : is(api.int64) || is(api.int32);
    // The array and rank checks are already passed here, so with advice set only a dtype refusal
    // gets the message naming the dtype.
    if (!accepted && type.advice != nullptr) {
        return argument_error(parameter, dtype_error(fields.descr, type.advice));
    }
    if (!accepted) return argument_error(parameter, conversion_error(object, type.label));
    return TypedArray{&api, fields};
}

Result<const RegistryTable*> borrow_registry(PyObject* object, std::string_view parameter,
                                             const ArrayType& type, TypedArray& typed) {
    // Once the registry is loaded, it is returned at once and `typed` is left as the caller passed
    // it.
    if (const RegistryTable* table = registry_cell.load()) [[likely]] return table;
    Result<const RegistryTable*> found = find_borrow_registry();
    if (!found.ok()) {
        return outside_error(PyExc_RuntimeError, "Interal borrow checking API error: ",
                             found.take_error());
    }
    // Finding the registry ran Python code (imports, attribute lookups),
    // which may have changed the array: read it again.
    Result<TypedArray> again = typed_array(object, parameter, type);
    if (!again.ok()) return again.take_error();
    // The caller's snapshot is replaced, so it goes on with fields read after the Python code ran.
    typed = again.value();
    return found;
}

namespace {

// Whether `size` doubles from `data` on lie in the address space: a view
// made up with as_strided can point anywhere.
bool in_address_space(const char* data, std::size_t size) {
    // For size 3 the bytes are 24 and the end is data + 24. If either the product or that end
    // address overflows, the view is not contiguous. A negative length turned into a huge size
    // overflows the product.
    std::size_t bytes = 0;
    std::uintptr_t end = 0;
    return !__builtin_mul_overflow(size, sizeof(double), &bytes) &&
           !__builtin_add_overflow(reinterpret_cast<std::uintptr_t>(data), bytes, &end);
}

ArrayView view_of(const numpy::Snapshot& fields) {
    const auto size = static_cast<std::size_t>(fields.length);
    // For example, a stride of 8 is dense and a stride of 16 (every other element) is not. Size 0
    // or 1 is dense whatever the stride.
    const bool dense = size <= 1 || fields.stride == static_cast<Py_ssize_t>(sizeof(double));
    return ArrayView{fields.data, size, dense && in_address_space(fields.data, size),
                     (fields.flags & numpy::layout::writeable_flag) != 0};
}

}  // namespace

InputSeries::InputSeries(PyObject* object, const numpy::Api& api, const RegistryTable& table,
                         const numpy::Snapshot& fields, std::string_view parameter)
    : array(Ref::borrow(object)),
      view(view_of(fields)),
      borrow(api, table, object, fields, view.contiguous),
      parameter(parameter) {}

Status InputSeries::refresh() {
    Result<TypedArray> typed = typed_array(array.get(), parameter, series_type);
    if (!typed.ok()) return typed.take_error();
    view = view_of(typed.value().fields);
    // A re-read that now finds a dense layout must not let an input without a borrow pass the
    // layout check.
    if (!borrow.held()) view.contiguous = false;  // never read without a borrow
    return Status::success();
}

Status OutputSeries::refresh() {
    // Outputs hold no borrow, so the refreshed view is kept as read.
    Result<TypedArray> typed = typed_array(array, parameter, series_type);
    if (!typed.ok()) return typed.take_error();
    view = view_of(typed.value().fields);
    return Status::success();
}

Status convert_argument(PyObject* object, std::string_view parameter,
                        std::optional<InputSeries>& into) {
    Result<TypedArray> typed = typed_array(object, parameter, series_type);
    if (!typed.ok()) return typed.take_error();
    // This may replace the snapshot in `typed`, so `checked` below is taken after it and not
    // before.
    Result<const RegistryTable*> table = borrow_registry(object, parameter, series_type,
                                                         typed.value());
    if (!table.ok()) return table.take_error();
    const TypedArray& checked = typed.value();
    into.emplace(object, *checked.api, *table.value(), checked.fields, parameter);
    // A nonzero code means the borrow was refused.
    if (const int code = into->borrow.code(); code != 0) [[unlikely]] {
        into.reset();  // the reference goes; no borrow is held
        return SharedBorrow::refused(code, parameter);
    }
    return Status::success();
}

Status convert_argument(PyObject* object, std::string_view parameter,
                        std::optional<OutputSeries>& into) {
    Result<TypedArray> typed = typed_array(object, parameter, series_type);
    if (!typed.ok()) return typed.take_error();
    // The object pointer is stored without taking a new reference, and no registry or borrow is
    // involved.
    into.emplace(OutputSeries{object, parameter, view_of(typed.value().fields)});
    return Status::success();
}

}  // namespace quorvane
