/*
 * Reads the XML property list of an iTunes library into memory on connect and serves it as tracks,
 * playlists and a browse tree. TPlistReader turns the file into nested nodes, from which DoConnect
 * fills tracks_, an index by Track ID and the playlists; the latter two refer to tracks by
 * position in tracks_. The queries check the connection and copy what they need into TItemSpec
 * values under the database's lock, then build items after releasing it. The tree is filled one
 * node at a time, each node's kind and the captions of its ancestors telling which tracks belong
 * below it.
 */
#include "database/itunes_database.h"

#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/object/exceptions.h"
#include "core/platform/platform.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/placeholders.h"
#include "core/text/text.h"
#include "database/configurable_database.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>

#include <libxml/xmlreader.h>

namespace ondavera {

namespace {

constexpr std::uint32_t AllChanges = 0xFFFFFFFFu;
// Total Time is in milliseconds: 215000 becomes 2150000000, more than 32 bits hold with a sign, so
// the product is taken in 64 bits.
constexpr std::int64_t TimeValuesPerMs = 10000;
constexpr const char* LocalFilePrefix = "file://localhost/";
// An empty host names the local machine as well.
constexpr const char* EmptyHostFilePrefix = "file:///";

// The usual place of the library below the user's music folder, or an empty string when there is
// no such file. The error_code overload keeps a file system error from raising in the constructor
// that calls this.
std::string DefaultMusicLibrary() {
    const std::string music = GetSpecialFolder(CSIDL_MYMUSIC);
    if (music.empty()) {
        return {};
    }
    const std::string file = music + "/iTunes/iTunes Music Library.xml";
    std::error_code error;
    return std::filesystem::exists(file, error) ? file : std::string();
}

// One element of the property list: a dictionary's keys with the element after each, an
// array's elements, or a value's text.
struct TPlistNode {
    // Provided, so that clang does not ask whether a pair holding the node, itself, may be
    // made by default before the node is complete.
    TPlistNode() {}
    std::string Name;
    std::string Text;
    std::vector<std::pair<std::string, TPlistNode>> Entries;
    std::vector<TPlistNode> Items;
};

using TEntries = std::vector<std::pair<std::string, TPlistNode>>;

// A type of its own, so that DoConnect can catch failures to read the file without also catching
// the errors raised for wrong content.
class EPlistError : public EOndavera {
public:
    using EOndavera::EOndavera;
};

// Reads the file as a stream of nodes: a library of tens of thousands of tracks is read
// once, without a document of it in memory. No network, no external DTD, entities are not
// expanded.
class TPlistReader {
public:
    explicit TPlistReader(const std::string& fileName)
        : reader_(xmlReaderForFile(fileName.c_str(), nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOWARNING | XML_PARSE_NOERROR)) {
        if (!reader_) {
            throw EPlistError("cannot open");
        }
        // libxml2 would otherwise print its complaints to the error output; failures show up in
        // the result of xmlTextReaderRead, which Next checks.
        xmlTextReaderSetStructuredErrorHandler(reader_, [](void*, xmlErrorPtr) {}, nullptr);
    }
    ~TPlistReader() { xmlFreeTextReader(reader_); }
    TPlistReader(const TPlistReader&) = delete;
    TPlistReader& operator=(const TPlistReader&) = delete;

