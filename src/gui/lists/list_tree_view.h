#pragma once

#include "core/lists/base_list.h"
#include "core/lists/persistent_list.h"
#include "core/object/interface_id.h"
#include "core/object/message_queue.h"

#include <QAbstractItemModel>
#include <QMimeData>
#include <QPointer>
#include <QTreeView>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QKeyEvent;
class QMenu;

namespace ondavera {

class IInstanceData;

// A popup menu's shortcuts work while the menu is closed, while its view has the focus, and
// before the window's own: the entry is looked for through the submenus, its state set as on
// a popup (`refresh`), and it fires when it and its submenus are shown and enabled.
// Whether the entry of `event`'s keys would fire (answered to the shortcut override, so the
// key comes to the view instead of a window shortcut).
bool MenuTakesKey(QMenu& menu, const QKeyEvent& event, const std::function<void()>& refresh);
// Fires the entry of `event`'s keys; whether the menu has one (the key is then used up).
bool MenuFiresKey(QMenu& menu, const QKeyEvent& event, const std::function<void()>& refresh);

// A drag source inside the program: it delivers a list that supports the asked interface.
class IDragDataSource {
public:
    virtual ~IDragDataSource() = default;
    virtual bool SupportsData(const TGUID& iGUID) = 0;
    // EOndavera "Invalid drag data requested" when it cannot deliver.
    virtual Ref<IPersistentList> GetData(const TGUID& iGUID) = 0;
};

// The data of a drag inside the program: it names its source, the drop asks the source.
class TListDragData final : public QMimeData {
public:
    static constexpr const char* MimeType = "application/x-ondavera-list-drag";
    explicit TListDragData(QObject* iSource);
    QObject* Source() const { return source_.data(); }

private:
    QPointer<QObject> source_;
};

class TBaseListTreeView;

// Items are the same when they are the same object, whatever interface holds them.
inline const void* ItemIdentity(const Ref<IInterface>& item) {
    return item ? dynamic_cast<const void*>(item.get()) : nullptr;
}

// The rows of a list view: one row per list item, in the view's order.
class TListTreeModel final : public QAbstractItemModel {
public:
    explicit TListTreeModel(TBaseListTreeView& view);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    void sort(int column, Qt::SortOrder order) override;

    const std::vector<Ref<IInterface>>& Rows() const { return rows_; }
    // The rows' item identities, row for row.
    const std::vector<const void*>& Identities() const { return ids_; }
    Ref<IInterface> Item(int row) const;
    void RemoveRows(int first, int last);
    void InsertRows(int row, const std::vector<Ref<IInterface>>& items);
    // Fills empty rows with `items` sorted by the column and order (one insert, no re-layout).
    void FillSorted(std::vector<Ref<IInterface>>&& items, int column, Qt::SortOrder order);
    // Inserts one item at its place in rows sorted by SortedBy's column and order.
    void InsertSortedRow(int row, const Ref<IInterface>& item);
    // Whether the rows are still as the last sort left them (no row inserted or changed since).
    bool SortedBy(int column, Qt::SortOrder order) const {
        return column >= 0 && sortedColumn_ == column && sortedOrder_ == order;
    }
    void Clear();
    // Repaints the row's cells.
    void RowChanged(int row);
    // Whether the rows stand in the list's order (no sort since the view last followed it).
    bool InListOrder() const { return inListOrder_; }
    void SetInListOrder(bool value) { inListOrder_ = value; }

private:
    // The stable sort's row order for `rows`; empty when they are in that order already.
    std::vector<int> SortPermutation(const std::vector<Ref<IInterface>>& rows, int column, Qt::SortOrder order) const;

    TBaseListTreeView& view_;
    std::vector<Ref<IInterface>> rows_;
    std::vector<const void*> ids_;
    bool inListOrder_ = false;
    int sortedColumn_ = -1;
    Qt::SortOrder sortedOrder_ = Qt::AscendingOrder;
};

// A tree view bound to one model list, one row per item, kept in step with the list on
// every "LIST_CHANGE" by the difference between rows and list: unchanged rows keep their
// selection, the focus and the scroll position.
class TBaseListTreeView : public QTreeView {
public:
    TBaseListTreeView(QWidget* parent, IInstanceData* iInstance);
    ~TBaseListTreeView() override;

