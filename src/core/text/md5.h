#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ondavera {

// The MD5 digest of a block of bytes (RFC 1321). For identifying content only, never for
// anything that must resist an attacker.
std::array<std::uint8_t, 16> MD5Digest(const void* data, std::size_t size);

// The digest as 32 upper-case hexadecimal digits.
std::string MD5Text(const void* data, std::size_t size);

} // namespace ondavera
