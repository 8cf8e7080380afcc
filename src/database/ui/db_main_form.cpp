/*
 * Runs the main window of the database manager on top of a TDBManager. Two Qt models show the
 * manager's item query and browse tree, and the window ties views, menus and toolbars to it. A
 * user action goes to the manager first; then the models are reloaded or the slot chooser is set
 * again from what the manager says. The manager asks its questions back through the prompt methods
 * the window implements. Pre-listening runs beside this with one source control, shown by a 100 ms
 * timer, while a 200 ms timer keeps the actions enabled or disabled.
 */
#include "database/ui/db_main_form.h"

#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/platform/command_line.h"
#include "core/platform/termination.h"
#include "core/platform/translate.h"
#include "database/csv_exporter.h"
#include "core/text/datetime.h"
#include "core/text/format.h"
#include "database/manager/browser_tree.h"
#include "core/services/audio_device_intf.h"
#include "core/settings/configuration.h"
#include "core/text/time_value.h"
#include "database/ui/db_admin_forms.h"
#include "database/ui/db_playlist_view.h"
#include "dialogs/itemeditor/item_editor.h"
#include "dialogs/toolwindows/toolwindow_rules.h"
#include "gui/framework/gui_routines.h"
#include "playlist/containers/container_item.h"
#include "gui/framework/item_dialogs.h"
#include "gui/framework/kept_files.h"
#include "playout/source_control.h"
#include "database/ui/db_storages_form.h"
#include "dialogs/framework/message_dialog.h"
#include "dialogs/info/about_box.h"
#include "dialogs/info/system_log_viewer.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"
#include "gui/lists/text_playlist_view.h"
#include "playlist/playlists/playlist.h"

#include <QAction>
#include <QApplication>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QButtonGroup>
#include <QScrollBar>
#include <QStatusBar>
#include <QSlider>
#include <QStyle>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMenuBar>
#include <QMessageBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace ondavera {

// ---- item list

TDBItemListModel::TDBItemListModel(TDBItemQueryModel& items, QObject* parent)
    : QAbstractTableModel(parent), items_(items) {}

// Starts the list again after the query has changed. The model shows the first shown_ rows of the
// query, which may hold more; fetchMore later raises that number page by page.
void TDBItemListModel::Reload() {
    beginResetModel();
    // A restored selection or top row lies inside what is shown.
    int needed = std::max(items_.Top(), items_.Focused());
    for (int display : items_.SelectedDisplays()) {
        needed = std::max(needed, display);
    }
    // needed is a row index, so one is added to get a count. A focused row 249 with a smaller
    // PageSize gives 250 rows at once; with nothing focused or selected (-1) the first page is
    // enough.
    const int wanted = std::max(PageSize, needed + 1);
    if (items_.RowCount() < wanted) {
        items_.FetchMore(wanted - items_.RowCount());
    }
    // The query may have run out before the wanted number, or may hold more than that from earlier
    // fetches, so the smaller count is shown.
    shown_ = std::min(items_.RowCount(), wanted);
    endResetModel();
}

// Reports shown_ and not the query's RowCount(): Qt must not see rows that were not announced
// through a reset or an insert.
int TDBItemListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

int TDBItemListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(TDBItemQueryModel::ColumnTitles().size());
}

QVariant TDBItemListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shown_) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return Q(items_.CellText(index.row(), index.column()));
    }
    // The numbers of these two columns line up at the right. TItemCellDelegate asks unselected
    // cells for this role and the text only, so a further role added here would not show in them.
    if (role == Qt::TextAlignmentRole && (index.column() == 0 || index.column() == 3)) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

QVariant TDBItemListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    const auto& titles = TDBItemQueryModel::ColumnTitles();
    return section < static_cast<int>(titles.size()) ? Tr(titles[static_cast<std::size_t>(section)].c_str())
                                                    : QVariant();
}

// Rows the query already holds are offered at once. Going back to the database is offered only
// while NearEnd agrees, which keeps a view from reading a large result to its end. Without a
// NearEnd callback the query alone decides.
bool TDBItemListModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() &&
           (shown_ < items_.RowCount() || (items_.CanFetchMore() && (!NearEnd || NearEnd())));
}

// Adds at most one page. With a PageSize of 100, 100 rows shown and 130 held, 70 more are asked
// for; if 20 arrive, the query holds 150 and rows 100 to 149 are inserted.
void TDBItemListModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid()) {
        return;
    }
    if (items_.RowCount() < shown_ + PageSize) {
        items_.FetchMore(shown_ + PageSize - items_.RowCount());
    }
    const int more = std::min(PageSize, items_.RowCount() - shown_);
    if (more <= 0) {
        return;
    }
    // Qt expects the row count to change between the begin and the end call, so shown_ is raised
    // there and the range is worked out from its old value.
    beginInsertRows({}, shown_, shown_ + more - 1);
    shown_ += more;
    endInsertRows();
}

