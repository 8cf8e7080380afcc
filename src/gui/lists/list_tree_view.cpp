#include "gui/lists/list_tree_view.h"

#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/text/utils.h"
#include "gui/framework/application.h"
#include "gui/framework/window_queue.h"
#include "gui/lists/clipboard.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace ondavera {

namespace {

QString Tr(const char* text) {
    return QString::fromStdString(Translate(text));
}

} // namespace

TListDragData::TListDragData(QObject* iSource) : source_(iSource) {
    setData(MimeType, QByteArray());
}

// ---- model ----

TListTreeModel::TListTreeModel(TBaseListTreeView& view) : view_(view) {}

QModelIndex TListTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 ||
        column >= columnCount()) {
        return {};
    }
    return createIndex(row, column);
}

QModelIndex TListTreeModel::parent(const QModelIndex&) const {
    return {};
}

int TListTreeModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TListTreeModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : std::max<int>(1, static_cast<int>(view_.Columns().size()));
}

QVariant TListTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::EditRole) {
        return view_.CellText(rows_[static_cast<std::size_t>(index.row())], index.column());
    }
    if (role == Qt::TextAlignmentRole) {
        return view_.CellAlignment(index.column());
    }
    if (role == Qt::DecorationRole) {
        return view_.CellDecoration(rows_[static_cast<std::size_t>(index.row())], index.column());
    }
    return {};
}

QVariant TListTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < view_.Columns().size()) {
        return view_.Columns()[section];
    }
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole) {
        return view_.CellAlignment(section);
    }
    return {};
}

Qt::ItemFlags TListTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::ItemIsDropEnabled;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
    if (view_.CanEditNode(rows_[static_cast<std::size_t>(index.row())], index.column())) {
        flags |= Qt::ItemIsEditable;
    }
    return flags;
}

bool TListTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) {
        return false;
    }
    const Ref<IInterface> item = rows_[static_cast<std::size_t>(index.row())];
    bool stored = false;
    RunGuarded("TBaseListTreeView.NewText", [&] {
        view_.StoreEditedText(item, index.column(), value.toString());
        stored = true;
    });
    if (stored) {
        RowChanged(index.row());
    }
    return stored;
}

Ref<IInterface> TListTreeModel::Item(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(row)] : nullptr;
}

void TListTreeModel::RemoveRows(int first, int last) {
    beginRemoveRows({}, first, last);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    endRemoveRows();
}

void TListTreeModel::InsertRows(int row, const std::vector<Ref<IInterface>>& items) {
    if (items.empty()) {
        return;
    }
    beginInsertRows({}, row, row + static_cast<int>(items.size()) - 1);
    rows_.insert(rows_.begin() + row, items.begin(), items.end());
    endInsertRows();
}

void TListTreeModel::Clear() {
    if (!rows_.empty()) {
        RemoveRows(0, static_cast<int>(rows_.size()) - 1);
    }
}

