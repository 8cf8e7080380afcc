/*
 * Shows the running instance as a tree that is filled on demand, inside a dialog. Handing over an
 * engine resets the model to a single root node; the view then expands it, which makes the node's
 * children through canFetchMore, fetchMore and MakeChildren, and the same path serves each later
 * expansion. A node keeps no text: it holds its kind, an interface to read from and a number, and
 * ObjectText and ValueText ask the live object again whenever the view wants text. Model indexes
 * carry raw node pointers, which stay valid until the next reset frees the nodes.
 */
#include "gui/controlpanel/control_panel.h"

#include "core/instance/database_list.h"
#include "core/services/engine_intf.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "gui/framework/qt_text.h"
#include "playlist/playlists/playback_control_intf.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace ondavera {

namespace {

// Options are made by casting the numbers from 0 up to this count, so it relies on
// plcoLiveBacktiming having the highest value; an option declared after it would get no row.
constexpr int kOptionCount = plcoLiveBacktiming + 1;

// Counts 10,000,000 ticks to the second, drops the fraction and shows a negative duration as zero.
// 36,610,000,000 ticks are 3661 seconds and give "01:01:01"; hours do not wrap at 24, so 100 hours
// print as "100:00:00".
QString Duration(TTimeValue value) {
    const std::int64_t seconds = std::max<std::int64_t>(0, value.count() / 10'000'000);
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                             static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
}

// Horizontal and vertical grid lines between the cells.
class TGridDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        // A cell draws just its bottom and right edge; the neighbours above and to the left supply
        // the other two, so no line is drawn twice.
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->restore();
    }
};

} // namespace

TControlPanelModel::TControlPanelModel(QObject* parent, IInstanceData* instance)
    : QAbstractItemModel(parent), instance_(instance) {
    top_.kind = nkRoot;
    // Marked as fetched because SetEngine fills this node itself; hasChildren then goes by the
    // real child list, which is empty without an engine.
    top_.fetched = true;
}

TControlPanelModel::~TControlPanelModel() = default;

// The reset brackets the exchange because clearing the list frees nodes that existing indexes
// still point to; views drop those indexes on the reset. A null engine leaves the tree empty.
void TControlPanelModel::SetEngine(Ref<IEngine> engine) {
    beginResetModel();
    top_.children.clear();
    engine_ = std::move(engine);
    if (engine_) {
        auto root = std::make_unique<TNode>();
        root->kind = nkRoot;
        root->object = Ref<IInterface>(engine_);
        root->hasChildren = true;
        root->parent = &top_;
        top_.children.push_back(std::move(root));
    }
    endResetModel();
}

TControlPanelModel::TNode* TControlPanelModel::NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<TNode*>(index.internalPointer()) : const_cast<TNode*>(&top_);
}

QModelIndex TControlPanelModel::index(int row, int column, const QModelIndex& parent) const {
    const TNode* node = NodeOf(parent);
    if (row < 0 || column < 0 || column > 1 || row >= static_cast<int>(node->children.size())) {
        return {};
    }
    // Both columns of a row carry the same node. The pointer survives growth of the child vector,
    // since the nodes are held by unique_ptr and do not move.
    return createIndex(row, column, node->children[static_cast<std::size_t>(row)].get());
}

// The root's parent is the hidden top node, which has no index of its own, so an invalid index is
// returned. Other parents are given in column 0, the only column with children.
QModelIndex TControlPanelModel::parent(const QModelIndex& child) const {
    const TNode* node = NodeOf(child);
    if (!child.isValid() || node->parent == &top_) {
        return {};
    }
    return createIndex(node->parent->row, 0, node->parent);
}

int TControlPanelModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) {
        return 0;
    }
    return static_cast<int>(NodeOf(parent)->children.size());
}

int TControlPanelModel::columnCount(const QModelIndex&) const { return 2; }

// Before the fetch the answer is the promise stored in the node, afterwards the real child list.
// The exception is a player: MakeChildren has no case for it, so its list stays empty.
bool TControlPanelModel::hasChildren(const QModelIndex& parent) const {
    if (parent.column() > 0) {
        return false;
    }
    const TNode* node = NodeOf(parent);
    return node->fetched ? !node->children.empty() || (node->kind == nkPlayer) : node->hasChildren;
}

bool TControlPanelModel::canFetchMore(const QModelIndex& parent) const {
    const TNode* node = NodeOf(parent);
    return parent.isValid() && !node->fetched && node->hasChildren;
}

