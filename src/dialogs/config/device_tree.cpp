/*
 * Shows the device assignment as an editable two-column tree. The view owns the rows, the model
 * and the drop-down delegate; the model keeps no data and answers Qt from the view's rows, with
 * the node address stored in every index it creates. When a "Device" cell becomes current, the
 * view opens its combo box, and a choice there goes through TDeviceTreeRows to the instance's
 * device configuration and then back to the model as a change signal. Rows may be replaced only
 * inside Reset(), because that is what invalidates indexes still pointing at freed nodes.
 */
#include "dialogs/config/device_tree.h"

#include "core/instance/instance_data.h"
#include "core/lists/strings.h"
#include "core/platform/translate.h"
#include "core/services/audio_device_intf.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>

namespace ondavera {

TDeviceConfigModel::TDeviceConfigModel(TDeviceConfigTreeView& view) : view_(view) {}

TDeviceNode* TDeviceConfigModel::NodeOf(const QModelIndex& index) {
    return index.isValid() ? static_cast<TDeviceNode*>(index.internalPointer()) : nullptr;
}

// An invalid parent stands for the top level, so the roots are used. The stored pointer stays
// usable while siblings are added, since the nodes live in unique_ptrs, but not after the rows are
// cleared.
QModelIndex TDeviceConfigModel::index(int row, int column, const QModelIndex& parent) const {
    const TDeviceNode* parentNode = NodeOf(parent);
    const auto& level = parentNode ? parentNode->children : view_.Rows().Roots();
    if (row < 0 || row >= static_cast<int>(level.size()) || column < 0 || column > 1) {
        return {};
    }
    return createIndex(row, column, level[static_cast<std::size_t>(row)].get());
}

// A node does not know its own row, so the row is found by searching the parent's children, or the
// roots. A null node gives the invalid index, which parent() relies on for top-level rows.
QModelIndex TDeviceConfigModel::IndexOf(const TDeviceNode* node, int column) const {
    if (!node) {
        return {};
    }
    const auto& level = node->parent ? node->parent->children : view_.Rows().Roots();
    for (std::size_t i = 0; i < level.size(); ++i) {
        if (level[i].get() == node) {
            return createIndex(static_cast<int>(i), column, const_cast<TDeviceNode*>(node));
        }
    }
    return {};
}

QModelIndex TDeviceConfigModel::parent(const QModelIndex& child) const {
    const TDeviceNode* node = NodeOf(child);
    return node ? IndexOf(node->parent, 0) : QModelIndex();
}

int TDeviceConfigModel::rowCount(const QModelIndex& parent) const {
    // Children hang below column 0 alone, matching parent(), which answers column 0 indexes.
    if (parent.isValid() && parent.column() != 0) {
        return 0;
    }
    const TDeviceNode* node = NodeOf(parent);
    return static_cast<int>(node ? node->children.size() : view_.Rows().Roots().size());
}

int TDeviceConfigModel::columnCount(const QModelIndex&) const {
    return 2;
}

QVariant TDeviceConfigModel::data(const QModelIndex& index, int role) const {
    const TDeviceNode* node = NodeOf(index);
    if (!node || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
        return {};
    }
    if (index.column() == 0) {
        return Q(view_.Rows().PlayerText(*node));
    }
    // Fetched on every call, so the cell shows the current assignment without a cached copy.
    Ref<IAudioDeviceConfig> config = view_.Instance()->GetDeviceConfig();
    return Q(TDeviceTreeRows::DeviceText(*node, config.get()));
}

QVariant TDeviceConfigModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    return Q(Translate(section == 0 ? "Player" : "Device"));
}

Qt::ItemFlags TDeviceConfigModel::flags(const QModelIndex& index) const {
    const TDeviceNode* node = NodeOf(index);
    if (!node) {
        return Qt::NoItemFlags;
    }
    // Only the "Device" cell of a device entry takes the focus.
    if (node->kind == dnkDevice && index.column() == 1) {
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    }
    return Qt::ItemIsEnabled;
}

// The change has to run between the two calls: Qt then drops its persistent indexes, and the
// isValid() tests in the delegate and the view can tell that a row is gone.
void TDeviceConfigModel::Reset(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
}

void TDeviceConfigModel::RowChanged(const QModelIndex& index) {
    emit dataChanged(this->index(index.row(), 0, index.parent()), this->index(index.row(), 1, index.parent()));
}

TDeviceConfigEditLink::TDeviceConfigEditLink(TDeviceConfigTreeView& view) : QStyledItemDelegate(&view), view_(view) {}

