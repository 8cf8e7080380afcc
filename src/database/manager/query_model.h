#pragma once

#include "database/ondavera_db_forms.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ondavera {

class IPlaylist;

// The rows of one prepared query as a list view shows them: row texts, sorting by a column,
// selection, focus and top row, and a refresh that finds them again by their keys. Rows are
// numbered from 1 in the result's order; "display" positions count from 0 in the shown order.
// The result is read a page at a time: RowCount is what has been read so far; sorting and a
// refresh read on as far as they need.
class TDBQueryModel {
public:
    // The local form copies this many rows before the first is read.
    static constexpr int PageRows = TOndaveraDBLite::IndependentHeadRows;

    TDBQueryModel(IInstanceData* instance, Ref<IOndaveraDB> database);
    virtual ~TDBQueryModel();

    // Rows of the result not read yet.
    bool CanFetchMore() const { return static_cast<bool>(result_); }
    void FetchMore(int rows);
    void FetchAll();

    // Clears the selection, keeps the statement (none empties the view) and runs it.
    void SetQuery(Ref<IZPreparedStatement> statement);
    virtual void RunQuery();
    // Runs the query again and selects, focuses and scrolls to the rows whose keys matched.
    virtual void RefreshQuery();
    // The key that identifies a row across queries.
    virtual std::string GetRowKey(int row) const = 0;

    // A statement of this view, made the way RunQuery executes it.
    Ref<IZPreparedStatement> PrepareStatement(const std::string& sql);
    // Separates this view's temporary result from other views' on the local form.
    std::uint32_t QueryID() const { return queryID_; }
    const Ref<IZPreparedStatement>& Statement() const { return statement_; }
    bool HasResult() const { return hasResult_; }

    int RowCount() const { return static_cast<int>(order_.size()); }
    int ColumnCount() const { return columns_; }
    // The result row shown at a display position.
    int RowAt(int display) const { return order_.at(static_cast<std::size_t>(display)); }
    int DisplayOf(int row) const;
    // Column c (from 0) of the row shown at `display`.
    virtual std::string CellText(int display, int column) const;
    // The raw value of column c + 1; empty optional for NULL.
    const std::optional<std::string>& Value(int row, int column) const;

    // A click on another column sorts by it ascending; on the sort column it flips.
    void HeaderClick(int column);
    int SortColumn() const { return sortColumn_; }
    bool SortDescending() const { return descending_; }
    // Numbers compare as numbers, texts as texts, NULL before both; <0, 0, >0.
    static int CompareValues(const std::optional<std::string>& a, const std::optional<std::string>& b);

    void Select(int display, bool selected = true);
    void ClearSelection();
    bool IsSelected(int display) const;
    std::vector<int> SelectedDisplays() const;
    void SetFocused(int display) { focused_ = display < 0 ? 0 : RowAt(display); }
    int Focused() const { return focused_ == 0 ? -1 : DisplayOf(focused_); }
    void SetTop(int display) { top_ = display < 0 ? 0 : RowAt(display); }
    int Top() const { return top_ == 0 ? -1 : DisplayOf(top_); }
    // The display position last scrolled into view by a refresh; -1 for none.
    int ScrolledTo() const { return scrolledTo_; }

protected:
    IInstanceData* Instance() const { return instance_; }
    const Ref<IOndaveraDB>& Database() const { return database_; }

private:
    void Sort();
    void CloseResult();
    std::string KeyOf(int row) const { return row == 0 ? std::string() : GetRowKey(row); }

    IInstanceData* instance_;
    Ref<IOndaveraDB> database_;
    std::uint32_t queryID_;
    Ref<IZPreparedStatement> statement_;
    // Open while rows are left to read.
    Ref<IZResultSet> result_;
    bool hasResult_ = false;
    int columns_ = 0;
    // The result's cells, read once: the SQL layer's result sets move forward only.
    std::vector<std::vector<std::optional<std::string>>> rows_;
    std::vector<int> order_;
    std::vector<bool> selected_;
    int focused_ = 0;
    int top_ = 0;
    int scrolledTo_ = -1;
    int sortColumn_ = -1;
    bool descending_ = false;
};

// The library's items: index, title, artists, duration in seconds.
class TDBItemQueryModel : public TDBQueryModel {
public:
    using TDBQueryModel::TDBQueryModel;

    static const std::vector<std::string>& ColumnTitles();
    std::string CellText(int display, int column) const override;
    std::string GetRowKey(int row) const override;
    // The item indexes of the selected rows in the shown order.
    std::vector<int> GetSelectedIDs() const;
    // The selected rows' items, in the shown order, in a new temporary playlist.
    Ref<IPlaylist> SelectionAsPlaylist();
};

// The storages with the number of file names in each.
class TDBStorageQueryModel : public TDBQueryModel {
public:
    TDBStorageQueryModel(IInstanceData* instance, Ref<IOndaveraDB> database);

    static const char* SQL();
    std::string GetRowKey(int row) const override;
};

// One entry of a folder chooser.
struct TFolderChooserEntry {
    std::string Caption;
    int Indent = 0;
    int Folder = 0;
};

// The entries of a folder list ("%d=%s" lines with the depth as data) and the position of
// `selectFolder` among them, -1 when none matches.
std::vector<TFolderChooserEntry> FolderChooserEntries(const Ref<IStrings>& folders, int selectFolder,
                                                      int& selected);

} // namespace ondavera