    // The first "dict" element of the "plist" root.
    TPlistNode RootDict() {
        // Comments, processing instructions and the DOCTYPE may precede the root element and are
        // skipped.
        Next();
        while (xmlTextReaderNodeType(reader_) != XML_READER_TYPE_ELEMENT) {
            Next();
        }
        // An empty element produces no end node, so the loop below would not find the end it looks
        // for.
        if (Name() != "plist" || xmlTextReaderIsEmptyElement(reader_)) {
            throw EPlistError("no plist");
        }
        // Start and end tag of an element report the same depth. With plist at 0, an end node at 0
        // can only be its own.
        const int depth = xmlTextReaderDepth(reader_);
        for (;;) {
            Next();
            const int type = xmlTextReaderNodeType(reader_);
            if (type == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(reader_) == depth) {
                throw EPlistError("no dict");
            }
            if (type == XML_READER_TYPE_ELEMENT) {
                // Element reads up to the child's end tag, so a child that is not a dict is
                // skipped whole, along with dicts nested in it.
                TPlistNode node = Element();
                if (node.Name == "dict") {
                    return node;
                }
            }
        }
    }

private:
    void Next() {
        // The reader returns 0 at the end of input and -1 on an error. Raising for both ends the
        // endless loops of the callers and keeps a truncated file from passing as a complete one.
        if (xmlTextReaderRead(reader_) != 1) {
            throw EPlistError("not a property list");
        }
    }
    std::string Name() const {
        const xmlChar* name = xmlTextReaderConstLocalName(reader_);
        return name ? reinterpret_cast<const char*>(name) : std::string();
    }
    // The element the reader stands on, read to its end.
    TPlistNode Element() {
        TPlistNode node;
        node.Name = Name();
        if (xmlTextReaderIsEmptyElement(reader_)) {
            return node;
        }
        const int depth = xmlTextReaderDepth(reader_);
        // A dict alternates keys and values, so a key is held until the next element arrives. From
        // <key>Name</key><string>Blue</string> comes the entry "Name" with a node named "string"
        // and the text "Blue".
        std::string key;
        bool haveKey = false;
        for (;;) {
            Next();
            const int type = xmlTextReaderNodeType(reader_);
            if (type == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(reader_) == depth) {
                break;
            }
            // An element's text may arrive in several pieces, for instance around a CDATA section,
            // so they are joined.
            if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
                type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
                if (const xmlChar* value = xmlTextReaderConstValue(reader_)) {
                    node.Text += reinterpret_cast<const char*>(value);
                }
                continue;
            }
            if (type != XML_READER_TYPE_ELEMENT) {
                continue;
            }
            // The recursion consumes the child's end tag too, which is why the depth test above
            // sees only the end of this element.
            TPlistNode child = Element();
            if (node.Name == "dict") {
                if (child.Name == "key") {
                    // Two keys in a row: the first had no value and is stored with an empty node,
                    // so that the second key does not take its place. An element with no key
                    // before it is dropped.
                    if (haveKey) {
                        node.Entries.emplace_back(std::move(key), TPlistNode{});
                    }
                    key = std::move(child.Text);
                    haveKey = true;
                } else if (haveKey) {
                    node.Entries.emplace_back(std::move(key), std::move(child));
                    haveKey = false;
                }
            } else if (node.Name == "array") {
                node.Items.push_back(std::move(child));
            }
        }
        // A key at the very end of the dict gets the same empty node.
        if (haveKey) {
            node.Entries.emplace_back(std::move(key), TPlistNode{});
        }
        return node;
    }

