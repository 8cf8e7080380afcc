#include "playlist/storage/m3u_storage.h"

#include "core/instance/database_list.h"
#include "core/lists/atomic_file.h"
#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/text/datetime.h"
#include "core/text/format.h"
#include "core/text/regexpr.h"
#include "core/text/text.h"
#include "core/text/time_value.h"
#include "playlist/containers/container_item.h"
#include "playlist/containers/region_container.h"
#include "playlist/items/break_item.h"
#include "playlist/items/command_item.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/file_item.h"
#include "playlist/items/silence_item.h"
#include "playlist/items/stream_item.h"
#include "playlist/playlists/playlist.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ondavera {

namespace {

namespace fs = std::filesystem;

// The M3U files being read on this thread, by canonical name: an include of one of them
// would never end.
thread_local std::vector<std::string> filesBeingRead;

void AppendUTF8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

std::string UTF16ToUTF8(const std::string& bytes, std::size_t start, bool bigEndian) {
    std::string out;
    auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<std::uint32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
        std::uint32_t code = unit(i);
        if (code >= 0xD800 && code < 0xDC00 && i + 3 < bytes.size()) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendUTF8(out, code);
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "%20" and the like decoded; false when a "%" starts no escape.
bool PercentDecode(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) {
            return false;
        }
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

bool HasScheme(const std::string& line, const char* scheme) {
    const std::size_t n = std::char_traits<char>::length(scheme);
    if (line.size() < n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != scheme[i]) {
            return false;
        }
    }
    return true;
}

// An address with a scheme ("http://", "rtsp://", "mms://", ...) other than "file://".
bool IsStreamURL(const std::string& line) {
    const std::size_t colon = line.find("://");
    if (colon == std::string::npos || colon < 2 || HasScheme(line, "file://")) {
        return false;
    }
    if (!std::isalpha(static_cast<unsigned char>(line[0]))) {
        return false;
    }
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

class TM3UReader {
public:
    TM3UReader(IInstanceData* instance, fs::path folder) : instance_(instance), folder_(std::move(folder)) {}

    // Takes lines from `next` on until the list ends or a container end is met.
    void ImportLines(const Ref<IPlaylist>& playlist, const std::vector<std::string>& lines, std::size_t& next) {
        while (next < lines.size()) {
            const std::string raw = lines[next++];
            // Directives indented with blanks or tabs are directives all the same.
            std::size_t start = raw.find_first_not_of(" \t");
            if (start == std::string::npos) {
                continue;
            }
            const std::string line = raw[start] == '#' ? raw.substr(start) : raw;
            try {
                if (!ImportLine(playlist, line, lines, next)) {
                    return;
                }
            } catch (const std::exception& e) {
                Ref<IPlaylistItem> error = Query<IPlaylistItem>(Factory().CreateDummyPlaylistItem());
                error->SetTitle("M3U IMPORT ERROR: " + line);
                error->GetAttributes()->Add(std::string("Error Message=") + e.what());
                playlist->Add(Ref<IInterface>(error));
            }
        }
    }

private:
    IFactory& Factory() { return *instance_->GetFactory(); }

    bool Match(const char* expression, const std::string& line) {
        regex_.SetExpression(expression);
        return regex_.Exec(line);
    }
    bool Has(int group) const { return regex_.GetMatchPos(group) >= 0; }
    std::string Group(int group) const { return regex_.GetMatch(group); }

    // A name of the list as a path: file:// URLs and percent escapes decoded, Windows
    // separators turned, relative names against the list's folder.
    fs::path Resolve(const std::string& name) {
        std::string text = name;
        if (HasScheme(text, "file://")) {
            std::string path = text.substr(7);
            // "file://localhost/x" and "file:///x" both name "/x".
            if (!path.empty() && path[0] != '/') {
                const std::size_t slash = path.find('/');
                path = slash == std::string::npos ? std::string() : path.substr(slash);
            }
            std::string decoded;
            text = PercentDecode(path, decoded) ? decoded : path;
        }
        fs::path path = fs::path(text);
        if (path.is_relative()) {
            path = folder_ / path;
        }
        if (Exists(path)) {
            return path.lexically_normal();
        }
        std::string decoded;
        if (text.find('%') != std::string::npos && PercentDecode(text, decoded)) {
            fs::path candidate = fs::path(decoded).is_relative() ? folder_ / decoded : fs::path(decoded);
            if (Exists(candidate)) {
                return candidate.lexically_normal();
            }
        }
        if (text.find('\\') != std::string::npos) {
            std::string turned = text;
            for (char& c : turned) {
                if (c == '\\') {
                    c = '/';
                }
            }
            fs::path candidate = fs::path(turned).is_relative() ? folder_ / turned : fs::path(turned);
            if (Exists(candidate)) {
                return candidate.lexically_normal();
            }
        }
        return path.lexically_normal();
    }

    void AddTimed(const Ref<IPlaylist>& playlist, Ref<IPlaylistItem> item) {
        if (Has(2)) {
            item->SetDuration(ParseDuration(Group(2)));
        }
        if (Has(3)) {
            item->SetTitle(Group(4));
        }
        playlist->Add(Ref<IInterface>(item));
    }

    // False at a container end.
    bool ImportLine(const Ref<IPlaylist>& playlist, const std::string& line, const std::vector<std::string>& lines,
                    std::size_t& next) {
        if (Match("^#Ondavera\\s+ENDCONTAINER", line)) {
            return false;
        }
        if (Match("^#Ondavera\\s+BEGINCONTAINER(\\s+(.*))?", line)) {
            Ref<IContainerPlaylistItem> container = Factory().CreateContainerPlaylistItem();
            Query<IPlaylistItem>(container)->SetTitle(Group(2));
            ImportLines(container->GetPlaylist(), lines, next);
            playlist->Add(Ref<IInterface>(container));
            return true;
        }
        if (Match("^#Ondavera\\s+ENDREGIONCONTAINER", line)) {
            return false;
        }
        if (Match("^#Ondavera\\s+BEGINREGIONCONTAINER(\\s+(.*))?", line)) {
            Ref<IRegionContainerPlaylistItem> region = Factory().CreateRegionContainerPlaylistItem();
            const std::string title = Group(2);
            // The list's regions go in first, in one update: a title change or a first insert
            // on its own would add empty regions ahead of them.
            Ref<IPlaylist> regions = Factory().CreateTemporaryPlaylist();
            ImportLines(regions, lines, next);
            Ref<IPlaylistItem> item = Query<IPlaylistItem>(region);
            UpdateScope update(*item);
            Query<IContainerPlaylistItem>(region)->GetPlaylist()->Append(Ref<IBaseList>(regions));
            item->SetTitle(title);
            update.End();
            playlist->Add(Ref<IInterface>(region));
            return true;
        }
        if (Match("^#Ondavera\\s+DUMMY(\\s+(\\S+)(\\s+(\\S+.*))?)?", line)) {
            AddTimed(playlist, Query<IPlaylistItem>(Factory().CreateDummyPlaylistItem()));
            return true;
        }
        if (Match("^#Ondavera\\s+FIXTIME\\s+(\\d\\d):(\\d\\d):(\\d\\d)(\\s+(.*))?", line)) {
            const TDateTime time = EncodeTime(std::stoi(Group(1)), std::stoi(Group(2)), std::stoi(Group(3)), 0);
            Ref<IPlaylistItem> item = Query<IPlaylistItem>(Factory().CreateDummyPlaylistItem());
            item->SetStartTime(sttFixed, time);
            item->SetTitle(Has(5) ? Group(5) : Translate("Fixed time"));
            playlist->Add(Ref<IInterface>(item));
            return true;
        }
        if (Match("^#Ondavera\\s+SILENCE(\\s+(\\S+)(\\s+(\\S+.*))?)?", line)) {
            AddTimed(playlist, Query<IPlaylistItem>(Factory().CreateSilencePlaylistItem()));
            return true;
        }
        if (Match("^#Ondavera\\s+BREAK(\\s+(\\S+.*))?", line)) {
            Ref<IPlaylistItem> item = Query<IPlaylistItem>(Factory().CreateBreakPlaylistItem());
            if (Has(2)) {
                item->SetTitle(Group(2));
            }
            playlist->Add(Ref<IInterface>(item));
            return true;
        }
        if (Match("^#Ondavera\\s+COMMAND\\s+(\\[(.*)\\]\\s+)?(.*)", line)) {
            Ref<ICommandPlaylistItem> item = Factory().CreateCommandPlaylistItem();
            item->SetCommand(Group(3));
            if (!Group(2).empty()) {
                Query<IPlaylistItem>(item)->SetTitle(Group(2));
            }
            playlist->Add(Ref<IInterface>(item));
            return true;
        }
        if (Match("^#Ondavera\\s+STREAM\\s+(\\S+)\\s+(\\[(.*)\\]\\s+)?(.*)", line)) {
            // "-" is the stream without end, as the writer stores it.
            Ref<IPlaylistItem> item;
            if (Group(1) == "-") {
                item = Ref<IPlaylistItem>(MakeRef<TInfiniteStreamPlaylistItem>(instance_));
            } else {
                item = Query<IPlaylistItem>(Factory().CreateStreamPlaylistItem());
                item->SetDuration(ParseDuration(Group(1)));
            }
            item->SetTitle(Group(3).empty() ? Group(4) : Group(3));
            Query<IURLPlaylistItem>(item)->SetURL(Group(4));
            playlist->Add(Ref<IInterface>(item));
            return true;
        }
        if (Match("^#Ondavera\\s+ID\\s+(\\S+)(\\s+(.*))?", line)) {
            ImportDatabaseItem(playlist);
            return true;
        }
        if (Match("^#Ondavera\\s+INCLUDE\\s+(.*)", line)) {
            Ref<IPlaylist> included = Factory().CreatePlaylistFromFile(Resolve(Group(1)).string());
            playlist->Append(Ref<IBaseList>(included));
            return true;
        }
        if (line[0] == '#') {
            return true;
        }
        if (IsStreamURL(line)) {
            // Other players list radio streams by address: they play until stopped.
            Ref<IPlaylistItem> item(MakeRef<TInfiniteStreamPlaylistItem>(instance_));
            item->SetTitle(line);
            Query<IURLPlaylistItem>(item)->SetURL(line);
            playlist->Add(Ref<IInterface>(item));
            return true;
        }
        playlist->Add(Ref<IInterface>(
            Factory().CreatePlaylistItemFromFile(Resolve(line).string(), AllFileImportTasks)));
        return true;
    }

    void ImportDatabaseItem(const Ref<IPlaylist>& playlist) {
        const std::string id = Group(1);
        const bool named = Has(3);
        const std::string databaseID = Group(3);
        Ref<IDatabaseList> databases = instance_->GetDatabases();
        Ref<IDatabase> database;
        if (databases) {
            databases->BeginRead();
            try {
                if (named) {
                    database = databases->FindByUniqueID(databaseID);
                } else if (databases->GetCount() > 0) {
                    database = databases->GetItem(0);
                }
            } catch (...) {
                databases->EndRead();
                throw;
            }
            databases->EndRead();
        }
        if (!database) {
            Ref<IPlaylistItem> error = Query<IPlaylistItem>(Factory().CreateDummyPlaylistItem());
            error->SetTitle(Translate("Invalid database"));
            error->GetArtists()->Add(Translate("Error"));
            playlist->Add(Ref<IInterface>(error));
            return;
        }
        playlist->Add(Ref<IInterface>(database->CreatePlaylistItem(id)));
    }

    IInstanceData* instance_;
    fs::path folder_;
    TOndaveraRegExpr regex_;
};

// One line per item; containers write their items between their begin and end lines.
void ExportLines(const Ref<IPlaylist>& playlist, std::string& out) {
    auto line = [&](const std::string& text) { out += text + "\r\n"; };
    for (int i = 0; i < playlist->GetCount(); ++i) {
        Ref<IPlaylistItem> item = playlist->GetItem(i);
        const auto seconds = [&] {
            return static_cast<long long>(item->GetDuration().count() / 10'000'000);
        };
        if (Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item)) {
            line(file->GetFilename());
        } else if (Query<IBreakPlaylistItem>(item)) {
            line(Format("#Ondavera BREAK %s", item->GetTitle()));
        } else if (Query<IDummyPlaylistItem>(item)) {
            line(Format("#Ondavera DUMMY %d %s", seconds(), item->GetTitle()));
        } else if (Ref<ICommandPlaylistItem> command = Query<ICommandPlaylistItem>(item)) {
            line(Format("#Ondavera COMMAND [%s] %s", item->GetTitle(), command->GetCommand()));
        } else if (Query<ISilencePlaylistItem>(item)) {
            line(Format("#Ondavera SILENCE %d %s", seconds(), item->GetTitle()));
        } else if (Ref<IStreamPlaylistItem> stream = Query<IStreamPlaylistItem>(item)) {
            // The stream without end is written as "-", which reads back as such.
            const bool infinite = item->GetObjectClassID() == "InfiniteStream";
            line(Format("#Ondavera STREAM %s [%s] %s", infinite ? std::string("-") : IntToStr(seconds()),
                        item->GetTitle(), stream->GetURL()));
        } else if (Query<IRegionContainerPlaylistItem>(item)) {
            line(Format("#Ondavera BEGINREGIONCONTAINER %s", item->GetTitle()));
            ExportLines(Query<IContainerPlaylistItem>(item)->GetPlaylist(), out);
            line("#Ondavera ENDREGIONCONTAINER");
        } else if (Ref<IContainerPlaylistItem> container = Query<IContainerPlaylistItem>(item)) {
            line(Format("#Ondavera BEGINCONTAINER %s", item->GetTitle()));
            ExportLines(container->GetPlaylist(), out);
            line("#Ondavera ENDCONTAINER");
        }
    }
}

} // namespace

