// The process-wide borrow registry, shared through a capsule on NumPy's
// multiarray module with every extension module that follows the protocol.
#pragma once

#include "errors.hpp"
#include "once.hpp"
#include "python.hpp"
#include "view_key.hpp"

#include <cstdint>
#include <string_view>

namespace quorvane {

// The capsule's contents. Members and their order are the protocol.
struct RegistryTable {
    std::uint64_t version;
    void* state;
    int (*acquire_shared)(void* state, PyObject* array);
    int (*acquire_exclusive)(void* state, PyObject* array);
    void (*release_shared)(void* state, PyObject* array);
    void (*release_exclusive)(void* state, PyObject* array);
};

inline constexpr const char* registry_attribute = "_RUST_NUMPY_BORROW_CHECKING_API";

extern OnceCell<const RegistryTable> registry_cell;

// What a registry made by this layer keeps beside its table (registry.cpp).
struct LocatedOperations;

// The table in use, kept in registry_cell once found on (or published to)
// the multiarray module. Finding it may run Python code.
Result<const RegistryTable*> find_borrow_registry();

// One shared borrow of an array's memory: taken by the constructor, given
// back by the destructor.
//
// In a registry made by this layer, by this module or by another one that
// links it, the borrow is taken and given back at a location computed once,
// from the snapshot the call decides from, whatever the array does
// meanwhile, and no code from outside runs. In a registry of another kind,
// both go through its functions, which look at the array themselves and may
// run any code: the holder then reads the array again afterwards
// (runs_outside_code). Made in place by its holder, never moved.
class SharedBorrow {
public:
    // Takes the borrow of `array`, a one-dimensional float64 array whose
    // fields were read into `view`; `api` is the NumPy API it was tested
    // with. When the registry refuses, nothing is held and code() says why.
    // A view that fails the layout check (`laid_out` false) is never read, so
    // a borrow would protect nothing: it is not handed to the registry at all
    // (another module's registry may not expect such views), and nothing is held.
    SharedBorrow(const numpy::Api& api, const RegistryTable& table, PyObject* array,
                 const numpy::Snapshot& view, bool laid_out);
    ~SharedBorrow();
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;

    // 0 while the borrow is held or when none was asked for, else the
    // registry's answer.
    int code() const { return code_; }
    bool held() const { return table_ != nullptr; }
    bool runs_outside_code() const { return located_ == nullptr; }

    // The error for an answer other than 0: a refusal (-1) is a RuntimeError
    // naming `parameter`; any other answer is an internal fault.
    [[gnu::cold]] static ErrorValue refused(int code, std::string_view parameter);

private:
    const RegistryTable* table_ = nullptr;  // set while the borrow is held
    PyObject* array_;  // borrowed: the holder keeps a reference for longer
    const LocatedOperations* located_;  // set in a registry of this layer
    int code_ = 0;
    BorrowLocation location_{};  // where, when located_ is set
};

}  // namespace quorvane
