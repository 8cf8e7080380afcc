#pragma once

#include <functional>
#include <string>

namespace ondavera::test {

// A folder of generated files shared by every test process of this build tree, so fixtures that
// take seconds to encode are made once and not in each test's own process.
//
// `recipe` describes the content (the commands that make it): another recipe gets another folder.
// The first process to need it runs `make` in a private folder and renames that into place, so a
// process running beside it sees the whole set or none of it. `make` answers false on failure;
// nothing is kept then. Answers the folder with a trailing delimiter, or empty on failure.
std::string CachedFixtureFolder(const std::string& recipe, const std::function<bool(const std::string& folder)>& make);

} // namespace ondavera::test