std::vector<std::string> M3ULines(const std::string& bytes) {
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        text = UTF16ToUTF8(bytes, 2, false);
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        text = UTF16ToUTF8(bytes, 2, true);
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text = bytes.substr(3);
    } else {
        text = bytes;
    }
    // Lists made on Windows are in its 8-bit code page.
    if (!IsValidUtf8(text)) {
        text = Windows1252ToUtf8(text);
    }
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        lines.push_back(current);
    }
    return lines;
}

bool TM3UPlaylistImporter::SupportsExtension(const std::string& iExtension) {
    // ".m3u8" is the same list in UTF-8, which the reader takes first anyway.
    return ExtensionIs(iExtension, {"M3U", "M3U8"});
}

Ref<IStrings> TM3UPlaylistImporter::GetFileFilter() {
    Ref<IStrings> filter = TStringsAdapter::Create();
    filter->Add(Translate("M3U playlist") + " (*.m3u)=*.m3u");
    return filter;
}

Ref<IPlaylist> TM3UPlaylistImporter::LoadPlaylist(const std::string& iFilename) {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(iFilename), ec);
    if (ec) {
        throw EOndavera("Error loading " + iFilename);
    }
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    const std::string key = ec ? absolute.lexically_normal().string() : canonical.string();
    for (const std::string& open : filesBeingRead) {
        if (open == key) {
            throw EOndavera(FormatTr("The playlist %s includes itself.", iFilename));
        }
    }
    filesBeingRead.push_back(key);
    struct TPop {
        ~TPop() { filesBeingRead.pop_back(); }
    } pop;
    try {
        std::ifstream stream(absolute, std::ios::binary);
        if (!stream) {
            throw EOndavera("cannot open");
        }
        std::ostringstream bytes;
        bytes << stream.rdbuf();
        Ref<IPlaylist> playlist = Factory().CreatePlaylist();
        const std::vector<std::string> lines = M3ULines(bytes.str());
        std::size_t next = 0;
        TM3UReader(Instance(), absolute.parent_path()).ImportLines(playlist, lines, next);
        return playlist;
    } catch (const std::exception&) {
        throw EOndavera("Error loading " + iFilename);
    }
}

bool TM3UPlaylistExporter::SupportsExtension(const std::string& iExtension) {
    return TM3UPlaylistImporter::SupportsExtension(iExtension);
}

Ref<IStrings> TM3UPlaylistExporter::GetFileFilter() {
    return TM3UPlaylistImporter::GetFileFilter();
}

void TM3UPlaylistExporter::SavePlaylist(const Ref<IPlaylist>& iPlaylist, const std::string& iFilename) {
    std::string out;
    ExportLines(iPlaylist, out);
    // Written beside the old list and renamed over it: a failed write leaves the old list whole.
    WriteFileAtomically(iFilename, out);
}

void RegisterM3UStorageClasses(IFactory& factory) {
    factory.RegisterClass(InterfaceTraits<IPlaylistImporter>::iid,
                          TBasePlaylistStorage::GetFactoryClass<TM3UPlaylistImporter>());
    factory.RegisterClass(InterfaceTraits<IPlaylistExporter>::iid,
                          TBasePlaylistStorage::GetFactoryClass<TM3UPlaylistExporter>());
}

} // namespace ondavera