namespace {

// Draws a cell's text from one layout. The style's own item drawing lays each text out once
// to place it and again to elide it, which made most of the time a new page takes to show.
class TItemCellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws a cell in two steps: the background, where there is one, and then the text by the
    // cheapest way that gives the right picture. DrawPlain is tried first, a QTextLayout follows
    // for text that needs shaping, and elided drawing is left for text that does not fit.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        QString text;
        if (opt.state & (QStyle::State_Selected | QStyle::State_HasFocus)) {
            // Selection and focus as the style draws them.
            initStyleOption(&opt, index);
            text = opt.text;
            // With the text taken out, the style draws the selection and the focus frame alone.
            // Leaving it in would draw the text twice, here and below.
            opt.text.clear();
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        } else {
            // The item list's model gives a text and its alignment only: a plain cell has no
            // panel, and asking for every other role made a sixth of a page's drawing.
            text = index.data(Qt::DisplayRole).toString();
            // A plain cell has not gone through initStyleOption, so the model's alignment is
            // carried over by hand. Without it the right-aligned columns would jump when a row is
            // selected.
            const QVariant alignment = index.data(Qt::TextAlignmentRole);
            if (alignment.isValid()) {
                opt.displayAlignment = Qt::Alignment(alignment.toInt());
            }
        }
        if (text.isEmpty()) {
            return;
        }
        // The text keeps clear of the focus frame by one pixel on both sides. Selected and plain
        // cells use the same rectangle, so a text does not move when its row is selected.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
        const QRect rect = opt.rect.adjusted(margin, 0, -margin, 0);
        const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                                : QPalette::Inactive;
        // The pen, and further down the clip, are changed on a painter shared with the other
        // cells. Both ways out after this point have to restore it.
        painter->save();
        painter->setPen(opt.palette.color(
            group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
        if (DrawPlain(painter, opt, rect, text)) {
            painter->restore();
            return;
        }
        QTextLayout layout(text, opt.font, painter->device());
        // Placed by hand below: the option's alignment would move it within the line again.
        QTextOption textOption(Qt::AlignLeft);
        textOption.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(textOption);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(rect.width());
        layout.endLayout();
        const qreal width = line.naturalTextWidth();
        // QRect::right() is the last pixel inside, hence the + 1. With left 3 and width 64,
        // right() is 66; a text 40 wide starts at 27 and ends at 67, the rectangle's true edge.
        if (width <= rect.width()) {
            const qreal x = (opt.displayAlignment & Qt::AlignRight) ? rect.right() + 1 - width : rect.left();
            layout.draw(painter, {x, rect.top() + (rect.height() - line.height()) / 2});
        } else {
            // Reached when the text is wider than the cell. The clip still matters after eliding,
            // because in a very narrow column even the ellipsis may not fit.
            painter->setClipRect(rect);
            painter->drawText(rect, static_cast<int>(opt.displayAlignment) | Qt::TextSingleLine,
                              opt.fontMetrics.elidedText(text, opt.textElideMode, rect.width()));
        }
        painter->restore();
    }

private:
    // Latin text without marks or invisible characters takes one glyph per character, in
    // order: the font's own advances place the glyphs, without shaping the text, which made
    // most of a page's drawing. Other text is laid out.
    bool DrawPlain(QPainter* painter, const QStyleOptionViewItem& opt, const QRect& rect, const QString& text) const {
        // A precomposed "é" (U+00E9) passes, while an "e" followed by the combining accent U+0301
        // is left to the layout. So is everything from U+0300 up, including Greek, Cyrillic and
        // typographic quotes. U+00AD is the soft hyphen, which is normally not drawn.
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0xAD || u >= 0x300) {
                return false;
            }
        }
        // Building the raw font for each cell would cost what this path saves, so the last one is
        // kept until a cell comes with another font. An invalid raw font is not relied on and is
        // tried again next time.
        if (!(font_ == opt.font) || !raw_.isValid()) {
            font_ = opt.font;
            raw_ = QRawFont::fromFont(opt.font);
            if (!raw_.isValid()) {
                return false;
            }
        }
        QList<quint32> glyphs = raw_.glyphIndexesForString(text);
        // Glyph 0 is the font's mark for a missing character. The layout path can take such a
        // character from another font, so the text goes there. The size check keeps one glyph per
        // character, on which the positions below depend.
        if (glyphs.size() != text.size() || std::find(glyphs.begin(), glyphs.end(), 0u) != glyphs.end()) {
            return false;
        }
        QList<QPointF> positions = raw_.advancesForGlyphIndexes(glyphs, QRawFont::KernedAdvances);
        qreal width = 0;
        // Turns advances into pen positions in place: advances of 7, 5 and 6 become positions 0, 7
        // and 12, with a width of 18. The advance has to be read before its slot is overwritten.
        for (QPointF& position : positions) {
            const qreal advance = position.x();
            position = QPointF(width, 0);
            width += advance;
        }
        if (width > rect.width()) {
            // Cut short at the right as the style would, before the first glyph that leaves no
            // room for the ellipsis.
            if (opt.textElideMode != Qt::ElideRight) {
                return false;
            }
            const QList<quint32> ellipsis = raw_.glyphIndexesForString(QString(QChar(0x2026)));
            if (ellipsis.size() != 1 || ellipsis.front() == 0) {
                return false;
            }
            const qreal dots = raw_.advancesForGlyphIndexes(ellipsis).front().x();
            qsizetype kept = 0;
            // positions[kept + 1] is the right edge of glyph number kept. With advances of 10, an
            // ellipsis of 8 and 45 pixels of room, 10, 20 and 30 pass (30 + 8 = 38) and 40 does
            // not: three glyphs stay, the ellipsis sits at 30 and the width becomes 38. If not
            // even the first fits, the ellipsis stands alone.
            while (kept + 1 < positions.size() && positions[kept + 1].x() + dots <= rect.width()) {
                ++kept;
            }
            // Read before the lists are shortened, since the resize below removes this very entry.
            const qreal end = positions[kept].x();
            glyphs.resize(kept);
            positions.resize(kept);
            glyphs.append(ellipsis.front());
            positions.append(QPointF(end, 0));
            width = end + dots;
        }
        QGlyphRun run;
        run.setRawFont(raw_);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        const qreal x = (opt.displayAlignment & Qt::AlignRight) ? rect.right() + 1 - width : rect.left();
        const qreal height = raw_.ascent() + raw_.descent();
        // drawGlyphRun places the baseline, not the top, so the ascent is added after centring. In
        // a row at 20 with height 18, an ascent of 11 and a descent of 3 leave 4 pixels: 20 + 2 +
        // 11 puts the baseline at 33.
        painter->drawGlyphRun({x, rect.top() + (rect.height() - height) / 2 + raw_.ascent()}, run);
        return true;
    }

    // Mutable because paint is const. The two belong together: raw_ is made from font_ and must be
    // replaced with it.
    mutable QFont font_;
    mutable QRawFont raw_;
};

// Two kinds of drag meet in the browse tree. The folder format carries the node number as decimal
// text, which the drop reads back; the items format is tested for its presence only.
constexpr const char* ItemsMime = "application/x-ondavera-db-items";
constexpr const char* FolderMime = "application/x-ondavera-db-folder";

} // namespace

Qt::ItemFlags TDBItemListModel::flags(const QModelIndex& index) const {
    return QAbstractTableModel::flags(index) | (index.isValid() ? Qt::ItemIsDragEnabled : Qt::NoItemFlags);
}

QStringList TDBItemListModel::mimeTypes() const {
    return {ItemsMime};
}

QMimeData* TDBItemListModel::mimeData(const QModelIndexList&) const {
    // What is filed is the query model's selection; the data only marks the drag as ours. A
    // playlist view takes the selection as items from the drag's source.
    QMimeData* data = DragSource ? new TListDragData(DragSource) : new QMimeData;
    data->setData(ItemsMime, QByteArray::number(static_cast<int>(items_.GetSelectedIDs().size())));
    return data;
}

// ---- browse tree

TDBBrowserTreeModel::TDBBrowserTreeModel(TDBBrowserTree& tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree) {}

// The node number travels in the index's internal id. 0 stands for no node, which is also what an
// invalid index gives, so callers can test the result like a flag.
TDBBrowserTree::TNode TDBBrowserTreeModel::NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<TDBBrowserTree::TNode>(index.internalId()) : 0;
}

// The way back from a node to its index. A node without a parent is taken as the root in row 0;
// another one gets its place among its parent's children as the row. A node its parent does not
// list gives an invalid index.
QModelIndex TDBBrowserTreeModel::IndexOf(TDBBrowserTree::TNode node) const {
    if (node == 0) {
        return {};
    }
    const TDBBrowserTree::TNode parent = tree_.Node(node).Parent;
    const std::vector<TDBBrowserTree::TNode>& siblings = parent ? tree_.Children(parent) : std::vector<int>{};
    if (parent == 0) {
        return createIndex(0, 0, static_cast<quintptr>(node));
    }
    const auto at = std::find(siblings.begin(), siblings.end(), node);
    return at == siblings.end() ? QModelIndex() : createIndex(static_cast<int>(at - siblings.begin()), 0, static_cast<quintptr>(node));
}

// The tree has changed before this is called, so nothing happens between the two calls. After a
// reset the views have lost their selection and open branches; NewFolder and DeleteFolder
// therefore expand and select again.
void TDBBrowserTreeModel::Reload() {
    beginResetModel();
    endResetModel();
}

// The invisible top level has exactly one row, the tree's root, and rowCount says the same. Below
// it rows follow the order of the node's children, and a row past the end gives an invalid index.
QModelIndex TDBBrowserTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) {
        return {};
    }
    if (!parent.isValid()) {
        return row == 0 ? createIndex(0, 0, static_cast<quintptr>(tree_.Root())) : QModelIndex();
    }
    const auto& children = tree_.Children(NodeOf(parent));
    return row < static_cast<int>(children.size())
               ? createIndex(row, 0, static_cast<quintptr>(children[static_cast<std::size_t>(row)]))
               : QModelIndex();
}

QModelIndex TDBBrowserTreeModel::parent(const QModelIndex& child) const {
    const TDBBrowserTree::TNode node = NodeOf(child);
    return node ? IndexOf(tree_.Node(node).Parent) : QModelIndex();
}

int TDBBrowserTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return 1;
    }
    return static_cast<int>(tree_.Children(NodeOf(parent)).size());
}

int TDBBrowserTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

// Until a node has been expanded its HasChildren flag is believed, so the view can offer to open
// it without reading the children. Once expanded only the real children count: a node that turns
// out empty loses its opening mark.
bool TDBBrowserTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return true;
    }
    const auto& node = tree_.Node(NodeOf(parent));
    return !node.Children.empty() || (node.HasChildren && !node.Expanded);
}

QVariant TDBBrowserTreeModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) {
        return {};
    }
    return Q(tree_.Node(NodeOf(index)).Caption);
}

// The invalid parent has nothing to fetch, because the root is there from the start. A node's
// children are read once, when it is first opened.
bool TDBBrowserTreeModel::canFetchMore(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return false;
    }
    const auto& node = tree_.Node(NodeOf(parent));
    return node.HasChildren && !node.Expanded;
}

