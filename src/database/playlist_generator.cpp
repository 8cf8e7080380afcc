/*
 * Builds a playlist from a template: the template's slots name folders, and each slot draws the
 * next item from its folder's shuffled order. The shuffle is worked out again from the folder's
 * contents whenever a content object is made, so the database keeps just a position per station
 * and folder, in folder_config. A generation first copies the slots, then reads, advances and
 * stores the positions inside RunWrite, and builds the items afterwards. Folder 0 stands for the
 * items without a folder and is stored as NULL.
 */
#include "database/playlist_generator.h"

#include "core/lists/factory.h"
#include "core/object/message.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "database/db_template.h"
#include "database/ondavera_db.h"
#include "playlist/playlists/playlist.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace ondavera {

namespace {

constexpr const char* PositionName = "minischeduler_position";

} // namespace

TFolderContent::TFolderContent(IOndaveraDB& database, int folder)
    : database_(database), folder_(folder), station_(database.GetStation()) {
    Ref<IZConnection> connection = database_.GetConnection();
    Ref<IZPreparedStatement> read;
    if (folder_ != 0) {
        read = connection->PrepareStatement("SELECT item FROM item_folders WHERE folder=? AND station=?");
        read->SetInt(1, folder_);
        read->SetLong(2, station_);
    } else {
        // The station is tested in the join and not in WHERE: an item with no folder row for this
        // station then comes out with a NULL folder and is kept. Moving the test to WHERE would
        // drop it.
        read = connection->PrepareStatement(
            "SELECT i.idx FROM items i LEFT JOIN item_folders if ON if.station=? AND "
            "if.item=i.idx WHERE if.folder IS NULL ORDER BY i.idx");
        read->SetLong(1, station_);
    }
    // The same contents give the same seed, so a stored position continues one rotation.
    std::uint32_t seed = static_cast<std::uint32_t>(folder_);
    std::uint32_t k = 0;
    Ref<IZResultSet> rows = read->ExecuteQueryPrepared();
    while (rows->Next()) {
        const std::int32_t item = rows->GetInt(1);
        items_.push_back(item);
        // The item is weighted by its place, so order counts as well as content: folder 3 with
        // items 5 and 7 gives 3 + 1*5 + 2*7 = 22, with 7 and 5 it gives 20. The unsigned sum may
        // wrap.
        seed += ++k * static_cast<std::uint32_t>(item);
    }
    rows->Close();

    TRotationRandom random(seed);
    const std::uint32_t count = static_cast<std::uint32_t>(items_.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        // Next(count - i) lies in 0 to count - i - 1, so the partner is i itself or a later place,
        // and finished places stay put. With four items and i = 1 the partner is 1, 2 or 3.
        std::swap(items_[i], items_[i + random.Next(count - i)]);
    }

    ReadPosition();
}

// Replaces the position in memory with the stored one and clears changed_, so advances not yet
// stored are dropped. No row means position 0; text that is not an integer raises EConvertError.
void TFolderContent::ReadPosition() {
    Ref<IZPreparedStatement> read = database_.GetConnection()->PrepareStatement(
        folder_ != 0 ? "SELECT value FROM folder_config WHERE station=? AND name=? AND folder=?"
                     : "SELECT value FROM folder_config WHERE station=? AND name=? AND folder IS NULL");
    read->SetLong(1, station_);
    read->SetString(2, PositionName);
    if (folder_ != 0) {
        read->SetInt(3, folder_);
    }
    int position = 0;
    Ref<IZResultSet> rows = read->ExecuteQueryPrepared();
    if (rows->Next()) {
        const std::string text = rows->GetString(1);
        if (!TryStrToInt(text, position)) {
            rows->Close();
            throw EConvertError(Format("'%s' is not a valid integer value", text));
        }
    }
    rows->Close();
    position_ = position;
    changed_ = false;
}

int TFolderContent::NextNumber() {
    if (items_.empty()) {
        throw EMessage(FormatTr("Folder %d is empty!", folder_));
    }
    // A folder that shrank starts its rotation again.
    if (position_ < 0 || position_ >= static_cast<int>(items_.size())) {
        // Also reached after a full round: with three items the third draw leaves position 3,
        // which is stored as it is and becomes 0 at the next draw.
        position_ = 0;
    }
    const int number = items_[static_cast<std::size_t>(position_)];
    ++position_;
    changed_ = true;
    return number;
}

