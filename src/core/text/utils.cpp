#include "core/text/utils.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/object/exceptions.h"
#include "core/text/text.h"
#include "core/platform/version.h"

namespace ondavera {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// System colours as the stored files name them (high bit set, index in the low byte),
// resolved to fixed values: there is no desktop theme to ask. Values are 0xRRGGBB.
constexpr std::uint32_t SystemColors[] = {
    0xC8C8C8, // scroll bar
    0x000000, // desktop
    0x99B4D1, // active caption
    0xBFCDDB, // inactive caption
    0xF0F0F0, // menu
    0xFFFFFF, // window
    0x646464, // window frame
    0x000000, // menu text
    0x000000, // window text
    0x000000, // caption text
    0xB4B4B4, // active border
    0xF4F7FC, // inactive border
    0xABABAB, // application workspace
    0x3399FF, // highlight
    0xFFFFFF, // highlight text
    0xF0F0F0, // button face
    0xA0A0A0, // button shadow
    0x6D6D6D, // grey text
    0x000000, // button text
    0x000000, // inactive caption text
    0xFFFFFF, // button highlight
    0x696969, // 3D dark shadow
    0xE3E3E3, // 3D light
    0x000000, // info text
    0xFFFFE1, // info background
    0x000000, // (unused)
    0x0066CC, // hot light
    0xB9D1EA, // gradient active caption
    0xD7E4F2, // gradient inactive caption
    0x3399FF, // menu highlight
    0xF0F0F0, // menu bar
};

std::uint32_t ColorToRGB(TColor color) {
    auto value = static_cast<std::uint32_t>(color);
    if (color < 0) {
        const std::uint32_t index = value & 0xFF;
        const std::uint32_t rgb = index < std::size(SystemColors) ? SystemColors[index] : 0;
        return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
    }
    return value & 0xFFFFFF;
}

} // namespace

std::string GetVersionString(bool includeBuild, bool includeRelease) {
    std::string text = std::to_string(ONDAVERA_VERSION_MAJOR) + "." + std::to_string(ONDAVERA_VERSION_MINOR);
    if (includeRelease) {
        text += "." + std::to_string(ONDAVERA_VERSION_RELEASE);
        if (includeBuild) {
            text += " Build " + std::to_string(ONDAVERA_VERSION_BUILD);
        }
    }
    return text;
}

std::int64_t SafeStrToInt64(std::string_view text) {
    std::int64_t value = 0;
    return TryStrToInt64(text, value) ? value : 0;
}

std::int32_t SafeStrToInt(std::string_view text, std::int32_t defaultValue) {
    std::int32_t value = 0;
    return TryStrToInt(text, value) ? value : defaultValue;
}

std::string Int64ToZeroPaddedStr(int minLength, std::int64_t value) {
    std::string text = std::to_string(value);
    if (minLength > 0 && text.size() < static_cast<std::size_t>(minLength)) {
        text.insert(0, static_cast<std::size_t>(minLength) - text.size(), '0');
    }
    return text;
}

std::string BytesToHexStr(std::span<const std::uint8_t> data) {
    std::string text;
    text.reserve(data.size() * 3);
    for (const std::uint8_t byte : data) {
        if (!text.empty()) {
            text += ' ';
        }
        text += HexDigits[byte >> 4];
        text += HexDigits[byte & 0xF];
    }
    return text;
}

std::string URLEncode(std::string_view text) {
    static constexpr std::string_view reserved = "#%&*+/<>[]";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x21 && byte <= 0x7E && reserved.find(c) == std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += HexDigits[byte >> 4];
            out += HexDigits[byte & 0xF];
        }
    }
    return out;
}

float GainToDecibel(float gain) {
    if (gain == 0.0f) {
        return -999.0f;
    }
    return 20.0f * std::log10(gain);
}

bool SameGUID(const TGUID& a, const TGUID& b) {
    return a == b;
}

std::string ExtractFileNameWithoutExt(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        name = name.substr(0, dot);
    }
    return std::string(name);
}

// Shell links have no counterpart here: a symbolic link is the shortcut, and it resolves
// to the file it finally points at. Anything else comes back unchanged.
std::string ResolveShortcut(const std::string& fileName) {
    std::error_code error;
    if (!std::filesystem::is_symlink(fileName, error)) {
        return fileName;
    }
    const std::filesystem::path target = std::filesystem::canonical(fileName, error);
    if (error) {
        return fileName;
    }
    return target.string();
}

TColor StrToColorDef(std::string_view text, TColor defaultValue) {
    if (!text.empty() && text[0] == '#') {
        std::uint32_t rgb[3] = {};
        bool ok = text.size() == 7;
        for (std::size_t i = 0; ok && i < 3; ++i) {
            const int high = HexValue(text[1 + 2 * i]);
            const int low = HexValue(text[2 + 2 * i]);
            ok = high >= 0 && low >= 0;
            rgb[i] = static_cast<std::uint32_t>(high * 16 + low);
        }
        if (!ok) {
            throw EConvertError("'" + std::string(text) + "' is not a valid colour value");
        }
        return static_cast<TColor>(rgb[0] | (rgb[1] << 8) | (rgb[2] << 16));
    }
    std::int32_t value = 0;
    return TryStrToInt(text, value) ? value : defaultValue;
}

std::string ColorToHexStr(TColor color) {
    const std::uint32_t bgr = ColorToRGB(color);
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
    return buf;
}

void LongestCommonSubsequence(const std::vector<const void*>& a, const std::vector<const void*>& b,
                              std::vector<const void*>& result) {
    result.clear();
    if (a.empty() || b.empty()) {
        return;
    }
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
    const std::size_t n = a.size() - prefix - suffix;
    const std::size_t m = b.size() - prefix - suffix;
    const void* const* pa = a.data() + prefix;
    const void* const* pb = b.data() + prefix;

    // Only the last two rows of counts are kept; each cell remembers in one bit which
    // way the walk back goes when its elements differ (set: step back in A).
    std::vector<std::uint32_t> previous(m + 1, 0);
    std::vector<std::uint32_t> current(m + 1, 0);
    std::vector<std::uint64_t> stepA((n * m + 63) / 64, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        current[0] = 0;
        for (std::size_t j = 1; j <= m; ++j) {
            if (pa[i - 1] == pb[j - 1]) {
                current[j] = previous[j - 1] + 1;
            } else if (current[j - 1] < previous[j]) {
                current[j] = previous[j];
                const std::size_t bit = (i - 1) * m + (j - 1);
                stepA[bit / 64] |= std::uint64_t{1} << (bit % 64);
            } else {
                current[j] = current[j - 1];
            }
        }
        std::swap(previous, current);
    }

    std::vector<const void*> middle;
    middle.reserve(previous[m]);
    std::size_t i = n;
    std::size_t j = m;
    while (i > 0 && j > 0) {
        if (pa[i - 1] == pb[j - 1]) {
            middle.push_back(pa[i - 1]);
            --i;
            --j;
        } else {
            const std::size_t bit = (i - 1) * m + (j - 1);
            if (stepA[bit / 64] >> (bit % 64) & 1) {
                --i;
            } else {
                --j;
            }
        }
    }
    result.reserve(prefix + middle.size() + suffix);
    result.insert(result.end(), a.begin(), a.begin() + static_cast<std::ptrdiff_t>(prefix));
    result.insert(result.end(), middle.rbegin(), middle.rend());
    result.insert(result.end(), a.end() - static_cast<std::ptrdiff_t>(suffix), a.end());
}

} // namespace ondavera