void TDBBrowserTreeModel::fetchMore(const QModelIndex& parent) {
    const TDBBrowserTree::TNode node = NodeOf(parent);
    if (!node || tree_.Node(node).Expanded) {
        return;
    }
    // The children are read first: the rows to insert are known only then.
    tree_.Expand(node);
    const int count = static_cast<int>(tree_.Children(node).size());
    // An empty node must not be announced: with a count of 0 the range would run from 0 to -1,
    // which beginInsertRows does not accept.
    if (count > 0) {
        beginInsertRows(parent, 0, count - 1);
        endInsertRows();
    }
}

// A folder can be dragged and dropped on, while the folder root and the unsorted node are targets
// only. Nodes of other types take no part. These flags are the first sieve; canDropMimeData then
// asks the tree about the actual pair.
Qt::ItemFlags TDBBrowserTreeModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractItemModel::flags(index);
    if (!index.isValid()) {
        return flags;
    }
    const TDBBrowserNodeType type = tree_.Node(NodeOf(index)).NodeType;
    if (type == bnFolder) {
        flags |= Qt::ItemIsDragEnabled;
    }
    if (type == bnFolder || type == bnFolderRoot || type == bnUnsorted) {
        flags |= Qt::ItemIsDropEnabled;
    }
    return flags;
}

QStringList TDBBrowserTreeModel::mimeTypes() const {
    return {ItemsMime, FolderMime};
}

QMimeData* TDBBrowserTreeModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) {
        return nullptr;
    }
    auto* data = new QMimeData;
    // One folder is dragged at a time, so the first index is enough.
    data->setData(FolderMime, QByteArray::number(NodeOf(indexes.front())));
    return data;
}

bool TDBBrowserTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                          const QModelIndex& parent) const {
    // A drop beside the nodes has an invalid parent, gives node 0 and is refused. The row and
    // column are left out, so a drop between two children counts as a drop on their parent.
    const TDBBrowserTree::TNode target = NodeOf(parent);
    if (!data || !target) {
        return false;
    }
    if (data->hasFormat(FolderMime)) {
        return tree_.CanDropFolder(data->data(FolderMime).toInt(), target);
    }
    return data->hasFormat(ItemsMime) && tree_.CanDropItems(target);
}

bool TDBBrowserTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                       const QModelIndex& parent) {
    // Asked again because the drop's action and target may differ from what was last checked while
    // the mouse moved.
    if (!canDropMimeData(data, action, row, column, parent)) {
        return false;
    }
    const TDBBrowserTree::TNode target = NodeOf(parent);
    // Set only after the tree has done its work. If the guarded body ends early with an exception
    // that RunGuarded holds back, the drop is reported as not done.
    bool done = false;
    RunGuarded("tvBrowserDragDrop", [&] {
        if (data->hasFormat(FolderMime)) {
            done = tree_.DropFolder(data->data(FolderMime).toInt(), target);
            Reload();
        } else {
            // A copy action reaches the tree as true; a plain drag arrives as a move.
            // OnItemsDropped then lets the window refresh the list, since moved items may no
            // longer belong to the folder shown.
            tree_.DropItems(target, action == Qt::CopyAction);
            done = true;
            if (OnItemsDropped) {
                OnItemsDropped();
            }
        }
    });
    // The tree has moved the folder itself; the rows the view then asks to remove are not
    // removed (this model removes none).
    return done;
}

// ---- window

namespace {

// The item list's side of a drag into a playlist view: the selected items, read from the
// database when the drop asks for them.
class TDBItemDragSource final : public QObject, public IDragDataSource {
public:
    TDBItemDragSource(TDBItemQueryModel& items, QObject* parent) : QObject(parent), items_(items) {}
    bool SupportsData(const TGUID& iGUID) override { return iGUID == InterfaceTraits<IPlaylist>::iid; }
    Ref<IPersistentList> GetData(const TGUID& iGUID) override {
        // Another interface is refused with an exception and not with an empty list, so a receiver
        // has to ask SupportsData first.
        if (!SupportsData(iGUID)) {
            throw EOndavera("Invalid data type");
        }
        return Query<IPersistentList>(items_.SelectionAsPlaylist());
    }

private:
    TDBItemQueryModel& items_;
};

// A TDateTime counts days, so the hour is added as a fraction of one: hour 18 adds 0.75.
TDateTime SlotOf(const QDate& date, int hour) {
    return TDateTime(EncodeDate(date.year(), date.month(), date.day()).Value + hour / 24.0);
}

} // namespace

