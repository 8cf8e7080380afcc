#pragma once

#include "database/base_database.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ondavera {

class IiTunesDatabase : public virtual IDatabase {
public:
    virtual std::string GetMusicLibrary() = 0;
    virtual void SetMusicLibrary(const std::string& iValue) = 0;
    virtual std::string GetSubstPathFrom() = 0;
    virtual void SetSubstPathFrom(const std::string& iValue) = 0;
    virtual std::string GetSubstPathTo() = 0;
    virtual void SetSubstPathTo(const std::string& iValue) = 0;
    virtual std::string GetPlaylistPattern() = 0;
    virtual void SetPlaylistPattern(const std::string& iValue) = 0;
};
ONDAVERA_INTERFACE(IiTunesDatabase, "{C52A30B4-7311-4F32-BC30-6B2CE07B2A77}")

// The library file of iTunes (an XML property list) as a read-only library: tracks as file
// items, browsed by playlist, artist, album, song and genre; the playlist named by the
// pattern for an hour slot is that hour's playlist. Item identifiers are Track IDs, playlist
// identifiers positions in the playlists sorted by name.
class TiTunesDatabase final : public TBaseDatabase, public virtual IiTunesDatabase {
public:
    explicit TiTunesDatabase(IInstanceData* instance);
    ONDAVERA_CLASS_ID("iTunes")
    static std::string GetClassDescription() { return "iTunes"; }
    static constexpr const char* DefaultPlaylistPattern = "Ondavera-%Y-%M-%D-%h";

    // Node kinds of the browse tree, after the shared ones.
    enum : TDatabaseTreeNodeType {
        ntArtists = ntCustom + 1,
        ntArtist,
        ntAlbums,
        ntAlbum,
        ntSongs,
        ntArtistAll,
        ntArtistAlbum,
        ntGenres,
        ntGenre,
        ntGenreAll,
        ntGenreArtist,
        ntGenreArtistAlbum,
        ntGenreArtistAll,
        ntGenreAllAll,
        ntGenreAllAlbum,
    };

    std::string GetMusicLibrary() override;
    void SetMusicLibrary(const std::string& iValue) override;
    std::string GetSubstPathFrom() override;
    void SetSubstPathFrom(const std::string& iValue) override;
    std::string GetSubstPathTo() override;
    void SetSubstPathTo(const std::string& iValue) override;
    std::string GetPlaylistPattern() override;
    void SetPlaylistPattern(const std::string& iValue) override;

    std::string GetUniqueID() override;

    // Items are made with the database's lock free: importing a file (tags, cue points,
    // lookups in the other databases) takes locks that rank before it.
    Ref<IDatabaseSearchHandler> SearchItems(const std::string& iSearchString,
                                            const Ref<IPlaylist>& iResultPlaylist) override;
    Ref<IPlaylistItem> CreatePlaylistItem(const std::string& iID) override;
    Ref<IPlaylist> GetPlaylist(TDateTime iSlot) override;
    Ref<IPlaylist> GetPlaylistByID(const std::string& iID) override;

    // The file path of a Location value; raises for anything but a local file URL.
    static std::string LocationToPath(const std::string& location);

protected:
    void DoLoadConfig(const std::string& section) override;
    void DoSaveConfig(const std::string& section) override;
    void DoConnect() override;
    void DoDisconnect() override;
    void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                            const TDatabaseNodeData& parentData) override;

private:
    struct TTrack {
        std::string TrackID;
        std::string Name;
        std::string Artist;
        std::string Album;
        std::int32_t TrackNumber = 0;
        std::int64_t TotalTime = 0;
        std::string Location;
        std::string Genre;
    };
    struct TITunesPlaylist {
        std::string Name;
        std::vector<std::size_t> Tracks;
    };

    // What an item is made from, taken under the lock.
    struct TItemSpec {
        std::string File;
        std::string Name;
        std::string Artist;
        std::int64_t TotalTime = 0;
        std::string TrackID;
    };

    void Clear();
    const TTrack& FindTrack(const std::string& id) const;
    // Under the lock: the file after path substitution and the values the item gets.
    TItemSpec SpecOf(const TTrack& track);
    std::vector<TItemSpec> SpecsOf(const TITunesPlaylist& playlist);
    Ref<IPlaylistItem> CreateItem(const TItemSpec& spec);
    Ref<IPlaylist> PlaylistOf(const std::vector<TItemSpec>& specs);

    std::string musicLibrary_;
    std::string substPathFrom_;
    std::string substPathTo_;
    std::string playlistPattern_ = DefaultPlaylistPattern;
    std::vector<TTrack> tracks_;
    // Lower-cased Track ID -> position in tracks_.
    std::unordered_map<std::string, std::size_t> trackIndex_;
    std::vector<TITunesPlaylist> playlists_;
};

} // namespace ondavera
