/*
 * Finds, sets aside, ages and removes the files a run left behind in a folder. KeptFiles lists
 * those matching a prefix and extension in order of writing; TakeNewestKeptFile builds on it,
 * returning the last and renaming the rest so that their names no longer match. File system
 * failures are taken as error codes, so a folder that cannot be read gives an empty list.
 */
#include "gui/framework/kept_files.h"

#include "core/platform/translate.h"
#include "core/text/format.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

namespace ondavera {

namespace fs = std::filesystem;

std::vector<std::string> KeptFiles(const std::string& folder, const std::string& prefix,
                                   const std::string& extension) {
    std::vector<std::pair<fs::file_time_type, std::string>> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The name must be longer than prefix and extension together, so the two cannot overlap
        // and something stands between them.
        if (name.size() > prefix.size() + extension.size() && name.rfind(prefix, 0) == 0 &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0 &&
            it->is_regular_file(error)) {
            // A separate error code keeps one unreadable time from ending the loop; such a file
            // sorts as the oldest.
            std::error_code timeError;
            const fs::file_time_type written = fs::last_write_time(it->path(), timeError);
            files.emplace_back(timeError ? fs::file_time_type::min() : written, it->path().string());
        }
    }
    // By the time each was written: an hour's name starts with its slot, not with the time it
    // was kept, and nothing rewrites a kept file once written.
    std::sort(files.begin(), files.end());
    std::vector<std::string> names;
    names.reserve(files.size());
    for (auto& file : files) {
        names.push_back(std::move(file.second));
    }
    return names;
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
        // After a failed rename the file is still reported, under the name it kept.
        older.push_back(error ? file : target.string());
    }
    return newest;
}

std::string KeptAgeText(std::chrono::seconds age) {
    // A negative age, from a file time ahead of the clock, counts as zero. Units are cut, not
    // rounded: 47 hours give 1 day.
    const long long seconds = std::max<long long>(0, age.count());
    const long long minutes = seconds / 60;
    const long long hours = minutes / 60;
    const long long days = hours / 24;
    if (days > 0) {
        return days == 1 ? Translate("kept 1 day ago") : FormatTr("kept %d days ago", days);
    }
    if (hours > 0) {
        return hours == 1 ? Translate("kept 1 hour ago") : FormatTr("kept %d hours ago", hours);
    }
    if (minutes > 0) {
        return minutes == 1 ? Translate("kept 1 minute ago") : FormatTr("kept %d minutes ago", minutes);
    }
    return Translate("kept just now");
}

std::string KeptFileAge(const std::string& file) {
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(file, error);
    if (error) {
        return {};
    }
    return KeptAgeText(std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - written));
}

void RemoveKeptFile(const std::string& file) {
    if (file.empty()) {
        return;
    }
    std::error_code error;
    fs::remove(file, error);
}

} // namespace ondavera