    void SetList(const Ref<IBaseList>& iList);
    Ref<IBaseList> List() const { return list_; }
    Ref<IInterface> GetFocusedItem() const;
    // The selected rows' items still in the list, in row order (copies of persistent items);
    // EOndavera when unbound.
    Ref<IBaseList> GetSelection();
    // Moves the selected items the list lets go into a new list.
    Ref<IBaseList> ExtractSelection();
    int GetInsertIndex();
    bool IsSorted() const { return autoSort_ && sortColumn_ >= 0; }
    void SetAutoSort(bool iValue) { autoSort_ = iValue; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool iValue) { readOnly_ = iValue; }
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }
    // A header click: the column ascending, or the other direction when it is the sort column.
    void HeaderClicked(int column);

    TListTreeModel& Model() { return model_; }
    // Brings the rows into line with the list.
    void SyncTreeWithList();

    // The popup menu: built on first use; the entries' state is set as on a popup.
    QMenu& PopupMenu();
    // The popup menu, built on first use, its entries as they were last set.
    QMenu& BuiltPopupMenu();
    virtual void PopupMenuPopup();
    QAction* DeleteAction() const { return delete_; }

    // Row text of a cell; the base has one column, the item's class.
    virtual QString CellText(const Ref<IInterface>& item, int column) const;
    // The text of a cell on a row; the base asks CellText for the row's item.
    virtual QString RowCellText(int row, int column) const;
    // Whether each row's number is its item's index in the list right now.
    bool RowsMirrorList() const;
    virtual QVariant CellAlignment(int column) const;
    // Whether a column's text follows its row's place in the list (a number, a start time):
    // such cells repaint when rows come or go above them, the others move with their rows as
    // pixels. The base says so of every column.
    virtual bool ColumnFollowsPlace(int column) const;
    // Whether a column that follows place shows nothing but the row's number while the rows
    // mirror the list: its cells stay where they are when rows come or go above them, bar those
    // whose selection, focus or image changes. The base says so of none.
    virtual bool ColumnNumbersRows(int column) const;
    // The image in front of a cell; the base shows none.
    virtual QVariant CellDecoration(const Ref<IInterface>& item, int column) const;
    // −1, 0 or 1; the base compares the cell texts ordinally.
    virtual int CompareNodes(const Ref<IInterface>& a, const Ref<IInterface>& b, int column) const;
    // Editing a cell in place: the base allows none.
    virtual bool CanEditNode(const Ref<IInterface>& item, int column) const;
    virtual void StoreEditedText(const Ref<IInterface>& item, int column, const QString& text);
    QStringList& Columns() { return columns_; }

protected:
    // The user changed the list through the view (deleted, cut, pasted, dropped or moved
    // rows); the base does nothing.
    virtual void Edited() {}
    virtual void HandleMessage(const Ref<IBaseMessage>& iMessage);
    virtual void AssignList(const Ref<IBaseList>& iList);
    virtual void CreatePopupMenu(QMenu& menu);
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    int RowOf(const Ref<IInterface>& item) const;
    std::vector<int> SelectedRows() const;
    // Views that show only some of their list's items say so once; each sync then asks
    // ShowsItem about every item.
    void SetFiltering(bool value) { filtering_ = value; }
    virtual bool ShowsItem(const Ref<IInterface>& item) const;
    // The view's one queue: views that hear more than their list subscribe it too.
    TVCLMessageQueue& Queue() { return *queue_; }