void TControlPanelModel::fetchMore(const QModelIndex& parent) {
    TNode* node = NodeOf(parent);
    if (!parent.isValid() || node->fetched) {
        return;
    }
    // Set before the children are made, so a node that yields none is not asked again; its rows
    // are then fixed until SetEngine rebuilds the tree.
    node->fetched = true;
    std::vector<std::unique_ptr<TNode>> children = MakeChildren(*node);
    if (children.empty()) {
        return;
    }
    // Qt wants the inclusive last row: three children announce rows 0 to 2. Zero children would
    // give -1, hence the return above. The sibling in column 0 is used because rows belong to that
    // column.
    beginInsertRows(parent.sibling(parent.row(), 0), 0, static_cast<int>(children.size()) - 1);
    for (std::size_t i = 0; i < children.size(); ++i) {
        children[i]->parent = node;
        children[i]->row = static_cast<int>(i);
        node->children.push_back(std::move(children[i]));
    }
    endInsertRows();
}

// Makes the nodes without linking them; fetchMore sets parent and row afterwards. The index is the
// number within the engine, playlist, option set or database list, not the row: "Automation" sits
// in row 3 with index 0.
std::vector<std::unique_ptr<TControlPanelModel::TNode>> TControlPanelModel::MakeChildren(const TNode& node) const {
    std::vector<std::unique_ptr<TNode>> children;
    auto add = [&](TNodeKind kind, Ref<IInterface> object, int index, bool hasChildren) {
        auto child = std::make_unique<TNode>();
        child->kind = kind;
        child->object = std::move(object);
        child->index = index;
        child->hasChildren = hasChildren;
        children.push_back(std::move(child));
    };
    switch (node.kind) {
    case nkRoot:
        add(nkPlaylists, node.object, 0, true);
        add(nkDatabases, nullptr, 0, true);
        break;
    case nkPlaylists:
        if (engine_) {
            const int count = engine_->GetPlaybackControlCount();
            for (int i = 0; i < count; ++i) {
                add(nkPlaylist, Ref<IInterface>(engine_->GetPlaybackControl(i)), i, true);
            }
        }
        break;
    case nkPlaylist:
        add(nkPlayers, node.object, 0, true);
        add(nkItemCount, node.object, 0, false);
        add(nkDuration, node.object, 0, false);
        add(nkAutomation, node.object, 0, false);
        add(nkOptions, node.object, 0, true);
        break;
    case nkPlayers:
        if (Ref<IPlaybackControl> control = Query<IPlaybackControl>(node.object)) {
            const int count = control->GetPlayerCount();
            for (int i = 0; i < count; ++i) {
                // A player has no object of its own here: it keeps the playlist's control, and the
                // index tells which player is meant.
                add(nkPlayer, node.object, i, true);
            }
        }
        break;
    case nkOptions:
        for (int i = 0; i < kOptionCount; ++i) {
            add(nkOption, node.object, i, false);
        }
        break;
    case nkDatabases:
        if (Ref<IDatabaseList> databases = instance_ ? instance_->GetDatabases() : nullptr) {
            const int count = databases->GetCount();
            for (int i = 0; i < count; ++i) {
                add(nkDatabase, Ref<IInterface>(databases->GetItem(i)), i, true);
            }
        }
        break;
    case nkDatabase:
        add(nkType, node.object, 0, false);
        add(nkUniqueID, node.object, 0, false);
        add(nkConnected, node.object, 0, false);
        break;
    default:
        break;
    }
    return children;
}

// Counts are read at each call, so the number in "Players (%d)" can change while the rows below
// stay as fetched. Playlist and player numbers count from 0 inside and from 1 on screen: index 2
// reads "Player 3".
QString TControlPanelModel::ObjectText(const TNode& node) const {
    switch (node.kind) {
    case nkRoot:
        return Tr("Ondavera Instance");
    case nkPlaylists:
        return Q(FormatTr("Playlists (%d)", engine_ ? engine_->GetPlaybackControlCount() : 0));
    case nkPlaylist:
        return Q(FormatTr("Playlist %d", node.index + 1));
    case nkPlayers: {
        Ref<IPlaybackControl> control = Query<IPlaybackControl>(node.object);
        return Q(FormatTr("Players (%d)", control ? control->GetPlayerCount() : 0));
    }
    case nkPlayer:
        return Q(FormatTr("Player %d", node.index + 1));
    case nkItemCount:
        return Tr("Items in playlist");
    case nkDuration:
        return Tr("Playlist duration");
    case nkAutomation:
        return Tr("Automation");
    case nkOptions:
        return Tr("Options");
    case nkOption:
        return Q(PlaybackControlOptionToText(static_cast<TPlaybackControlOption>(node.index)));
    case nkDatabases: {
        Ref<IDatabaseList> databases = instance_ ? instance_->GetDatabases() : nullptr;
        return Q(FormatTr("Databases (%d)", databases ? databases->GetCount() : 0));
    }
    case nkDatabase: {
        Ref<IDatabase> database = Query<IDatabase>(node.object);
        return database ? Q(database->GetCaption()) : QString();
    }
    case nkType:
        return Tr("Type");
    case nkUniqueID:
        return Tr("Unique ID");
    case nkConnected:
        return Tr("Connected");
    }
    return {};
}

