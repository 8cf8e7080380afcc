/*
 * Creates a uniquely named folder with mkdtemp and deletes it in the destructor.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ondavera::test {

TTempDir::TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ondavera-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TTempDir::~TTempDir() {
    // With an error code, a failed removal is ignored instead of throwing from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace ondavera::test