TDBMainForm::TDBMainForm(IInstanceData* instance, Ref<IOndaveraDB> database)
    : instance_(instance), database_(std::move(database)) {
    setObjectName("DBMainForm");
    setWindowTitle(Q(Format(Translate("OndaveraDB - %s"), database_->GetCaption())));
    // The models, views and menus below use the manager's tree, items and hour playlist, so it is
    // made before them. It gets the window itself for its prompts while the widgets do not exist
    // yet.
    manager_ = std::make_unique<TDBManager>(instance_, database_, *this);

    QMenu* mnuDatabase = menuBar()->addMenu(Tr("Database"));
    mnuDatabase->addAction(AddAction("acExit", "Exit", &TDBMainForm::Exit));
    QMenu* mnuAdmin = menuBar()->addMenu(Tr("Administration"));
    mnuAdmin->addAction(AddAction("acAdminStorages", "Manage Storages...", &TDBMainForm::ManageStorages));
    mnuAdmin->addSeparator();
    mnuAdmin->addAction(AddAction("acAdminTemplates", "Manage Hour Templates...", &TDBMainForm::ManageTemplates));
    mnuAdmin->addAction(
        AddAction("acAdminTemplateGrid", "Template Hour Assignments...", &TDBMainForm::TemplateAssignments));
    QMenu* mnuHelp = menuBar()->addMenu(Tr("Help"));
    mnuHelp->addAction(AddAction("acAbout", "About...", &TDBMainForm::About));

    pcMain_ = new QTabWidget;
    pcMain_->setObjectName("pcMain");
    setCentralWidget(pcMain_);

    // Library panel: browse tree and search on the left, items on the right.
    auto* pnlLibrary = new QWidget;
    pnlLibrary_ = pnlLibrary;
    pnlLibrary->setObjectName("pnlLibrary");
    auto* libraryLayout = new QVBoxLayout(pnlLibrary);
    libraryLayout->setContentsMargins(0, 0, 0, 0);
    auto* tbLibrary = new QToolBar;
    tbLibrary->setObjectName("tbLibrary");
    tbLibrary->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tbLibrary->addAction(AddAction("acLibraryNewFolder", "New Folder", &TDBMainForm::NewFolder));
    tbLibrary->addAction(AddAction("acLibraryDeleteFolder", "Delete Folder", &TDBMainForm::DeleteFolder));
    // "New Item": one entry per item kind the library takes.
    mnuLibraryNewItem_ = new QMenu(this);
    mnuLibraryNewItem_->setObjectName("mnuLibraryNewItem");
    // The lambda keeps its own Ref to the class, so the factory class lives as long as its menu
    // entry. The menu is filled once, here, unlike the two that are filled when they open.
    for (const Ref<IFactoryClass>& cls : instance_->GetFactory()->GetClasses(FactoryCategory::IDBAddablePlaylistItem)) {
        QAction* entry = mnuLibraryNewItem_->addAction(Q(cls->GetClassDescription()));
        connect(entry, &QAction::triggered, this, Guarded("mnuLibraryNewItemClick", [this, cls](bool) { NewItem(cls); }));
    }
    tbLibraryNewItem_ = new QToolButton;
    tbLibraryNewItem_->setObjectName("tbLibraryNewItem");
    tbLibraryNewItem_->setText(Tr("New Item"));
    tbLibraryNewItem_->setMenu(mnuLibraryNewItem_);
    tbLibraryNewItem_->setPopupMode(QToolButton::InstantPopup);
    tbLibrary->addWidget(tbLibraryNewItem_);
    tbLibrary->addAction(AddAction("acLibraryDeleteItem", "Delete Item", &TDBMainForm::DeleteItem));
    // "Synchronize" opens the only storage at once; otherwise its menu.
    mnuSynchronize_ = new QMenu(this);
    mnuSynchronize_->setObjectName("mnuSynchronize");
    auto* synchronize = new QToolButton;
    synchronize->setObjectName("tbSynchronize");
    synchronize->setText(Tr("Synchronize"));
    synchronize->setMenu(mnuSynchronize_);
    synchronize->setPopupMode(QToolButton::MenuButtonPopup);
    tbLibrary->addWidget(synchronize);
    connect(synchronize, &QToolButton::clicked, this, Guarded("tbSynchronizeClick", [this, synchronize](bool) {
                // 0 means that there is no single storage to take, and the menu opens instead.
                // FillSynchronizeMenu treats 0 in the same way, as an entry that cannot be chosen.
                if (const int storage = manager_->SynchronizeDirect()) {
                    Synchronize(storage);
                } else {
                    synchronize->showMenu();
                }
            }));
    connect(mnuSynchronize_, &QMenu::aboutToShow, this,
            Guarded("mnuSynchronizePopup", [this] { FillSynchronizeMenu(); }));
    // One entry per exporter class; the button only when there is one.
    auto* mnuLibraryExport = new QMenu(this);
    mnuLibraryExport->setObjectName("mnuLibraryExport");
    if (Ref<IFactory> factory = instance_->GetFactory()) {
        for (const Ref<IFactoryClass>& cls : factory->GetClasses(FactoryCategory::IDBExporter)) {
            QAction* entry = mnuLibraryExport->addAction(Q(cls->GetClassDescription() + "..."));
            connect(entry, &QAction::triggered, this, Guarded("mnuLibraryExportClick", [this, cls](bool) {
                        // A class whose object is not an exporter gives an empty result, and the
                        // entry then does nothing.
                        if (auto exporter = Query<IDBExporter>(cls->CreateInstance(instance_))) {
                            exporter->RunInteractively(database_);
                        }
                    }));
        }
    }
    if (!mnuLibraryExport->isEmpty()) {
        auto* exportButton = new QToolButton;
        exportButton->setObjectName("tbLibraryExport");
        exportButton->setText(Tr("Export..."));
        exportButton->setMenu(mnuLibraryExport);
        exportButton->setPopupMode(QToolButton::InstantPopup);
        tbLibrary->addWidget(exportButton);
    }
    libraryLayout->addWidget(tbLibrary);
    auto* splitter = new QSplitter;
    auto* pnlLibraryLeft = new QWidget;
    pnlLibraryLeft->setObjectName("pnlLibraryLeft");
    auto* leftLayout = new QVBoxLayout(pnlLibraryLeft);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    browseTree_ = new QTreeView;
    browseTree_->setObjectName("tvBrowser");
    browseTree_->setHeaderHidden(true);
    treeModel_ = new TDBBrowserTreeModel(manager_->Tree(), this);
    browseTree_->setModel(treeModel_);
    browseTree_->setDragEnabled(true);
    browseTree_->setAcceptDrops(true);
    browseTree_->setDropIndicatorShown(true);
    browseTree_->setDragDropMode(QAbstractItemView::DragDrop);
    // Filed items may have left the folder on show. The query runs again before the model reloads,
    // since the model only reads what the query holds.
    treeModel_->OnItemsDropped = [this] {
        manager_->Items().RefreshQuery();
        itemModel_->Reload();
    };
    leftLayout->addWidget(browseTree_, 1);
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(Tr("Search:")));
    edSearch_ = new QLineEdit;
    edSearch_->setObjectName("edSearch");
    searchRow->addWidget(edSearch_, 1);
    leftLayout->addLayout(searchRow);
    splitter->addWidget(pnlLibraryLeft);
    itemList_ = new QTreeView;
    itemList_->setObjectName("lvItems");
    itemList_->setRootIsDecorated(false);
    itemList_->setUniformRowHeights(true);
    itemList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    itemModel_ = new TDBItemListModel(manager_->Items(), this);
    itemModel_->DragSource = new TDBItemDragSource(manager_->Items(), this);
    itemList_->setModel(itemModel_);
    itemModel_->NearEnd = [this] {
        // Within two screens of the last row shown.
        const QScrollBar* bar = itemList_->verticalScrollBar();
        const int row = itemList_->verticalScrollMode() == QAbstractItemView::ScrollPerPixel
                            ? std::max(itemList_->sizeHintForRow(0), 1)
                            : 1;
        // The scroll bar counts rows or pixels depending on the scroll mode, and the division
        // brings both to rows. At row 150 with 30 rows to a page, 150 + 60 = 210 reaches the end
        // of 200 rows and more are fetched. In pixels with rows 20 high, (3000 + 1200) / 20 gives
        // the same 210.
        return (bar->value() + 2 * std::max(bar->pageStep(), 1)) / row >= itemModel_->rowCount();
    };
    itemList_->setDragEnabled(true);
    itemList_->setDragDropMode(QAbstractItemView::DragOnly);
    // A plain drag files the items away from where they were; only Ctrl keeps them there (the
    // view would otherwise propose a copy).
    itemList_->setDefaultDropAction(Qt::MoveAction);
    itemList_->header()->setSectionsClickable(true);
    itemList_->setExpandsOnDoubleClick(false);
    itemList_->setItemDelegate(new TItemCellDelegate(itemList_));
    // The title takes what the others leave, so that titles are seldom cut short.
    itemList_->header()->setStretchLastSection(false);
    for (const auto& [column, width] : {std::pair{0, 50}, {1, 100}, {2, 300}, {3, 70}}) {
        itemList_->header()->resizeSection(column, width);
    }
    itemList_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    auto* pnlLibraryRight = new QWidget;
    pnlLibraryRight->setObjectName("pnlLibraryRight");
    auto* rightLayout = new QVBoxLayout(pnlLibraryRight);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(itemList_, 1);
    // The pre-listen bar below the items.
    auto* pnlLibraryPFL = new QWidget;
    pnlLibraryPFL->setObjectName("pnlLibraryPFL");
    auto* pflLayout = new QHBoxLayout(pnlLibraryPFL);
    pflLayout->setContentsMargins(0, 0, 0, 0);
    auto tool = [this](const char* name, const char* hint, QStyle::StandardPixmap picture) {
        auto* button = new QToolButton;
        button->setObjectName(name);
        button->setToolTip(Tr(hint));
        button->setIcon(style()->standardIcon(picture));
        button->setAutoRaise(true);
        return button;
    };
    btnPFLStart_ = tool("btnPFLStart", "Listen to selected item", QStyle::SP_MediaPlay);
    btnPFLStop_ = tool("btnPFLStop", "Stop playback", QStyle::SP_MediaStop);
    btnPFLStart_->setCheckable(true);
    btnPFLStop_->setCheckable(true);
    tbPFLPosition_ = new QSlider(Qt::Horizontal);
    tbPFLPosition_->setObjectName("tbPFLPosition");
    tbPFLPosition_->setRange(0, 1001);
    tbPFLPosition_->setPageStep(10);
    pnlPFLTime_ = new QLabel(QStringLiteral("---"));
    pnlPFLTime_->setObjectName("pnlPFLTime");
    pnlPFLTime_->setMinimumWidth(130);
    pnlPFLTime_->setAlignment(Qt::AlignCenter);
    btnPFLEndMon_ = tool("btnPFLEndMon", "Jump to the end of the item", QStyle::SP_MediaSkipForward);
    btnClickModePFL_ = tool("btnClickModePFL", "Double-clicking an item starts playback", QStyle::SP_MediaVolume);
    btnClickModeEdit_ =
        tool("btnClickModeEdit", "Double-clicking an item opens its Properties dialog", QStyle::SP_FileDialogDetailedView);
    btnClickModePFL_->setCheckable(true);
    btnClickModeEdit_->setCheckable(true);
    btnClickModeEdit_->setChecked(true);
    // A button group is exclusive by default, so one of the two modes is on at any time.
    // ItemDoubleClicked can therefore test the pre-listen button alone.
    auto* clickMode = new QButtonGroup(this);
    clickMode->addButton(btnClickModePFL_);
    clickMode->addButton(btnClickModeEdit_);
    pflLayout->addWidget(btnPFLStart_);
    pflLayout->addWidget(btnPFLStop_);
    pflLayout->addWidget(tbPFLPosition_, 1);
    pflLayout->addWidget(pnlPFLTime_);
    pflLayout->addWidget(btnPFLEndMon_);
    pflLayout->addSpacing(12);
    pflLayout->addWidget(btnClickModePFL_);
    pflLayout->addWidget(btnClickModeEdit_);
    rightLayout->addWidget(pnlLibraryPFL);
    splitter->addWidget(pnlLibraryRight);
    // The setting is in milliseconds and falls back to 10000, which is ten seconds. It tells
    // EndMon how much of the item's end to play.
    if (Ref<IConfiguration> config = instance_->GetConfig()) {
        endMonDuration_ = MillisecondsToTimeValue(
            static_cast<float>(config->ReadInteger(ccMain, "Options", "EndMonDuration", 10000)));
    }
    connect(btnPFLStart_, &QToolButton::clicked, this, Guarded("btnPFLStartClick", [this](bool) { StartPFL(); }));
    // Stopping means letting go of the control. UpdatePFL comes afterwards, as it sets the bar and
    // the buttons by whether a control is held.
    connect(btnPFLStop_, &QToolButton::clicked, this, Guarded("btnPFLStopClick", [this](bool) {
                pflControl_ = nullptr;
                UpdatePFL();
            }));
    connect(btnPFLEndMon_, &QToolButton::clicked, this, Guarded("btnPFLEndMonClick", [this](bool) {
                if (pflControl_ && pflControl_->IsCueable()) {
                    pflControl_->EndMon(endMonDuration_);
                }
            }));
    connect(tbPFLPosition_, &QSlider::valueChanged, this, Guarded("tbPFLPositionChange", [this](int value) {
                // Qt sends valueChanged for the program's own setValue too. Without the flag the
                // timer moving the bar would count as a seek and restart playback ten times a
                // second.
                if (updatingPosition_ || !pflControl_ || !pflControl_->IsCueable()) {
                    return;
                }
                pflControl_->SetPosition(PFLSeekPosition(std::min(value, 1000), pflControl_->GetDuration()));
                pflControl_->Play();
            }));
    connect(itemList_, &QTreeView::doubleClicked, this,
            Guarded("lvItemsDblClick", [this](const QModelIndex&) { ItemDoubleClicked(); }));
    auto* timPFL = new QTimer(this);
    timPFL->setObjectName("timPFL");
    connect(timPFL, &QTimer::timeout, this, [this] { RunGuarded("timPFLTimer", [this] { ShowPFLPosition(); }); });
    timPFL->start(100);
    splitter->setSizes({269, 700});
    libraryLayout->addWidget(splitter, 1);

    auto* tsLibrary = new QWidget;
    tsLibrary->setObjectName("tsLibrary");
    pnlLibraryMain_ = tsLibrary;
    auto* tsLibraryLayout = new QVBoxLayout(tsLibrary);
    tsLibraryLayout->addWidget(pnlLibrary);
    pcMain_->addTab(tsLibrary, Tr("Library"));

    // Playlist tab: the slot chooser, its toolbar and the hour playlist.
    auto* tsPlaylist = new QWidget;
    tsPlaylist->setObjectName("tsPlaylist");
    auto* playlistLayout = new QVBoxLayout(tsPlaylist);
    auto* pnlPlaylistSlot = new QHBoxLayout;
    dtpPlaylistDate_ = new QDateEdit;
    dtpPlaylistDate_->setObjectName("dtpPlaylistDate");
    dtpPlaylistDate_->setDisplayFormat(QLocale().dateFormat(QLocale::LongFormat));
    dtpPlaylistDate_->setCalendarPopup(true);
    FitLongestDate(dtpPlaylistDate_);
    cbPlaylistHour_ = new QComboBox;
    cbPlaylistHour_->setObjectName("cbPlaylistHour");
    // The entries run from 0 to 23 in order, so an entry's index is its hour. ShowSlot and
    // SlotChosen depend on that.
    for (int hour = 0; hour < 24; ++hour) {
        cbPlaylistHour_->addItem(QLocale().toString(QTime(hour, 0), QLocale::ShortFormat));
    }
    pnlPlaylistSlot->addWidget(dtpPlaylistDate_);
    pnlPlaylistSlot->addWidget(cbPlaylistHour_);
    auto* tbPlaylist = new QToolBar;
    tbPlaylist->setObjectName("tbPlaylist");
    tbPlaylist->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tbPlaylist->addAction(AddAction("acPlaylistPrevious", "Previous", &TDBMainForm::Previous));
    tbPlaylist->addAction(AddAction("acPlaylistNext", "Next", &TDBMainForm::Next));
    tbPlaylist->addAction(AddAction("acPlaylistSelect", "Go To...", &TDBMainForm::GoTo));
    tbPlaylist->addAction(AddAction("acPlaylistSave", "Save", &TDBMainForm::Save));
    tbPlaylist->addAction(AddAction("acPlaylistClear", "Clear", &TDBMainForm::ClearPlaylist));
    tbPlaylist->addAction(AddAction("acPlaylistPFL", "PFL", &TDBMainForm::PlaylistPFL));
    mnuPlaylistGenerate_ = new QMenu(this);
    mnuPlaylistGenerate_->setObjectName("mnuPlaylistGenerate");
    auto* generate = new QToolButton;
    generate->setObjectName("tbPlaylistGenerate");
    generate->setText(Tr("Generate"));
    generate->setMenu(mnuPlaylistGenerate_);
    generate->setPopupMode(QToolButton::MenuButtonPopup);
    // The same action serves the button's click and the first entry of its menu, where
    // FillGenerateMenu finds it by name.
    QAction* miniScheduler = AddAction("acMiniScheduler", "Mini Scheduler", &TDBMainForm::MiniScheduler);
    connect(generate, &QToolButton::clicked, miniScheduler, &QAction::trigger);
    tbPlaylist->addWidget(generate);
    pnlPlaylistSlot->addWidget(tbPlaylist, 1);
    playlistLayout->addLayout(pnlPlaylistSlot);
    playlistView_ = new TDBTextPlaylistTreeView(nullptr, instance_, database_, manager_->HourPlaylist());
    playlistView_->header()->resizeSection(TTextPlaylistTreeView::colArtist, 400);
    playlistView_->setObjectName("lvPlaylist");
    auto* playlistSplitter = new QSplitter(Qt::Vertical);
    playlistSplitter->setObjectName("splPlaylist");
    playlistSplitter->addWidget(playlistView_);
    pnlPlaylistLibrary_ = new QWidget;
    pnlPlaylistLibrary_->setObjectName("pnlPlaylistLibrary");
    auto* playlistLibraryLayout = new QVBoxLayout(pnlPlaylistLibrary_);
    playlistLibraryLayout->setContentsMargins(0, 0, 0, 0);
    playlistSplitter->addWidget(pnlPlaylistLibrary_);
    playlistSplitter->setSizes({340, 300});
    playlistLayout->addWidget(playlistSplitter, 1);
    pcMain_->addTab(tsPlaylist, Tr("Playlist"));
    // Connected after both tabs are in. Adding the first tab already changes the current index,
    // and PlaceLibrary would run on a window still being built.
    connect(pcMain_, &QTabWidget::currentChanged, this,
            Guarded("tsShow", [this](int tab) { PlaceLibrary(tab); }));

    connect(mnuPlaylistGenerate_, &QMenu::aboutToShow, this,
            Guarded("mnuPlaylistGeneratePopup", [this] { FillGenerateMenu(); }));
    // setModel gives a view a new selection model, so these connections have to come after it.
    // Replacing a model later would silently leave them on the old one.
    connect(browseTree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            Guarded("tvBrowserFocusChanged", [this](const QModelIndex& current, const QModelIndex&) {
                manager_->Tree().Focus(treeModel_->NodeOf(current));
                itemModel_->Reload();
            }));
    connect(itemList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            Guarded("lvItemsSelectionChanged", [this](const QItemSelection&, const QItemSelection&) { SyncSelection(); }));
    connect(itemList_->header(), &QHeaderView::sectionClicked, this, Guarded("lvItemsHeaderClick", [this](int column) {
                manager_->Items().HeaderClick(column);
                itemModel_->Reload();
            }));
    connect(edSearch_, &QLineEdit::returnPressed, this, Guarded("edSearchKeyDown", [this] { Search(); }));
    connect(dtpPlaylistDate_, &QDateEdit::dateChanged, this,
            Guarded("dtpPlaylistDateChange", [this](const QDate&) { SlotChosen(); }));
    connect(cbPlaylistHour_, &QComboBox::currentIndexChanged, this,
            Guarded("dtpPlaylistDateChange", [this](int) { SlotChosen(); }));

    // The actions are brought up to date by asking every 200 ms, so code that changes the
    // playlist, the focus or the selection need not tell them.
    auto* idle = new QTimer(this);
    connect(idle, &QTimer::timeout, this, [this] { RunGuarded("alActionsUpdate", [this] { UpdateActions(); }); });
    idle->start(200);

    browseTree_->expand(treeModel_->index(0, 0));
    manager_->LoadSlot(true, TDBManager::CurrentHour(instance_->FakeNow()));
    // Where a restored hour is named.
    statusBar()->setObjectName("sbMessages");
    // The current hour has been loaded first, as the fallback. If a kept hour opens, it takes that
    // place, and ShowSlot afterwards sets the chooser to whichever slot the manager ended on.
    RestoreKeptHour();
    ShowSlot();
    pcMain_->setCurrentIndex(0);
    UpdateActions();
    UpdatePFL();
    resize(1000, 680);
    ReportInitializationErrors(this, instance_);
}

