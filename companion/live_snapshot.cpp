/*
 * Writes and reads the checksummed bytes form. The writer puts down the 8-byte header, emits each
 * field byte by byte in little-endian order, and appends the FNV-1a of everything when it
 * finishes. The reader checks the header, the flags and the checksum in its constructor, then
 * hands out fields from offset 8 up to the start of the checksum. Any read that would cross that
 * point fails the reader, and the failure sticks.
 */
#include "live_snapshot.hpp"

namespace quorvane::tools::live {

namespace {
constexpr std::string_view kMagic = "QVLV";
constexpr std::size_t kHeader = 8;
constexpr std::size_t kChecksum = 8;
}  // namespace

std::uint64_t fnv1a(std::string_view bytes) {
    // These are the standard 64-bit FNV-1a offset basis and prime. Each byte is XORed in before
    // the multiply.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Four magic bytes, version, kind, flags and a zero byte make exactly kHeader bytes.
SnapshotWriter::SnapshotWriter(Kind kind, std::uint8_t flags) {
    bytes_.append(kMagic);
    bytes_.push_back(static_cast<char>(kSnapshotVersion));
    bytes_.push_back(static_cast<char>(kind));
    bytes_.push_back(static_cast<char>(flags));
    bytes_.push_back('\0');
}

void SnapshotWriter::put(std::uint64_t value, int bytes) {
    // The order is fixed whatever the host. For example, u32(0x01020304) writes 04 03 02 01.
    for (int i = 0; i < bytes; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string SnapshotWriter::finish() {
    // The checksum covers the header too. The bytes are moved out, so the writer is spent
    // afterwards.
    u64(fnv1a(bytes_));
    return std::move(bytes_);
}

SnapshotReader::SnapshotReader(std::string_view bytes, Kind kind, std::uint8_t accepted)
    : bytes_(bytes) {
    // Input shorter than 16 bytes leaves ok_ false.
    if (bytes.size() < kHeader + kChecksum) return;
    if (bytes.substr(0, 4) != kMagic) return;
    if (static_cast<std::uint8_t>(bytes[4]) != kSnapshotVersion) return;
    if (static_cast<std::uint8_t>(bytes[5]) != static_cast<std::uint8_t>(kind)) return;
    // Any flag bit outside `accepted` is refused, and so is a nonzero reserved byte.
    if ((static_cast<std::uint8_t>(bytes[6]) & ~accepted) != 0 || bytes[7] != 0) return;
    flags_ = static_cast<std::uint8_t>(bytes[6]);
    // end_ and at_ are set so that take(8) reads the stored checksum. end_ then shrinks so that
    // field reads stop before it.
    end_ = bytes.size();
    at_ = bytes.size() - kChecksum;
    ok_ = true;
    const std::uint64_t stored = take(8);
    end_ = bytes.size() - kChecksum;
    if (stored != fnv1a(bytes.substr(0, end_))) {
        ok_ = false;
        return;
    }
    at_ = kHeader;
}

bool SnapshotReader::holds(std::uint64_t count, std::size_t width) const {
    // Dividing instead of multiplying count by width cannot overflow. For example, 20 bytes left
    // with width 8 holds at most 2.
    return ok_ && count <= (end_ - at_) / width;
}

std::string_view SnapshotReader::raw(std::uint64_t size) {
    // `size` is compared as a u64 before the cast, so a huge value cannot wrap to a small one.
    if (!ok_ || size > end_ - at_) {
        ok_ = false;
        return {};
    }
    const std::string_view bytes = bytes_.substr(at_, static_cast<std::size_t>(size));
    at_ += static_cast<std::size_t>(size);
    return bytes;
}

std::uint64_t SnapshotReader::take(int bytes) {
    if (!ok_ || end_ - at_ < static_cast<std::size_t>(bytes)) {
        ok_ = false;
        return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    }
    at_ += static_cast<std::size_t>(bytes);
    return value;
}

}  // namespace quorvane::tools::live
