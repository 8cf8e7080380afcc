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

    // The next item of the rotation as a playlist item; EMessage "Folder %d is empty!" when
    // the folder has no items.
    Ref<IPlaylistItem> NextItem();
    // Writes the position back when an item was handed out, as one write of the database.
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
// Templates and folder contents are read on first use and kept for the generator's life.
class TDBPlaylistGenerator {
public:
    TDBPlaylistGenerator(IInstanceData* instance, IOndaveraDB& database);

    Ref<IPlaylist> GeneratePlaylist(int templateID);
    // Writes the position of every folder that handed out an item; the first failure is
    // raised once all were tried.
    void StorePositions();

private:
    TFolderContent& Content(int folder);

    IInstanceData* instance_;
    IOndaveraDB& database_;
    std::map<int, Ref<IDBTemplate>> templates_;
    std::map<int, std::unique_ptr<TFolderContent>> contents_;
};

} // namespace ondavera