    xmlTextReaderPtr reader_;
};

// The element after the first key of that name; none: nullptr.
const TPlistNode* Lookup(const TEntries& entries, std::string_view key) {
    // Entries keep the order of the file, so the first of several equal keys wins. The result
    // points into `entries` and is valid only as long as they are.
    for (const auto& [name, value] : entries) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

// The element after the key, which must be named `name`.
const TPlistNode& Expect(const TPlistNode& value, const char* name, std::string_view key) {
    if (value.Name != name) {
        throw EOndavera(Format("iTunes: no <%s> after the key \"%s\".", name, std::string(key)));
    }
    return value;
}

// A missing key and an empty value both give an empty string. The kind of element is not checked,
// so <integer>42</integer> gives "42", which is how the Track IDs are read.
std::string StringOf(const TEntries& entries, std::string_view key) {
    const TPlistNode* value = Lookup(entries, key);
    return value ? value->Text : std::string();
}

// A missing key counts as 0 and skips the range check. A value outside low..high raises, which
// lets a caller narrow the result to the type the bounds came from.
std::int64_t IntegerOf(const TEntries& entries, std::string_view key, std::int64_t low, std::int64_t high) {
    const TPlistNode* value = Lookup(entries, key);
    if (!value) {
        return 0;
    }
    const std::int64_t result = ConnectorInt64(value->Text);
    if (result < low || result > high) {
        throw EConvertError(Format("iTunes: %s %s is out of range", std::string(key), value->Text));
    }
    return result;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" and two hexadecimal digits become that byte; everything else, "+" included, stays.
std::string URLDecode(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "%20" gives 2 * 16 + 0 = 32, a space. A "%" without two hexadecimal digits after it, as
        // in "100%", is kept as it is.
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            result += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

// The one order used for playlist names and tree captions. playlists_ is sorted by it and searched
// by binary search, so inserting and looking up must both use it.
bool CaseLess(const std::string& a, const std::string& b) {
    return CompareText(a, b) < 0;
}

// Sorted without regard to case, empty values left out, of values equal without case the first.
std::vector<std::string> DistinctSorted(std::vector<std::string> values) {
    values.erase(std::remove(values.begin(), values.end(), std::string()), values.end());
    // unique removes only neighbours, so equal values must be sorted together first, and a stable
    // sort keeps the earliest spelling in front: "Rock", "jazz", "rock" become "jazz", "Rock",
    // "rock" and then "jazz", "Rock".
    std::stable_sort(values.begin(), values.end(), CaseLess);
    values.erase(std::unique(values.begin(), values.end(),
                             [](const std::string& a, const std::string& b) { return SameText(a, b); }),
                 values.end());
    return values;
}

} // namespace

TiTunesDatabase::TiTunesDatabase(IInstanceData* instance)
    : TBaseDatabase(instance), musicLibrary_(DefaultMusicLibrary()) {}

std::string TiTunesDatabase::GetMusicLibrary() {
    return GetLocked(musicLibrary_);
}

void TiTunesDatabase::SetMusicLibrary(const std::string& iValue) {
    // Like the other setters, this changes only the setting. The tracks and playlists already read
    // stay until the next connect.
    SetLocked(musicLibrary_, iValue, AllChanges);
}

std::string TiTunesDatabase::GetSubstPathFrom() {
    return GetLocked(substPathFrom_);
}

void TiTunesDatabase::SetSubstPathFrom(const std::string& iValue) {
    SetLocked(substPathFrom_, iValue, AllChanges);
}

std::string TiTunesDatabase::GetSubstPathTo() {
    return GetLocked(substPathTo_);
}

void TiTunesDatabase::SetSubstPathTo(const std::string& iValue) {
    SetLocked(substPathTo_, iValue, AllChanges);
}

std::string TiTunesDatabase::GetPlaylistPattern() {
    return GetLocked(playlistPattern_);
}

void TiTunesDatabase::SetPlaylistPattern(const std::string& iValue) {
    SetLocked(playlistPattern_, iValue, AllChanges);
}

std::string TiTunesDatabase::GetUniqueID() {
    // The library path is part of the identifier, so databases on different library files differ,
    // and changing the path changes the identifier. GetMusicLibrary reads through GetLocked, so
    // there is no direct access to the field here.
    return "iTunes:" + GetMusicLibrary();
}

void TiTunesDatabase::DoLoadConfig(const std::string& section) {
    TBaseDatabase::DoLoadConfig(section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    // The present value serves as the default, so the library found by the constructor stays when
    // the section names none. The pattern works the same way, while the substitution paths fall
    // back to empty, which turns substitution off.
    musicLibrary_ = config->ReadString(ccDatabase, section, "MusicLibrary", musicLibrary_);
    substPathFrom_ = config->ReadString(ccDatabase, section, "SubstPathFrom", "");
    substPathTo_ = config->ReadString(ccDatabase, section, "SubstPathTo", "");
    playlistPattern_ = config->ReadString(ccDatabase, section, "PlaylistPattern", playlistPattern_);
    AddChangeFlags(AllChanges);
}

void TiTunesDatabase::DoSaveConfig(const std::string& section) {
    TBaseDatabase::DoSaveConfig(section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    // The key names must match those in DoLoadConfig, or a saved setting would not be found again.
    config->WriteString(ccDatabase, section, "MusicLibrary", musicLibrary_);
    config->WriteString(ccDatabase, section, "SubstPathFrom", substPathFrom_);
    config->WriteString(ccDatabase, section, "SubstPathTo", substPathTo_);
    config->WriteString(ccDatabase, section, "PlaylistPattern", playlistPattern_);
}

std::string TiTunesDatabase::LocationToPath(const std::string& location) {
    std::string rest;
    if (location.starts_with(LocalFilePrefix)) {
        rest = location.substr(std::string_view(LocalFilePrefix).size());
    } else if (location.starts_with(EmptyHostFilePrefix)) {
        rest = location.substr(std::string_view(EmptyHostFilePrefix).size());
    } else {
        throw EOndavera(FormatTr("iTunes: No or invalid Location value: %s", location));
    }
    // Decoding comes before the drive test because the colon may be escaped, as in "C%3A/Music".
    // It comes after the prefix is cut off, so that escaped characters cannot form one.
    std::string path = URLDecode(rest);
    // "C:/..." names a drive; anything else is a path from the root.
    const bool drive = path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
    return drive ? path : "/" + path;
}

// The three go together: trackIndex_ and the playlists hold positions in tracks_ that mean nothing
// once it is emptied.
void TiTunesDatabase::Clear() {
    tracks_.clear();
    trackIndex_.clear();
    playlists_.clear();
}

void TiTunesDatabase::DoConnect() {
    // A second connect starts from empty lists rather than doubling them.
    Clear();
    try {
        // Stays empty if the reader raises, so the lookup below fails and an unreadable file gets
        // the same message as one without tracks.
        TPlistNode root;
        try {
            root = TPlistReader(musicLibrary_).RootDict();
        } catch (const EPlistError&) {
            // Missing, unreadable or foreign: there is no Tracks node to be found.
        }
        const TPlistNode* tracks = Lookup(root.Entries, "Tracks");
        if (!tracks) {
            throw EOndavera(Translate("iTunes: No Tracks node found."));
        }
        // The dictionary's own key serves only the error message; the identifier comes from the
        // "Track ID" entry inside.
        for (const auto& [key, dict] : Expect(*tracks, "dict", "Tracks").Entries) {
            const TEntries& entries = Expect(dict, "dict", key).Entries;
            TTrack track;
            track.TrackID = StringOf(entries, "Track ID");
            track.Name = StringOf(entries, "Name");
            track.Artist = StringOf(entries, "Artist");
            track.Album = StringOf(entries, "Album");
            track.Genre = StringOf(entries, "Genre");
            // The bounds are those of the target type, so the cast loses nothing; a larger number
            // raises instead.
            track.TrackNumber = static_cast<std::int32_t>(IntegerOf(entries, "Track Number",
                                                                     std::numeric_limits<std::int32_t>::min(),
                                                                     std::numeric_limits<std::int32_t>::max()));
            track.TotalTime = IntegerOf(entries, "Total Time", std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max());
            track.Location = LocationToPath(StringOf(entries, "Location"));
            // The size before push_back is the position the track is about to get: 0 for the
            // first. If the identifier is already there, emplace does nothing and the later track
            // is dropped, which keeps index and list in step.
            if (trackIndex_.emplace(LowerCase(track.TrackID), tracks_.size()).second) {
                tracks_.push_back(std::move(track));
            }
        }
        const TPlistNode* playlists = Lookup(root.Entries, "Playlists");
        // A library without playlists is accepted, and its tracks stay usable.
        if (!playlists) {
            return;
        }
        for (const TPlistNode& dict : Expect(*playlists, "array", "Playlists").Items) {
            if (dict.Name != "dict") {
                continue;
            }
            TITunesPlaylist playlist;
            playlist.Name = StringOf(dict.Entries, "Name");
            // Finds where the name belongs, so the list is sorted after each insertion. `place`
            // stays valid down to the insert because nothing changes playlists_ in between.
            auto place = std::lower_bound(playlists_.begin(), playlists_.end(), playlist.Name,
                                          [](const TITunesPlaylist& p, const std::string& n) { return CaseLess(p.Name, n); });
            // Of playlists whose names differ at most in case the first is kept, so a lookup by
            // name has one answer.
            if (place != playlists_.end() && SameText(place->Name, playlist.Name)) {
                continue;
            }
            if (const TPlistNode* items = Lookup(dict.Entries, "Playlist Items")) {
                for (const TPlistNode& entry : Expect(*items, "array", "Playlist Items").Items) {
                    if (entry.Name != "dict") {
                        continue;
                    }
                    auto found = trackIndex_.find(LowerCase(StringOf(entry.Entries, "Track ID")));
                    // An entry whose track is not in the library is left out. The others keep the
                    // order of the playlist, and a track listed twice appears twice.
                    if (found != trackIndex_.end()) {
                        playlist.Tracks.push_back(found->second);
                    }
                }
            }
            playlists_.insert(place, std::move(playlist));
        }
    } catch (...) {
        // Any error leaves the lists empty rather than half filled, and the caller still gets the
        // exception.
        Clear();
        throw;
    }
}

void TiTunesDatabase::DoDisconnect() {
    Clear();
}

// Raises for an unknown identifier; case does not matter, as the index holds lower-cased keys. The
// reference points into tracks_, so callers must be done with it before they release the lock.
const TiTunesDatabase::TTrack& TiTunesDatabase::FindTrack(const std::string& id) const {
    auto found = trackIndex_.find(LowerCase(id));
    if (found == trackIndex_.end()) {
        throw EListError(Format("List index out of bounds (%s)", id));
    }
    return tracks_[found->second];
}

TiTunesDatabase::TItemSpec TiTunesDatabase::SpecOf(const TTrack& track) {
    TItemSpec spec{track.Location, track.Name, track.Artist, track.TotalTime, track.TrackID};
    // Replaces a leading part of the path, ignoring case. With "/Volumes/Music" to "M:",
    // "/volumes/music/a.mp3" becomes "M:/a.mp3". The match is on plain text, so a trailing slash
    // belongs in both settings or in neither.
    if (!substPathFrom_.empty() && spec.File.size() >= substPathFrom_.size() &&
        UpperCase(spec.File.substr(0, substPathFrom_.size())) == UpperCase(substPathFrom_)) {
        spec.File = substPathTo_ + spec.File.substr(substPathFrom_.size());
    }
    return spec;
}

std::vector<TiTunesDatabase::TItemSpec> TiTunesDatabase::SpecsOf(const TITunesPlaylist& playlist) {
    std::vector<TItemSpec> specs;
    for (std::size_t index : playlist.Tracks) {
        specs.push_back(SpecOf(tracks_[index]));
    }
    return specs;
}

// Call this without the database's lock. It works from the copied spec alone, apart from
// GetUniqueID, which reads the library path through GetLocked.
Ref<IPlaylistItem> TiTunesDatabase::CreateItem(const TItemSpec& spec) {
    TFileImportTasks tasks;
    for (TFileImportTask task : {fitTags, fitNativeTags, fitDuration, fitAutoCue, fitDatabaseLookup}) {
        tasks.Include(task);
    }
    Ref<IPlaylistItem> item(Instance()->GetFactory()->CreateFilePlaylistItem(spec.File, tasks));
    // Set after the factory has returned the item, so the library's title, artist and duration
    // replace what the item holds by then.
    item->SetTitle(spec.Name);
    item->GetArtists()->SetText(spec.Artist);
    item->SetDuration(TTimeValue(spec.TotalTime * TimeValuesPerMs));
    // Together these two name the origin of the item: the database, and the identifier
    // CreatePlaylistItem accepts.
    item->SetDatabase(GetUniqueID());
    item->SetDatabaseID(spec.TrackID);
    return item;
}

Ref<IPlaylist> TiTunesDatabase::PlaylistOf(const std::vector<TItemSpec>& specs) {
    Ref<IPlaylist> result = Instance()->GetFactory()->CreatePlaylist();
    std::vector<Ref<IInterface>> items;
    for (const TItemSpec& spec : specs) {
        // Items are created before the playlist's update begins, so no update is open on it while
        // files are imported.
        items.emplace_back(CreateItem(spec));
    }
    UpdateScope update(*result);
    for (const Ref<IInterface>& item : items) {
        result->Add(item);
    }
    update.End();
    return result;
}

Ref<IPlaylistItem> TiTunesDatabase::CreatePlaylistItem(const std::string& iID) {
    UpdateScope update(*this);
    // Checked inside the same update as the reading, so a disconnect cannot come between the two.
    CheckConnected();
    // Copies the values out of the track, since the reference from FindTrack must not be used
    // after End.
    const TItemSpec spec = SpecOf(FindTrack(iID));
    update.End();
    return CreateItem(spec);
}

Ref<IDatabaseSearchHandler> TiTunesDatabase::SearchItems(const std::string& iSearchString,
                                                         const Ref<IPlaylist>& iResultPlaylist) {
    const std::string needle = LowerCase(iSearchString);
    std::vector<TItemSpec> specs;
    UpdateScope update(*this);
    CheckConnected();
    for (const TTrack& track : tracks_) {
        // An empty search string matches every track. Otherwise it must occur in the title or the
        // artist, ignoring case; albums and genres are not searched.
        if (needle.empty() || LowerCase(track.Name).find(needle) != std::string::npos ||
            LowerCase(track.Artist).find(needle) != std::string::npos) {
            specs.push_back(SpecOf(track));
        }
    }
    update.End();
    // Created between the two updates, when the database's is over and the result playlist's has
    // not begun.
    std::vector<Ref<IInterface>> items;
    for (const TItemSpec& spec : specs) {
        items.emplace_back(CreateItem(spec));
    }
    // One update: the list works out its times once.
    UpdateScope result(*iResultPlaylist);
    for (const Ref<IInterface>& item : items) {
        iResultPlaylist->Add(item);
    }
    result.End();
    // The search is already complete here; the result playlist was filled before the handler is
    // returned.
    return Ref<IDatabaseSearchHandler>(MakeRef<TSyncDatabaseSearchHandler>(Instance()));
}

Ref<IPlaylist> TiTunesDatabase::GetPlaylist(TDateTime iSlot) {
    UpdateScope update(*this);
    CheckConnected();
    const std::string name = ExpandPlaceholders(playlistPattern_, nullptr, iSlot, TTimeValue(0));
    // Binary search over the order DoConnect established, which needs the same comparison.
    auto place = std::lower_bound(playlists_.begin(), playlists_.end(), name,
                                  [](const TITunesPlaylist& p, const std::string& n) { return CaseLess(p.Name, n); });
    std::vector<TItemSpec> specs;
    // lower_bound gives the first name not less than the one sought, so equality must still be
    // tested. Without a match the specs stay empty and the caller gets an empty playlist, not an
    // exception.
    if (place != playlists_.end() && SameText(place->Name, name)) {
        specs = SpecsOf(*place);
    }
    update.End();
    return PlaylistOf(specs);
}

Ref<IPlaylist> TiTunesDatabase::GetPlaylistByID(const std::string& iID) {
    UpdateScope update(*this);
    CheckConnected();
    const std::int32_t position = ConnectorInt(iID);
    // A negative position and one past the end raise different exception types. Positions follow
    // the sorted names, so an identifier may mean another playlist after the library was read
    // again.
    if (position < 0) {
        throw EListError(Format("List index out of bounds (%d)", position));
    }
    if (static_cast<std::size_t>(position) >= playlists_.size()) {
        throw EOndavera(Format("Invalid playlist id: %s", iID));
    }
    const std::vector<TItemSpec> specs = SpecsOf(playlists_[static_cast<std::size_t>(position)]);
    update.End();
    return PlaylistOf(specs);
}

void TiTunesDatabase::DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                         const TDatabaseNodeData& parentData) {
    // Adds the direct children of one node. A node carries no filter of its own, so the artist,
    // album or genre to select by is read back from the captions of the node and its ancestors.
    Ref<IDatabase> self(this);
    auto group = [&](TDatabaseTreeNodeType type, const std::string& caption) {
        tree->AddNode(parent, self, type, caption, true, TTimeValue(0), "");
    };
    auto trackNode = [&](const TTrack& t, const std::string& caption) {
        // The Track ID travels as the node's data, in the form that CreatePlaylistItem takes.
        tree->AddNode(parent, self, ntItem, caption, false, TTimeValue(t.TotalTime * TimeValuesPerMs), t.TrackID);
    };
    const std::string& caption = parentData.Caption;
    auto captionOf = [&](std::uint32_t node) { return tree->GetNodeCaption(node); };
    // At the root `parent` may be 0, which has no parent to ask for. The kinds that use up1 lie
    // below other nodes.
    const std::uint32_t up1 = parent ? tree->GetNodeParent(parent) : 0;
    // Values of the tracks `take` accepts, distinct and sorted; `value` picks the field.
    auto values = [&](auto take, auto value) {
        std::vector<std::string> found;
        for (const TTrack& t : tracks_) {
            if (take(t)) {
                found.push_back(value(t));
            }
        }
        return DistinctSorted(std::move(found));
    };
    auto byName = [&](auto take) {
        std::vector<const TTrack*> found;
        for (const TTrack& t : tracks_) {
            if (take(t)) {
                // Pointers are enough, as tracks_ does not change while the tree is being filled.
                found.push_back(&t);
            }
        }
        std::stable_sort(found.begin(), found.end(), [](const TTrack* a, const TTrack* b) { return CaseLess(a->Name, b->Name); });
        for (const TTrack* t : found) {
            trackNode(*t, t->Name);
        }
    };
    auto inAlbumOrder = [&](auto take) {
        std::vector<std::pair<std::string, const TTrack*>> found;
        for (const TTrack& t : tracks_) {
            if (take(t)) {
                // Padding to ten digits makes text order follow number order: track 2 gives
                // "0000000002 B" and sorts before track 10 with "0000000010 A", although plain
                // "10" would sort before "2". Equal numbers are ordered by name.
                found.emplace_back(Format("%.10d %s", t.TrackNumber, t.Name), &t);
            }
        }
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return CaseLess(a.first, b.first); });
        for (const auto& [key, t] : found) {
            // Ten digits and a space make 11 characters; cutting them off leaves the name as the
            // caption.
            trackNode(*t, key.substr(std::min<std::size_t>(11, key.size())));
        }
    };
    auto all = [](const TTrack&) { return true; };
    auto artist = [](const TTrack& t) { return t.Artist; };
    auto album = [](const TTrack& t) { return t.Album; };
    auto genre = [](const TTrack& t) { return t.Genre; };
    switch (parentData.NodeType) {
    case ntRoot:
        group(ntPlaylistRoot, Translate("Playlists"));
        group(ntArtists, Translate("Artists"));
        group(ntAlbums, Translate("Albums"));
        group(ntSongs, Translate("Songs"));
        group(ntGenres, Translate("Genres"));
        break;
    case ntPlaylistRoot:
        for (std::size_t i = 0; i < playlists_.size(); ++i) {
            // The position is the identifier GetPlaylistByID accepts, and it is read back when
            // this playlist node is opened.
            tree->AddNode(parent, self, ntPlaylist, playlists_[i].Name, true, TTimeValue(0), IntToStr(static_cast<std::int64_t>(i)));
        }
        break;
    case ntPlaylist: {
        std::int32_t position = -1;
        // Data that is no number or no longer a valid position gives a node without children,
        // where GetPlaylistByID would raise.
        if (TryStrToInt(parentData.Data, position) && position >= 0 &&
            static_cast<std::size_t>(position) < playlists_.size()) {
            for (std::size_t index : playlists_[static_cast<std::size_t>(position)].Tracks) {
                trackNode(tracks_[index], tracks_[index].Name);
            }
        }
        break;
    }
    case ntArtists:
        // All songs need no filter, so the plain song list serves here. An artist's "All" below
        // needs a kind of its own, because it has to look up the artist.
        group(ntSongs, Translate("All"));
        for (const std::string& v : values(all, artist)) {
            group(ntArtist, v);
        }
        break;
    case ntArtist:
        group(ntArtistAll, Translate("All"));
        for (const std::string& v : values([&](const TTrack& t) { return t.Artist == caption; }, album)) {
            group(ntArtistAlbum, v);
        }
        break;
    case ntAlbums:
        group(ntSongs, Translate("All"));
        for (const std::string& v : values(all, album)) {
            group(ntAlbum, v);
        }
        break;
    case ntAlbum:
        inAlbumOrder([&](const TTrack& t) { return t.Album == caption; });
        break;
    case ntSongs:
        byName(all);
        break;
    case ntArtistAll: {
        // The node's own caption is the word for "All"; the artist is the caption one level up.
        const std::string a = captionOf(up1);
        byName([&](const TTrack& t) { return t.Artist == a; });
        break;
    }
    case ntArtistAlbum: {
        // Filtering by artist as well keeps apart albums of the same title by different artists.
        const std::string a = captionOf(up1);
        inAlbumOrder([&](const TTrack& t) { return t.Album == caption && t.Artist == a; });
        break;
    }
    case ntGenres:
        // Leads to the same list of artists as the top level, without regard to genre.
        group(ntArtists, Translate("All"));
        for (const std::string& v : values(all, genre)) {
            group(ntGenre, v);
        }
        break;
    case ntGenre:
        group(ntGenreAll, Translate("All"));
        for (const std::string& v : values([&](const TTrack& t) { return t.Genre == caption; }, artist)) {
            group(ntGenreArtist, v);
        }
        break;
    case ntGenreAll: {
        const std::string g = captionOf(up1);
        group(ntGenreAllAll, Translate("All"));
        for (const std::string& v : values([&](const TTrack& t) { return t.Genre == g; }, album)) {
            group(ntGenreAllAlbum, v);
        }
        break;
    }
    case ntGenreArtist: {
        const std::string g = captionOf(up1);
        group(ntGenreArtistAll, Translate("All"));
        for (const std::string& v : values([&](const TTrack& t) { return t.Artist == caption && t.Genre == g; }, album)) {
            group(ntGenreArtistAlbum, v);
        }
        break;
    }
    case ntGenreArtistAlbum: {
        // The path is genre, artist, album: the artist is one level up and the genre two.
        const std::string a = captionOf(up1);
        const std::string g = captionOf(tree->GetNodeParent(up1));
        inAlbumOrder([&](const TTrack& t) { return t.Album == caption && t.Artist == a && t.Genre == g; });
        break;
    }
    case ntGenreArtistAll: {
        const std::string a = captionOf(up1);
        const std::string g = captionOf(tree->GetNodeParent(up1));
        byName([&](const TTrack& t) { return t.Artist == a && t.Genre == g; });
        break;
    }
    case ntGenreAllAll: {
        // The path is genre, "All", "All": one level up is just the other "All", so the genre is
        // taken from two levels up.
        const std::string g = captionOf(tree->GetNodeParent(up1));
        byName([&](const TTrack& t) { return t.Genre == g; });
        break;
    }
    case ntGenreAllAlbum: {
        // One level up is "All" here too. The album is then listed across its artists, limited to
        // the genre.
        const std::string g = captionOf(tree->GetNodeParent(up1));
        inAlbumOrder([&](const TTrack& t) { return t.Album == caption && t.Genre == g; });
        break;
    }
    // Track nodes and kinds not handled here get no children.
    default:
        break;
    }
}

} // namespace ondavera