void TDBMainForm::RestoreKeptHour() {
    // As the on-air window does with its desktop: a restarted manager has nobody to ask, so
    // the hour a signal kept is shown again, changed and not saved; its file stays until the
    // hour is safe (the manager removes it).
    std::vector<std::string> older;
    // The newest file is returned and the others are put into older. Those are named in the log
    // and not opened, as the window can show one hour.
    const std::string kept = TakeNewestKeptFile(GetConfigurationFolder(), "Unsaved hour ", ".vqp", older);
    Ref<ILogger> logger = instance_->GetLogger();
    auto log = [&](TLogCategory category, const std::string& text) {
        if (logger) {
            logger->SystemLog(category, text);
        }
    };
    for (const std::string& file : older) {
        log(lcWarning, FormatTr("An older unsaved hour is kept in %s", file));
    }
    if (kept.empty()) {
        return;
    }
    // "Unsaved hour yyyy-mm-dd hh-nn, kept ...": the slot it belongs to.
    const std::string name = std::filesystem::path(kept).filename().string();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    try {
        // The format reads five numbers and sscanf returns how many it filled; a time of 14-00
        // yields hour 14 and minute 0. A name that breaks off early takes the same error path as a
        // file that cannot be opened.
        if (std::sscanf(name.c_str(), "Unsaved hour %d-%d-%d %d-%d,", &year, &month, &day, &hour, &minute) != 5) {
            throw EOndavera(Translate("the file's name holds no hour"));
        }
        manager_->OpenKeptPlaylist(EncodeDateTime(year, month, day, hour, minute, 0, 0), kept);
    } catch (const std::exception& e) {
        // The file stays for the next start or a hand to open.
        log(lcError, FormatTr("Error opening %s: %s", kept, e.what()));
        return;
    }
    const std::string text = FormatTr("The hour kept when the program last ended is open: %s", kept);
    log(lcWarning, text);
    statusBar()->showMessage(Q(text));
}

