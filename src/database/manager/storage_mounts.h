#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ondavera {

// Where a folder lies in the system's mount table as this process sees it. The table shows bind
// mounts and mounts of the same file system, which a folder's device number does not.
struct TMountPlace {
    // The mount's file system type, source, folder within that file system and mount point: the
    // same when a share is mounted again, different for another disk or for no mount at all.
    std::string Identity;
    // The folder is the mount point itself.
    bool Own = false;

    bool operator==(const TMountPlace&) const = default;
};

// A storage's folders that lie on another mount than the folder above them (the storage folder
// itself always), by their name relative to the storage folder.
using TMountLayout = std::map<std::string, TMountPlace>;

// One line of text for the settings, and back; a text that does not read gives an empty layout.
std::string EncodeMountLayout(const TMountLayout& layout);
TMountLayout DecodeMountLayout(const std::string& text);

class TMountTable {
public:
    struct TFolder {
        std::uint64_t Mount = 0;
        dev_t Device = 0;
        ino_t Inode = 0;
    };

    explicit TMountTable(std::string mountInfo = "/proc/self/mountinfo");
    // The folder's mount, device and inode; false (errno set) when it cannot be read.
    bool Stat(const std::string& folder, TFolder& info);
    // Where `folder`, lying on mount `mount`, is; an empty identity when the table lacks it.
    TMountPlace Place(const std::string& folder, std::uint64_t mount);

private:
    struct TMount {
        std::uint64_t Id = 0;
        std::string Point;
        std::string Identity;
    };
    void Load();
    const TMount* Find(std::uint64_t id) const;
    // The mount whose point is the longest leading part of a resolved path.
    const TMount* Holding(const std::string& resolved) const;

    std::string mountInfo_;
    std::vector<TMount> mounts_;
    bool loaded_ = false;
};

} // namespace ondavera
