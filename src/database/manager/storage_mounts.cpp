/*
 * Tells on which mount a folder lies and turns a storage's mounts into one line of text and back.
 * Stat gives a folder's mount id; Place turns that id into an identity that can be compared with
 * one from an earlier run, which the bare id cannot. The mount table is read on first need and
 * once more when Place meets an id it does not know. In the text, entries are joined by "&" and
 * each reads folder, identity and own flag with "*" between them.
 */
#include "database/manager/storage_mounts.h"

#include "core/text/utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace ondavera {

namespace {

// Gives -1 for a character that is no hex digit; Unescaped tests for that before it computes.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Strict: a "%" without two hex digits after it rejects the whole text. "a%2Fb" gives "a/b", while
// "a%2" returns false and leaves "a" in out.
bool Unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
            return false;
        }
        out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        i += 2;
    }
    return true;
}

// The table writes blanks, tabs, line ends and "\" of a path as "\" and three octal digits.
std::string UnescapedMountPath(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The first digit ends at 3 so that the value fits one byte: "\040" gives 0*64 + 4*8 + 0 =
        // 32, a blank. A backslash without three such digits is copied as it is.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// An unresolvable folder gives an empty text, which lies under no mount point and equals none.
std::string Resolved(const std::string& folder) {
    char buffer[PATH_MAX];
    return ::realpath(folder.c_str(), buffer) ? std::string(buffer) : std::string();
}

} // namespace

std::string EncodeMountLayout(const TMountLayout& layout) {
    std::string text;
    for (const auto& [folder, place] : layout) {
        if (!text.empty()) {
            text += '&';
        }
        // Escaped, a name holds neither separator nor a blank a settings file might trim.
        text += URLEncode(folder) + '*' + URLEncode(place.Identity) + '*' + (place.Own ? '1' : '0');
    }
    return text;
}

TMountLayout DecodeMountLayout(const std::string& text) {
    TMountLayout layout;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string entry = text.substr(start, end - start);
        const std::size_t first = entry.find('*');
        const std::size_t second = first == std::string::npos ? first : entry.find('*', first + 1);
        std::string folder;
        TMountPlace place;
        // An entry needs two "*" and exactly one character after the second: in "a*b*1" the second
        // is at 3 and the size is 5. One bad entry drops the whole layout, so a scan is not
        // compared with half of one.
        if (second == std::string::npos || entry.size() != second + 2 ||
            !Unescaped(entry.substr(0, first), folder) ||
            !Unescaped(entry.substr(first + 1, second - first - 1), place.Identity)) {
            return {};
        }
        place.Own = entry[second + 1] == '1';
        layout[folder] = std::move(place);
        start = end + 1;
    }
    return layout;
}

TMountTable::TMountTable(std::string mountInfo) : mountInfo_(std::move(mountInfo)) {}

// The flag is set even if the file cannot be opened, so Stat does not try again for each folder;
// the table is then empty.
void TMountTable::Load() {
    loaded_ = true;
    mounts_.clear();
    std::ifstream in(mountInfo_);
    for (std::string line; std::getline(in, line);) {
        // id parent major:minor root point options [optional fields] - type source super-options
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;) {
            parts.push_back(std::move(part));
        }
        // Six fields are fixed and a varying number of optional ones follows, so type and source
        // can only be located from the lone "-".
        std::size_t dash = 6;
        while (dash < parts.size() && parts[dash] != "-") {
            ++dash;
        }
        if (parts.size() < 6 || dash + 2 >= parts.size()) {
            continue;
        }
        TMount mount;
        mount.Id = std::strtoull(parts[0].c_str(), nullptr, 10);
        mount.Point = UnescapedMountPath(parts[4]);
        // The mount id stays out, since a new mount of the same share may get another one. The
        // point goes in as the table writes it, still escaped.
        mount.Identity = parts[dash + 1] + " " + parts[dash + 2] + " " + parts[3] + " " + parts[4];
        mounts_.push_back(std::move(mount));
    }
}

const TMountTable::TMount* TMountTable::Find(std::uint64_t id) const {
    for (const TMount& mount : mounts_) {
        if (mount.Id == id) {
            return &mount;
        }
    }
    return nullptr;
}

const TMountTable::TMount* TMountTable::Holding(const std::string& resolved) const {
    const TMount* best = nullptr;
    for (const TMount& mount : mounts_) {
        const std::string& point = mount.Point;
        // The match must end at a path boundary: "/mnt/a" holds "/mnt/a/b" but not "/mnt/ab". The
        // root is tested apart because its point already ends in the slash.
        const bool holds = resolved.compare(0, point.size(), point) == 0 &&
                           (point == "/" || resolved.size() == point.size() || resolved[point.size()] == '/');
        // A later mount on the same point lies over the earlier one.
        if (holds && (!best || point.size() >= best->Point.size())) {
            best = &mount;
        }
    }
    return best;
}

bool TMountTable::Stat(const std::string& folder, TFolder& info) {
    struct statx status {};
    if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_INO | STATX_MNT_ID, &status) != 0) {
        return false;
    }
    info.Device = makedev(status.stx_dev_major, status.stx_dev_minor);
    info.Inode = status.stx_ino;
    if (status.stx_mask & STATX_MNT_ID) {
        info.Mount = status.stx_mnt_id;
        return true;
    }
    // A kernel before 5.8 names no mount: the folder's resolved path tells it.
    if (!loaded_) {
        Load();
    }
    const TMount* mount = Holding(Resolved(folder));
    // Without a match the mount is 0, and the folder still counts as readable.
    info.Mount = mount ? mount->Id : 0;
    return true;
}

TMountPlace TMountTable::Place(const std::string& folder, std::uint64_t id) {
    if (!loaded_) {
        Load();
    }
    const TMount* mount = Find(id);
    if (!mount) {
        // Mounted since the table was read.
        Load();
        mount = Find(id);
    }
    if (!mount) {
        return {};
    }
    // Load unescaped the point, so it can be compared with the path that realpath gives.
    return {mount->Identity, Resolved(folder) == mount->Point};
}

} // namespace ondavera
