/*
 * Turns the Python arguments of the many-series functions into Grid, PanelInput, PanelOutput,
 * Offsets, Axis and Threads values. An input or offsets array is checked for its dtype by
 * typed_array, its registry is borrowed, and its holder is built in place under a shared borrow,
 * told whether a call could ever read its layout. A Grid holds one snapshot of at most two axes,
 * with whether every byte is addressable; low and high give the byte span it covers. After outside
 * code may have run, refresh checks the dtype again and takes the fields anew.
 */
#include "grid.hpp"

#include "binding.hpp"
#include "dtype_advice.hpp"
#include "numpy.hpp"

#include <cstring>

namespace quorvane::tools {

namespace {

const ArrayType panel_type{"numpy.ndarray[float64]", 1, 2, ElementType::float64, float64_advice};
const ArrayType offsets_type{"numpy.ndarray[int64 or int32, ndim=1]", 1, 1, ElementType::index,
                             "int64 or int32 is needed: convert it with .astype(np.int64)"};

Py_ssize_t entry(const Py_ssize_t* entries, int axis) {
    // Each shape or stride entry is loaded once, so one snapshot keeps one value per entry even if
    // the array's fields change meanwhile.
    return numpy::load_once(*const_cast<Py_ssize_t*>(entries + axis));
}

// Whether every byte of the array lies in the address space: the reach below
// and above the data pointer, (extent - 1) * |stride| per axis plus the 8
// bytes of the last element, summed without overflow, fits between address 0
// and the top. The registry locates only such views (and takes 8 bytes per
// element, whatever the dtype).
bool addressable(const Grid& grid) {
    // The reach above starts at 8 because the last element's own bytes lie past its start; shape
    // {3,4} with strides {32,8} gives above = 8 + 2*32 + 3*8 = 96 and below = 0.
    std::size_t below = 0;
    std::size_t above = sizeof(double);
    for (int axis = 0; axis < grid.nd; ++axis) {
        // An empty axis means no element exists, so nothing needs to lie in memory.
        if (grid.shape[axis] == 0) return true;
        const std::ptrdiff_t stride = grid.strides[axis];
        // The magnitude is taken in unsigned arithmetic, so negating PTRDIFF_MIN cannot overflow.
        const std::size_t magnitude = stride < 0 ? 0 - static_cast<std::size_t>(stride)
                                                 : static_cast<std::size_t>(stride);
        std::size_t span = 0;
        if (__builtin_mul_overflow(grid.shape[axis] - 1, magnitude, &span)) return false;
        // Negative strides lengthen the reach below the data pointer; positive and zero strides
        // lengthen the reach above it.
        if (__builtin_add_overflow(stride < 0 ? below : above, span, stride < 0 ? &below : &above)) {
            return false;
        }
    }
    // Both reaches must fit a ptrdiff_t so that reach() and the low/high pointers can be formed,
    // and base - below and base + above must stay within the address space.
    const auto base = reinterpret_cast<std::uintptr_t>(grid.data);
    return below <= static_cast<std::size_t>(PTRDIFF_MAX) &&
           above <= static_cast<std::size_t>(PTRDIFF_MAX) && base >= below &&
           UINTPTR_MAX - base >= above;
}

// The byte offset from the data pointer of the lowest (or highest) element.
std::ptrdiff_t reach(const Grid& grid, bool upward) {
    // Only axes stepping in the asked direction count: shape {3,4} with strides {-32,8} gives -64
    // downward and 24 upward, so the span is data - 64 up to data + 32. Callers handle empty grids
    // first, since shape - 1 would wrap.
    std::ptrdiff_t offset = 0;
    for (int axis = 0; axis < grid.nd; ++axis) {
        const auto step = static_cast<std::ptrdiff_t>(grid.shape[axis] - 1) * grid.strides[axis];
        if ((step > 0) == upward) offset += step;
    }
    return offset;
}

// Whether a call could ever read the array: its bytes lie in the address
// space and it steps 8 bytes along one of its axes (or has at most one value
// along the other). Only those are handed to a registry.
bool readable(const numpy::Snapshot& fields) {
    const Grid grid = grid_of(fields);
    if (!grid.addressable) return false;
    // One dimension: a single value, or float64 values 8 bytes apart.
    if (grid.nd == 1) return grid.shape[0] <= 1 || grid.strides[0] == sizeof(double);
    // Two dimensions: shape {5,3} with strides {48,16} fails both axes, while strides {24,8} pass
    // on axis 1.
    for (int axis = 0; axis < 2; ++axis) {
        if (grid.shape[axis] <= 1 || grid.strides[axis] == sizeof(double)) return true;
        if (grid.shape[1 - axis] <= 1) return true;
    }
    return false;
}

// Offsets are read through any stride but zero, which would repeat one entry.
bool readable_offsets(const numpy::Snapshot& fields) {
    const Grid grid = grid_of(fields);
    // A zero stride over more than one entry would read one entry repeatedly, so it is refused.
    return grid.addressable && (grid.shape[0] <= 1 || grid.strides[0] != 0);
}

template <class Held>
Status convert_borrowed(PyObject* object, std::string_view parameter, const ArrayType& type,
                        bool (*laid_out)(const numpy::Snapshot&), std::optional<Held>& into) {
    // The dtype is checked before the registry is borrowed, and the holder is built only when both
    // succeed.
    Result<TypedArray> typed = typed_array(object, parameter, type);
    if (!typed.ok()) return typed.take_error();
    Result<const RegistryTable*> table = borrow_registry(object, parameter, type, typed.value());
    if (!table.ok()) return table.take_error();
    const TypedArray& checked = typed.value();
    into.emplace(object, *checked.api, *table.value(), checked.fields, parameter,
                 laid_out(checked.fields));
    // A nonzero borrow code empties `into` again, so a refused borrow leaves no holder behind.
    if (const int code = into->borrow.code(); code != 0) [[unlikely]] {
        into.reset();
        return SharedBorrow::refused(code, parameter);
    }
    return Status::success();
}

// A null argument means it was left out; None counts the same.
bool left_out(PyObject* object) { return object == nullptr || object == Py_None; }

// An int from an int or an object with __index__; the error names the parameter.
Result<long long> index_value(PyObject* object, std::string_view parameter) {
    // PyNumber_Index may call __index__ and so run arbitrary Python code.
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index) return argument_error(parameter, fetch_pending_error());
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // -1 is also a valid result, so a pending error is looked for only then.
    if (value == -1 && overflow == 0) {
        if (auto pending = take_pending_error()) return argument_error(parameter, std::move(*pending));
    }
    // Out-of-range ints saturate instead of failing, so the range checks of the callers reject or
    // clamp them.
    if (overflow != 0) return overflow < 0 ? LLONG_MIN : LLONG_MAX;
    return value;
}

}  // namespace

