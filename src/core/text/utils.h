#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondavera {

// The program's version: "3.0"; with release "3.0.1"; with both " Build 7" appended.
std::string GetVersionString(bool includeBuild, bool includeRelease);

// The integer of `text`, 0 (or `defaultValue`) when it is not one.
std::int64_t SafeStrToInt64(std::string_view text);
std::int32_t SafeStrToInt(std::string_view text, std::int32_t defaultValue);

// Decimal text of `value`, with "0" put in front until it has `minLength` characters.
std::string Int64ToZeroPaddedStr(int minLength, std::int64_t value);

// "0A FF 10": each byte as two upper-case hex digits, separated by blanks.
std::string BytesToHexStr(std::span<const std::uint8_t> data);

// Percent-encodes every byte outside 0x21..0x7E and the bytes # % & * + / < > [ ].
std::string URLEncode(std::string_view text);

// 20 * log10(gain); -999 for a gain of exactly 0.
float GainToDecibel(float gain);

struct TGUID {
    std::uint32_t D1 = 0;
    std::uint16_t D2 = 0;
    std::uint16_t D3 = 0;
    std::uint8_t D4[8] = {};

    friend bool operator==(const TGUID&, const TGUID&) = default;
};

bool SameGUID(const TGUID& a, const TGUID& b);

// The file name of `path` without its extension (the text from the last ".").
std::string ExtractFileNameWithoutExt(std::string_view path);

// The target of a shortcut file; `fileName` unchanged when it is none or does not resolve.
std::string ResolveShortcut(const std::string& fileName);

// A colour as the 32-bit value the stored files use: 0x00BBGGRR; a negative value
// (high bit set) names a system colour by its low byte.
using TColor = std::int32_t;

// "#RRGGBB" or an integer colour value; `defaultValue` for any other text.
// A "#" text that is not six hex digits raises EConvertError.
TColor StrToColorDef(std::string_view text, TColor defaultValue);

// "#RRGGBB" of `color`, system colours resolved first.
std::string ColorToHexStr(TColor color);

// The longest common subsequence of `a` and `b`, elements compared by identity.
// Of several equally long ones, the one that drops B's elements first on a tie.
void LongestCommonSubsequence(const std::vector<const void*>& a, const std::vector<const void*>& b,
                              std::vector<const void*>& result);

} // namespace ondavera
