#pragma once

#include "core/object/interface.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace ondavera {

class IInstanceData;
class IOndaveraDB;
class IPlaylist;
class IPlaylistItem;
class IDBTemplate;

// The 32-bit linear congruential generator whose sequence the stored rotation positions rely
// on. The generator keeps its own state, so nothing else that draws random numbers (scripts)
// can change a rotation.
class TRotationRandom {
public:
    explicit TRotationRandom(std::uint32_t seed) : state_(seed) {}
    // A number from 0 to n - 1.
    std::uint32_t Next(std::uint32_t n) {
        state_ = state_ * 134775813u + 1u;
        return static_cast<std::uint32_t>((static_cast<std::uint64_t>(state_) * n) >> 32);
    }

private:
    std::uint32_t state_;
};

// The shuffled items of one folder of the database's station and the next one to hand out.
class TFolderContent {
public:
    // Reads the folder's items and its stored rotation position.
    TFolderContent(IOndaveraDB& database, int folder);

    // Reads the stored position again; inside the write that stores it, so that no other
    // studio draws from the same position in between.
    void ReadPosition();
    // The number of the next item of the rotation; EMessage "Folder %d is empty!" when the
    // folder has no items.
    int NextNumber();
    // Writes the position back when an item was handed out; inside a write of the database.
    void StorePosition();

    int Folder() const { return folder_; }
    const std::vector<int>& Items() const { return items_; }
    int Position() const { return position_; }

private:
    IOndaveraDB& database_;
    int folder_;
    std::uint32_t station_;
    std::vector<int> items_;
    int position_ = 0;
    bool changed_ = false;
};

// Makes hour playlists from templates, drawing each slot's item from its folder's rotation.
// Templates and folder contents are read on first use and kept for the generator's life;
// the positions are read, advanced and stored in one write of each generation.
class TDBPlaylistGenerator {
public:
    TDBPlaylistGenerator(IInstanceData* instance, IOndaveraDB& database);

    // Stores the positions of the folders drawn before it returns, also those drawn before a
    // folder that was empty.
    Ref<IPlaylist> GeneratePlaylist(int templateID);

private:
    TFolderContent& Content(int folder);

    IInstanceData* instance_;
    IOndaveraDB& database_;
    std::map<int, Ref<IDBTemplate>> templates_;
    std::map<int, std::unique_ptr<TFolderContent>> contents_;
};

} // namespace ondavera
