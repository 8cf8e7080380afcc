/*
 * Shows a shared list as rows of a Qt tree and turns the user's edits into changes of that list.
 * The list leads: an edit changes the list, its LIST_CHANGE message arrives through the window
 * queue, and SyncTreeWithList brings the rows into line by comparing item identities. The model
 * keeps items and identities in two parallel vectors, which have to change together. Sorted views
 * match items by count, unsorted ones by position, and much of the painting code exists to repaint
 * no more than what changed. The persistent-list view adds clipboard, drag and drop on the same
 * path.
 */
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
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStaticText>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace ondavera {

namespace {

QString Tr(const char* text) {
    return QString::fromStdString(Translate(text));
}

// Paints cells as the style does, but lays each text out once and keeps it: shaping the same
// texts again on every repaint was most of what a repaint cost.
class TCachedTextDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Paints in two steps: the style draws panel, image and focus frame with the text taken out,
    // then the kept layout of the text is drawn on top. Cells that are wrapped or being edited,
    // and empty ones with something to show, go to the base class whole.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // Most cells have nothing under their text: the style's item paint (clip, panel,
        // focus frame) is skipped for them.
        const bool bare = !(opt.state & (QStyle::State_Selected | QStyle::State_HasFocus)) &&
                          !(opt.features & (QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator)) &&
                          opt.backgroundBrush.style() == Qt::NoBrush;
        if (opt.text.isEmpty() && bare && !(opt.state & QStyle::State_Editing)) {
            return;
        }
        if (opt.text.isEmpty() || (opt.features & QStyleOptionViewItem::WrapText) || (opt.state & QStyle::State_Editing)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QWidget* widget = opt.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        // The same distance Qt's common style keeps between an item's edge and its text, so these
        // cells line up with those the base class paints.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        QRect area;
        if (opt.direction == Qt::LeftToRight && opt.decorationPosition == QStyleOptionViewItem::Left &&
            !(opt.features & QStyleOptionViewItem::HasCheckIndicator)) {
            // The text takes what the image leaves (the style's own layout sizes the text too,
            // shaping it once more).
            area = opt.rect;
            if (opt.features & QStyleOptionViewItem::HasDecoration) {
                // With an image 16 wide and a margin of 3 the area starts 22 pixels further right;
                // the margin taken off both sides below then puts the text at 25.
                area.setLeft(area.left() + opt.decorationSize.width() + 2 * margin);
            }
        } else {
            area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
        }
        area.adjust(margin, 0, -margin, 0);
        const QString text = opt.text;
        // Without this the style would draw the text as well, and it would appear twice.
        opt.text.clear();
        opt.features &= ~QStyleOptionViewItem::HasDisplay;
        if (!bare) {
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        }
        if (area.width() <= 0) {
            return;
        }
        const QStaticText& laidOut = LaidOut(text, opt, area.width());
        // Picks the palette group as the style does: disabled, then inactive when the window isn't
        // the active one, so a selection in a background window gets its matching text colour.
        QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(opt.state & QStyle::State_Active)) {
            group = QPalette::Inactive;
        }
        const QSize size = laidOut.size().toSize();
        const Qt::Alignment alignment = QStyle::visualAlignment(opt.direction, opt.displayAlignment);
        const QRect place = QStyle::alignedRect(opt.direction, alignment, size, area);
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                         : QPalette::Text));
        // Intersecting keeps the clip that paintEvent sets for one part of the region; replacing
        // it would let the text spill into a neighbouring part.
        painter->setClipRect(area, Qt::IntersectClip);
        painter->drawStaticText(place.topLeft(), laidOut);
        painter->restore();
    }

    // The view asks for a row's size on every relayout, that is on every row added: plain
    // texts are measured once.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        if ((opt.features & (QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator |
                             QStyleOptionViewItem::WrapText)) ||
            index.data(Qt::SizeHintRole).isValid()) {
            return QStyledItemDelegate::sizeHint(option, index);
        }
        // The sizes hold for one font, so another font empties them. The column width isn't part
        // of the key because the size of an unwrapped text doesn't depend on it; wrapped texts
        // have gone to the base class above.
        if (opt.font != sizeFont_) {
            sizes_.clear();
            sizeFont_ = opt.font;
        }
        auto found = sizes_.find(opt.text);
        if (found != sizes_.end()) {
            return found.value();
        }
        // At the limit the whole map goes, not single entries. That costs measuring the texts in
        // use once more and needs no record of their age.
        if (sizes_.size() >= 4096) {
            sizes_.clear();
        }
        const QWidget* widget = opt.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        const QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
        sizes_.insert(opt.text, size);
        return size;
    }

private:
    // Width and elide mode belong to the key because the kept layout is already cut: the same text
    // in a column of 80 and in one of 200 pixels needs two entries.
    struct TKey {
        QString text;
        int width;
        int elide;
        bool operator==(const TKey& other) const {
            return width == other.width && elide == other.elide && text == other.text;
        }
    };
    friend size_t qHash(const TKey& key, size_t seed) { return qHashMulti(seed, key.text, key.width, key.elide); }

    // Returns a reference into the cache. It holds only until the next call, which may insert or
    // clear, so a caller has to use it before asking for another text.
    const QStaticText& LaidOut(const QString& text, const QStyleOptionViewItem& opt, int width) const {
        if (opt.font != font_) {
            cache_.clear();
            font_ = opt.font;
        }
        const TKey key{text, width, static_cast<int>(opt.textElideMode)};
        auto found = cache_.find(key);
        if (found != cache_.end()) {
            return found.value();
        }
        // Bounded: a long list scrolled through leaves many texts behind.
        if (cache_.size() >= 4096) {
            cache_.clear();
        }
        QString shown = text;
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QStaticText laidOut(shown);
        laidOut.setTextFormat(Qt::PlainText);
        laidOut.prepare(QTransform(), opt.font);
        // Laid out once; only a text too wide for its cell is laid out again, cut.
        if (laidOut.size().width() > width) {
            laidOut.setText(QFontMetrics(opt.font).elidedText(shown, opt.textElideMode, width));
            laidOut.prepare(QTransform(), opt.font);
        }
        return cache_.insert(key, laidOut).value();
    }

    mutable QFont font_;
    mutable QHash<TKey, QStaticText> cache_;
    mutable QFont sizeFont_;
    mutable QHash<QString, QSize> sizes_;
};

// The rows' scroll bar. A row added to a long list changes the bar's range but seldom where
// its handle is drawn; repainting the bar then cost more than repainting the rows.
class TRowScrollBar final : public QScrollBar {
public:
    TRowScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

protected:
    void sliderChange(SliderChange change) override {
        // Only range changes are held back, and only while handle and ends look as they did at the
        // last paint. Before the first paint there is nothing to compare with and the change goes
        // through.
        if (change == SliderRangeChange && painted_ && Look() == *painted_) {
            return;
        }
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override {
        // Noted at the paint and not in sliderChange, so that the comparison is with what is on
        // the screen: many tiny range changes add up until the handle differs by a pixel, and then
        // the bar repaints.
        painted_ = Look();
        QScrollBar::paintEvent(event);
    }

private:
    // What the bar shows: where the handle is and which ends it touches.
    struct TLook {
        QRect handle;
        bool atMinimum;
        bool atMaximum;
        bool empty;
        bool operator==(const TLook&) const = default;
    };
    TLook Look() const {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum(), minimum() == maximum()};
    }

