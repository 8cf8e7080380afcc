#include "gui/framework/kept_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace ondavera {

namespace fs = std::filesystem;

std::vector<std::string> KeptFiles(const std::string& folder, const std::string& prefix,
                                   const std::string& extension) {
    std::vector<std::string> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > prefix.size() + extension.size() && name.rfind(prefix, 0) == 0 &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0 &&
            it->is_regular_file(error)) {
            files.push_back(it->path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string TakeNewestKeptFile(const std::string& folder, const std::string& prefix, const std::string& extension,
                               std::vector<std::string>& older) {
    std::vector<std::string> files = KeptFiles(folder, prefix, extension);
    if (files.empty()) {
        return {};
    }
    const std::string newest = files.back();
    files.pop_back();
    for (const std::string& file : files) {
        const fs::path path(file);
        std::string name = path.filename().string();
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        fs::path target = path.parent_path() / ("Older " + name);
        std::error_code error;
        if (fs::exists(target, error)) {
            // Never over another file: the old one stays under its own name.
            continue;
        }
        fs::rename(path, target, error);
        older.push_back(error ? file : target.string());
    }
    return newest;
}

} // namespace ondavera
