#include "playlist/storage/m3u_storage.h"

#include "core/instance/database_list.h"
#include "core/lists/atomic_file.h"
#include "core/lists/factory.h"
#include "core/lists/stream.h"
#include "core/object/exceptions.h"
#include "core/platform/slow_paths.h"
#include "core/platform/translate.h"
#include "core/text/datetime.h"
#include "core/text/format.h"
#include "core/text/regexpr.h"
#include "core/text/text.h"
#include "core/text/time_value.h"
#include "playlist/containers/container_item.h"
#include "playlist/containers/region_container.h"
#include "playlist/files/file_analysis_cache.h"
#include "playlist/files/file_import.h"
#include "playlist/items/break_item.h"
#include "playlist/items/command_item.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/file_item.h"
#include "playlist/items/silence_item.h"
#include "playlist/items/stream_item.h"
#include "playlist/playlists/playlist.h"

#include <cctype>
#include <filesystem>
#include <memory>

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

// Containers nest at most this deep; a deeper one becomes an error item, its lines
// skipped. Includes chain at most this deep as well.
constexpr std::size_t kMaxNesting = MaxM3UNesting;

class TM3UReader {
public:
    TM3UReader(IInstanceData* instance, fs::path folder) : instance_(instance), folder_(std::move(folder)) {}

    // Every line read into items, containers filled as their end is met. Nesting is kept
    // on a stack of its own, never on the thread's: a file of deeply nested containers
    // cannot exhaust it. The items are made here, outside any list, and each list gets its
    // items in one update.
    std::vector<Ref<IInterface>> ImportLines(const std::vector<std::string_view>& lines) {
        AnalyseAhead(lines);
        frames_.assign(1, TFrame{});
        for (std::size_t index = 0; index < lines.size(); ++index) {
            const std::string_view raw = lines[index];
            // Directives indented with blanks or tabs are directives all the same.
            std::size_t start = raw.find_first_not_of(" \t");
            if (start == std::string_view::npos) {
                continue;
            }
            const std::string line(raw[start] == '#' ? raw.substr(start) : raw);
            if (skipped_ > 0) {
                SkipNested(line);
                continue;
            }
            try {
                resolvedName_ = TakeResolved(index);
                if (!ImportLine(line)) {
                    break;
                }
            } catch (const ECancelled&) {
                throw;
            } catch (const std::exception& e) {
                AddError(line, e.what());
            }
        }
        // The files after an end at the outermost level are not analysed.
        ahead_.reset();
        // Containers without an end line take every line after their start.
        while (frames_.size() > 1) {
            const std::string beginLine = frames_.back().beginLine;
            try {
                CloseContainer();
            } catch (const std::exception& e) {
                AddError(beginLine, e.what());
            }
        }
        return std::move(frames_.front().items);
    }

private:
    // A container being read, or the list itself at the bottom of the stack.
    struct TFrame {
        Ref<IContainerPlaylistItem> container;
        std::string beginLine;
        std::vector<Ref<IInterface>> items;
        std::string title;
    };

    IFactory& Factory() { return *instance_->GetFactory(); }

    // The files the list names are looked up on all cores first, then analysed on all cores
    // while the items are made one by one, in the list's order, each from what was found for
    // its file once it is there, with its own errors as before.
    void AnalyseAhead(const std::vector<std::string_view>& lines) {
        std::vector<std::size_t> named;
        for (std::size_t index = 0; index < lines.size(); ++index) {
            const std::string_view raw = lines[index];
            const std::size_t start = raw.find_first_not_of(" \t");
            if (start != std::string_view::npos && raw[start] != '#') {
                named.push_back(index);
            }
        }
        resolved_.assign(named.size(), {});
        ForEachInParallel(named.size(), [&](std::size_t i) {
            const std::string line(lines[named[i]]);
            try {
                if (!IsStreamURL(line)) {
                    resolved_[i] = {named[i], Resolve(line).string()};
                }
            } catch (const std::exception&) {
                // The import resolves the line again and reports it.
            }
        });
        for (auto& [line, name] : resolved_) {
            if (!name.empty()) {
                resolvedLines_.push_back(line);
                resolvedNames_.push_back(std::move(name));
            }
        }
        resolved_ = {};
        nextResolved_ = 0;
        ahead_ = std::make_unique<TFilesAnalysedAhead>(instance_, resolvedNames_);
    }

    // The name line `index` resolved to ahead, once its file is analysed; empty when it was
    // not resolved.
    std::string TakeResolved(std::size_t index) {
        while (nextResolved_ < resolvedLines_.size() && resolvedLines_[nextResolved_] < index) {
            ++nextResolved_;
        }
        if (nextResolved_ < resolvedLines_.size() && resolvedLines_[nextResolved_] == index) {
            ahead_->Wait(nextResolved_);
            return std::move(resolvedNames_[nextResolved_++]);
        }
        return {};
    }

    // Each directive keeps its compiled expression.
    bool Match(TOndaveraRegExpr& expression, const std::string& line) {
        last_ = &expression;
        return expression.Exec(line);
    }
    bool Has(int group) const { return last_->GetMatchPos(group) >= 0; }
    std::string Group(int group) const { return last_->GetMatch(group); }