Grid grid_of(const numpy::Snapshot& fields) {
    Grid grid;
    grid.data = fields.data;
    grid.nd = fields.nd;
    // Only the first two axes are stored.
    for (int axis = 0; axis < fields.nd && axis < 2; ++axis) {
        grid.shape[axis] = static_cast<std::size_t>(entry(fields.dimensions, axis));
        grid.strides[axis] = entry(fields.strides, axis);
    }
    grid.writeable = (fields.flags & numpy::layout::writeable_flag) != 0;
    grid.addressable = addressable(grid);
    return grid;
}

const char* Grid::low() const {
    // An empty grid covers no bytes: low and high are both data.
    if (size() == 0) return data;
    return data + reach(*this, false);
}

const char* Grid::high() const {
    if (size() == 0) return data;
    // One past the last byte of the highest element.
    return data + reach(*this, true) + sizeof(double);
}

PanelInput::PanelInput(PyObject* object, const numpy::Api& api, const RegistryTable& table,
                       const numpy::Snapshot& fields, std::string_view parameter, bool laid_out)
    : array(Ref::borrow(object)),
      borrow(api, table, object, fields, laid_out),
      parameter(parameter),
      grid(grid_of(fields)) {}

Status PanelInput::refresh() {
    // On failure the grid is left as it was and the error is returned.
    Result<TypedArray> typed = typed_array(array.get(), parameter, panel_type);
    if (!typed.ok()) return typed.take_error();
    grid = grid_of(typed.value().fields);
    return Status::success();
}

Status PanelOutput::refresh() {
    Result<TypedArray> typed = typed_array(array, parameter, panel_type);
    if (!typed.ok()) return typed.take_error();
    grid = grid_of(typed.value().fields);
    return Status::success();
}

Offsets::Offsets(PyObject* object, const numpy::Api& api, const RegistryTable& table,
                 const numpy::Snapshot& fields, std::string_view parameter, bool laid_out)
    : array(Ref::borrow(object)),
      borrow(api, table, object, fields, laid_out),
      parameter(parameter),
      data(fields.data),
      size(static_cast<std::size_t>(fields.length)),
      stride(fields.stride),
      wide(numpy::element_size(api, fields.descr) == sizeof(std::int64_t)),
      addressable(grid_of(fields).addressable) {}

