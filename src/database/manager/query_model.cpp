/*
 * Reads a query's result into memory page by page, so that a list can sort, select and scroll
 * without running the query again. RunQuery opens the result and FetchMore moves its rows into
 * rows_, closing it at the end; an open result_ therefore means that the end has not been met yet.
 * Sorting only permutes order_, while selection, focus and top row are kept by row number and so
 * stay with their rows. Row numbers do not outlast a run, so RefreshQuery carries these marks over
 * by the keys that the subclasses read from a column of the query.
 */
#include "database/manager/query_model.h"

#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "database/manager/manager_common.h"
#include "database/ondavera_db_forms.h"
#include "playlist/playlists/playlist.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

namespace ondavera {

namespace {

// The upper bound keeps the number within a signed 32-bit integer as well.
std::uint32_t NewQueryID() {
    std::mt19937 generator(
        static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    return std::uniform_int_distribution<std::uint32_t>(0, 2147483646)(generator);
}

// The whole text has to parse: "12.5" gives 12.5, while "12a" and an empty text give none and are
// compared as text.
std::optional<double> AsNumber(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Value returns a reference, so its answer for a missing cell has to be an object that outlives
// the call.
const std::optional<std::string> NullValue;

} // namespace

TDBQueryModel::TDBQueryModel(IInstanceData* instance, Ref<IOndaveraDB> database)
    : instance_(instance), database_(std::move(database)), queryID_(NewQueryID()) {}

TDBQueryModel::~TDBQueryModel() {
    try {
        CloseResult();
    } catch (...) {
        // A connection already gone has nothing left to close.
    }
}

void TDBQueryModel::CloseResult() {
    if (result_) {
        // The member is emptied before Close, so that even if Close throws, the model no longer
        // counts as having rows to read.
        Ref<IZResultSet> result = std::move(result_);
        result->Close();
    }
}

void TDBQueryModel::FetchMore(int rows) {
    // The end is noticed only by a Next that fails. With 3 rows left and a call for 3, the result
    // stays open, and the following call adds nothing and closes it.
    for (int read = 0; result_ && read < rows; ++read) {
        if (!result_->Next()) {
            CloseResult();
            break;
        }
        std::vector<std::optional<std::string>> cells;
        cells.reserve(static_cast<std::size_t>(columns_));
        // The result set counts its columns from 1, the stored cells from 0.
        for (int c = 1; c <= columns_; ++c) {
            cells.push_back(result_->IsNull(c) ? std::nullopt : std::optional<std::string>(result_->GetString(c)));
        }
        rows_.push_back(std::move(cells));
        // The row is already in rows_, so the size is its number counted from 1. selected_ is
        // indexed by that number and stays one longer than rows_, with place 0 unused.
        order_.push_back(static_cast<int>(rows_.size()));
        selected_.push_back(false);
    }
}

void TDBQueryModel::FetchAll() {
    // Ends because FetchMore closes the result, and so empties result_, when it meets the last
    // row.
    while (result_) {
        FetchMore(PageRows * 16);
    }
}

Ref<IZPreparedStatement> TDBQueryModel::PrepareStatement(const std::string& sql) {
    // The open result may read the copy the local form drops before it prepares.
    CloseResult();
    return database_->PrepareIndependentStatement(sql, queryID_);
}

void TDBQueryModel::SetQuery(Ref<IZPreparedStatement> statement) {
    ClearSelection();
    statement_ = std::move(statement);
    RunQuery();
}

void TDBQueryModel::RunQuery() {
    CloseResult();
    rows_.clear();
    order_.clear();
    selected_.clear();
    focused_ = 0;
    top_ = 0;
    hasResult_ = false;
    columns_ = 0;
    if (!statement_) {
        return;
    }
    // Everything was reset above, so if this throws, the model is left as an empty view with
    // HasResult false.
    result_ = database_->ExecuteIndependentQuery(statement_, queryID_);
    hasResult_ = true;
    columns_ = result_->GetColumnCount();
    // Row numbers count from 1.
    selected_.assign(1, false);
    // The sort column outlives the query. Once one is set, each run has to read the whole result,
    // because the first row to show may be the last one read.
    if (sortColumn_ >= 0) {
        FetchAll();
        Sort();
    } else {
        FetchMore(PageRows);
    }
}

void TDBQueryModel::RefreshQuery() {
    // The keys must be taken before RunQuery drops the rows. Of several selected rows only the
    // first one shown is remembered, so a refresh leaves the others unselected.
    const std::vector<int> selected = SelectedDisplays();
    const std::string selectedKey = KeyOf(selected.empty() ? 0 : RowAt(selected.front()));
    const std::string topKey = KeyOf(top_);
    const std::string focusedKey = KeyOf(focused_);
    ClearSelection();
    RunQuery();
    // Read on until the remembered rows are back, or to the end.
    std::vector<std::string> pending;
    for (const std::string* key : {&selectedKey, &topKey, &focusedKey}) {
        if (!key->empty()) {
            pending.push_back(*key);
        }
    }
    std::size_t checked = 0;
    for (;;) {
        // `checked` carries on across pages, so no row is looked at twice. If a page held 100 rows
        // and the last key sought were in row 250, the loop would fetch two pages after the one
        // RunQuery read. A key that has vanished makes it read to the end.
        for (; checked < rows_.size() && !pending.empty(); ++checked) {
            const std::string key = GetRowKey(static_cast<int>(checked + 1));
            pending.erase(std::remove(pending.begin(), pending.end(), key), pending.end());
        }
        if (pending.empty() || !result_) {
            break;
        }
        FetchMore(PageRows);
    }
    // RunQuery has set focus and top to 0, so a key that is not found leaves them at "none".
    int scrollRow = 0;
    for (int row : order_) {
        const std::string key = GetRowKey(row);
        if (key == selectedKey) {
            selected_[static_cast<std::size_t>(row)] = true;
            scrollRow = row;
        }
        if (key == topKey) {
            top_ = row;
        }
        if (key == focusedKey) {
            focused_ = row;
        }
    }
    scrolledTo_ = scrollRow == 0 ? -1 : DisplayOf(scrollRow);
}

int TDBQueryModel::DisplayOf(int row) const {
    const auto it = std::find(order_.begin(), order_.end(), row);
    return it == order_.end() ? -1 : static_cast<int>(it - order_.begin());
}

// Row 0, which stands for no row, and any other position outside the result read as NULL instead
// of throwing.
const std::optional<std::string>& TDBQueryModel::Value(int row, int column) const {
    if (row < 1 || row > static_cast<int>(rows_.size()) || column < 0 || column >= columns_) {
        return NullValue;
    }
    return rows_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column)];
}

std::string TDBQueryModel::CellText(int display, int column) const {
    return Value(RowAt(display), column).value_or(std::string());
}

int TDBQueryModel::CompareValues(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) {
        // With a missing value the difference decides: NULL against "x" gives 0 - 1 = -1, and two
        // NULLs give 0.
        return (a ? 1 : 0) - (b ? 1 : 0);
    }
    const std::optional<double> x = AsNumber(*a);
    const std::optional<double> y = AsNumber(*b);
    // By number "9" comes before "10"; compared as text it would come after.
    if (x && y) {
        return *x < *y ? -1 : (*x > *y ? 1 : 0);
    }
    const int c = a->compare(*b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void TDBQueryModel::HeaderClick(int column) {
    if (column == sortColumn_) {
        descending_ = !descending_;
    } else {
        sortColumn_ = column;
        descending_ = false;
    }
    // Rows not read yet are missing from order_, so the rest has to be fetched before sorting. The
    // sort starts from the order shown so far, so rows equal in the new column stay as the
    // previous sort left them.
    FetchAll();
    Sort();
}

void TDBQueryModel::Sort() {
    if (sortColumn_ < 0) {
        return;
    }
    // Stable, so equal values keep the query's own order.
    std::stable_sort(order_.begin(), order_.end(), [this](int a, int b) {
        const int c = CompareValues(Value(a, sortColumn_), Value(b, sortColumn_));
        // Descending turns the comparison round instead of reversing the list. Equal rows answer
        // false either way, which the sort requires and which keeps their order.
        return descending_ ? c > 0 : c < 0;
    });
}

void TDBQueryModel::Select(int display, bool selected) {
    // The mark is stored under the row number, so it moves with the row when the list is sorted.
    // RowAt throws for a position outside the list.
    selected_.at(static_cast<std::size_t>(RowAt(display))) = selected;
}

void TDBQueryModel::ClearSelection() {
    std::fill(selected_.begin(), selected_.end(), false);
}

bool TDBQueryModel::IsSelected(int display) const {
    return selected_.at(static_cast<std::size_t>(RowAt(display)));
}

std::vector<int> TDBQueryModel::SelectedDisplays() const {
    std::vector<int> result;
    for (int d = 0; d < RowCount(); ++d) {
        if (IsSelected(d)) {
            result.push_back(d);
        }
    }
    return result;
}

// ---- items

const std::vector<std::string>& TDBItemQueryModel::ColumnTitles() {
    static const std::vector<std::string> titles{"ID", "Title", "Artist", "Duration"};
    return titles;
}

// Only the shown text is formatted. Sorting reads Value, so durations are ordered by their
// seconds.
std::string TDBItemQueryModel::CellText(int display, int column) const {
    if (column != 3) {
        return TDBQueryModel::CellText(display, column);
    }
    const std::optional<std::string>& value = Value(RowAt(display), column);
    if (!value) {
        return std::string();
    }
    // Shown at single precision, as stored.
    return FormatSeconds(static_cast<float>(std::strtod(value->c_str(), nullptr)));
}

std::string TDBItemQueryModel::GetRowKey(int row) const {
    return Value(row, 0).value_or(std::string());
}

// A row whose key is NULL gives 0, since its key text is empty.
std::vector<int> TDBItemQueryModel::GetSelectedIDs() const {
    std::vector<int> ids;
    for (int display : SelectedDisplays()) {
        ids.push_back(std::atoi(GetRowKey(RowAt(display)).c_str()));
    }
    return ids;
}

Ref<IPlaylist> TDBItemQueryModel::SelectionAsPlaylist() {
    Ref<IPlaylist> playlist = Instance()->GetFactory()->CreateTemporaryPlaylist();
    for (int display : SelectedDisplays()) {
        playlist->Add(Database()->CreatePlaylistItem(GetRowKey(RowAt(display))));
    }
    return playlist;
}

// ---- storages

TDBStorageQueryModel::TDBStorageQueryModel(IInstanceData* instance, Ref<IOndaveraDB> database)
    : TDBQueryModel(instance, std::move(database)) {
    // Needs the database and query number that the base constructor has set. The query runs during
    // construction, so RunQuery and GetRowKey overrides of a further derived class would not be
    // used here.
    SetQuery(PrepareStatement(SQL()));
}

// The index comes last, so the shown columns keep positions 0 to 3 and GetRowKey finds it at 4.
// Changing the column list means changing that number too.
const char* TDBStorageQueryModel::SQL() {
    return "SELECT s.name, s.description, s.defaultLocation,  (SELECT COUNT(*) FROM item_filenames WHERE "
           "storage=s.idx),  s.idx FROM storages s ORDER BY s.name";
}

std::string TDBStorageQueryModel::GetRowKey(int row) const {
    return Value(row, 4).value_or(std::string());
}

std::vector<TFolderChooserEntry> FolderChooserEntries(const Ref<IStrings>& folders, int selectFolder,
                                                      int& selected) {
    // A line "12=Music" with data 2 becomes folder 12, caption "Music", indent 2. If several lines
    // carry the wanted number, the last one is reported as selected.
    std::vector<TFolderChooserEntry> entries;
    selected = -1;
    for (int i = 0; i < folders->GetCount(); ++i) {
        TFolderChooserEntry entry;
        entry.Caption = folders->GetValueFromIndex(i);
        entry.Indent = static_cast<int>(folders->GetData(i));
        entry.Folder = std::atoi(folders->GetName(i).c_str());
        if (entry.Folder == selectFolder) {
            selected = static_cast<int>(entries.size());
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace ondavera