void TListTreeModel::RowChanged(int row) {
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TListTreeModel::sort(int column, Qt::SortOrder order) {
    auto before = [&](int a, int b) {
        const int c = view_.CompareNodes(rows_[static_cast<std::size_t>(a)], rows_[static_cast<std::size_t>(b)], column);
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    };
    std::vector<int> order_(rows_.size());
    std::iota(order_.begin(), order_.end(), 0);
    // Rows that arrive in order or in exactly the reverse order (a log shown newest first)
    // take one pass instead of a full sort; the result is the same as the stable sort's.
    bool ascending = true;
    bool reversed = true;
    for (std::size_t i = 1; i < order_.size() && (ascending || reversed); ++i) {
        const int a = static_cast<int>(i - 1);
        const int b = static_cast<int>(i);
        ascending = ascending && !before(b, a);
        reversed = reversed && before(b, a);
    }
    if (ascending) {
        return;
    }
    if (reversed) {
        std::reverse(order_.begin(), order_.end());
    } else {
        std::stable_sort(order_.begin(), order_.end(), before);
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRow(rows_.size());
    std::vector<Ref<IInterface>> sorted;
    sorted.reserve(rows_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) {
        newRow[static_cast<std::size_t>(order_[i])] = static_cast<int>(i);
        sorted.push_back(rows_[static_cast<std::size_t>(order_[i])]);
    }
    rows_ = std::move(sorted);
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (const QModelIndex& index : persistent) {
        moved.push_back(this->index(newRow[static_cast<std::size_t>(index.row())], index.column()));
    }
    changePersistentIndexList(persistent, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---- base view ----

TBaseListTreeView::TBaseListTreeView(QWidget* parent, IInstanceData* iInstance)
    : QTreeView(parent), instance_(iInstance), model_(*this) {
    columns_ << Tr("Item");
    setModel(&model_);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAutoScroll(true);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    // No sort column until the first header click.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header(), &QHeaderView::sectionClicked, this,
            Guarded("TBaseListTreeView.HeaderClick", [this](int column) { HeaderClicked(column); }));
    queue_ = CreateWindowQueue(instance_, "TBaseListTreeView",
                               [this](const Ref<IBaseMessage>& message) { HandleMessage(message); });
}

TBaseListTreeView::~TBaseListTreeView() {
    SetList(nullptr);
    queue_.reset();
}

void TBaseListTreeView::SetList(const Ref<IBaseList>& iList) {
    if (list_) {
        queue_->Unsubscribe(list_.get());
    }
    model_.Clear();
    AssignList(iList);
    if (!iList) {
        return;
    }
    queue_->Subscribe(iList.get());
    SyncTreeWithList();
}

void TBaseListTreeView::AssignList(const Ref<IBaseList>& iList) {
    list_ = iList;
}

void TBaseListTreeView::HandleMessage(const Ref<IBaseMessage>& iMessage) {
    if (!list_ || iMessage->GetMessageType() != "LIST_CHANGE") {
        return;
    }
    // Messages for an update already shown change nothing.
    list_->BeginRead();
    const int state = list_->GetUpdateState();
    list_->EndRead();
    if (state != lastUpdateState_) {
        SyncTreeWithList();
    }
}

void TBaseListTreeView::SyncTreeWithList() {
    if (!list_) {
        return;
    }
    // The state first: a change that lands between the two reads is shown now and once more
    // when its message comes.
    list_->BeginRead();
    lastUpdateState_ = list_->GetUpdateState();
    list_->EndRead();
    const std::vector<Ref<IInterface>> items = TBaseList::ItemsOf(list_);
    setUpdatesEnabled(false);
    try {
        IsSorted() ? SyncSorted(items) : SyncUnsorted(items);
    } catch (...) {
        setUpdatesEnabled(true);
        throw;
    }
    setUpdatesEnabled(true);
    // Items that changed in place keep their rows; their texts are read again on the repaint.
    viewport()->update();
}

void TBaseListTreeView::SyncSorted(const std::vector<Ref<IInterface>>& items) {
    // A first fill has nothing to match against.
    if (model_.Rows().empty()) {
        model_.InsertRows(0, items);
        if (!items.empty()) {
            model_.sort(sortColumn_, sortOrder_);
        }
        return;
    }
    std::unordered_map<const void*, int> wanted;
    for (const Ref<IInterface>& item : items) {
        ++wanted[ItemIdentity(item)];
    }
    const std::vector<Ref<IInterface>>& rows = model_.Rows();
    for (int row = static_cast<int>(rows.size()) - 1; row >= 0; --row) {
        auto it = wanted.find(ItemIdentity(rows[static_cast<std::size_t>(row)]));
        if (it == wanted.end() || it->second == 0) {
            model_.RemoveRows(row, row);
        } else {
            --it->second;
        }
    }
    std::vector<Ref<IInterface>> added;
    for (const Ref<IInterface>& item : items) {
        auto it = wanted.find(ItemIdentity(item));
        if (it->second > 0) {
            --it->second;
            added.push_back(item);
        }
    }
    model_.InsertRows(static_cast<int>(model_.Rows().size()), added);
    if (!added.empty()) {
        model_.sort(sortColumn_, sortOrder_);
    }
}

void TBaseListTreeView::SyncUnsorted(const std::vector<Ref<IInterface>>& items) {
    QItemSelectionModel* selection = selectionModel();
    const QModelIndex current = selection->currentIndex();
    const Ref<IInterface> focused = current.isValid() ? model_.Item(current.row()) : nullptr;
    std::unordered_set<const void*> selected;
    for (int row : SelectedRows()) {
        selected.insert(ItemIdentity(model_.Item(row)));
    }
    std::vector<const void*> oldOrder;
    std::vector<const void*> newOrder;
    oldOrder.reserve(model_.Rows().size());
    for (const Ref<IInterface>& item : model_.Rows()) {
        oldOrder.push_back(ItemIdentity(item));
    }
    newOrder.reserve(items.size());
    for (const Ref<IInterface>& item : items) {
        newOrder.push_back(ItemIdentity(item));
    }
    std::vector<const void*> common;
    LongestCommonSubsequence(oldOrder, newOrder, common);

    // Rows not in the common part go; the focus moves to the next kept row, else the one
    // before.
    std::vector<bool> keep(oldOrder.size(), false);
    for (std::size_t row = 0, c = 0; row < oldOrder.size(); ++row) {
        if (c < common.size() && oldOrder[row] == common[c]) {
            keep[row] = true;
            ++c;
        }
    }
    bool focusLost = false;
    Ref<IInterface> focusTarget;
    if (current.isValid() && !keep[static_cast<std::size_t>(current.row())]) {
        focusLost = true;
        for (std::size_t row = static_cast<std::size_t>(current.row()) + 1; row < keep.size() && !focusTarget; ++row) {
            if (keep[row]) {
                focusTarget = model_.Item(static_cast<int>(row));
            }
        }
        for (int row = current.row() - 1; row >= 0 && !focusTarget; --row) {
            if (keep[static_cast<std::size_t>(row)]) {
                focusTarget = model_.Item(row);
            }
        }
    }
    for (int row = static_cast<int>(keep.size()) - 1; row >= 0;) {
        if (keep[static_cast<std::size_t>(row)]) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !keep[static_cast<std::size_t>(first - 1)]) {
            --first;
        }
        model_.RemoveRows(first, row);
        row = first - 1;
    }

    // The new order, inserting before the first kept row that does not match.
    std::vector<int> inserted;
    int cursor = 0;
    std::size_t i = 0;
    while (i < items.size()) {
        if (cursor < static_cast<int>(model_.Rows().size()) &&
            ItemIdentity(model_.Item(cursor)) == newOrder[i]) {
            ++cursor;
            ++i;
            continue;
        }
        std::vector<Ref<IInterface>> run;
        while (i < items.size() &&
               !(cursor < static_cast<int>(model_.Rows().size()) && ItemIdentity(model_.Item(cursor)) == newOrder[i])) {
            run.push_back(items[i]);
            ++i;
        }
        model_.InsertRows(cursor, run);
        for (std::size_t k = 0; k < run.size(); ++k) {
            inserted.push_back(cursor + static_cast<int>(k));
        }
        cursor += static_cast<int>(run.size());
    }

    QItemSelection reselect;
    QModelIndex newCurrent;
    for (int row : inserted) {
        const void* id = ItemIdentity(model_.Item(row));
        if (focused && id == ItemIdentity(focused) && !newCurrent.isValid()) {
            newCurrent = model_.index(row, 0);
            focusLost = false;
            reselect.select(newCurrent, newCurrent);
        } else if (selected.count(id) != 0) {
            reselect.select(model_.index(row, 0), model_.index(row, 0));
        }
    }
    if (focusLost) {
        const int target = focusTarget ? RowOf(focusTarget) : -1;
        if (target >= 0) {
            newCurrent = model_.index(target, 0);
            reselect.select(newCurrent, newCurrent);
        }
    }
    if (!reselect.isEmpty()) {
        selection->select(reselect, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    if (newCurrent.isValid()) {
        selection->setCurrentIndex(newCurrent, QItemSelectionModel::NoUpdate);
    } else if (focusLost) {
        selection->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    }
    const QModelIndex now = selection->currentIndex();
    if (now.isValid()) {
        scrollTo(now, QAbstractItemView::EnsureVisible);
    }
}

int TBaseListTreeView::RowOf(const Ref<IInterface>& item) const {
    const void* id = ItemIdentity(item);
    const auto& rows = model_.Rows();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (ItemIdentity(rows[row]) == id) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

std::vector<int> TBaseListTreeView::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

Ref<IInterface> TBaseListTreeView::GetFocusedItem() const {
    const QModelIndex current = selectionModel()->currentIndex();
    return current.isValid() ? model_.Item(current.row()) : nullptr;
}

Ref<IBaseList> TBaseListTreeView::GetSelection() {
    if (!list_) {
        throw EOndavera("GetSelection: List is nil");
    }
    Ref<IBaseList> result = list_->CreateEmpty();
    std::vector<Ref<IInterface>> items;
    list_->BeginRead();
    for (int row : SelectedRows()) {
        Ref<IInterface> item = model_.Item(row);
        if (list_->IndexOf(item) >= 0) {
            items.push_back(item);
        }
    }
    list_->EndRead();
    // Copies of persistent items: a playlist shares its lock with its items, so the live items
    // put into a second list would leave their own list's lock.
    for (Ref<IInterface>& item : items) {
        if (auto persistent = Query<IPersistentListItem>(item)) {
            item = Ref<IInterface>(persistent->Clone());
        }
    }
    AddInOneUpdate(*result, items);
    return result;
}

Ref<IBaseList> TBaseListTreeView::ExtractSelection() {
    if (!list_) {
        throw EOndavera("GetSelection: List is nil");
    }
    Ref<IBaseList> result = list_->CreateEmpty();
    std::vector<Ref<IInterface>> taken;
    std::vector<Ref<IInterface>> selected;
    for (int row : SelectedRows()) {
        selected.push_back(model_.Item(row));
    }
    list_->BeginUpdate();
    try {
        for (const Ref<IInterface>& item : selected) {
            const int index = list_->IndexOf(item);
            if (index >= 0 && list_->Delete(index)) {
                taken.push_back(item);
            }
        }
    } catch (...) {
        list_->EndUpdate();
        throw;
    }
    list_->EndUpdate();
    AddInOneUpdate(*result, taken);
    return result;
}

int TBaseListTreeView::GetInsertIndex() {
    const Ref<IInterface> focused = GetFocusedItem();
    if (focused && selectionModel()->hasSelection()) {
        return std::max(0, list_->IndexOf(focused));
    }
    return list_->GetCount();
}

void TBaseListTreeView::HeaderClicked(int column) {
    if (column == sortColumn_) {
        sortOrder_ = sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
        sortColumn_ = column;
        sortOrder_ = Qt::AscendingOrder;
    }
    header()->setSortIndicator(sortColumn_, sortOrder_);
    model_.sort(sortColumn_, sortOrder_);
}

QVariant TBaseListTreeView::CellDecoration(const Ref<IInterface>&, int) const {
    return {};
}

QString TBaseListTreeView::CellText(const Ref<IInterface>& item, int) const {
    if (auto object = Query<IUpdateObject>(item)) {
        return QString::fromStdString(object->GetObjectClassID());
    }
    return {};
}

QVariant TBaseListTreeView::CellAlignment(int) const {
    return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
}

bool TBaseListTreeView::CanEditNode(const Ref<IInterface>&, int) const {
    return false;
}

void TBaseListTreeView::StoreEditedText(const Ref<IInterface>&, int, const QString&) {}

int TBaseListTreeView::CompareNodes(const Ref<IInterface>& a, const Ref<IInterface>& b, int column) const {
    const int c = QString::compare(CellText(a, column), CellText(b, column), Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

QMenu& TBaseListTreeView::PopupMenu() {
    if (!menu_) {
        menu_ = new QMenu(this);
        CreatePopupMenu(*menu_);
    }
    PopupMenuPopup();
    return *menu_;
}

void TBaseListTreeView::CreatePopupMenu(QMenu& menu) {
    delete_ = menu.addAction(Tr("Delete"));
    delete_->setShortcut(QKeySequence(Qt::Key_Delete));
    connect(delete_, &QAction::triggered, this, Guarded("Delete", [this](bool) {
                if (list_ && !readOnly_) {
                    ExtractSelection();
                }
            }));
}

void TBaseListTreeView::PopupMenuPopup() {
    delete_->setVisible(!readOnly_);
    delete_->setEnabled(selectionModel()->hasSelection());
}

void TBaseListTreeView::contextMenuEvent(QContextMenuEvent* event) {
    RunGuarded("TBaseListTreeView.Popup", [&] { PopupMenu().popup(event->globalPos()); });
}

void TBaseListTreeView::keyPressEvent(QKeyEvent* event) {
    // The menu's shortcuts work while the menu is closed.
    QMenu& menu = PopupMenu();
    const QKeySequence pressed(event->keyCombination());
    for (QAction* action : menu.actions()) {
        if (!action->shortcut().isEmpty() && action->shortcut() == pressed) {
            if (action->isVisible() && action->isEnabled()) {
                action->trigger();
            }
            event->accept();
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

// ---- persistent-list view ----

TPersistentListTreeView::TPersistentListTreeView(QWidget* parent, IInstanceData* iInstance)
    : TBaseListTreeView(parent, iInstance) {
    lastUpdateState_ = 0;
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
}

void TPersistentListTreeView::AssignList(const Ref<IBaseList>& iList) {
    TBaseListTreeView::AssignList(iList);
    persistentList_ = Query<IPersistentList>(iList);
    clipboardFormat_ = persistentList_ ? "Ondavera " + persistentList_->GetXMLNodeName() : std::string();
}

void TPersistentListTreeView::HandleMessage(const Ref<IBaseMessage>& iMessage) {
    TBaseListTreeView::HandleMessage(iMessage);
    if (!persistentList_ || iMessage->GetMessageType() != "PLAYLIST_ITEMCHANGE" || iMessage->GetDataCount() < 1) {
        return;
    }
    persistentList_->BeginRead();
    Ref<IPersistentListItem> item;
    try {
        item = persistentList_->FindByID(static_cast<TObjectID>(iMessage->GetData(0).AsInt64()));
    } catch (...) {
        persistentList_->EndRead();
        throw;
    }
    persistentList_->EndRead();
    if (item) {
        const int row = RowOf(Ref<IInterface>(item));
        if (row >= 0) {
            UpdateNode(Ref<IInterface>(item), row);
        }
    }
}

bool TPersistentListTreeView::SupportsData(const TGUID& iGUID) {
    return List() && SupportsInterface(List().get(), iGUID);
}

Ref<IPersistentList> TPersistentListTreeView::GetData(const TGUID& iGUID) {
    if (!SupportsData(iGUID)) {
        throw EOndavera("Invalid drag data requested");
    }
    return Query<IPersistentList>(GetSelection());
}

void TPersistentListTreeView::CopyToClipboard(const Ref<IBaseList>& iList) {
    auto list = Query<IPersistentList>(iList);
    if (!list) {
        return;
    }
    const std::string xml = list->GetXML();
    TClipboardWriter writer;
    if (!clipboardFormat_.empty()) {
        writer.SetFormatText(clipboardFormat_, xml);
    }
    writer.SetText(xml);
    writer.Commit();
}

Ref<IBaseList> TPersistentListTreeView::PasteFromClipboard() {
    Ref<IBaseList> result = List()->CreateEmpty();
    if (!clipboardFormat_.empty() && ClipboardHasFormat(clipboardFormat_)) {
        auto list = Query<IPersistentList>(result);
        list->LoadFromXML(ParseXMLDocument(ClipboardGetText(clipboardFormat_))->GetDocumentElement());
    }
    return result;
}

void TPersistentListTreeView::Copy() {
    if (!List()) {
        return;
    }
    Ref<IBaseList> selection = GetSelection();
    if (selection->GetCount() > 0) {
        CopyToClipboard(selection);
    }
}

void TPersistentListTreeView::Cut() {
    if (!List() || ReadOnly()) {
        return;
    }
    Ref<IBaseList> selection = ExtractSelection();
    if (selection->GetCount() > 0) {
        CopyToClipboard(selection);
    }
}

void TPersistentListTreeView::Paste() {
    if (!List() || ReadOnly()) {
        return;
    }
    Ref<IBaseList> pasted = PasteFromClipboard();
    if (pasted && pasted->GetCount() > 0) {
        List()->InsertList(GetInsertIndex(), pasted);
    }
}

void TPersistentListTreeView::CreatePopupMenu(QMenu& menu) {
    copy_ = menu.addAction(Tr("Copy"));
    copy_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
    cut_ = menu.addAction(Tr("Cut"));
    cut_->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    paste_ = menu.addAction(Tr("Paste"));
    paste_->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Insert));
    menu.addSeparator();
    connect(copy_, &QAction::triggered, this, Guarded("Copy", [this](bool) { Copy(); }));
    connect(cut_, &QAction::triggered, this, Guarded("Cut", [this](bool) { Cut(); }));
    connect(paste_, &QAction::triggered, this, Guarded("Paste", [this](bool) { Paste(); }));
    TBaseListTreeView::CreatePopupMenu(menu);
}

void TPersistentListTreeView::PopupMenuPopup() {
    TBaseListTreeView::PopupMenuPopup();
    const bool selected = selectionModel()->hasSelection();
    copy_->setEnabled(selected && !clipboardFormat_.empty());
    cut_->setVisible(!ReadOnly());
    cut_->setEnabled(selected && !clipboardFormat_.empty());
    paste_->setVisible(!ReadOnly());
    paste_->setEnabled(!ReadOnly() && !clipboardFormat_.empty() && ClipboardHasFormat(clipboardFormat_));
}

void TPersistentListTreeView::UpdateNode(const Ref<IInterface>&, int row) {
    Model().RowChanged(row);
}

void TPersistentListTreeView::InsertItems(int iIndex, const Ref<IPersistentList>& iList, Qt::KeyboardModifiers) {
    if (iList) {
        List()->InsertList(iIndex, Ref<IBaseList>(iList->Clone()));
    }
}

bool TPersistentListTreeView::AcceptsForeignDrop(const QMimeData*) {
    return false;
}

void TPersistentListTreeView::ForeignDrop(const QMimeData*, int, Qt::KeyboardModifiers) {}

void TPersistentListTreeView::startDrag(Qt::DropActions) {
    if (!selectionModel()->hasSelection()) {
        return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(new TListDragData(this));
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

bool TPersistentListTreeView::AcceptsDrag(const QMimeData* data) {
    const auto* own = dynamic_cast<const TListDragData*>(data);
    if (!own) {
        return AcceptsForeignDrop(data);
    }
    if (ReadOnly()) {
        return false;
    }
    if (own->Source() == this) {
        return true;
    }
    auto* source = dynamic_cast<IDragDataSource*>(own->Source());
    return List() && persistentList_ && source && source->SupportsData(persistentList_->GetGUID());
}

void TPersistentListTreeView::dragEnterEvent(QDragEnterEvent* event) {
    RunGuarded("DragEnter", [&] {
        if (AcceptsDrag(event->mimeData())) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    });
}

void TPersistentListTreeView::dragMoveEvent(QDragMoveEvent* event) {
    RunGuarded("DragOver", [&] {
        if (AcceptsDrag(event->mimeData())) {
            QTreeView::dragMoveEvent(event);
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    });
}

int TPersistentListTreeView::DropIndexAt(const QPoint& pos) {
    const QModelIndex target = indexAt(pos);
    if (!target.isValid()) {
        return List()->GetCount();
    }
    int index = std::max(0, List()->IndexOf(Model().Item(target.row())));
    const QRect rect = visualRect(target);
    if (pos.y() >= rect.center().y()) {
        ++index;
    }
    return index;
}

void TPersistentListTreeView::MoveSelectionTo(int index) {
    std::vector<Ref<IInterface>> selected;
    for (int row : SelectedRows()) {
        selected.push_back(Model().Item(row));
    }
    Ref<IBaseList> list = List();
    list->BeginUpdate();
    try {
        for (const Ref<IInterface>& item : selected) {
            const int current = list->IndexOf(item);
            if (current < 0) {
                continue;
            }
            if (current < index) {
                list->Move(current, index - 1);
            } else {
                list->Move(current, index);
                ++index;
            }
        }
    } catch (...) {
        list->EndUpdate();
        throw;
    }
    list->EndUpdate();
}

void TPersistentListTreeView::dropEvent(QDropEvent* event) {
    RunGuarded("Drop", [&] {
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        stopAutoScroll();
        setState(QAbstractItemView::NoState);
        viewport()->update();
        if (ReadOnly() || !List()) {
            return;
        }
        const int index = DropIndexAt(event->position().toPoint());
        const auto* own = dynamic_cast<const TListDragData*>(event->mimeData());
        if (!own) {
            if (AcceptsForeignDrop(event->mimeData())) {
                ForeignDrop(event->mimeData(), index, event->modifiers());
            }
            return;
        }
        if (own->Source() == this) {
            MoveSelectionTo(index);
            return;
        }
        auto* source = dynamic_cast<IDragDataSource*>(own->Source());
        if (source && persistentList_) {
            InsertItems(index, source->GetData(persistentList_->GetGUID()), event->modifiers());
        }
    });
}

} // namespace ondavera