// The new object exists in memory only until the properties dialog is accepted; Cancel simply lets
// it go. A class that does not make playlist items ends the call quietly.
void TDBMainForm::NewItem(const Ref<IFactoryClass>& cls) {
    Ref<IPlaylistItem> item = Query<IPlaylistItem>(cls->CreateInstance(instance_));
    if (!item) {
        return;
    }
    TEditItemForm properties(this, item, instance_);
    if (properties.exec() != QDialog::Accepted) {
        return;
    }
    manager_->SaveNewItem(item);
    itemModel_->Reload();
}

void TDBMainForm::PlaylistPFL() {
    Ref<IPlaylist> hour = manager_->HourPlaylist();
    if (hour->GetCount() == 0) {
        return;
    }
    // The whole hour in one container, faded as the playout fades, in the item properties
    // dialog with its pre-listen player.
    Ref<IContainerPlaylistItem> container = instance_->GetFactory()->CreateContainerPlaylistItem();
    container->SetTitle(Translate("Playlist PFL"));
    Ref<IConfiguration> config = instance_->GetConfig();
    // Milliseconds, with five seconds used when there is no configuration or no entry.
    const int fadeMs = config ? config->ReadInteger(ccMain, "Options", "FadeOutDuration", 5000) : 5000;
    const TTimeValue fade = MillisecondsToTimeValue(static_cast<float>(fadeMs));
    container->SetFadeDuration(fade);
    container->SetInnerFadeDuration(fade);
    // The container gets a clone of the hour. Changes made in the dialog therefore do not reach
    // the playlist on show, and the manager does not see it as modified.
    container->GetPlaylist()->Assign(Ref<IBaseList>(hour->Clone()));
    // The dialog is reached through a hook that may be unset; then nothing opens.
    if (ItemDialogs().ShowEditItemFormPFL) {
        ItemDialogs().ShowEditItemFormPFL(this, instance_, Ref<IPlaylistItem>(container), false);
    }
}

// There is one library panel for both tabs, and it moves to the tab being shown, with its folder,
// search text and selection intact. Tab 1 is the playlist; any other index takes it back to the
// library tab.
void TDBMainForm::PlaceLibrary(int tab) {
    QWidget* target = tab == 1 ? pnlPlaylistLibrary_ : pnlLibraryMain_;
    if (pnlLibrary_->parentWidget() != target) {
        target->layout()->addWidget(pnlLibrary_);
        // Qt hides a widget when its parent changes, so it is shown again explicitly.
        pnlLibrary_->show();
    }
}

void TDBMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The stored position is applied at the first showing only. Later show events, such as after
    // hiding the window, must not move it from where the user has put it.
    if (!positioned_) {
        positioned_ = true;
        LoadFormPosition(instance_, "DBMain", this, true);
    }
}

// Plays the first selected item. The old control is released before the devices for the new one
// are built, so the two do not hold the player's device together.
void TDBMainForm::StartPFL() {
    pflControl_ = nullptr;
    // Its destructor refreshes the bar and buttons on every way out: nothing selected, an error,
    // or success. It runs after pflControl_ has its final value.
    struct TUpdate {
        TDBMainForm* form;
        ~TUpdate() { form->UpdatePFL(); }
    } update{this};
    Ref<IPlaylist> selection = manager_->Items().SelectionAsPlaylist();
    if (!selection || selection->GetCount() == 0) {
        return;
    }
    try {
        Ref<IPlaylistItem> item = Query<IPlaylistItem>(selection->GetItem(0));
        Ref<IAudioDeviceConfig> devices = instance_->GetDeviceConfig();
        // Without a device configuration both stay empty and the source control is built with
        // none.
        Ref<IAudioDevice> device = devices ? devices->BuildDevice(ptPFLPlayer, -1, -1, -1, true) : nullptr;
        Ref<IAudioDeviceList> regionDevices = devices ? devices->BuildRegionDevices(ptPFLPlayer, -1, -1, true) : nullptr;
        Ref<ISourceControl> control(MakeRef<TPFLSourceControl>(instance_, item, device, regionDevices));
        control->Play();
        // Kept only once Play has returned. If building or starting fails, pflControl_ stays empty
        // and the controls show the stopped state.
        pflControl_ = std::move(control);
    } catch (const std::exception& e) {
        ShowMessage(Format(Translate("Error playing item: %s"), e.what()));
    }
}