    void Add(const Ref<IInterface>& item) { frames_.back().items.push_back(item); }

    void AddError(const std::string& line, const std::string& message) {
        Ref<IPlaylistItem> error = Query<IPlaylistItem>(Factory().CreateDummyPlaylistItem());
        error->SetTitle("M3U IMPORT ERROR: " + line);
        error->GetAttributes()->Add("Error Message=" + message);
        Add(Ref<IInterface>(error));
    }

    void OpenContainer(Ref<IContainerPlaylistItem> container, const std::string& line) {
        if (frames_.size() > kMaxNesting) {
            // The lines up to the matching end go with it.
            skipped_ = 1;
            throw EOndavera(Format("Containers nest deeper than %d levels", static_cast<std::int64_t>(kMaxNesting)));
        }
        // The title is set when the container closes: on a region container a title change
        // before its regions are in would add empty regions ahead of them.
        frames_.push_back(TFrame{std::move(container), line, {}, Group(2)});
    }

    // The innermost container gets its items and joins the list around it.
    void CloseContainer() {
        TFrame frame = std::move(frames_.back());
        frames_.pop_back();
        Add(Ref<IInterface>(frame.container));
        Ref<IPlaylistItem> item = Query<IPlaylistItem>(frame.container);
        UpdateScope update(*item);
        AddInOneUpdate(*frame.container->GetPlaylist(), frame.items);
        item->SetTitle(frame.title);
        update.End();
    }

    // Counts the begin and end lines of a container that is skipped.
    void SkipNested(const std::string& line) {
        if (!line.starts_with("#Ondavera")) {
            return;
        }
        if (Match(beginContainer_, line) || Match(beginRegion_, line)) {
            ++skipped_;
        } else if (Match(endContainer_, line) || Match(endRegion_, line)) {
            --skipped_;
        }
    }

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

    void AddTimed(Ref<IPlaylistItem> item) {
        if (Has(2)) {
            item->SetDuration(ParseDuration(Group(2)));
        }
        if (Has(3)) {
            item->SetTitle(Group(4));
        }
        Add(Ref<IInterface>(item));
    }

    // False at a container end at the outermost level: the import ends there.
    bool ImportLine(const std::string& line) {
        // Every directive starts so; other comment lines are ignored.
        if (line[0] == '#' && line.starts_with("#Ondavera")) {
            return ImportDirective(line);
        }
        if (line[0] == '#') {
            return true;
        }
        if (IsStreamURL(line)) {
            // Other players list radio streams by address: they play until stopped.
            Ref<IPlaylistItem> item(MakeRef<TInfiniteStreamPlaylistItem>(instance_));
            item->SetTitle(line);
            Query<IURLPlaylistItem>(item)->SetURL(line);
            Add(Ref<IInterface>(item));
            return true;
        }
        const std::string name = resolvedName_.empty() ? Resolve(line).string() : std::move(resolvedName_);
        Add(Ref<IInterface>(Factory().CreatePlaylistItemFromFile(name, AllFileImportTasks)));
        return true;
    }

    bool ImportDirective(const std::string& line) {
        if (Match(endContainer_, line)) {
            return EndContainer();
        }
        if (Match(beginContainer_, line)) {
            OpenContainer(Factory().CreateContainerPlaylistItem(), line);
            return true;
        }
        if (Match(endRegion_, line)) {
            return EndContainer();
        }
        if (Match(beginRegion_, line)) {
            OpenContainer(Query<IContainerPlaylistItem>(Factory().CreateRegionContainerPlaylistItem()), line);
            return true;
        }
        if (Match(dummy_, line)) {
            AddTimed(Query<IPlaylistItem>(Factory().CreateDummyPlaylistItem()));
            return true;
        }
        if (Match(fixTime_, line)) {
            const TDateTime time = EncodeTime(std::stoi(Group(1)), std::stoi(Group(2)), std::stoi(Group(3)), 0);
            Ref<IPlaylistItem> item = Query<IPlaylistItem>(Factory().CreateDummyPlaylistItem());
            item->SetStartTime(sttFixed, time);
            item->SetTitle(Has(5) ? Group(5) : Translate("Fixed time"));
            Add(Ref<IInterface>(item));
            return true;
        }
        if (Match(silence_, line)) {
            AddTimed(Query<IPlaylistItem>(Factory().CreateSilencePlaylistItem()));
            return true;
        }
        if (Match(break_, line)) {
            Ref<IPlaylistItem> item = Query<IPlaylistItem>(Factory().CreateBreakPlaylistItem());
            if (Has(2)) {
                item->SetTitle(Group(2));
            }
            Add(Ref<IInterface>(item));
            return true;
        }
        if (Match(command_, line)) {
            Ref<ICommandPlaylistItem> item = Factory().CreateCommandPlaylistItem();
            item->SetCommand(Group(3));
            if (!Group(2).empty()) {
                Query<IPlaylistItem>(item)->SetTitle(Group(2));
            }
            Add(Ref<IInterface>(item));
            return true;
        }
        if (Match(stream_, line)) {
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
            Add(Ref<IInterface>(item));
            return true;
        }
        if (Match(id_, line)) {
            ImportDatabaseItem();
            return true;
        }
        if (Match(include_, line)) {
            if (filesBeingRead.size() > kMaxNesting) {
                throw EOndavera(Format("Includes nest deeper than %d levels", static_cast<std::int64_t>(kMaxNesting)));
            }
            // The included list goes before its items join this one: it hears nothing of them.
            const std::vector<Ref<IInterface>> items =
                TBaseList::ItemsOf(Ref<IBaseList>(Factory().CreatePlaylistFromFile(Resolve(Group(1)).string())));
            std::vector<Ref<IInterface>>& into = frames_.back().items;
            into.insert(into.end(), items.begin(), items.end());
            return true;
        }
        return true;
    }

