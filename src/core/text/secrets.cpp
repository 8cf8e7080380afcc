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
        // "scheme://:password@host": a password without a user name.
        if (colon != 0 && !CanBeUserName(userInfo.substr(0, colon))) {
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

// Names that carry a secret wherever they stand (a setting, a connection string, a line of
// a reply), not only in a query: narrower than IsSecretName, since "key=2" outside an
// address is no secret.
bool IsPlainSecretName(std::string_view name) {
    static constexpr std::array<std::string_view, 6> endings = {
        "password", "passwd", "pwd", "secret", "token", "credentials",
    };
    const std::string lower = LowerCase(name);
    return std::any_of(endings.begin(), endings.end(),
                       [&](std::string_view e) { return lower.ends_with(e); });
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

// "Password=x", "password = x", "password: x", "Server=h;Pwd=x", "Password=\"a b\"": a name
// at the start, after a blank or a separator, then "=" or ":" with blanks around it or not,
// then the value: up to its closing quote when quoted, else up to a blank, a quote or a
// separator.
void MaskNamedValues(std::string& s) {
    std::size_t name = 0;
    while (name < s.size()) {
        if (!IsNameChar(s[name]) ||
            (name > 0 && !IsBlank(s[name - 1]) && std::string_view(";,(\"'").find(s[name - 1]) == std::string_view::npos)) {
            ++name;
            continue;
        }
        std::size_t nameEnd = name;
        while (nameEnd < s.size() && IsNameChar(s[nameEnd])) {
            ++nameEnd;
        }
        std::size_t end = nameEnd;
        while (end < s.size() && IsSpace(s[end])) {
            ++end;
        }
        if (end >= s.size() || (s[end] != '=' && s[end] != ':') ||
            !IsPlainSecretName(std::string_view(s).substr(name, nameEnd - name))) {
            name = nameEnd;
            continue;
        }
        std::size_t value = end + 1;
        // "scheme:" of an address is no name.
        if (s[end] == ':' && s.compare(value, 2, "//") == 0) {
            name = nameEnd;
            continue;
        }
        while (value < s.size() && IsSpace(s[value])) {
            ++value;
        }
        std::size_t valueEnd = value;
        if (value < s.size() && (s[value] == '"' || s[value] == '\'')) {
            // A quoted value goes whole, blanks and all, up to its quote or the line's end.
            const char quote = s[value++];
            valueEnd = value;
            while (valueEnd < s.size() && s[valueEnd] != quote && s[valueEnd] != '\r' && s[valueEnd] != '\n') {
                ++valueEnd;
            }
        } else {
            while (valueEnd < s.size() && !IsBlank(s[valueEnd]) &&
                   std::string_view(";,&#\"'<>").find(s[valueEnd]) == std::string_view::npos) {
                ++valueEnd;
            }
        }
        if (valueEnd == value || std::string_view(s).substr(value, valueEnd - value) == Mask) {
            name = valueEnd + 1;
            continue;
        }
        s.replace(value, valueEnd - value, Mask);
        name = value + Mask.size();
    }
}

// "12:30" or "08:15:00": a time before an "@" ("12:30@studio") is no user and password.
bool IsTimeOfDay(std::string_view s) {
    const auto twoDigits = [](std::string_view d) {
        return d.size() == 2 && d[0] >= '0' && d[0] <= '9' && d[1] >= '0' && d[1] <= '9';
    };
    const std::size_t colon = s.find(':');
    if (colon == 0 || colon > 2 || colon == std::string_view::npos) {
        return false;
    }
    const std::string_view hours = s.substr(0, colon);
    if (!std::all_of(hours.begin(), hours.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const std::string_view rest = s.substr(colon + 1);
    return twoDigits(rest) || (rest.size() == 5 && rest[2] == ':' && twoDigits(rest.substr(0, 2)) &&
                               twoDigits(rest.substr(3)));
}

// "user:pw@host" and "//user:pw@host/x" without a scheme: a run without blanks whose part
// before its last "@" is a user name, a colon and a password.
void MaskBareUserInfo(std::string& s) {
    std::size_t at = 0;
    while ((at = s.find('@', at)) != std::string::npos) {
        std::size_t start = at;
        while (start > 0 && !IsBlank(s[start - 1]) &&
               std::string_view("\"'<>(),;=").find(s[start - 1]) == std::string_view::npos) {
            --start;
        }
        // A password may hold "@" itself: the user part ends at the last "@" of the run.
        for (std::size_t next = s.find('@', at + 1);
             next != std::string::npos && !HasBlank(std::string_view(s).substr(at, next - at));
             next = s.find('@', at + 1)) {
            at = next;
        }
        std::string_view userInfo = std::string_view(s).substr(start, at - start);
        // Addresses with a scheme had their turn.
        if (userInfo.find("://") != std::string_view::npos) {
            ++at;
            continue;
        }
        if (userInfo.starts_with("//")) {
            userInfo.remove_prefix(2);
            start += 2;
        }
        const std::size_t colon = userInfo.find(':');
        const bool hostFollows = at + 1 < s.size() && (IsNameChar(s[at + 1]) || s[at + 1] == '[');
        if (colon == std::string_view::npos || !hostFollows) {
            ++at;
            continue;
        }
        const std::string_view user = userInfo.substr(0, colon);
        const std::string_view password = userInfo.substr(colon + 1);
        if (!CanBeUserName(user) || LowerCase(user) == "mailto" || password.empty() || password == Mask ||
            password.find('/') != std::string_view::npos || IsTimeOfDay(userInfo)) {
            ++at;
            continue;
        }
        s.replace(start + colon + 1, password.size(), Mask);
        at = start + colon + 1 + Mask.size() + 1;
    }
}

} // namespace

std::string MaskSecrets(std::string_view text) {
    std::string s(text);
    if (s.find("://") != std::string::npos) {
        MaskUserInfo(s);
    }
    if (s.find('@') != std::string::npos) {
        MaskBareUserInfo(s);
    }
    if (s.find('=') != std::string::npos) {
        MaskQueryValues(s);
    }
    if (s.find('=') != std::string::npos || s.find(':') != std::string::npos) {
        MaskNamedValues(s);
    }
    return s;
}

} // namespace ondavera
