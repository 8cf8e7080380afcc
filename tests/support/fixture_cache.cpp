#include "support/fixture_cache.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace ondavera::test {

namespace fs = std::filesystem;

namespace {
// FNV-1a: a stable name for the recipe across runs and processes.
std::string RecipeKey(const std::string& recipe) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const unsigned char c : recipe) {
        h = (h ^ c) * 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}
} // namespace

std::string CachedFixtureFolder(const std::string& recipe, const std::function<bool(const std::string& folder)>& make) {
    const fs::path base = ONDAVERA_FIXTURE_CACHE;
    const fs::path done = base / RecipeKey(recipe);
    std::error_code ec;
    if (fs::is_directory(done, ec)) {
        return done.string() + "/";
    }
    fs::create_directories(base, ec);
    std::string pattern = (base / "making-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    const fs::path making = pattern;
    if (!make(making.string() + "/")) {
        fs::remove_all(making, ec);
        return {};
    }
    // Another process may have finished first: its folder stands, ours goes.
    fs::rename(making, done, ec);
    if (ec) {
        fs::remove_all(making, ec);
    }
    return fs::is_directory(done, ec) ? done.string() + "/" : std::string();
}

} // namespace ondavera::test
