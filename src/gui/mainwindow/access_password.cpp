/*
 * Hashes access passwords for the configuration and checks entered ones against the stored value.
 * HashAccessPassword draws a new salt each time, so equal passwords give different stored strings.
 * PasswordMatches therefore hashes the entered text again with the stored hash as the setting,
 * which carries the salt and cost, and compares the results.
 */
#include "gui/mainwindow/access_password.h"

#include "core/object/exceptions.h"
#include "core/settings/configuration.h"

#include <crypt.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace ondavera {

namespace {

constexpr const char* HashPrefix = "crypt:";
constexpr const char* Section = "Passwords";

// An empty or shorter value is no hash, so PasswordMatches compares it as plain text.
bool IsHash(const std::string& stored) {
    return stored.compare(0, std::strlen(HashPrefix), HashPrefix) == 0;
}

// Compares without stopping at the first difference: the time taken tells nothing.
bool SameBytes(const std::string& a, const std::string& b) {
    // Starts from the lengths, as the loop covers only the common part: "abc" and "abcd" give 3 ^
    // 4 = 7 and so differ.
    unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        diff |= static_cast<unsigned>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    }
    return diff == 0;
}

std::string Crypt(const std::string& password, const char* setting) {
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* result = crypt_r(password.c_str(), setting, data.get());
    // The result points into data, so it is copied before the wipe below.
    std::string hash = result ? result : "";
    // Nothing of the password stays in memory longer than needed.
    explicit_bzero(data.get(), sizeof(crypt_data));
    return hash;
}

} // namespace

std::string HashAccessPassword(const std::string& password) {
    // A null byte source lets the library draw the salt itself, and cost 0 picks its default. The
    // returned string is allocated and must be freed here.
    char* setting = crypt_gensalt_ra("$y$", 0, nullptr, 0);
    if (!setting) {
        throw EOndavera("Cannot make a password salt");
    }
    const std::string hash = Crypt(password, setting);
    std::free(setting);
    // crypt_r may report failure by a string starting with '*', which must never be stored as a
    // hash.
    if (hash.empty() || hash[0] == '*') {
        throw EOndavera("Cannot hash the password");
    }
    return HashPrefix + hash;
}

std::string ReadAccessPassword(IConfiguration& config, const std::string& key) {
    return config.ReadPassword(ccPasswords, Section, key, "");
}

void WriteAccessPassword(IConfiguration& config, const std::string& key, const std::string& password) {
    // The hash is made before the write starts, so a failure throws with the old value still
    // stored.
    config.WriteString(ccPasswords, Section, key, password.empty() ? "" : HashAccessPassword(password));
}

bool PasswordMatches(const std::string& stored, const std::string& entered) {
    if (!IsHash(stored)) {
        return SameBytes(stored, entered);
    }
    const std::string hash = stored.substr(std::strlen(HashPrefix));
    const std::string computed = Crypt(entered, hash.c_str());
    // A stored hash that crypt_r rejects counts as no match.
    return !computed.empty() && computed[0] != '*' && SameBytes(computed, hash);
}

} // namespace ondavera
