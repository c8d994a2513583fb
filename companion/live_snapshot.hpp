// The bytes form of a live state: little-endian fields after a fixed header,
// closed by a 64-bit FNV-1a checksum of everything before it.
//
//   "QVLV"  u8 version (1)  u8 kind  u8 flags  u8 zero
//   (flags: bit 0 set for a state that passes over missing bars, bit 1 for
//   a state whose signal line starts as a mean)
//   kind's fields (u32 periods, u64 counters, doubles as their u64 bits)
//   u64 checksum
//
// A reader refuses anything it cannot take whole: another header, a length
// other than the fields', a checksum that does not match.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::tools::live {

inline constexpr std::uint8_t kSnapshotVersion = 1;

// The kind byte of the header. Each of quorvane's four states gives its own
// (1 to 4, in its file: `kind`), which the bytes form keeps for good;
// `table`: a state of an indicator of the table, whose name follows the
// header (u8 length, the name's bytes).
enum class Kind : std::uint8_t { table = 0x10 };
// The kind of a book of states of `kind`.
inline Kind book_kind(Kind kind) { return static_cast<Kind>(static_cast<std::uint8_t>(kind) | 0x80); }

std::uint64_t fnv1a(std::string_view bytes);

// The header's flags.
inline constexpr std::uint8_t kSkipsMissing = 1;
inline constexpr std::uint8_t kMeanSeed = 2;

class SnapshotWriter {
public:
    explicit SnapshotWriter(Kind kind, std::uint8_t flags = 0);
    void u32(std::uint32_t value) { put(value, 4); }
    void u64(std::uint64_t value) { put(value, 8); }
    void f64(double value) { put(std::bit_cast<std::uint64_t>(value), 8); }
    void raw(std::string_view bytes) { bytes_.append(bytes); }
    // The bytes with the checksum appended.
    std::string finish();

private:
    void put(std::uint64_t value, int bytes);
    std::string bytes_;
};

class SnapshotReader {
public:
    // Checks the header, the kind and the checksum; `ok()` says whether they
    // passed. Reads past the end set the reader failed and give 0.
    // Flags outside `accepted` fail the header.
    SnapshotReader(std::string_view bytes, Kind kind, std::uint8_t accepted = 0);
    std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    std::uint64_t u64() { return take(8); }
    double f64() { return std::bit_cast<double>(take(8)); }
    // The next `size` bytes (empty and failed when fewer remain).
    std::string_view raw(std::uint64_t size);
    // Whether `count` more fields of `width` bytes can be read.
    bool holds(std::uint64_t count, std::size_t width) const;
    // True when everything passed and every field before the checksum was read.
    bool complete() const { return ok_ && at_ == end_; }
    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    std::uint8_t flags() const { return flags_; }

private:
    std::uint64_t take(int bytes);
    std::string_view bytes_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    bool ok_ = false;
    std::uint8_t flags_ = 0;
};

}  // namespace quorvane::tools::live
