#pragma once

#include <string>
#include <string_view>

namespace ondavera {

// The text with the credentials of the addresses in it replaced by "***": the user part
// of "scheme://user:password@host" (the password, whatever it holds; a user part without
// a password is a token and goes whole) and the values of query parameters that name a
// secret ("?pass=", "&password=", "token=", "api_key=", "secret=" and the like). For
// everything that may reach the debug log or the system log: error texts quote the
// address that failed, and stream addresses carry passwords.
std::string MaskSecrets(std::string_view text);

} // namespace ondavera