// Holding a control means playing, and being cueable decides about seeking. Start and Stop are
// checkable, so a click has already toggled them; setting both here puts them back in step with
// the real state.
void TDBMainForm::UpdatePFL() {
    const bool cueable = pflControl_ && pflControl_->IsCueable();
    tbPFLPosition_->setEnabled(cueable);
    btnPFLEndMon_->setEnabled(cueable);
    btnPFLStop_->setEnabled(pflControl_ != nullptr);
    btnPFLStart_->setChecked(pflControl_ != nullptr);
    btnPFLStop_->setChecked(pflControl_ == nullptr);
    if (!pflControl_) {
        // The flag marks the jump to 0 as the program's own, so the slider's handler does not take
        // it for a seek.
        updatingPosition_ = true;
        tbPFLPosition_->setValue(0);
        updatingPosition_ = false;
    }
    if (!cueable) {
        pnlPFLTime_->setText(QStringLiteral("---"));
    }
}

// Run by the timer. The label shows the elapsed and then the remaining time, not the length: one
// minute into a three-minute item it reads one minute, then two.
void TDBMainForm::ShowPFLPosition() {
    if (!pflControl_ || !pflControl_->IsCueable()) {
        return;
    }
    const TTimeValue position = pflControl_->GetPosition();
    const TTimeValue duration = pflControl_->GetDuration();
    updatingPosition_ = true;
    tbPFLPosition_->setValue(PFLBarPosition(position, duration));
    updatingPosition_ = false;
    pnlPFLTime_->setText(Q(FormatTimeValue("hh:nn:ss", true, position) + " / " +
                           FormatTimeValue("hh:nn:ss", true, duration - position)));
}

// Works on the query's selection, which SyncSelection keeps equal to the view's. With several
// items selected the first id is the one opened, or in pre-listen mode the first item played.
void TDBMainForm::ItemDoubleClicked() {
    TDBItemQueryModel& items = manager_->Items();
    const std::vector<int> ids = items.GetSelectedIDs();
    if (ids.empty()) {
        return;
    }
    if (btnClickModePFL_->isChecked()) {
        StartPFL();
        return;
    }
    Ref<IPlaylistItem> item;
    try {
        item = database_->CreatePlaylistItem(std::to_string(ids.front()));
    } catch (const std::exception& e) {
        ShowMessage(Format(Translate("Error loading item: %s"), e.what()));
        return;
    }
    // A file outside every storage cannot be saved: the dialog opens again to change it.
    for (;;) {
        // The dialog is built anew on each pass but gets the same item object, so what the user
        // changed before a failed save is still there. Cancel is the way out without saving.
        TEditItemForm properties(this, item, instance_);
        if (properties.exec() != QDialog::Accepted) {
            return;
        }
        try {
            database_->SavePlaylistItemEx(item, {}, 0);
        } catch (const EStorageNotFound& e) {
            ShowMessage(Format(Translate("Cannot find this file in any Storage: %s"), e.what()));
            // Only the missing storage leads back to the dialog. Another exception leaves the loop
            // and ends in the Guarded handler that called this.
            continue;
        }
        items.RefreshQuery();
        itemModel_->Reload();
        return;
    }
}

// Members such as manager_ are destroyed when this body ends, while Qt deletes the child widgets
// and models later still. Whatever would reach for the manager then has to be detached here. The
// position is saved while the window still has one.
TDBMainForm::~TDBMainForm() {
    pflControl_ = nullptr;
    SaveFormPosition(instance_, "DBMain", this);
    // The views go before the manager whose models they show.
    delete playlistView_;
    playlistView_ = nullptr;
    itemList_->setModel(nullptr);
    browseTree_->setModel(nullptr);
}

// The name has two uses: it is the object name that Action() looks up, and the label Guarded is
// given for the handler. A handler is a member without arguments, so the checked flag Qt sends is
// dropped.
QAction* TDBMainForm::AddAction(const char* name, const char* caption, void (TDBMainForm::*handler)()) {
    auto* action = new QAction(Tr(caption), this);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, Guarded(name, [this, handler](bool) { (this->*handler)(); }));
    return action;
}

// Gives null for an unknown name. UpdateActions uses the result unchecked, so a name there must
// match the one passed to AddAction.
QAction* TDBMainForm::Action(const char* name) const {
    return findChild<QAction*>(name);
}

void TDBMainForm::UpdateActions() {
    const TDBBrowserNodeType focused = manager_->Tree().FocusedNodeType();
    // Folders can be made in the root or in another folder. Deleting needs a folder without
    // subfolders; one not opened yet counts as having them if its flag says so. New items go into
    // a folder or the unsorted node.
    Action("acLibraryNewFolder")->setEnabled(focused == bnFolderRoot || focused == bnFolder);
    Action("acLibraryDeleteFolder")->setEnabled(focused == bnFolder && !treeModel_->hasChildren(
                                                                           treeModel_->IndexOf(manager_->Tree().FocusedNode())));
    tbLibraryNewItem_->setEnabled(focused == bnFolder || focused == bnUnsorted);
    Action("acLibraryDeleteItem")->setEnabled(manager_->Items().Focused() >= 0);
    Action("acPlaylistSave")->setEnabled(manager_->Modified());
    Action("acPlaylistClear")->setEnabled(manager_->HourPlaylist()->GetCount() > 0);
    Action("acPlaylistPFL")->setEnabled(manager_->HourPlaylist()->GetCount() > 0);
}

// Sets the chooser from the manager's slot. Both setters send change signals, and without the flag
// the first would run SlotChosen with the new date and the old hour.
void TDBMainForm::ShowSlot() {
    showingSlot_ = true;
    int year = 0, month = 0, day = 0;
    const TDateTime slot = manager_->CurrentSlot();
    DecodeDate(slot, year, month, day);
    dtpPlaylistDate_->setDate(QDate(year, month, day));
    const double hours = (slot.Value - std::floor(slot.Value)) * 24.0;
    // The fraction of a day times 24 may come out as 17.9999999 for 18, so it is rounded and not
    // cut. The remainder turns a rounded 24 into 0 and keeps the index inside the list.
    cbPlaylistHour_->setCurrentIndex(static_cast<int>(std::lround(hours)) % 24);
    showingSlot_ = false;
}

void TDBMainForm::SlotChosen() {
    if (showingSlot_) {
        return;
    }
    // The date goes over as midnight and the hour separately, as the combo's index.
    manager_->ChooseSlot(SlotOf(dtpPlaylistDate_->date(), 0), cbPlaylistHour_->currentIndex());
    // A cancelled save question leaves the slot: the chooser shows it again.
    ShowSlot();
}

// Copies the view's selection into the query, which deleting, dragging and pre-listening read. It
// is rebuilt from nothing each time, and model rows serve directly as the query's display numbers.
// -1 stands for no focused row.
void TDBMainForm::SyncSelection() {
    TDBItemQueryModel& items = manager_->Items();
    items.ClearSelection();
    for (const QModelIndex& row : itemList_->selectionModel()->selectedRows()) {
        items.Select(row.row());
    }
    items.SetFocused(itemList_->currentIndex().isValid() ? itemList_->currentIndex().row() : -1);
}

