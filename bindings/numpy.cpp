/*
 * Finds NumPy's C array API at run time. multiarray_module_name picks the multiarray module by
 * NumPy's major version, parsed with numpy.lib.NumpyVersion, and keeps the name in a once-cell.
 * load_api imports that module, copies pointers from its _ARRAY_API capsule table into an Api
 * record, adds three descriptors and publishes the record in api_cell. A call that finds the cell
 * already filled frees its own record and returns the stored one.
 */
#include "numpy.hpp"

#include "binding.hpp"
#include "memory.hpp"
#include "once.hpp"

#include <cstdlib>
#include <new>

namespace quorvane::numpy {

namespace {

OnceCell<const char> multiarray_name;

// Either failure returns an empty Ref and leaves the error pending, and the callers fetch it.
Ref import(const char* name) {
    Ref text = Ref::steal(PyUnicode_FromString(name));
    if (!text) return Ref();
    return Ref::steal(PyImport_Import(text.get()));
}

Result<long> numpy_major_version() {
    Ref numpy = import("numpy");
    if (!numpy) return fetch_pending_error();
    Ref version = Ref::steal(PyObject_GetAttrString(numpy.get(), "__version__"));
    if (!version) return fetch_pending_error();
    Ref lib = import("numpy.lib");
    if (!lib) return fetch_pending_error();
    Ref parser = Ref::steal(PyObject_GetAttrString(lib.get(), "NumpyVersion"));
    if (!parser) return fetch_pending_error();
    Ref parsed = Ref::steal(PyObject_CallOneArg(parser.get(), version.get()));
    if (!parsed) return fetch_pending_error();
    Ref major = Ref::steal(PyObject_GetAttrString(parsed.get(), "major"));
    if (!major) return fetch_pending_error();
    long value = PyLong_AsLong(major.get());
    // -1 is both a valid result and the error marker, so only a pending error makes it a failure.
    if (value == -1) {
        if (auto pending = take_pending_error()) return std::move(*pending);
    }
    // A major outside 0 to 255 is refused with an OverflowError.
    if (value < 0 || value > 255) {
        return ErrorValue::fixed(PyExc_OverflowError,
                                 "out of range integral type conversion attempted");
    }
    return value;
}

}  // namespace

OnceCell<const Api> api_cell;

Result<const Api*> load_api() {
    Result<const char*> module_name = multiarray_module_name();
    if (!module_name.ok()) return module_name.take_error();
    Ref module = import(module_name.value());
    if (!module) return fetch_pending_error();
    Ref capsule = Ref::steal(PyObject_GetAttrString(module.get(), "_ARRAY_API"));
    if (!capsule) return fetch_pending_error();
    if (!Py_IS_TYPE(capsule.get(), &PyCapsule_Type)) return conversion_error(capsule.get(), "PyCapsule");
    // The capsule's own name is passed back to it, so the lookup matches whatever name the capsule
    // carries. Any pending error is then cleared, and a null table is reported as a fault.
    const char* capsule_name = PyCapsule_GetName(capsule.get());
    void** table = static_cast<void**>(PyCapsule_GetPointer(capsule.get(), capsule_name));
    PyErr_Clear();
    if (table == nullptr) report_fault("the NumPy array API capsule holds no table");

    // The feature-version slot is called here and only its result is kept. The three descriptor
    // fields start null and are filled just below.
    auto* loaded = new (allocate_or_abort(sizeof(Api))) Api{
        static_cast<PyTypeObject*>(table[layout::slot_array_type]),
        reinterpret_cast<PyObject* (*)(int)>(table[layout::slot_descr_from_type]),
        reinterpret_cast<unsigned char (*)(PyObject*, PyObject*)>(table[layout::slot_equiv_types]),
        reinterpret_cast<unsigned int (*)()>(table[layout::slot_feature_version])(),
        nullptr,
        nullptr,
        nullptr,
    };
    loaded->float64 = loaded->descr_from_type(layout::double_type_number);
    if (loaded->float64 == nullptr) report_fault("NumPy gave no float64 descriptor");
    loaded->int64 = loaded->descr_from_type(layout::longlong_type_number);
    if (loaded->int64 == nullptr) report_fault("NumPy gave no int64 descriptor");
    loaded->int32 = loaded->descr_from_type(layout::int_type_number);
    if (loaded->int32 == nullptr) report_fault("NumPy gave no int32 descriptor");
    // If another record was stored first, this one and its three descriptor references are given
    // back.
    const Api* stored = api_cell.store(loaded);
    if (stored != loaded) {
        Py_DECREF(loaded->float64);
        Py_DECREF(loaded->int64);
        Py_DECREF(loaded->int32);
        loaded->~Api();
        std::free(loaded);
    } else {
        capsule.release();  // held for the life of the process, like the table
    }
    return stored;
}

Result<const char*> multiarray_module_name() {
    if (const char* name = multiarray_name.load()) return name;
    Result<long> major = numpy_major_version();
    if (!major.ok()) return major.take_error();
    // Major 2 and above takes numpy._core, lower majors numpy.core; for example, major 1 gives
    // numpy.core.multiarray.
    static const char numpy2[] = "numpy._core.multiarray";
    static const char numpy1[] = "numpy.core.multiarray";
    return multiarray_name.store(major.value() >= 2 ? numpy2 : numpy1);
}

}  // namespace quorvane::numpy