void TFolderContent::StorePosition() {
    // Without a draw the row stays untouched, as for a folder that turned out to be empty.
    if (!changed_) {
        return;
    }
    Ref<IZConnection> connection = database_.GetConnection();
    // Delete and insert together replace the row whether or not there was one. The NULL folder
    // needs its own text, because folder=NULL matches no row in SQL.
    Ref<IZPreparedStatement> remove = connection->PrepareStatement(
        folder_ != 0 ? "DELETE FROM folder_config WHERE folder=? AND station=? AND name=?"
                     : "DELETE FROM folder_config WHERE folder IS NULL AND station=? AND name=?");
    int next = 1;
    if (folder_ != 0) {
        remove->SetInt(next++, folder_);
    }
    remove->SetLong(next++, station_);
    remove->SetString(next, PositionName);
    remove->ExecuteUpdatePrepared();
    Ref<IZPreparedStatement> insert = connection->PrepareStatement(
        "INSERT INTO folder_config (folder, station, name, value) VALUES (?,?,?,?)");
    if (folder_ != 0) {
        insert->SetInt(1, folder_);
    } else {
        insert->SetNull(1);
    }
    insert->SetLong(2, station_);
    insert->SetString(3, PositionName);
    insert->SetString(4, std::to_string(position_));
    insert->ExecuteUpdatePrepared();
    changed_ = false;
}

TDBPlaylistGenerator::TDBPlaylistGenerator(IInstanceData* instance, IOndaveraDB& database)
    : instance_(instance), database_(database) {}

TFolderContent& TDBPlaylistGenerator::Content(int folder) {
    std::unique_ptr<TFolderContent>& content = contents_[folder];
    // If the constructor throws, the map keeps a null entry and the next call builds the content
    // anew.
    if (!content) {
        content = std::make_unique<TFolderContent>(database_, folder);
    }
    return *content;
}

Ref<IPlaylist> TDBPlaylistGenerator::GeneratePlaylist(int templateID) {
    Ref<IPlaylist> result = instance_->GetFactory()->CreatePlaylist();
    Ref<IDBTemplate>& plan = templates_[templateID];
    if (!plan) {
        try {
            plan = database_.LoadTemplate(templateID);
        } catch (...) {
            // operator[] has already put an empty entry into the map. Erasing it ends the life of
            // what plan refers to, so nothing may use plan between here and the rethrow.
            templates_.erase(templateID);
            throw;
        }
    }

    std::vector<bool> fixedSlots;
    std::vector<int> folders;
    const int count = plan->GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<IDBTemplateItem> slot = plan->GetItem(i);
        fixedSlots.push_back(slot->GetFixed());
        folders.push_back(slot->GetFolder());
    }

    // The positions are read, advanced and stored in one write: another studio generating
    // at the same time either sees them advanced or has its write run again.
    std::vector<int> numbers;
    std::exception_ptr empty;
    // The body can run more than once, so it resets its results first; ReadPosition likewise
    // discards the advances of a run that did not go through.
    database_.RunWrite([&] {
        numbers.clear();
        empty = nullptr;
        std::vector<TFolderContent*> drawn;
        for (const int folder : folders) {
            TFolderContent& content = Content(folder);
            // A folder used by several slots is read once per run. At stored position 4, two slots
            // get the items at 4 and 5 and 6 is stored; a second read would go back to 4 and hand
            // out the same item twice.
            if (std::find(drawn.begin(), drawn.end(), &content) == drawn.end()) {
                content.ReadPosition();
                drawn.push_back(&content);
            }
            try {
                numbers.push_back(content.NextNumber());
            } catch (const EMessage&) {
                // The folders drawn before it keep their advanced positions.
                empty = std::current_exception();
                break;
            }
        }
        for (TFolderContent* content : drawn) {
            content->StorePosition();
        }
    });
    // Raised after RunWrite has returned, so that the write ends normally and keeps the stored
    // positions.
    if (empty) {
        std::rethrow_exception(empty);
    }

    std::vector<Ref<IPlaylistItem>> fixedDraws;
    std::vector<Ref<IPlaylistItem>> freeDraws;
    // No folder was empty at this point, so numbers is as long as fixedSlots and index i means the
    // same slot in both.
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        (fixedSlots[i] ? fixedDraws : freeDraws).push_back(database_.CreatePlaylistItem(std::to_string(numbers[i])));
    }

    // The free draws are spread over the free slots in an order of their own each time.
    TRotationRandom random(
        static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                   std::chrono::system_clock::now().time_since_epoch().count()));
    std::size_t nextFixed = 0;
    for (const bool fixed : fixedSlots) {
        Ref<IPlaylistItem> item;
        if (fixed) {
            item = fixedDraws[nextFixed++];
        } else {
            // As many free draws as free slots are left, so the size is at least 1 and r is a
            // valid index. Slots fixed, free, free with draws 10, 20, 30 give 10, 20, 30 or 10,
            // 30, 20.
            const std::size_t r = random.Next(static_cast<std::uint32_t>(freeDraws.size()));
            item = freeDraws[r];
            freeDraws.erase(freeDraws.begin() + static_cast<std::ptrdiff_t>(r));
        }
        result->Add(item);
    }
    return result;
}

} // namespace ondavera