// The interface that the node's object offers picks the block, then the kind picks the value.
// Kinds that are mere headings, such as nkOptions, end in an empty text.
QString TControlPanelModel::ValueText(const TNode& node) const {
    if (Ref<IPlaybackControl> control = Query<IPlaybackControl>(node.object)) {
        switch (node.kind) {
        case nkItemCount:
            return QString::number(control->GetCount());
        case nkDuration:
            return Duration(control->GetDuration());
        case nkAutomation:
            if (!control->GetAutomation()) {
                return Tr("disabled");
            }
            return control->GetAutomationPlaying() ? Tr("enabled and playing") : Tr("enabled, not playing");
        case nkOption:
            return control->GetOptions().Contains(static_cast<TPlaybackControlOption>(node.index)) ? Tr("on")
                                                                                                   : Tr("off");
        default:
            return {};
        }
    }
    if (Ref<IDatabase> database = Query<IDatabase>(node.object)) {
        switch (node.kind) {
        case nkType:
            return Q(database->GetID());
        case nkUniqueID:
            return Q(database->GetUniqueID());
        case nkConnected:
            return database->GetState() == dsConnected ? Tr("yes") : Tr("no");
        default:
            return {};
        }
    }
    return {};
}

QVariant TControlPanelModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
        return {};
    }
    const TNode& node = *NodeOf(index);
    return index.column() == 0 ? ObjectText(node) : ValueText(node);
}

QVariant TControlPanelModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    return section == 0 ? Tr("Object") : Tr("Value");
}

TControlPanelTreeView::TControlPanelTreeView(QWidget* parent, IInstanceData* instance)
    : QTreeView(parent), model_(new TControlPanelModel(this, instance)) {
    // The header has no sections until a model is set, so this must come before the section sizes
    // below.
    setModel(model_);
    setItemDelegate(new TGridDelegate(this));
    setUniformRowHeights(true);
    header()->setStretchLastSection(false);
    header()->resizeSection(0, 400);
    header()->resizeSection(1, 200);
    // "Object" takes the spare width.
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // An expanded node without rows loses its mark in the view; a player keeps it, so it
    // folds back.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        // The rows must exist before they are counted below, or a node not fetched yet would look
        // empty and be folded again at once.
        if (model_->canFetchMore(index)) {
            model_->fetchMore(index);
        }
        if (model_->rowCount(index) == 0) {
            collapse(index);
        }
    });
}

void TControlPanelTreeView::SetEngine(Ref<IEngine> engine) {
    const bool any = static_cast<bool>(engine);
    model_->SetEngine(std::move(engine));
    if (any) {
        expand(model_->index(0, 0));
    }
}

TControlPanelForm::TControlPanelForm(QWidget* owner, IInstanceData* instance) : QDialog(owner) {
    setWindowTitle(Tr("Control Panel"));
    resize(664, 405);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    tree_ = new TControlPanelTreeView(this, instance);
    layout->addWidget(tree_, 1);
    auto* buttons = new QWidget(this);
    buttons->setFixedHeight(38);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(8, 6, 8, 6);
    row->addStretch(1);
    auto* close = new QPushButton(Tr("Close"), buttons);
    close->setObjectName("btnClose");
    row->addWidget(close);
    layout->addWidget(buttons);
    // The cancel button: Escape closes the window as the button does.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Needs the resize above, since rect() supplies the window's size. With 1920 x 1040
        // available at the origin, that area's centre is (959, 519) and the window's own is (331,
        // 202), so it moves to (628, 317).
        move(screen->availableGeometry().center() - rect().center());
    }
}

void TControlPanelForm::SetEngine(Ref<IEngine> engine) { tree_->SetEngine(std::move(engine)); }

} // namespace ondavera