    std::optional<TLook> painted_;
};

// Keeps a widget from asking for repaints for a while, without the whole repaint that
// switching updates on again asks for.
class TNoUpdates {
public:
    explicit TNoUpdates(QWidget* widget) : widget_(widget), was_(widget->testAttribute(Qt::WA_UpdatesDisabled)) {
        widget_->setAttribute(Qt::WA_UpdatesDisabled, true);
    }
    // Puts the former value back instead of clearing it, so a widget whose updates were already
    // off, by an outer guard for instance, stays off.
    ~TNoUpdates() { widget_->setAttribute(Qt::WA_UpdatesDisabled, was_); }
    TNoUpdates(const TNoUpdates&) = delete;
    TNoUpdates& operator=(const TNoUpdates&) = delete;

private:
    QWidget* widget_;
    bool was_;
};

} // namespace

// The format is there to name the drag; its data is empty. The receiving view takes the source
// from this object and asks it for the items at the drop.
TListDragData::TListDragData(QObject* iSource) : source_(iSource) {
    setData(MimeType, QByteArray());
}

// ---- model ----

TListTreeModel::TListTreeModel(TBaseListTreeView& view) : view_(view) {}

namespace {

// A view without columns still shows its one column.
int ColumnTotal(TBaseListTreeView& view) {
    return std::max<int>(1, static_cast<int>(view.Columns().size()));
}

} // namespace

QModelIndex TListTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // The tree asks for every row on each layout: no virtual call for the column count.
    if (parent.isValid() || row < 0 || static_cast<std::size_t>(row) >= rows_.size() || column < 0 ||
        column >= ColumnTotal(view_)) {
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
    return parent.isValid() ? 0 : ColumnTotal(view_);
}

