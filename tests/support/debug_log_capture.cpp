/*
 * Sends the debug log to a folder of its own for as long as the capture lives, and reads it back
 * as bare texts. Each query reads the files again, so it also sees lines written since the last
 * one.
 */
#include "support/debug_log_capture.h"

#include "core/platform/debug_log.h"

#include <algorithm>
#include <fstream>

namespace ondavera::test {

TDebugLogCapture::TDebugLogCapture() {
    SetDebugLogFolder(dir_.Folder());
}

TDebugLogCapture::~TDebugLogCapture() {
    SetDebugLogFolder("");
}

std::vector<std::string> TDebugLogCapture::Lines() const {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
        files.push_back(e.path());
    }
    // A directory is listed in no fixed order, so sorting by path makes the order of lines
    // repeatable.
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const auto& f : files) {
        std::ifstream in(f);
        std::string line;
        while (std::getline(in, line)) {
            // "hh:nn:ss.zzz (n) text"
            const auto close = line.find(") ");
            // "10:20:30.456 (7) saved (ok) now" becomes "saved (ok) now": only the first ") " ends
            // the prefix.
            lines.push_back(close == std::string::npos ? line : line.substr(close + 2));
        }
    }
    return lines;
}

std::vector<std::string> TDebugLogCapture::LinesWith(const std::string& part) const {
    std::vector<std::string> found;
    for (auto& l : Lines()) {
        if (l.find(part) != std::string::npos) {
            found.push_back(l);
        }
    }
    return found;
}

} // namespace ondavera::test
