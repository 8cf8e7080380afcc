#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ondavera {

// Remove bytes <= 0x20 (blanks and control characters) from both ends, the start or the end.
std::string Trim(std::string_view text);
// The text without its leading and trailing blanks, as a view of it (no copy).
std::string_view TrimmedView(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// ASCII case folding: keys, sections, commands and extensions compare this way.
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b); // < 0, 0 or > 0
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);

// Whole-text integer parsing: leading blanks, a sign, and hexadecimal with "$" or "0x"
// are accepted; anything after the digits is not. A hexadecimal text may use the full
// unsigned range ("$FFFFFFFF" is -1 as a 32-bit value).
bool TryStrToInt(std::string_view text, std::int32_t& value);
bool TryStrToInt64(std::string_view text, std::int64_t& value);
std::int32_t StrToIntDef(std::string_view text, std::int32_t defaultValue);

// Whole-text decimal number with "." as separator and an optional exponent;
// blanks around it are accepted.
bool TryStrToFloat(std::string_view text, double& value);

std::string IntToStr(std::int64_t value);
// Upper-case hexadecimal with at least `digits` digits (a negative value converted to
// this type shows its 64-bit two's complement).
std::string IntToHex(std::uint64_t value, int digits);
// General format, 15 significant digits, "." as separator ("1.5", "1E20").
std::string FloatToStr(double value);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);
// Text of old 8-bit files in the Windows-1252 code page, as UTF-8.
std::string Windows1252ToUtf8(std::string_view text);

} // namespace ondavera
