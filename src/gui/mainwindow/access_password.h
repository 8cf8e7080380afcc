#pragma once

#include <string>

namespace ondavera {

class IConfiguration;

// The program's own access passwords (category "passwords", section "Passwords": "Shutdown",
// "Config"). Only ever compared, never sent anywhere, so they are stored as a salted hash
// ("crypt:" and a yescrypt string). Values stored in the older forms ("base64:" and its
// encoding, or plain text) are still accepted, and become a hash the next time they are written.

// The stored value as CheckPassword takes it; empty when no password is set.
std::string ReadAccessPassword(IConfiguration& config, const std::string& key);
// Stores the hash of `password`; an empty password is stored empty (no prompt).
void WriteAccessPassword(IConfiguration& config, const std::string& key, const std::string& password);

// True when `entered` is the password the stored value stands for (case-sensitive).
bool PasswordMatches(const std::string& stored, const std::string& entered);

// The salted hash of a password, in the stored form. EOndavera when hashing fails.
std::string HashAccessPassword(const std::string& password);

} // namespace ondavera
