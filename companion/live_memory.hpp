// The storage of books, whose sizes callers give (symbols, an index's
// length, the windows of a snapshot). The module is built without
// exceptions, so a std::vector whose allocation fails ends the process; a
// Buffer's failed allocation is a false return instead, which a call turns
// into MemoryError. And with memory overcommitted an allocation larger than
// the machine may succeed, and the process be killed once it is used: so
// storage beyond the machine's physical memory is refused before any of it
// is allocated (within_memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

namespace quorvane::tools::live {

// The machine's physical memory in bytes, at most the largest object size.
std::size_t physical_memory();

// Whether `count` items of `width` bytes, and `besides` bytes more, fit in
// physical_memory() (false too where the product overflows).
bool within_memory(std::uint64_t count, std::uint64_t width, std::uint64_t besides = 0);

// Values of a trivially copyable type in one block of their own. Every
// operation that allocates says whether it could; one that could not
// leaves the buffer as it was.
template <class T>
class Buffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Buffer() = default;
    Buffer(Buffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { std::free(data_); }

    // `count` values, the first ones kept, the new ones `value`.
    [[nodiscard]] bool resize(std::size_t count, T value) {
        if (count == size_) return true;
        if (count == 0) {
            *this = Buffer();
            return true;
        }
        if (count > PTRDIFF_MAX / sizeof(T)) return false;
        T* grown = static_cast<T*>(std::realloc(data_, count * sizeof(T)));
        if (grown == nullptr) return false;
        for (std::size_t i = size_; i < count; ++i) grown[i] = value;
        data_ = grown;
        size_ = count;
        return true;
    }
    // `count` copies of `value`.
    [[nodiscard]] bool assign(std::size_t count, T value) {
        Buffer made;
        if (!made.resize(count, value)) return false;
        *this = std::move(made);
        return true;
    }
    // The values of `other`.
    [[nodiscard]] bool assign(const Buffer& other) {
        Buffer made;
        if (other.size_ != 0) {
            made.data_ = static_cast<T*>(std::malloc(other.size_ * sizeof(T)));
            if (made.data_ == nullptr) return false;
            std::memcpy(made.data_, other.data_, other.size_ * sizeof(T));
            made.size_ = other.size_;
        }
        *this = std::move(made);
        return true;
    }

    std::size_t size() const { return size_; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace quorvane::tools::live
