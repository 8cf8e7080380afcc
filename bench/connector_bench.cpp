// One side of bench/compare-connectors: a connector's search and browse-tree fill.
//   connector_bench sam4     SOCKET DATABASE TEXT OUT
//   connector_bench radiodb2 SOCKET PORT DATABASE TEXT OUT
// Connects the SAM4 connector (MariaDB, socket file) or the radioDB2 connector (PostgreSQL,
// socket folder and port) as the program does, searches TEXT (every found item built), then
// fills the browse tree from the root through every artist's songs. Writes one line per item
// (title, file, duration) and per node (caption, data, duration) to OUT; prints "seconds",
// "items" and "nodes".
#include "core/lists/factory.h"
#include "core/object/cached_cast.h"
#include "database/radiodb2_database.h"
#include "database/sam4_database.h"
#include "database_fixtures.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

namespace {

using namespace ondavera;

// Output lines gathered in a small buffer that goes to the file whenever it fills, as a
// shell writes its rows: no stream formatting per field.
struct TOutput {
    std::FILE* file;
    std::string buffer;
    bool failed = false;

    void Flush() {
        failed |= std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size();
        buffer.clear();
    }
};

void Line(TOutput& output, const std::string& a, const std::string& b, std::int64_t number) {
    std::string& out = output.buffer;
    out += a;
    out += '\t';
    out += b;
    out += '\t';
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
    out += '\n';
    if (out.size() >= 60000) {
        output.Flush();
    }
}

// The browse tree as a window holds it: every node kept and answerable, each written out as
// it comes. Nodes sit in a deque, so 50,000 of them are never moved to grow the store.
class TBenchTree final : public TInterfacedObject, public virtual IDatabaseTree {
public:
    explicit TBenchTree(TOutput& output) : output_(output) {}

    std::deque<TDatabaseNodeData> nodes;
    std::deque<std::uint32_t> parents;

    std::uint32_t AddNode(std::uint32_t iParent, const Ref<IDatabase>&, TDatabaseTreeNodeType iNodeType,
                          const std::string& iCaption, bool iExpectChildren, TTimeValue iDuration,
                          const std::string& iData) override {
        Line(output_, iCaption, iData, iDuration.count());
        TDatabaseNodeData& node = nodes.emplace_back();
        node.NodeType = iNodeType;
        node.Caption = iCaption;
        node.Duration = iDuration;
        node.ExpectChildren = iExpectChildren;
        node.Data = iData;
        parents.push_back(iParent);
        return static_cast<std::uint32_t>(nodes.size());
    }
    std::uint32_t GetNodeParent(std::uint32_t n) override { return parents.at(n - 1); }
    std::string GetNodeCaption(std::uint32_t n) override { return nodes.at(n - 1).Caption; }
    TTimeValue GetNodeDuration(std::uint32_t n) override { return nodes.at(n - 1).Duration; }
    TDatabaseTreeNodeType GetNodeType(std::uint32_t n) override { return nodes.at(n - 1).NodeType; }
    bool GetNodeExpectChildren(std::uint32_t n) override { return nodes.at(n - 1).ExpectChildren; }
    std::string GetDataOfNode(std::uint32_t n) override { return nodes.at(n - 1).Data; }

private:
    TOutput& output_;
};

} // namespace

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    if (!((kind == "sam4" && argc == 6) || (kind == "radiodb2" && argc == 7))) {
        std::fprintf(stderr, "usage: connector_bench sam4 SOCKET DATABASE TEXT OUT | radiodb2 SOCKET PORT DATABASE TEXT OUT\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    test::TProgramClockDatabaseInstance instance;
    Ref<TBaseConfigurableZeosDatabase> database;
    if (kind == "sam4") {
        database = MakeRef<TSAM4Database>(&instance);
        database->SetProtocol("mariadb");
        database->SetHost(argv[2]);
        database->SetDatabase(argv[3]);
    } else {
        database = MakeRef<TRadioDB2Database>(&instance);
        database->SetProtocol("postgresql-8");
        database->SetHost(std::string(argv[2]) + ":" + argv[3]);
        database->SetDatabase(argv[4]);
        database->SetUser("postgres");
    }
    database->SetUser(kind == "sam4" ? "root" : "postgres");
    const std::string text = argv[argc - 2];
    std::FILE* file = std::fopen(argv[argc - 1], "wb");
    if (!file) {
        std::perror(argv[argc - 1]);
        return 1;
    }
    TOutput out{file, {}};
    out.buffer.reserve(65536);
    database->Connect();

    Ref<IPlaylist> found = instance.GetFactory()->CreateTemporaryPlaylist();
    database->SearchItems(text, found);
    for (int i = 0; i < found->GetCount(); ++i) {
        Ref<IPlaylistItem> item = found->GetItem(i);
        Ref<IFilePlaylistItem> fileItem = CachedQuery<IFilePlaylistItem>(item);
        Line(out, item->GetTitle(), fileItem ? fileItem->GetFilename() : std::string(), item->GetDuration().count());
    }

    Ref<TBenchTree> tree = MakeRef<TBenchTree>(out);
    database->FillDatabaseTree(Ref<IDatabaseTree>(tree), 0, TDatabaseNodeData{});
    // The artists' folder, then every artist in it.
    const auto artists = static_cast<std::uint32_t>(1);
    database->FillDatabaseTree(Ref<IDatabaseTree>(tree), artists, TDatabaseNodeData(tree->nodes[0]));
    const std::size_t count = tree->nodes.size();
    for (std::size_t n = 0; n < count; ++n) {
        if (tree->parents[n] == artists) {
            const TDatabaseNodeData node = tree->nodes[n];
            database->FillDatabaseTree(Ref<IDatabaseTree>(tree), static_cast<std::uint32_t>(n + 1), node);
        }
    }
    out.Flush();
    if (out.failed || std::fclose(file) != 0) {
        std::perror(argv[argc - 1]);
        return 1;
    }
    database->Disconnect();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds %.4f\nitems %d\nnodes %zu\n", seconds, found->GetCount(), tree->nodes.size());
    return 0;
}