// Does the whole job of the delegate: it fills the box, selects the current device and writes a
// choice back from the signal handler. That is why setEditorData and setModelData are empty.
// Returning nullptr means no editor opens.
QWidget* TDeviceConfigEditLink::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                             const QModelIndex& index) const {
    TDeviceNode* node = TDeviceConfigModel::NodeOf(index);
    Ref<IAudioDeviceConfig> config = view_.Instance()->GetDeviceConfig();
    if (!node || node->kind != dnkDevice || !config) {
        return nullptr;
    }
    auto* box = new QComboBox(parent);
    box->setObjectName("DeviceList");
    // Entry 0 is "(default)", so device i of the list sits at entry i + 1.
    QStringList texts{Q(Translate("(default)"))};
    Ref<IAudioDeviceList> devices = view_.Instance()->GetAudioDevices();
    const int count = devices ? devices->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        texts << Q(devices->GetItem(i)->GetDisplayName());
    }
    box->addItems(texts);
    // The popup is made as wide as its longest text plus 8 pixels, as the box itself is limited to
    // the cell.
    int widest = 0;
    const QFontMetrics metrics(box->font());
    for (const QString& text : texts) {
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    box->view()->setMinimumWidth(widest + 8);
    int current = 0;
    if (Ref<IAudioDevice> device = TDeviceTreeRows::GetDevice(*node, *config)) {
        // A dynamic_cast to void* gives the address of the complete object, so two interface
        // pointers to one device compare equal even when they point at different base parts of it.
        const void* same = dynamic_cast<const void*>(device.get());
        for (int i = 0; i < count; ++i) {
            if (dynamic_cast<const void*>(devices->GetItem(i).get()) == same) {
                current = i + 1;
                break;
            }
        }
    }
    box->setCurrentIndex(current);
    // Connected after the first selection, so opening the list changes nothing.
    TDeviceConfigTreeView* view = &view_;
    // Persistent because the handler runs long after this call, when a plain index could point to
    // a deleted node.
    const QPersistentModelIndex cell(index);
    QObject::connect(box, &QComboBox::currentIndexChanged, box, Guarded("DeviceList", [view, cell](int i) {
        // A rebuild drops the rows: the cell tells whether this one is still there.
        if (!cell.isValid()) {
            return;
        }
        const TDeviceNode* entry = TDeviceConfigModel::NodeOf(cell);
        Ref<IAudioDeviceConfig> deviceConfig = view->Instance()->GetDeviceConfig();
        Ref<IAudioDeviceList> list = view->Instance()->GetAudioDevices();
        // Undoes the shift by one: entry 3 is device 2 of the list, and entry 0 gives nullptr,
        // meaning no assigned device.
        Ref<IAudioDevice> chosen = i > 0 && list ? list->GetItem(i - 1) : nullptr;
        TDeviceTreeRows::SetDevice(*entry, *deviceConfig, chosen);
        view->Model().RowChanged(cell);
    }));
    return box;
}

void TDeviceConfigEditLink::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                 const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

// The model and the delegate receive the view while it is still being constructed, so their
// constructors may only store the reference.
TDeviceConfigTreeView::TDeviceConfigTreeView(QWidget* owner, IInstanceData* instance)
    : QTreeView(owner), instance_(instance), model_(*this), editLink_(*this) {
    setObjectName("DeviceTree");
    setModel(&model_);
    setItemDelegateForColumn(1, &editLink_);
    // Qt's own triggers are off because currentChanged() opens the editor itself.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setAllColumnsShowFocus(false);
    header()->setStretchLastSection(true);
    header()->resizeSection(0, 150);
    header()->setSectionsMovable(false);
}

// Without engine information the old rows stay. The reset collapses the tree in either case, so
// everything is expanded again afterwards.
void TDeviceConfigTreeView::Rebuild() {
    Ref<IEngineInfo> info = instance_->GetEngineInfo();
    Ref<IStrings> regions = instance_->GetRegions();
    model_.Reset([&] {
        if (info) {
            rows_.Rebuild(*info, regions.get());
        }
    });
    expandAll();
}

// All five key fields must match; -1 stands for a part that does not apply. For example
// (ptOrdinaryPlayer, 0, 1, -1, true) is the PFL entry of the second player in the first playlist,
// above its region rows.
TDeviceNode* TDeviceConfigTreeView::FindEntry(TPlayerType type, int parentIndex, int index, int region,
                                              bool pfl) const {
    for (TDeviceNode* node : rows_.Nodes()) {
        if (node->kind == dnkDevice && node->playerType == type && node->parentIndex == parentIndex &&
            node->index == index && node->region == region && node->pfl == pfl) {
            return node;
        }
    }
    return nullptr;
}

void TDeviceConfigTreeView::mousePressEvent(QMouseEvent* event) {
    const QPersistentModelIndex before(currentIndex());
    QTreeView::mousePressEvent(event);
    // Only a "Device" cell of an entry takes the focus; other clicks just open or close rows.
    if (currentIndex() != QModelIndex(before) && !(model_.flags(currentIndex()) & Qt::ItemIsEditable)) {
        // NoUpdate moves the current cell back without altering the selection.
        selectionModel()->setCurrentIndex(before, QItemSelectionModel::NoUpdate);
    }
}

// Reached by mouse and keyboard alike, as both change the current cell.
void TDeviceConfigTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    const TDeviceNode* node = TDeviceConfigModel::NodeOf(current);
    if (!node || node->kind != dnkDevice) {
        return;
    }
    // Posted, as the list opens once the selection has settled.
    const QPersistentModelIndex cell(model_.IndexOf(node, 1));
    // The delay of 0 runs this from the event loop, after mousePressEvent() may have put the
    // former cell back. Comparing with the current cell then drops an opening that no longer
    // applies, including one queued from column 0.
    QTimer::singleShot(0, this, Guarded("DeviceTree", [this, cell] {
        if (cell.isValid() && currentIndex() == QModelIndex(cell)) {
            edit(cell);
        }
    }));
}

} // namespace ondavera