Status Offsets::refresh() {
    Result<TypedArray> typed = typed_array(array.get(), parameter, offsets_type);
    if (!typed.ok()) return typed.take_error();
    const numpy::Snapshot& fields = typed.value().fields;
    data = fields.data;
    size = static_cast<std::size_t>(fields.length);
    stride = fields.stride;
    // Any element size other than 8 is read as int32, the only other type offsets_type admits.
    wide = numpy::element_size(*typed.value().api, fields.descr) == sizeof(std::int64_t);
    addressable = grid_of(fields).addressable;
    return Status::success();
}

std::int64_t Offsets::at(std::size_t i) const {
    // A byte copy: entries may sit at any address, and the array may be
    // read-only memory (Arrow's offsets often are). Like every input, it is
    // read as it is; its callers bound what they get.
    const char* entry = data + static_cast<std::ptrdiff_t>(i) * stride;
    // memcpy reads the entry at any alignment.
    if (wide) {
        std::int64_t value;
        std::memcpy(&value, entry, sizeof(value));
        return value;
    }
    std::int32_t value;
    std::memcpy(&value, entry, sizeof(value));
    return value;
}

const char* Offsets::low() const {
    // With a negative stride the last entry is the lowest.
    if (size == 0 || stride >= 0) return data;
    return data + static_cast<std::ptrdiff_t>(size - 1) * stride;
}

const char* Offsets::high() const {
    if (size == 0) return data;
    // For size 4 with stride -8 and int64 entries, low is data - 24 and high is data + 8.
    const std::ptrdiff_t last = stride > 0 ? static_cast<std::ptrdiff_t>(size - 1) * stride : 0;
    return data + last + static_cast<std::ptrdiff_t>(wide ? sizeof(std::int64_t) : sizeof(std::int32_t));
}

Status convert_argument(PyObject* object, std::string_view parameter,
                        std::optional<PanelInput>& into) {
    return convert_borrowed(object, parameter, panel_type, readable, into);
}

Status convert_argument(PyObject* object, std::string_view parameter,
                        std::optional<PanelOutput>& into) {
    // A left-out output leaves `into` empty; outputs take no borrow.
    if (left_out(object)) return Status::success();
    Result<TypedArray> typed = typed_array(object, parameter, panel_type);
    if (!typed.ok()) return typed.take_error();
    into.emplace(PanelOutput{object, parameter, grid_of(typed.value().fields)});
    return Status::success();
}

Status convert_argument(PyObject* object, std::string_view parameter,
                        std::optional<Offsets>& into) {
    if (left_out(object)) return Status::success();
    return convert_borrowed(object, parameter, offsets_type, readable_offsets, into);
}

Status convert_argument(PyObject* object, std::string_view parameter, Axis& into) {
    // Only a null argument is skipped, so None reaches index_value and fails there.
    if (object == nullptr) return Status::success();
    // Any object other than an int goes through __index__, which may have changed the arrays
    // already read, so the call must refresh them.
    into.ran_code = !PyLong_Check(object);
    Result<long long> value = index_value(object, parameter);
    if (!value.ok()) return value.take_error();
    const long long axis = value.value();
    if (axis < -2 || axis > 1) {
        return ErrorValue::fixed(PyExc_ValueError, "axis must be 0 or 1 (or -2 or -1)");
    }
    // Negative axes count from the end: -1 becomes 1 and -2 becomes 0.
    into.value = axis < 0 ? static_cast<int>(axis + 2) : static_cast<int>(axis);
    return Status::success();
}

Status convert_argument(PyObject* object, std::string_view parameter, Threads& into) {
    if (left_out(object)) return Status::success();
    into.ran_code = !PyLong_Check(object);
    Result<long long> value = index_value(object, parameter);
    if (!value.ok()) return value.take_error();
    if (value.value() < 1) return ErrorValue::fixed(PyExc_ValueError, "threads must be at least 1");
    // Counts above 1024 are clamped; a saturated LLONG_MAX becomes 1024 too. The unsigned cast is
    // sound because values below 1 were already rejected.
    into.value = static_cast<unsigned long long>(value.value()) > 1024
                     ? 1024
                     : static_cast<std::size_t>(value.value());
    return Status::success();
}

}  // namespace quorvane::tools
