#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ondavera {

// The upgrade script of one version and form: "db_upgrade_%d_%s" with the version reached
// and "lite" or "pro", in lower case. None for a version that the form never had.
std::optional<std::string> OndaveraDBUpgradeScript(std::string_view name);

} // namespace ondavera