    bool EndContainer() {
        if (frames_.size() == 1) {
            return false;
        }
        CloseContainer();
        return true;
    }

    void ImportDatabaseItem() {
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
            Add(Ref<IInterface>(error));
            return;
        }
        Add(Ref<IInterface>(database->CreatePlaylistItem(id)));
    }

    IInstanceData* instance_;
    fs::path folder_;
    std::vector<TFrame> frames_;
    // The begin lines still open in a container that was refused.
    int skipped_ = 0;
    // Each file line's index and the name it resolved to ahead, in the list's order; the
    // import takes them one by one as they are analysed.
    std::vector<std::pair<std::size_t, std::string>> resolved_;
    std::vector<std::size_t> resolvedLines_;
    std::vector<std::string> resolvedNames_;
    std::size_t nextResolved_ = 0;
    std::string resolvedName_;
    // Reads resolvedNames_: declared after it, so it ends first.
    std::unique_ptr<TFilesAnalysedAhead> ahead_;
    TOndaveraRegExpr* last_ = nullptr;
    TOndaveraRegExpr endContainer_{"^#Ondavera\\s+ENDCONTAINER"};
    TOndaveraRegExpr beginContainer_{"^#Ondavera\\s+BEGINCONTAINER(\\s+(.*))?"};
    TOndaveraRegExpr endRegion_{"^#Ondavera\\s+ENDREGIONCONTAINER"};
    TOndaveraRegExpr beginRegion_{"^#Ondavera\\s+BEGINREGIONCONTAINER(\\s+(.*))?"};
    TOndaveraRegExpr dummy_{"^#Ondavera\\s+DUMMY(\\s+(\\S+)(\\s+(\\S+.*))?)?"};
    TOndaveraRegExpr fixTime_{"^#Ondavera\\s+FIXTIME\\s+(\\d\\d):(\\d\\d):(\\d\\d)(\\s+(.*))?"};
    TOndaveraRegExpr silence_{"^#Ondavera\\s+SILENCE(\\s+(\\S+)(\\s+(\\S+.*))?)?"};
    TOndaveraRegExpr break_{"^#Ondavera\\s+BREAK(\\s+(\\S+.*))?"};
    TOndaveraRegExpr command_{"^#Ondavera\\s+COMMAND\\s+(\\[(.*)\\]\\s+)?(.*)"};
    TOndaveraRegExpr stream_{"^#Ondavera\\s+STREAM\\s+(\\S+)\\s+(\\[(.*)\\]\\s+)?(.*)"};
    TOndaveraRegExpr id_{"^#Ondavera\\s+ID\\s+(\\S+)(\\s+(.*))?"};
    TOndaveraRegExpr include_{"^#Ondavera\\s+INCLUDE\\s+(.*)"};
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

std::string M3UText(std::string bytes) {
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        text = UTF16ToUTF8(bytes, 2, false);
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        text = UTF16ToUTF8(bytes, 2, true);
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bytes.erase(0, 3);
        text = std::move(bytes);
    } else {
        text = std::move(bytes);
    }
    // Lists made on Windows are in its 8-bit code page.
    if (!IsValidUtf8(text)) {
        text = Windows1252ToUtf8(text);
    }
    return text;
}

std::vector<std::string_view> M3ULines(std::string_view text) {
    // Views, not copies: a list of a million lines would otherwise hold each line twice.
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(text.substr(begin, i - begin));
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            begin = i + 1;
        }
    }
    if (begin < text.size()) {
        lines.push_back(text.substr(begin));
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
        // A FIFO, a device or a huge file is refused before anything is read.
        const std::string text = M3UText(ReadRegularFile(absolute.string(), MaxM3UBytes));
        const std::vector<std::string_view> lines = M3ULines(text);
        std::vector<Ref<IInterface>> items = TM3UReader(Instance(), absolute.parent_path()).ImportLines(lines);
        Ref<IPlaylist> playlist = Factory().CreatePlaylist();
        AddInOneUpdate(*playlist, items);
        return playlist;
    } catch (const ECancelled&) {
        throw;
    } catch (const std::exception& e) {
        throw EOndavera("Error loading " + iFilename + ": " + e.what());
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