QVariant TListTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::EditRole) {
        return view_.RowCellText(index.row(), index.column());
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
    // A view without columns still reports one section, so the section number has to be checked
    // against the names before one is read.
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
        // The invalid index stands for the empty space below the rows, where a drop has to be
        // possible too: it appends.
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
    // An own reference keeps the item alive even if storing the text makes its row go away.
    const Ref<IInterface> item = rows_[static_cast<std::size_t>(index.row())];
    bool stored = false;
    // `stored` is set after the call returns, so an exception from it leaves the flag false, and
    // the editor is told that the value was not taken.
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

// Takes both ends inclusive. The sort mark stays as it is, because taking rows out can't disturb
// the order of the rest.
void TListTreeModel::RemoveRows(int first, int last) {
    beginRemoveRows({}, first, last);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    ids_.erase(ids_.begin() + first, ids_.begin() + last + 1);
    endRemoveRows();
}

// InsertRows drops the sort mark, since it can't know whether the row fits. Here the caller has
// searched the right place in the sorted rows, so the mark is put back; any other row number would
// make it false.
void TListTreeModel::InsertSortedRow(int row, const Ref<IInterface>& item) {
    const int column = sortedColumn_;
    InsertRows(row, {item});
    sortedColumn_ = column;
}

void TListTreeModel::InsertRows(int row, const std::vector<Ref<IInterface>>& items) {
    if (items.empty()) {
        return;
    }
    sortedColumn_ = -1;
    beginInsertRows({}, row, row + static_cast<int>(items.size()) - 1);
    rows_.insert(rows_.begin() + row, items.begin(), items.end());
    // Makes the room in one go and fills it below, so the identities behind `row` move once and
    // ids_[r] again belongs to rows_[r] before the views hear of the insert.
    ids_.insert(ids_.begin() + row, items.size(), nullptr);
    for (std::size_t i = 0; i < items.size(); ++i) {
        ids_[static_cast<std::size_t>(row) + i] = ItemIdentity(items[i]);
    }
    endInsertRows();
}

void TListTreeModel::Clear() {
    // An empty model would ask for rows 0 to -1, which is no valid range for beginRemoveRows.
    if (!rows_.empty()) {
        RemoveRows(0, static_cast<int>(rows_.size()) - 1);
    }
}

void TListTreeModel::RowChanged(int row) {
    // The row's texts may have changed, and with them its place.
    sortedColumn_ = -1;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

// Gives for each new row the old row it comes from, or an empty vector when the rows can stay.
// Values C, A, B in ascending order give {1, 2, 0}: the first row comes from old row 1.
std::vector<int> TListTreeModel::SortPermutation(const std::vector<Ref<IInterface>>& rows, int column,
                                                 Qt::SortOrder order) const {
    auto before = [&](int a, int b) {
        const int c = view_.CompareNodes(rows[static_cast<std::size_t>(a)], rows[static_cast<std::size_t>(b)], column);
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    };
    // Rows that arrive in order or in exactly the reverse order (a log shown newest first)
    // take one pass instead of a full sort; the result is the same as the stable sort's.
    bool ascending = true;
    bool reversed = true;
    for (std::size_t i = 1; i < rows.size() && (ascending || reversed); ++i) {
        // The comparison is strict, so equal neighbours end the reversed case: 3, 2, 1 is simply
        // turned round, while 3, 2, 2 takes the stable sort, which keeps the two equal rows in
        // their order.
        const bool down = before(static_cast<int>(i), static_cast<int>(i - 1));
        ascending = ascending && !down;
        reversed = reversed && down;
    }
    if (ascending) {
        return {};
    }
    std::vector<int> permutation(rows.size());
    std::iota(permutation.begin(), permutation.end(), 0);
    if (reversed) {
        std::reverse(permutation.begin(), permutation.end());
    } else {
        std::stable_sort(permutation.begin(), permutation.end(), before);
    }
    return permutation;
}

// Sorts the items before announcing them, so the views see one insert of finished rows and no
// layout change after it. The items are moved out of the caller's vector.
void TListTreeModel::FillSorted(std::vector<Ref<IInterface>>&& items, int column, Qt::SortOrder order) {
    if (items.empty()) {
        return;
    }
    const std::vector<int> permutation = SortPermutation(items, column, order);
    if (!permutation.empty()) {
        std::vector<Ref<IInterface>> sorted;
        sorted.reserve(items.size());
        for (int from : permutation) {
            sorted.push_back(std::move(items[static_cast<std::size_t>(from)]));
        }
        items = std::move(sorted);
    }
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(items.size()) - 1);
    ids_.reserve(ids_.size() + items.size());
    for (const Ref<IInterface>& item : items) {
        ids_.push_back(ItemIdentity(item));
    }
    if (rows_.empty()) {
        rows_ = std::move(items);
    } else {
        rows_.insert(rows_.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    }
    inListOrder_ = false;
    // Items added behind existing rows are sorted among themselves only, so the mark is set just
    // when the model was empty before.
    sortedColumn_ = first == 0 ? column : -1;
    sortedOrder_ = order;
    endInsertRows();
}

void TListTreeModel::sort(int column, Qt::SortOrder order) {
    // Cleared before the comparisons run, so that an exception from one of them doesn't leave a
    // mark the rows may not deserve.
    sortedColumn_ = -1;
    const std::vector<int> permutation = SortPermutation(rows_, column, order);
    if (permutation.empty()) {
        sortedColumn_ = column;
        sortedOrder_ = order;
        return;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    inListOrder_ = false;
    std::vector<int> newRow(rows_.size());
    std::vector<Ref<IInterface>> sorted;
    std::vector<const void*> sortedIds;
    sorted.reserve(rows_.size());
    sortedIds.reserve(rows_.size());
    for (std::size_t i = 0; i < permutation.size(); ++i) {
        const auto from = static_cast<std::size_t>(permutation[i]);
        // The permutation the other way round, from old row to new: {1, 2, 0} gives {2, 0, 1}, so
        // old row 0 is now row 2. The persistent indexes below are looked up in it.
        newRow[from] = static_cast<int>(i);
        sorted.push_back(std::move(rows_[from]));
        sortedIds.push_back(ids_[from]);
    }
    rows_ = std::move(sorted);
    ids_ = std::move(sortedIds);
    // Selection and current row are held in persistent indexes. They have to be moved before
    // layoutChanged, or they would stay at their row numbers and point to other items.
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (const QModelIndex& index : persistent) {
        moved.push_back(this->index(newRow[static_cast<std::size_t>(index.row())], index.column()));
    }
    changePersistentIndexList(persistent, moved);
    sortedColumn_ = column;
    sortedOrder_ = order;
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---- base view ----

namespace {

// Qt marks an ascending column "sort down" and a descending one "sort up", and the styles draw
// that mark as it is named: a list with its newest line on top would show an upward arrow. The
// arrow here points the way the values run down the list, up for ascending.
class TSortArrowStyle final : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
            header && element == PE_IndicatorHeaderArrow) {
            // The option passed in is const and belongs to the header, so the arrow is turned on a
            // copy.
            QStyleOptionHeader turned(*header);
            if (header->sortIndicator == QStyleOptionHeader::SortUp) {
                turned.sortIndicator = QStyleOptionHeader::SortDown;
            } else if (header->sortIndicator == QStyleOptionHeader::SortDown) {
                turned.sortIndicator = QStyleOptionHeader::SortUp;
            }
            QProxyStyle::drawPrimitive(element, &turned, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

} // namespace

TBaseListTreeView::TBaseListTreeView(QWidget* parent, IInstanceData* iInstance)
    : QTreeView(parent), instance_(iInstance), model_(*this) {
    columns_ << Tr("Item");
    setModel(&model_);
    setItemDelegate(new TCachedTextDelegate(this));
    setVerticalScrollBar(new TRowScrollBar(Qt::Vertical, this));
    // A bar set later loses the view's own links to it.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &TBaseListTreeView::verticalScrollbarAction);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TBaseListTreeView::verticalScrollbarValueChanged);
    setRootIsDecorated(false);
    // Lets the tree take one height for every row, which keeps layouts of long lists short.
    // MoveRowsBelow depends on it too and moves nothing without it.
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAutoScroll(true);
    auto* arrows = new TSortArrowStyle;
    // QWidget::setStyle takes no ownership; as a child of the header the style is deleted together
    // with it.
    arrows->setParent(header());
    header()->setStyle(arrows);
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
    // Unsubscribes while the queue still exists, so this has to come before the reset. The derived
    // part is already gone here, and SetList reaches the base class's AssignList.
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
    // Subscribed before the first sync: a change that falls between the two still sends its
    // message. The other way round it would be missed until the next change.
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
    // Three quick changes may bring three messages. If the first one already reads state 7, all
    // three are shown at once, and the other two find 7 here and do nothing.
    if (state != lastUpdateState_) {
        SyncTreeWithList();
    }
}

// Brings the rows into line with the list in a fixed order: read the state, work out the
// difference, move pixels that stay valid, change the rows, lay them out with repaints held back,
// then repaint the rest. Moving the pixels later would work on places that no longer match the
// screen.
void TBaseListTreeView::SyncTreeWithList() {
    if (!list_) {
        return;
    }
    // The state first: a change that lands between the two reads is shown now and once more
    // when its message comes.
    list_->BeginRead();
    lastUpdateState_ = list_->GetUpdateState();
    list_->EndRead();
    std::vector<Ref<IInterface>> items;
    TListChange change;
    // Sorted and filtered views need a vector of their own, since items are removed from it or
    // moved out of it. An unsorted, filtered view compares the rows with what is left after the
    // filter.
    if (IsSorted() || filtering_) {
        items = TBaseList::ItemsOf(list_);
        if (filtering_) {
            items.erase(std::remove_if(items.begin(), items.end(),
                                       [this](const Ref<IInterface>& item) { return !ShowsItem(item); }),
                        items.end());
        }
        if (!IsSorted()) {
            change = ChangeTo(items);
        }
    } else {
        // Only the items between the unchanged ends are taken from the list: a single insert
        // into a long list copies one reference, not all of them.
        TBaseList::ReadItems(list_, [&](const std::vector<Ref<IInterface>>& all) { change = ChangeTo(all); });
    }
    // A layout still pending from before the rows change goes first, with its own repaint.
    executeDelayedItemsLayout();
    const int scrolled = verticalScrollBar()->value();
    // Before the rows change: what was marked for repaint until now moves along with them.
    const int shift = IsSorted() ? 0 : MoveRowsBelow(change);
    // The first row that changed: 0 for a sorted view, where items may land anywhere, the length
    // of the common head for an unsorted one, and -1 when the rows already match.
    const int first = IsSorted() ? SyncSorted(items) : SyncUnsorted(change);
    if (first >= 0) {
        // The rows are laid out now, not at the paint: the layout asks for a whole repaint of
        // the rows and the header, and only the rows from the first changed one down differ.
        // The header repaints still when the layout is where it learns of new columns.
        const bool sameColumns = header()->count() == model_.columnCount();
        std::vector<int> widths;
        for (int column = 0; sameColumns && column < header()->count(); ++column) {
            widths.push_back(header()->sectionSize(column));
        }
        {
            TNoUpdates rows(viewport());
            std::optional<TNoUpdates> head;
            if (sameColumns) {
                head.emplace(header()->viewport());
            }
            executeDelayedItemsLayout();
            // A stretched column is fitted again after every layout, on a timer that repaints
            // the whole header; fitted now, the header repaints only when a width changed.
            if (sameColumns) {
                QMetaObject::invokeMethod(header(), "resizeSections", Qt::DirectConnection);
            }
        }
        for (int column = 0; sameColumns && column < header()->count(); ++column) {
            if (header()->sectionSize(column) != widths[static_cast<std::size_t>(column)]) {
                header()->viewport()->update();
                break;
            }
        }
    }
    if (!IsSorted()) {
        ScrollToCurrent();
    }
    // Moved pixels fit only the old scroll position. If the layout or the scroll to the current
    // row changed it, they are in the wrong place and the whole area is painted again.
    if (first < 0 || (shift != 0 && verticalScrollBar()->value() != scrolled)) {
        // Items that changed in place keep their rows; their texts are read again on the repaint.
        viewport()->update();
        numbersByPlace_ = HasNumberColumns();
        return;
    }
    if (shift != 0) {
        RepaintAfterMove(first, shift);
        return;
    }
    // A changed scroll position moves the rows above the change as well, so the repaint then
    // starts at row 0.
    RepaintRowsFrom(verticalScrollBar()->value() == scrolled ? first : 0);
}

// Accepts the row count itself as a row and gives the place just below the last one, so RowTop(row
// + 1) - RowTop(row) is the height of the last row too. With 3 rows of 20 pixels, unscrolled,
// RowTop(3) is 60; QRect's bottom is inclusive, hence the + 1.
int TBaseListTreeView::RowTop(int row) const {
    const int count = model_.rowCount();
    if (count == 0) {
        return 0;
    }
    // Any shown column gives the row's place; a hidden one gives none.
    int column = 0;
    while (column < header()->count() - 1 && header()->isSectionHidden(column)) {
        ++column;
    }
    if (row < count) {
        return visualRect(model_.index(row, column)).top();
    }
    return visualRect(model_.index(count - 1, column)).bottom() + 1;
}

// Scrolls the painted pixels of the rows below an insert or removal and returns by how much, or 0
// if nothing was moved. It runs before the model changes, so its row numbers and places are the
// old ones; RepaintAfterMove completes the picture afterwards.
int TBaseListTreeView::MoveRowsBelow(const TListChange& change) {
    numbers_.columns.clear();
    numbers_.looks.clear();
    const std::size_t oldCount = model_.Rows().size();
    const std::size_t removed = oldCount - change.head - change.tail;
    const std::size_t added = change.middle.size();
    // Only a plain insert or removal moves every row below it by the same height; an append
    // moves none.
    if ((removed == 0) == (added == 0) || change.head >= oldCount) {
        return 0;
    }
    // A drop mark, an open editor, striped rows or rows of their own heights don't move with
    // the rows.
    if (state() != NoState || alternatingRowColors() || !uniformRowHeights() || isAnimated() ||
        !viewport()->isVisible() || !viewport()->updatesEnabled()) {
        return 0;
    }
    const int row = static_cast<int>(change.head);
    const int height = RowTop(row + 1) - RowTop(row);
    const int top = std::max(RowTop(row), 0);
    const int area = viewport()->height() - top;
    // Two rows of 20 pixels added give 40, three removed give -60. The counts are unsigned, so
    // both are converted before the subtraction, which would otherwise wrap on a removal.
    const long long shift = (static_cast<long long>(added) - static_cast<long long>(removed)) * height;
    // Rows moved out of sight leave nothing to keep.
    if (height <= 0 || area <= 0 || std::llabs(shift) >= area) {
        return 0;
    }
    // Only the columns that move: the others repaint anyway.
    int left = viewport()->width();
    int right = 0;
    for (int column = 0; column < header()->count(); ++column) {
        if (!header()->isSectionHidden(column) && !ColumnFollowsPlace(column)) {
            left = std::min(left, columnViewportPosition(column));
            right = std::max(right, columnViewportPosition(column) + columnWidth(column));
        }
    }
    left = std::max(left, 0);
    right = std::min(right, viewport()->width());
    if (left >= right) {
        return 0;
    }
    // Number cells outside the moved span that show their places keep their pixels; how each
    // looks now tells which must repaint once the rows changed.
    if (numbersByPlace_) {
        const int rowTop = RowTop(row);
        // Skips rows that lie wholly above the visible area. With rowTop -50 and a height of 20,
        // two rows are hidden and the first noted row starts at -10.
        const int hidden = rowTop < 0 ? -rowTop / height : 0;
        numbers_.row = row + hidden;
        numbers_.top = rowTop + hidden * height;
        numbers_.height = height;
        // Rounded up, so that a row cut off by the lower edge counts: 300 pixels from top 10 with
        // rows of 20 give 15 rows, the last one half visible.
        const int rows = (viewport()->height() - numbers_.top + height - 1) / height;
        for (int column = 0; column < header()->count(); ++column) {
            const int x = columnViewportPosition(column);
            // A number column that lies within the moved span has its pixels scrolled along with
            // the rows, so its old numbers can't be kept and it is left out here.
            if (header()->isSectionHidden(column) || !ColumnFollowsPlace(column) || !ColumnNumbersRows(column) ||
                (x < right && x + columnWidth(column) > left)) {
                continue;
            }
            numbers_.columns.push_back(column);
            for (int k = 0; k < rows; ++k) {
                // Stored column after column, `rows` values for each; RepaintAfterMove finds a
                // column's part by multiplying its position by that count.
                numbers_.looks.push_back(NumberCellLook(numbers_.row + k, column));
            }
        }
    }
    // The rectangle limits the scroll: rows above the change and columns beside the moved span
    // keep their pixels.
    viewport()->scroll(0, static_cast<int>(shift), QRect(left, top, right - left, area));
    return static_cast<int>(shift);
}

// Adds up what MoveRowsBelow could not carry over: the strip of new rows, cells that follow their
// place, number cells that look different, and the current row after a removal. `row` and the
// places read here belong to the rows after the change.
void TBaseListTreeView::RepaintAfterMove(int row, int shift) {
    const int top = std::max(RowTop(row), 0);
    const int width = viewport()->width();
    const int height = viewport()->height();
    QRegion region;
    // The rows that came in: the new ones, or those moved up from below the bottom.
    if (shift > 0) {
        region += QRect(0, top, width, shift);
    } else {
        // After a shift of -40 in an area 300 high, the rows that came up from below fill the
        // strip from 260 down.
        region += QRect(0, height + shift, width, -shift);
    }
    // Number cells kept their pixels where the rows still mirror the list and each cell still
    // looks as it did; the others repaint whole, and then show their places again.
    const bool keep = !numbers_.columns.empty() && RowsMirrorList();
    const std::size_t rows = numbers_.columns.empty() ? 0 : numbers_.looks.size() / numbers_.columns.size();
    for (int column = 0; column < header()->count(); ++column) {
        if (header()->isSectionHidden(column) || !ColumnFollowsPlace(column)) {
            continue;
        }
        const int x = columnViewportPosition(column);
        const int w = columnWidth(column);
        const auto kept = std::find(numbers_.columns.begin(), numbers_.columns.end(), column);
        if (keep && kept != numbers_.columns.end()) {
            const std::size_t first = static_cast<std::size_t>(kept - numbers_.columns.begin()) * rows;
            for (std::size_t k = 0; k < rows; ++k) {
                const int look = NumberCellLook(numbers_.row + static_cast<int>(k), column);
                // A negative look stands for a cell with an image. Two such cells may differ
                // although their values are equal, so they are repainted.
                if (look < 0 || look != numbers_.looks[first + k]) {
                    region += QRect(x, numbers_.top + static_cast<int>(k) * numbers_.height, w, numbers_.height);
                }
            }
        } else if (ColumnNumbersRows(column)) {
            region += QRect(x, 0, w, height);
        } else {
            // These cells stayed where they were while the rows moved; from the first changed row
            // down they may belong to another item now.
            region += QRect(x, top, w, height - top);
        }
    }
    // The number cells are kept or about to be repainted by place, so the next move may rely on
    // them. paintEvent takes this back if the list has run ahead of the rows by then.
    numbersByPlace_ = HasNumberColumns();
    // A removal may have handed the focus to a moved row (an insert keeps it where it was).
    const QModelIndex current = currentIndex();
    if (shift < 0 && current.isValid()) {
        const int currentTop = RowTop(current.row());
        region += QRect(0, currentTop, width, RowTop(current.row() + 1) - currentTop);
    }
    viewport()->update(region & viewport()->rect());
}

// Cuts the difference down to a common head, a common tail and the new items between them. Rows A
// B C D against a list A X C D give head 1, tail 2 and middle X; the old row B is what the counts
// leave over.
TBaseListTreeView::TListChange TBaseListTreeView::ChangeTo(const std::vector<Ref<IInterface>>& items) const {
    const std::vector<const void*>& rowIds = model_.Identities();
    const std::vector<Ref<IInterface>>& rows = model_.Rows();
    const std::size_t oldCount = rowIds.size();
    const std::size_t newCount = items.size();
    // The same pointer is the same item without asking for its identity.
    auto sameAt = [&](std::size_t row, std::size_t index) {
        return rows[row].get() == items[index].get() || rowIds[row] == ItemIdentity(items[index]);
    };
    TListChange change;
    while (change.head < oldCount && change.head < newCount && sameAt(change.head, change.head)) {
        ++change.head;
    }
    const std::size_t head = change.head;
    // The head is taken off both limits, so no row counts twice. Rows A A against a list with one
    // A have head 1 and no tail, which leaves one row to remove.
    while (change.tail < oldCount - head && change.tail < newCount - head &&
           sameAt(oldCount - 1 - change.tail, newCount - 1 - change.tail)) {
        ++change.tail;
    }
    change.middle.assign(items.begin() + static_cast<std::ptrdiff_t>(head),
                         items.end() - static_cast<std::ptrdiff_t>(change.tail));
    return change;
}

void TBaseListTreeView::RepaintRowsFrom(int row) {
    const int count = model_.rowCount();
    int top = 0;
    // After a removal at the end `row` equals the count; there is no such row to ask, so the other
    // branch starts below the last one, where the old pixels have to be cleared.
    if (row > 0 && row < count) {
        top = visualRect(model_.index(row, 0)).top();
    } else if (row > 0 && count > 0) {
        top = visualRect(model_.index(count - 1, 0)).bottom() + 1;
    }

    // Rows shifted above the first shown one move every shown row.
    if (top <= 0) {
        viewport()->update();
    } else if (top < viewport()->height()) {
        viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
    }
}

// Rows in sort order say nothing about list positions, so items are matched by how often they
// occur. Rows A A B against a list A B C: B and the lower A use up their counts, the upper A goes,
// and C remains to be added.
int TBaseListTreeView::SyncSorted(std::vector<Ref<IInterface>>& items) {
    model_.SetInListOrder(false);
    // A first fill has nothing to match against: sorted before the rows exist.
    if (model_.Rows().empty()) {
        model_.FillSorted(std::move(items), sortColumn_, sortOrder_);
        return 0;
    }
    std::unordered_map<const void*, int> wanted;
    for (const Ref<IInterface>& item : items) {
        ++wanted[ItemIdentity(item)];
    }
    // Rows that go leave in runs: a cleared list is one removal, not one per row.
    const std::vector<const void*>& ids = model_.Identities();
    auto kept = [&](int row) {
        auto it = wanted.find(ids[static_cast<std::size_t>(row)]);
        return it != wanted.end() && it->second > 0;
    };
    // Runs from the bottom up, so the numbers of rows still to be checked don't shift when a run
    // below them is removed. `ids` refers to the model's own vector and shrinks along with it.
    for (int row = static_cast<int>(ids.size()) - 1; row >= 0;) {
        if (kept(row)) {
            --wanted[ids[static_cast<std::size_t>(row)]];
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !kept(first - 1)) {
            --first;
        }
        model_.RemoveRows(first, row);
        row = first - 1;
    }
    std::vector<Ref<IInterface>> added;
    for (const Ref<IInterface>& item : items) {
        // The lookup can't fail: the map was filled from these same items, and entries are counted
        // down but not erased.
        auto it = wanted.find(ItemIdentity(item));
        if (it->second > 0) {
            --it->second;
            added.push_back(item);
        }
    }
    if (added.empty()) {
        return 0;
    }
    // A few new items into rows still in order go straight to their places, after the rows
    // they equal (as the stable sort puts them); many, or rows out of order, sort again.
    constexpr std::size_t FewItems = 32;
    if (added.size() <= FewItems && model_.SortedBy(sortColumn_, sortOrder_)) {
        for (const Ref<IInterface>& item : added) {
            const std::vector<Ref<IInterface>>& rows = model_.Rows();
            const auto place = std::upper_bound(rows.begin(), rows.end(), item,
                                                [&](const Ref<IInterface>& a, const Ref<IInterface>& b) {
                                                    const int c = CompareNodes(a, b, sortColumn_);
                                                    return sortOrder_ == Qt::AscendingOrder ? c < 0 : c > 0;
                                                });
            // Keeps the sort mark, so the rows still count as sorted for the search of the next
            // item and for later syncs. InsertRows would send the next insert through a full sort.
            model_.InsertSortedRow(static_cast<int>(place - rows.begin()), item);
        }
        return 0;
    }
    // Added at the end and then sorted: the sort is stable, so new items land behind the rows they
    // equal, just as on the short way above.
    model_.InsertRows(static_cast<int>(model_.Rows().size()), added);
    model_.sort(sortColumn_, sortOrder_);
    // Sorted rows land anywhere.
    return 0;
}

// Keeps the rows that old and new order have in common, removes the others and inserts what is
// missing. An item that moved is removed and inserted again, so selection and focus are carried
// over by identity. Going from A B C to B C A keeps B and C and puts A in anew behind them.
// Returns the first changed row, or -1 if there is none.
int TBaseListTreeView::SyncUnsorted(const TListChange& change) {
    // Only the part between the common head and tail can differ: a single insert, delete or
    // move touches that part alone, however long the list.
    const std::vector<const void*>& rowIds = model_.Identities();
    const std::size_t oldCount = rowIds.size();
    const std::size_t head = change.head;
    const std::size_t oldEnd = oldCount - change.tail;
    const std::vector<Ref<IInterface>>& items = change.middle;
    if (head == oldEnd && items.empty()) {
        model_.SetInListOrder(!filtering_);
        return -1;
    }

    QItemSelectionModel* selection = selectionModel();
    const QModelIndex current = selection->currentIndex();
    // Held by reference, because removing its row may drop the last other reference, and its
    // identity is needed again after the inserts.
    const Ref<IInterface> focused = current.isValid() ? model_.Item(current.row()) : nullptr;
    std::unordered_set<const void*> selected;
    for (int row : SelectedRows()) {
        selected.insert(rowIds[static_cast<std::size_t>(row)]);
    }
    // Copied before the rows change: `rowIds` is the model's own vector, and the removals below
    // alter it.
    std::vector<const void*> oldOrder(rowIds.begin() + static_cast<std::ptrdiff_t>(head),
                                      rowIds.begin() + static_cast<std::ptrdiff_t>(oldEnd));
    std::vector<const void*> newOrder;
    newOrder.reserve(items.size());
    for (const Ref<IInterface>& item : items) {
        newOrder.push_back(ItemIdentity(item));
    }
    std::vector<const void*> common;
    LongestCommonSubsequence(oldOrder, newOrder, common);

    // Rows not in the common part go; the focus moves to the next kept row, else the one
    // before. Rows of the head and tail are always kept.
    std::vector<bool> keep(oldCount, true);
    // Walks the old rows and the common part side by side. With rows A B A and B A in common, the
    // first A doesn't match B and goes; B and the second A stay.
    for (std::size_t row = head, c = 0; row < oldEnd; ++row) {
        if (c < common.size() && rowIds[row] == common[c]) {
            ++c;
        } else {
            keep[row] = false;
        }
    }
    bool focusLost = false;
    // A persistent index follows its row through the removals and inserts below, while a plain one
    // would keep the old row number.
    QPersistentModelIndex focusTarget;
    if (current.isValid() && !keep[static_cast<std::size_t>(current.row())]) {
        focusLost = true;
        for (std::size_t row = static_cast<std::size_t>(current.row()) + 1; row < keep.size(); ++row) {
            if (keep[row]) {
                focusTarget = model_.index(static_cast<int>(row), 0);
                break;
            }
        }
        for (int row = current.row() - 1; row >= 0 && !focusTarget.isValid(); --row) {
            if (keep[static_cast<std::size_t>(row)]) {
                focusTarget = model_.index(row, 0);
            }
        }
    }
    // From the bottom up again, because `keep` is numbered by the old rows: whatever lies above
    // the removed run still has its old number.
    for (int row = static_cast<int>(oldEnd) - 1; row >= static_cast<int>(head);) {
        if (keep[static_cast<std::size_t>(row)]) {
            --row;
            continue;
        }
        int first = row;
        while (first > static_cast<int>(head) && !keep[static_cast<std::size_t>(first - 1)]) {
            --first;
        }
        model_.RemoveRows(first, row);
        row = first - 1;
    }

    // The new order, inserting before the first kept row that does not match.
    std::vector<int> inserted;
    // The kept rows not yet passed are those from `cursor` up to `keptEnd`. Both grow with each
    // inserted run. If B was kept and the new order is X B Y, X goes in before B, B is passed, and
    // then `cursor` equals `keptEnd` and Y goes in behind it.
    int cursor = static_cast<int>(head);
    int keptEnd = cursor + static_cast<int>(common.size());
    std::size_t i = 0;
    auto matches = [&](std::size_t k) {
        // Without the `keptEnd` limit, a tail row with the same identity as a new item could be
        // taken for it, and the item would not be inserted.
        return cursor < keptEnd && model_.Identities()[static_cast<std::size_t>(cursor)] == newOrder[k];
    };
    while (i < newOrder.size()) {
        if (matches(i)) {
            ++cursor;
            ++i;
            continue;
        }
        std::vector<Ref<IInterface>> run;
        while (i < newOrder.size() && !matches(i)) {
            run.push_back(items[i]);
            ++i;
        }
        model_.InsertRows(cursor, run);
        for (std::size_t k = 0; k < run.size(); ++k) {
            // These numbers stay right because later runs go in further down.
            inserted.push_back(cursor + static_cast<int>(k));
        }
        cursor += static_cast<int>(run.size());
        keptEnd += static_cast<int>(run.size());
    }

    QItemSelection reselect;
    QModelIndex newCurrent;
    for (int row : inserted) {
        const void* id = model_.Identities()[static_cast<std::size_t>(row)];
        if (focused && id == ItemIdentity(focused) && !newCurrent.isValid()) {
            // The focused item was moved, not deleted, so the focus goes with it and the neighbour
            // chosen above is no longer needed.
            newCurrent = model_.index(row, 0);
            focusLost = false;
            reselect.select(newCurrent, newCurrent);
        } else if (selected.count(id) != 0) {
            reselect.select(model_.index(row, 0), model_.index(row, 0));
        }
    }
    if (focusLost && focusTarget.isValid()) {
        newCurrent = model_.index(focusTarget.row(), 0);
        reselect.select(newCurrent, newCurrent);
    }
    if (!reselect.isEmpty()) {
        selection->select(reselect, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    if (newCurrent.isValid()) {
        // NoUpdate moves the focus without touching the selection, which was completed just
        // before; the usual call would select this row alone.
        selection->setCurrentIndex(newCurrent, QItemSelectionModel::NoUpdate);
    } else if (focusLost) {
        // No kept row was found to take the focus, so there is no current row any more.
        selection->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    }
    model_.SetInListOrder(!filtering_);
    return static_cast<int>(head);
}

void TBaseListTreeView::ScrollToCurrent() {
    const QModelIndex now = selectionModel()->currentIndex();
    if (now.isValid()) {
        scrollTo(now, QAbstractItemView::EnsureVisible);
    }
}

// Compares identities and not pointers, since the same item may come in through another interface.
// Gives -1 for an item without a row, such as one the filter hides.
int TBaseListTreeView::RowOf(const Ref<IInterface>& item) const {
    const auto& ids = model_.Identities();
    const auto found = std::find(ids.begin(), ids.end(), ItemIdentity(item));
    return found == ids.end() ? -1 : static_cast<int>(found - ids.begin());
}

std::vector<int> TBaseListTreeView::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    // Qt gives the selected rows in no promised order. Copying, cutting and moving need them from
    // top to bottom to keep the items in their order.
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
        // An item may have left the list while its row still waits for the message; such a row
        // adds nothing to the result.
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

// Takes the selected items out of the list and returns the items themselves; no copies are needed,
// as they have left their list. The rows follow later, when the list's message arrives.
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
            // Looked up anew for each item, because every deletion shifts the positions behind it.
            const int index = list_->IndexOf(item);
            if (index >= 0 && list_->Delete(index)) {
                taken.push_back(item);
            }
        }
    } catch (...) {
        // Ends the update before the exception goes on, or the list would stay in an open update.
        list_->EndUpdate();
        throw;
    }
    list_->EndUpdate();
    AddInOneUpdate(*result, taken);
    if (!taken.empty()) {
        Edited();
    }
    return result;
}

// Answers with a position in the list, not a row, as the two differ in a sorted or filtered view.
// Without a selection the end of the list is taken, even if a row has the focus; a focused item
// that is no longer in the list gives 0.
int TBaseListTreeView::GetInsertIndex() {
    const Ref<IInterface> focused = GetFocusedItem();
    if (focused && selectionModel()->hasSelection()) {
        return std::max(0, list_->IndexOf(focused));
    }
    return list_->GetCount();
}

// A second click on the same column turns the order round; another column starts ascending. The
// chosen pair is also what SyncTreeWithList sorts by, so later changes to the list keep this
// order.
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

// The cautious default: cells are taken to depend on their place, so MoveRowsBelow moves no
// pixels. A class whose cells depend on their item alone can return false for those columns and
// gain the cheaper repaint.
bool TBaseListTreeView::ColumnFollowsPlace(int) const {
    return true;
}

bool TBaseListTreeView::ColumnNumbersRows(int) const {
    return false;
}

bool TBaseListTreeView::HasNumberColumns() const {
    for (int column = 0; column < header()->count(); ++column) {
        if (ColumnNumbersRows(column)) {
            return true;
        }
    }
    return false;
}

// Packs what affects a number cell into one value to compare before and after a change: 0 for no
// row, -1 for a cell with an image, otherwise 1, plus 2 if selected, plus 4 in the current row. A
// selected cell in the current row gives 7.
int TBaseListTreeView::NumberCellLook(int row, int column) const {
    if (row < 0 || row >= model_.rowCount()) {
        return 0;
    }
    if (CellDecoration(model_.Rows()[static_cast<std::size_t>(row)], column).isValid()) {
        return -1;
    }
    const QItemSelectionModel* selection = selectionModel();
    return 1 | (selection->isSelected(model_.index(row, column)) ? 2 : 0) |
           (selection->currentIndex().row() == row ? 4 : 0);
}

bool TBaseListTreeView::ShowsItem(const Ref<IInterface>&) const {
    return true;
}

QString TBaseListTreeView::RowCellText(int row, int column) const {
    return CellText(model_.Rows()[static_cast<std::size_t>(row)], column);
}

// True only while row numbers equal list positions: not sorted, not filtered, and no change to the
// list that hasn't been synced yet.
bool TBaseListTreeView::RowsMirrorList() const {
    if (!list_ || !model_.InListOrder()) {
        return false;
    }
    list_->BeginRead();
    const int state = list_->GetUpdateState();
    list_->EndRead();
    return state == lastUpdateState_;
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

// Compares the shown texts, so numbers sort as text and "10" comes before "9". A class that
// overrides this has to keep the order consistent, because the sort and the search for an insert
// place both rely on it.
int TBaseListTreeView::CompareNodes(const Ref<IInterface>& a, const Ref<IInterface>& b, int column) const {
    const int c = QString::compare(CellText(a, column), CellText(b, column), Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

QMenu& TBaseListTreeView::PopupMenu() {
    BuiltPopupMenu();
    PopupMenuPopup();
    return *menu_;
}

QMenu& TBaseListTreeView::BuiltPopupMenu() {
    // Made on first use (a popup, a key or a caller asking for an entry): the start-up of
    // the windows needs none.
    if (!menu_) {
        menu_ = new QMenu(this);
        CreatePopupMenu(*menu_);
    }
    return *menu_;
}

void TBaseListTreeView::CreatePopupMenu(QMenu& menu) {
    delete_ = menu.addAction(Tr("Delete"));
    delete_->setShortcut(QKeySequence(Qt::Key_Delete));
    connect(delete_, &QAction::triggered, this, Guarded("Delete", [this](bool) {
                // Checked again here, because the entry's visibility is as old as the last refresh
                // of the menu.
                if (list_ && !readOnly_) {
                    ExtractSelection();
                }
            }));
}

void TBaseListTreeView::PopupMenuPopup() {
    // Needs the entry that CreatePopupMenu makes, so this may run only once the menu has been
    // built; PopupMenu and the key handlers see to that order.
    delete_->setVisible(!readOnly_);
    delete_->setEnabled(selectionModel()->hasSelection());
}

void TBaseListTreeView::contextMenuEvent(QContextMenuEvent* event) {
    RunGuarded("TBaseListTreeView.Popup", [&] { PopupMenu().popup(event->globalPos()); });
}

void TBaseListTreeView::paintEvent(QPaintEvent* event) {
    // Numbers painted from the list's indexes while the rows lag behind it show no places.
    if (numbersByPlace_ && !RowsMirrorList()) {
        // Stays false until a sync sets it again, so that MoveRowsBelow doesn't keep number cells
        // painted in this state.
        numbersByPlace_ = false;
    }
    // The tree paints every column of the rows that a region of several parts touches; part by
    // part it paints only the columns each part covers (after an insert: the new row and the
    // numbers below it, not every moved row). A drop mark is painted over the whole region.
    constexpr int FewParts = 16;
    const QRegion& region = event->region();
    if (region.rectCount() < 2 || region.rectCount() > FewParts || state() == DraggingState || isAnimated()) {
        QTreeView::paintEvent(event);
        return;
    }
    // drawTree is called directly here, without the tree's own paintEvent, so a layout still
    // waiting has to be carried out first or rows would be drawn at old places.
    executeDelayedItemsLayout();
    QPainter painter(viewport());
    for (const QRect& part : region) {
        // Clipped: a cell that reaches into two parts is painted once in each, never twice over.
        painter.save();
        painter.setClipRect(part);
        drawTree(&painter, QRegion(part));
        painter.restore();
    }
}

namespace {

// The entry whose shortcut `keys` is, in `menu` or its submenus; `live` whether it and the
// submenus on its way are shown and enabled.
QAction* FindMenuShortcut(const QMenu& menu, const QKeySequence& keys, bool& live) {
    for (QAction* action : menu.actions()) {
        if (QMenu* sub = action->menu()) {
            if (QAction* found = FindMenuShortcut(*sub, keys, live)) {
                // The entry found has set `live` for itself; a hidden or disabled submenu on the
                // way back up turns it false.
                live = live && action->isVisible() && action->isEnabled();
                return found;
            }
        } else if (!action->shortcut().isEmpty() && action->shortcut() == keys) {
            live = action->isVisible() && action->isEnabled();
            return action;
        }
    }
    return nullptr;
}

// The keypad's own Ins and Del count as the others.
QKeySequence ShortcutKeys(const QKeyEvent& event) {
    return QKeySequence(QKeyCombination(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(event.key())));
}

// Searches twice. The first pass ignores the entry's state and spares the refresh for keys the
// menu doesn't know; the second runs after the refresh, which may have shown, hidden, enabled or
// disabled the entry. `found` reports the first pass, so a caller can tell a disabled entry from
// an unknown key.
QAction* LiveMenuShortcut(QMenu& menu, const QKeyEvent& event, const std::function<void()>& refresh, bool& found) {
    const QKeySequence keys = ShortcutKeys(event);
    bool live = false;
    found = FindMenuShortcut(menu, keys, live) != nullptr;
    if (!found) {
        return nullptr;
    }
    refresh();
    QAction* action = FindMenuShortcut(menu, keys, live);
    return action && live ? action : nullptr;
}

} // namespace

bool MenuTakesKey(QMenu& menu, const QKeyEvent& event, const std::function<void()>& refresh) {
    bool found = false;
    return LiveMenuShortcut(menu, event, refresh, found) != nullptr;
}

bool MenuFiresKey(QMenu& menu, const QKeyEvent& event, const std::function<void()>& refresh) {
    bool found = false;
    if (QAction* action = LiveMenuShortcut(menu, event, refresh, found)) {
        action->trigger();
    }
    // True for a disabled entry too: its key is used up without effect and doesn't go on to the
    // tree, which might do something else with it.
    return found;
}

bool TBaseListTreeView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        bool taken = false;
        RunGuarded("TBaseListTreeView.Key", [&] {
            taken = MenuTakesKey(BuiltPopupMenu(), static_cast<QKeyEvent&>(*event), [this] { PopupMenuPopup(); });
        });
        if (taken) {
            // Accepting a ShortcutOverride makes Qt deliver the key as a normal key press here
            // instead of firing a window shortcut with the same keys. keyPressEvent then triggers
            // the entry.
            event->accept();
            return true;
        }
    }
    return QTreeView::event(event);
}

void TBaseListTreeView::keyPressEvent(QKeyEvent* event) {
    bool used = false;
    RunGuarded("TBaseListTreeView.Key", [&] {
        used = MenuFiresKey(BuiltPopupMenu(), *event, [this] { PopupMenuPopup(); });
    });
    if (used) {
        event->accept();
        return;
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
    // An empty format marks a list that can't be put into XML. Copy, cut and paste go by it: the
    // menu disables them, and PasteFromClipboard returns an empty list.
    clipboardFormat_ = persistentList_ ? "Ondavera " + persistentList_->GetXMLNodeName() : std::string();
}

// Handles a change inside one item, which alters a row's texts but no positions. The item is
// looked up by the ID in the message, under the list's read lock, which is released on the
// exception path as well. An item without a row, such as a filtered one, is passed over.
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
    // GetSelection clones persistent items, so the dragged list keeps its own and a drop on
    // another view works as a copy.
    return Query<IPersistentList>(GetSelection());
}

// The same XML goes out twice in one content: under the list's own format, which Paste looks for,
// and as plain text for other programs.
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

// Gives an empty list when the clipboard lacks this list's format, so the caller has to look at
// the count. The plain text put there by CopyToClipboard isn't read back.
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
    // What goes to the clipboard is what was really taken out: an item the list refused to delete
    // stays there and isn't copied.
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
        // The position comes from the list, not the rows: before the focused item if there is a
        // selection, otherwise at the end.
        List()->InsertList(GetInsertIndex(), pasted);
        Edited();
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
    // The base entries come last, so Delete stands below the separator.
    TBaseListTreeView::CreatePopupMenu(menu);
}

void TPersistentListTreeView::PopupMenuPopup() {
    TBaseListTreeView::PopupMenuPopup();
    const bool selected = selectionModel()->hasSelection();
    copy_->setEnabled(selected && !clipboardFormat_.empty());
    cut_->setVisible(!ReadOnly());
    cut_->setEnabled(selected && !clipboardFormat_.empty());
    paste_->setVisible(!ReadOnly());
    // The clipboard is asked at each refresh, as another program may have changed it since the
    // menu was last open.
    paste_->setEnabled(!ReadOnly() && !clipboardFormat_.empty() && ClipboardHasFormat(clipboardFormat_));
}

void TPersistentListTreeView::UpdateNode(const Ref<IInterface>&, int row) {
    // RowChanged also drops the sort mark, since the new text may belong elsewhere. The next items
    // added to a sorted view then cause a full sort instead of a search in rows that may be out of
    // order.
    Model().RowChanged(row);
}

void TPersistentListTreeView::InsertItems(int iIndex, const Ref<IPersistentList>& iList, Qt::KeyboardModifiers) {
    if (iList) {
        // A clone goes in, so the list passed in stays the caller's own.
        List()->InsertList(iIndex, Ref<IBaseList>(iList->Clone()));
        Edited();
    }
}

// Works together with ForeignDrop: dropEvent calls that one just when this one agrees, so a class
// that takes files or texts from elsewhere overrides both.
bool TPersistentListTreeView::AcceptsForeignDrop(const QMimeData*) {
    return false;
}

void TPersistentListTreeView::ForeignDrop(const QMimeData*, int, Qt::KeyboardModifiers) {}

// The drag carries a pointer to this view and no items. The result of exec is not looked at: a
// move within the list is done in dropEvent, whereas Qt's own startDrag would remove the dragged
// rows after a move.
void TPersistentListTreeView::startDrag(Qt::DropActions) {
    if (!selectionModel()->hasSelection()) {
        return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(new TListDragData(this));
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

bool TPersistentListTreeView::AcceptsDrag(const QMimeData* data) {
    // Succeeds only for a drag from this same program; data from another process arrives as a
    // different type and is offered to AcceptsForeignDrop.
    const auto* own = dynamic_cast<const TListDragData*>(data);
    if (!own) {
        return AcceptsForeignDrop(data);
    }
    if (ReadOnly()) {
        return false;
    }
    if (own->Source() == this) {
        // Moving rows within the view needs no test of the list's type, since the items stay in
        // their list.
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
            // The base class draws the drop mark and scrolls near the edges, but it decides by the
            // model and may have ignored the event, so the acceptance has to follow its call.
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    });
}

// Gives the list position in front of which the drop goes; the empty space below the rows means
// the end. A row from y 40 with height 20 has its centre at 49, so y 48 drops before it and y 49
// after it.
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
            // An item from above the target leaves a gap that pulls the target up by one, hence
            // index - 1. One from below pushes the next item's place down. Moving B and E of A B C
            // D E to index 3 calls Move(1, 2), then Move(4, 3), after which `index` is 4.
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
    if (!selected.empty()) {
        Edited();
    }
}

void TPersistentListTreeView::dropEvent(QDropEvent* event) {
    RunGuarded("Drop", [&] {
        // Reports to the source that nothing was moved, so that a program which deletes its
        // originals after a move keeps them. The event is still accepted, as it has been dealt
        // with.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        // The base class's dropEvent isn't called, so its clean-up is done here. With the state
        // still on dragging, paintEvent and MoveRowsBelow would go on treating the view as in a
        // drag, and the drop mark would stay on the screen.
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
                Edited();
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