    IInstanceData* instance_;
    int lastUpdateState_ = -1;

private:
    // What differs between the rows and the list: the rows equal at either end, and the
    // list's items between them.
    struct TListChange {
        std::size_t head = 0;
        std::size_t tail = 0;
        std::vector<Ref<IInterface>> middle;
    };
    TListChange ChangeTo(const std::vector<Ref<IInterface>>& items) const;
    // Both return the first row that changed, −1 when none did.
    int SyncSorted(std::vector<Ref<IInterface>>& items);
    int SyncUnsorted(const TListChange& change);
    void RepaintRowsFrom(int row);
    // Moves the shown rows below a plain insert or removal to their new places as pixels,
    // before the rows change; returns how far (0: not moved, the change is not one of those
    // or the pixels can't be trusted).
    int MoveRowsBelow(const TListChange& change);
    // After MoveRowsBelow moved by `shift`: repaints what the moved pixels don't bring along.
    void RepaintAfterMove(int row, int shift);
    // How a number cell looks: 0 past the rows, else shown, selected and focused as bits; −1
    // when it shows an image (the item's, which the number cell can't keep).
    int NumberCellLook(int row, int column) const;
    // Whether any column numbers the rows: only such views track how their numbers were painted.
    bool HasNumberColumns() const;
    // The top of a row in the viewport, or of the space below the rows when `row` is past them.
    int RowTop(int row) const;
    void ScrollToCurrent();

    // The number cells of the shown rows from a moving change down, as painted before it.
    struct TNumberCells {
        int row = 0;
        int top = 0;
        int height = 0;
        std::vector<int> columns;
        // Column by column, row by row from `top`.
        std::vector<int> looks;
    };

    TListTreeModel model_;
    // Whether the number cells shown were painted while the rows mirrored the list, so each
    // shows its place (never for views without number cells).
    bool numbersByPlace_ = false;
    TNumberCells numbers_;
    std::unique_ptr<TVCLMessageQueue> queue_;
    Ref<IBaseList> list_;
    QStringList columns_;
    bool readOnly_ = false;
    bool filtering_ = false;
    bool autoSort_ = false;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    QMenu* menu_ = nullptr;
    QAction* delete_ = nullptr;
};

// A list view over a persistent list: Copy, Cut and Paste in the list class's clipboard
// format, rows moved by dragging, lists dropped from other views.
class TPersistentListTreeView : public TBaseListTreeView, public IDragDataSource {
public:
    TPersistentListTreeView(QWidget* parent, IInstanceData* iInstance);

    Ref<IPersistentList> PersistentList() const { return persistentList_; }
    // "Ondavera " + the list's XML node name; empty without a persistent list.
    const std::string& ClipboardFormat() const { return clipboardFormat_; }

    bool SupportsData(const TGUID& iGUID) override;
    Ref<IPersistentList> GetData(const TGUID& iGUID) override;

    void Copy();
    void Cut();
    void Paste();
    void PopupMenuPopup() override;
    QAction* CopyAction() const { return copy_; }
    QAction* CutAction() const { return cut_; }
    QAction* PasteAction() const { return paste_; }

    // Where a drop at `pos` (viewport coordinates) inserts: the target row's list index, one
    // more below its middle, the list's count below the last row.
    int DropIndexAt(const QPoint& pos);
    // Moves the selected items, in row order, to one block at `index`.
    void MoveSelectionTo(int index);

protected:
    virtual void CopyToClipboard(const Ref<IBaseList>& iList);
    virtual Ref<IBaseList> PasteFromClipboard();
    virtual void UpdateNode(const Ref<IInterface>& iItem, int row);
    virtual void InsertItems(int iIndex, const Ref<IPersistentList>& iList, Qt::KeyboardModifiers iShift);
    // Whether a drag from outside the views (files) is accepted; the base takes none.
    virtual bool AcceptsForeignDrop(const QMimeData* data);
    // A drop from outside the views; the base does nothing.
    virtual void ForeignDrop(const QMimeData* data, int index, Qt::KeyboardModifiers shift);

    void HandleMessage(const Ref<IBaseMessage>& iMessage) override;
    void AssignList(const Ref<IBaseList>& iList) override;
    void CreatePopupMenu(QMenu& menu) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool AcceptsDrag(const QMimeData* data);

private:
    Ref<IPersistentList> persistentList_;
    std::string clipboardFormat_;
    QAction* copy_ = nullptr;
    QAction* cut_ = nullptr;
    QAction* paste_ = nullptr;
};

} // namespace ondavera
