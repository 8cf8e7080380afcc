#pragma once

#include <cstdint>

namespace oa {

// Bytes supplied by the caller (a file manager stream, a network buffer). Called only by the
// decoder worker that owns the stream, one call at a time.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Bytes read, 0 at the end, negative on failure.
    virtual std::int64_t read(std::uint8_t* dst, std::int64_t count) = 0;
    // Total length, or negative when unknown.
    virtual std::int64_t length() = 0;
    // False when the position cannot be reached.
    virtual bool seek(std::int64_t pos) = 0;
};

} // namespace oa