void TDBMainForm::FillGenerateMenu() {
    // clear() deletes the actions the menu owns. The Mini Scheduler action belongs to the window
    // and survives, so it can be added again.
    mnuPlaylistGenerate_->clear();
    mnuPlaylistGenerate_->addAction(Action("acMiniScheduler"));
    mnuPlaylistGenerate_->addSeparator();
    const auto entries = manager_->TemplateEntries();
    for (const auto& [index, name] : entries) {
        QAction* entry = mnuPlaylistGenerate_->addAction(Q(name));
        // Copied into a plain variable because a lambda could not capture a structured binding
        // before C++20.
        const int templateIndex = index;
        connect(entry, &QAction::triggered, this, Guarded("mnuPlaylistGenerateClick", [this, templateIndex](bool) {
                    manager_->GenerateFromTemplate(templateIndex);
                }));
    }
    if (entries.empty()) {
        mnuPlaylistGenerate_->addAction(Tr("No templates available"))->setEnabled(false);
    }
}

void TDBMainForm::NewFolder() {
    // The order matters: the tree makes the folder, the reset lets the view learn of it, and only
    // then does its index exist. Setting the current index also focuses the node in the manager
    // and loads its items.
    const TDBBrowserTree::TNode node = manager_->Tree().NewFolder();
    treeModel_->Reload();
    browseTree_->expandAll();
    browseTree_->setCurrentIndex(treeModel_->IndexOf(node));
}

void TDBMainForm::DeleteFolder() {
    if (!Confirm(Translate("Do you really want to delete this folder?"))) {
        return;
    }
    manager_->Tree().DeleteFolder();
    treeModel_->Reload();
    browseTree_->expandAll();
    // After the deletion the tree has chosen a node to focus, and the view follows it.
    browseTree_->setCurrentIndex(treeModel_->IndexOf(manager_->Tree().FocusedNode()));
}

void TDBMainForm::DeleteItem() {
    manager_->DeleteSelectedItems();
    itemModel_->Reload();
    TDBItemQueryModel& items = manager_->Items();
    // The query already knows which rows stay selected. Unblocked, the first select call would run
    // SyncSelection, which empties that selection and refills it from the single row chosen so
    // far.
    const QSignalBlocker blocker(itemList_->selectionModel());
    for (int display : items.SelectedDisplays()) {
        itemList_->selectionModel()->select(itemModel_->index(display, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    if (items.Top() >= 0) {
        itemList_->scrollTo(itemModel_->index(items.Top(), 0), QAbstractItemView::PositionAtTop);
    }
}

// An empty text leaves the list as it is; it does not bring back the folder's items.
void TDBMainForm::Search() {
    const std::string text = edSearch_->text().toStdString();
    if (text.empty()) {
        return;
    }
    {
        // Blocked so that clearing does not focus node 0 and reload the list just before the
        // search. With no current node left, clicking the former folder is a change again and
        // shows its items.
        const QSignalBlocker blocker(browseTree_->selectionModel());
        browseTree_->selectionModel()->clear();
    }
    manager_->Search(text);
    itemModel_->Reload();
}

// The manager may stay where it was, for instance if a save question is cancelled, so the chooser
// is set from its slot and not counted back here.
void TDBMainForm::Previous() {
    manager_->Previous();
    ShowSlot();
}

void TDBMainForm::Next() {
    manager_->Next();
    ShowSlot();
}

void TDBMainForm::Save() {
    manager_->Save();
}

void TDBMainForm::ClearPlaylist() {
    manager_->Clear();
}

void TDBMainForm::Exit() {
    // Goes through closeEvent, so leaving by the menu asks about a changed hour as well.
    close();
}

void TDBMainForm::ManageStorages() {
    TDBAdminStoragesForm form(this, database_, instance_);
    form.exec();
}

void TDBMainForm::ManageTemplates() {
    TDBAdminTemplatesForm form(this, database_, instance_);
    form.exec();
}

void TDBMainForm::TemplateAssignments() {
    TDBAdminTemplateGridForm form(this, database_);
    form.exec();
}

void TDBMainForm::MiniScheduler() {
    // Asked before the run, because the reload after it replaces the hour on show.
    if (!manager_->ConfirmSavePlaylist()) {
        return;
    }
    struct TReload {
        TDBMainForm* form;
        // Also after a failed run: the shown hour may have been generated.
        ~TReload() {
            // Declared before the dialog and therefore destroyed after it: the hour is read again
            // once the scheduler form is gone.
            form->manager_->LoadSlot(true, form->manager_->CurrentSlot());
            form->ShowSlot();
        }
    } reload{this};
    TDBSchedulerForm form(this, database_, instance_);
    form.exec();
}

void TDBMainForm::GoTo() {
    TDBSelectPlaylistForm form(this, manager_->CurrentSlot(), database_);
    if (form.exec() == QDialog::Accepted) {
        manager_->LoadSlot(false, form.SelectedSlot());
        ShowSlot();
    }
}

void TDBMainForm::FillSynchronizeMenu() {
    mnuSynchronize_->clear();
    for (const auto& [index, caption] : manager_->SynchronizeEntries()) {
        QAction* entry = mnuSynchronize_->addAction(Q(caption));
        const int storage = index;
        // Index 0 marks an entry that stands for no storage; it is shown but cannot be chosen.
        entry->setEnabled(storage != 0);
        connect(entry, &QAction::triggered, this,
                Guarded("mnuSynchronizeClick", [this, storage](bool) { Synchronize(storage); }));
    }
}

void TDBMainForm::Synchronize(int storage) {
    // Refreshes the list however the dialog ends, also by an exception, as items may have been
    // changed before that. The query comes first because the model reads from it.
    struct TRefresh {
        TDBMainForm* form;
        ~TRefresh() {
            form->manager_->Items().RefreshQuery();
            form->itemModel_->Reload();
        }
    } refresh{this};
    TDBSyncForm form(this, storage, database_, instance_);
    form.exec();
}

void TDBMainForm::About() {
    TAboutForm about(this, instance_);
    about.exec();
}

void TDBMainForm::closeEvent(QCloseEvent* event) {
    // Starts as false, so if the save question fails inside RunGuarded the window stays open with
    // the changed hour. On a termination signal it is set before keeping the file, and a failure
    // there does not hold up the end.
    bool close = false;
    if (TerminationSignal() != 0) {
        // Nobody is there to answer: the program ends, and a changed hour is kept in a file.
        close = true;
        RunGuarded("FormCloseQuery", [&] { manager_->KeepUnsavedPlaylist(GetConfigurationFolder()); });
    } else {
        RunGuarded("FormCloseQuery", [&] { close = manager_->ConfirmSavePlaylist(); });
    }
    if (close) {
        event->accept();
        // Told only about a close that goes through, after the event has been accepted.
        if (OnClosed) {
            OnClosed();
        }
    } else {
        event->ignore();
    }
}

IDBManagerPrompts::TSaveAnswer TDBMainForm::AskSavePlaylist() {
    // The result is the position of the pressed button in the list. Anything but Yes or No counts
    // as Cancel, so an unexpected result neither saves nor discards the hour.
    switch (MessageDlgEx(Translate("Playlist has been modified. Save it?"), mtCustom, "",
                         {Translate("Yes"), Translate("No"), Translate("Cancel")}, 0, 2)) {
    case 0:
        return saYes;
    case 1:
        return saNo;
    default:
        return saCancel;
    }
}

IDBManagerPrompts::TDeleteAnswer TDBMainForm::AskDeleteOrRemove() {
    // Deleting and removing from the folder each need their own button; every other result falls
    // to Cancel and leaves the items alone.
    switch (MessageDlgEx(Translate("Do you want to delete the selected items or remove them from this folder only?"),
                         mtConfirmation, Translate("Confirmation"),
                         {Translate("Delete"), Translate("Remove"), Translate("Cancel")}, 1, 2)) {
    case 0:
        return daDelete;
    case 1:
        return daRemove;
    default:
        return daCancel;
    }
}

bool TDBMainForm::Confirm(const std::string& text) {
    // Only the first button, Yes, has the position 0. Any other outcome is a no.
    return MessageDlgEx(text, mtConfirmation, "", {Translate("Yes"), Translate("No")}, 0, 1) == 0;
}

void TDBMainForm::ShowMessage(const std::string& text) {
    QMessageBox::information(this, windowTitle(), Q(text));
}

} // namespace ondavera
