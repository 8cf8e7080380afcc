#pragma once

#include <filesystem>

namespace ondavera::test {

// A fresh folder under the system temporary folder, removed with its contents.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The folder as text with a trailing delimiter, the form the program's folders use.
    std::string Folder() const { return path_.string() + "/"; }

private:
    std::filesystem::path path_;
};

} // namespace ondavera::test
