#include "core/text/secrets.h"

#include "core/text/text.h"

#include <algorithm>
#include <array>

namespace ondavera {

namespace {

constexpr std::string_view Mask = "***";

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

bool HasBlank(std::string_view s) {
    return std::any_of(s.begin(), s.end(), IsBlank);
}

// A user name holds none of these; where the text before an "@" does, the "@" belongs to
// something after the address (a mail address further on, say).
bool CanBeUserName(std::string_view s) {
    return !s.empty() && s.find_first_of("/?#\"'<>") == std::string_view::npos && !HasBlank(s);
}

// "host:8000/path ... someone@example.org": a port and a path, not a password.
bool IsPortAndPath(std::string_view s) {
    const std::size_t end = s.find_first_of("/?#");
    if (end == std::string_view::npos || !HasBlank(s)) {
        return false;
    }
    const std::string_view digits = s.substr(0, end);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void MaskUserInfo(std::string& s) {
    std::size_t pos = 0;
    while ((pos = s.find("://", pos)) != std::string::npos) {
        const std::size_t start = pos + 3;
        pos = start;
        // The user part ends within the line, before the next address.
        const std::size_t limit = std::min(s.find_first_of("\r\n", start), s.find("://", start));
        std::size_t at = s.find('@', start);
        if (at == std::string::npos || at >= limit) {
            continue;
        }
        // A password may hold "@" itself: the user part ends at the last "@" of the run
        // that no blank interrupts.
        for (std::size_t next = s.find('@', at + 1);
             next < limit && !HasBlank(std::string_view(s).substr(at, next - at));
             next = s.find('@', at + 1)) {
            at = next;
        }
        const std::string_view userInfo = std::string_view(s).substr(start, at - start);
        const std::size_t colon = userInfo.find(':');
        if (!CanBeUserName(userInfo.substr(0, colon))) {
            continue;
        }
        if (colon == std::string_view::npos) {
            // A token without a password.
            s.replace(start, at - start, Mask);
            pos = start + Mask.size() + 1;
            continue;
        }
        const std::string_view password = userInfo.substr(colon + 1);
        if (password.empty() || password == Mask || IsPortAndPath(password)) {
            continue;
        }
        s.replace(start + colon + 1, password.size(), Mask);
        pos = start + colon + 1 + Mask.size() + 1;
    }
}

// Parameter names that carry a secret, as they end ("api_key", "access_token", "client_secret").
bool IsSecretName(std::string_view name) {
    static constexpr std::array<std::string_view, 12> endings = {
        "password", "passwd", "pass",      "pwd", "secret",     "token",
        "key",      "auth",   "signature", "sig", "credential", "credentials",
    };
    const std::string lower = LowerCase(name);
    return std::any_of(endings.begin(), endings.end(),
                       [&](std::string_view e) { return lower.ends_with(e); });
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

void MaskQueryValues(std::string& s) {
    std::size_t pos = 0;
    while ((pos = s.find_first_of("?&#", pos)) != std::string::npos) {
        std::size_t name = pos + 1;
        std::size_t end = name;
        while (end < s.size() && IsNameChar(s[end])) {
            ++end;
        }
        pos = name;
        if (end == name || end >= s.size() || s[end] != '=' ||
            !IsSecretName(std::string_view(s).substr(name, end - name))) {
            continue;
        }
        const std::size_t value = end + 1;
        std::size_t valueEnd = value;
        while (valueEnd < s.size() && !IsBlank(s[valueEnd]) &&
               std::string_view("&#\"'<>").find(s[valueEnd]) == std::string_view::npos) {
            ++valueEnd;
        }
        if (valueEnd == value || std::string_view(s).substr(value, valueEnd - value) == Mask) {
            continue;
        }
        s.replace(value, valueEnd - value, Mask);
        pos = value + Mask.size();
    }
}

} // namespace

std::string MaskSecrets(std::string_view text) {
    std::string s(text);
    if (s.find("://") != std::string::npos) {
        MaskUserInfo(s);
    }
    if (s.find('=') != std::string::npos) {
        MaskQueryValues(s);
    }
    return s;
}

} // namespace ondavera
