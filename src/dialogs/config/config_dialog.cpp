/*
 * Builds the settings window: a menu tree on the left, a stack of pages on the right, and the Save
 * path. Each menu row points to a node of tree_, and the node's page number is the index of a
 * widget in the stack, so selecting a row only switches that index. Built-in pages go into the
 * stack first, module pages after them, and the rows are created once all nodes exist. The pages
 * edit shared counts; CountsChanged then rebuilds the playlist nodes and rows. Save runs the
 * registered steps, the module pages and the device assignment, then flushes.
 */
#include "dialogs/config/config_dialog.h"
#include "dialogs/config/pages/cartwall_pages.h"
#include "dialogs/config/pages/general_pages.h"
#include "dialogs/config/pages/playlist_pages.h"

#include "core/instance/module.h"
#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "core/services/audio_device_intf.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "dialogs/config/device_tree.h"
#include "dialogs/info/system_log_viewer.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"
#include "gui/framework/config_page.h"
#include "gui/mainwindow/access_password.h"
#include "gui/mainwindow/password_check.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ondavera {

namespace {

// Item data under this role holds the address of the TConfigTreeNode the row stands for; FillTree
// writes it and NodeOf reads it back.
constexpr int NodeRole = Qt::UserRole + 1;

QWidget* WelcomePage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName("tsWelcome");
    auto* layout = new QVBoxLayout(page);
    auto* picture = new QLabel(page);
    picture->setObjectName("imgWelcome");
    picture->setAlignment(Qt::AlignCenter);
    QFont big = picture->font();
    big.setPointSize(big.pointSize() * 3);
    big.setBold(true);
    picture->setFont(big);
    picture->setText("Ondavera");
    auto* text = new QLabel(Tr("Welcome to the Ondavera configuration utility!"), page);
    text->setObjectName("lblWelcome");
    QFont bold = text->font();
    bold.setBold(true);
    text->setFont(bold);
    text->setAlignment(Qt::AlignCenter);
    layout->addStretch(1);
    layout->addWidget(picture);
    layout->addWidget(text);
    layout->addStretch(2);
    return page;
}

} // namespace

TConfigForm::TConfigForm(QWidget* owner, IInstanceData* instance)
    : QDialog(owner, Qt::Window), instance_(instance) {
    setObjectName("ConfigForm");
    setWindowTitle(Tr("Ondavera Configuration"));
    resize(820, 560);
    // The destructor uses the same cast to IEngineInfo, so Remove is given the same interface
    // pointer that was added here.
    if (Ref<IClientList> clients = instance_->GetClients()) {
        clients->Add(Ref<IInterface>(static_cast<IEngineInfo*>(this)));
    }

    auto* layout = new QVBoxLayout(this);
    auto* frame = new QHBoxLayout;
    tvMenu_ = new QTreeWidget(this);
    tvMenu_->setObjectName("tvMenu");
    tvMenu_->setHeaderHidden(true);
    tvMenu_->setColumnCount(1);
    tvMenu_->setFixedWidth(200);
    frame->addWidget(tvMenu_);
    pcConfig_ = new QStackedWidget(this);
    pcConfig_->setObjectName("pcConfig");
    frame->addWidget(pcConfig_, 1);
    layout->addLayout(frame, 1);
    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    btnSave_ = new QPushButton(Tr("Save"), this);
    btnSave_->setObjectName("btnSave");
    btnSave_->setDefault(true);
    btnCancel_ = new QPushButton(Tr("Cancel"), this);
    btnCancel_->setObjectName("btnCancel");
    bar->addWidget(btnSave_);
    bar->addWidget(btnCancel_);
    layout->addLayout(bar);

    // The built-in pages in the order of TBuiltInConfigPage; the later ones fill theirs.
    for (int page = 0; page < bcpCount; ++page) {
        // The stack is empty before this loop, so the widget for page p lands at index p. That is
        // why the bcp constants can be passed straight to widget() and setCurrentIndex();
        // inserting anything into the stack earlier would shift them all. Module pages get indexes
        // from bcpCount upwards.
        QWidget* widget = nullptr;
        if (page == bcpWelcome) {
            widget = WelcomePage(pcConfig_);
        } else {
            widget = new QWidget(pcConfig_);
            widget->setObjectName(Q(Format("tsPage%d", page)));
        }
        pcConfig_->addWidget(widget);
    }
    QWidget* devices = pcConfig_->widget(bcpAudioDevices);
    auto* deviceLayout = new QVBoxLayout(devices);
    deviceLayout->setContentsMargins(8, 8, 8, 8);
    deviceTree_ = new TDeviceConfigTreeView(devices, instance_);
    deviceLayout->addWidget(deviceTree_);

    if (Ref<IConfiguration> config = instance_->GetConfig()) {
        counts_.Read(*config);
    }
    tree_.RebuildPlaylistNodes(counts_.playlistCount,
                               std::vector<int>(counts_.playerCounts.begin(), counts_.playerCounts.end()));
    // Remembers what the playlist nodes were built from, so CountsChanged can tell whether an edit
    // affects them.
    treeCounts_ = TreeCounts();
    deviceTree_->Rebuild();
    new TPlaylistPages(*this);
    new TCartwallPages(*this);
    new TGeneralPages(*this);
    // Must come before FillTree: it adds nodes to tree_ and binds them to pages, and FillTree
    // turns the nodes present at that moment into rows.
    AddModulePages();
    FillModules(pcConfig_->widget(bcpModules));
    FillTree();

    // The page is set by hand because the menu's change signal is connected only further down;
    // selecting the first row here does not reach MenuChanged.
    pcConfig_->setCurrentIndex(bcpWelcome);
    tvMenu_->collapseAll();
    if (QTreeWidgetItem* first = tvMenu_->topLevelItem(0)) {
        tvMenu_->setCurrentItem(first);
        first->setExpanded(true);
    }
    tvMenu_->installEventFilter(this);
    connect(tvMenu_, &QTreeWidget::currentItemChanged, this,
            Guarded("tvMenuChange", [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
                MenuChanged(current, previous);
            }));
    connect(btnSave_, &QPushButton::clicked, this, Guarded("btnSaveClick", [this](bool) { Save(); }));
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);

    ReportInitializationErrors(this, instance_);
}

TConfigForm::~TConfigForm() {
    // The instance has to outlive the dialog, since the client list is fetched from it again here.
    if (Ref<IClientList> clients = instance_->GetClients()) {
        clients->Remove(Ref<IInterface>(static_cast<IEngineInfo*>(this)));
    }
    // The pages go with their widgets; drop the interface pointers first.
    configPages_.clear();
}

void TConfigForm::AddModulePages() {
    Ref<IFactory> factory = instance_->GetFactory();
    if (!factory) {
        return;
    }
    for (const Ref<IFactoryClass>& cls : factory->GetClasses(FactoryCategory::IConfigPageAdapter)) {
        Ref<IConfigPageAdapter> adapter = Query<IConfigPageAdapter>(cls);
        if (!adapter) {
            continue;
        }
        auto* holder = new QWidget(pcConfig_);
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        const int index = pcConfig_->addWidget(holder);
        QWidget* form = adapter->CreateForm(holder, instance_);
        holderLayout->addWidget(form);
        form->show();
        pages_.push_back(form);
        // A form that does not implement IConfigPage is stored as null. This keeps configPages_
        // parallel to pages_, and Save skips the null entries.
        configPages_.push_back(dynamic_cast<IConfigPage*>(form));
        tree_.AddPagePath(adapter->GetPagePath(), index);
    }
}

void TConfigForm::FillModules(QWidget* page) {
    page->setObjectName("tsModules");
    auto* layout = new QVBoxLayout(page);
    auto* list = new QTreeWidget(page);
    list->setObjectName("lvModules");
    list->setHeaderLabels({Tr("Name"), Tr("Description")});
    list->setRootIsDecorated(false);
    list->header()->resizeSection(0, 160);
    if (Ref<IModuleList> modules = instance_->GetModules()) {
        for (int i = 0; i < modules->GetCount(); ++i) {
            Ref<IModule> module = modules->GetItem(i);
            list->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(module->GetID()), Q(module->GetDescription())}));
        }
    }
    layout->addWidget(list);
}

void TConfigForm::FillTree() {
    // Clearing and refilling would otherwise raise selection changes and make MenuChanged switch
    // pages halfway through. The former blocking state is put back at the end, so a caller that
    // already blocks signals stays blocked.
    const bool blocked = tvMenu_->blockSignals(true);
    tvMenu_->clear();
    auto add = [this](auto& self, QTreeWidgetItem* parent, const TConfigTreeNode& node) -> void {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvMenu_);
        item->setText(0, Q(node.text));
        // Rows keep plain addresses into tree_. Nodes are heap objects that stay put while
        // siblings are added, but once nodes are destroyed their rows must be refilled before
        // NodeOf's result is used.
        item->setData(0, NodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(&node)));
        for (const auto& child : node.children) {
            self(self, item, *child);
        }
    };
    for (const auto& root : tree_.Roots()) {
        add(add, nullptr, *root);
    }
    tvMenu_->blockSignals(blocked);
}

TConfigTreeNode* TConfigForm::NodeOf(const QTreeWidgetItem* item) {
    return item ? reinterpret_cast<TConfigTreeNode*>(item->data(0, NodeRole).value<quintptr>()) : nullptr;
}

// Searches all rows and compares addresses without reading through the node pointer, so a pointer
// to a node that no longer exists may be passed. Returns null when no row matches, also for a null
// node.
QTreeWidgetItem* TConfigForm::ItemOf(const TConfigTreeNode* node) const {
    for (QTreeWidgetItemIterator it(tvMenu_); *it; ++it) {
        if (NodeOf(*it) == node) {
            return *it;
        }
    }
    return nullptr;
}

void TConfigForm::MenuChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    // Restoring the previous row below raises the change signal again while the first call is
    // still running. The flag makes that nested call return at once, so the page area is left
    // alone.
    if (reverting_) {
        return;
    }
    TConfigTreeNode* node = NodeOf(current);
    if (!node) {
        return;
    }
    if (!TConfigTree::CanSelect(node)) {
        // A grouping node keeps the previous selection; a click opens or closes it instead.
        reverting_ = true;
        tvMenu_->setCurrentItem(previous);
        reverting_ = false;
        current->setExpanded(!current->isExpanded());
        return;
    }
    pcConfig_->setCurrentIndex(node->page);
}

std::vector<int> TConfigForm::TreeCounts() const {
    // The list is the playlist count followed by the stored player counts, including those of
    // playlists beyond the current count. Two playlists with 3 and 1 players start it as 2, 3, 1.
    std::vector<int> counts{counts_.playlistCount};
    counts.insert(counts.end(), counts_.playerCounts.begin(), counts_.playerCounts.end());
    return counts;
}

void TConfigForm::CountsChanged() {
    // Counts the tree does not show (the cart wall's) leave it as it is, so the row under the
    // mouse stays there.
    if (TreeCounts() == treeCounts_) {
        deviceTree_->Rebuild();
        return;
    }
    treeCounts_ = TreeCounts();
    // Selection and its page are read before the rebuild, because a playlist or player node is
    // destroyed by it. In that case shared is true and selected is not used again.
    const TConfigTreeNode* selected = NodeOf(tvMenu_->currentItem());
    const bool shared = selected && (selected->page == bcpPlaylist || selected->page == bcpPlayer);
    // The nodes outside "Playlists" survive the rebuild and keep how they were opened; the
    // rebuilt playlist nodes are shown open.
    std::vector<const TConfigTreeNode*> expanded;
    // Some of these nodes may be gone after the rebuild; they are only handed to ItemOf, which
    // does not dereference them.
    for (QTreeWidgetItemIterator it(tvMenu_); *it; ++it) {
        if ((*it)->isExpanded()) {
            expanded.push_back(NodeOf(*it));
        }
    }
    tree_.RebuildPlaylistNodes(counts_.playlistCount,
                               std::vector<int>(counts_.playerCounts.begin(), counts_.playerCounts.end()));
    FillTree();
    for (const TConfigTreeNode* node : expanded) {
        if (QTreeWidgetItem* item = ItemOf(node)) {
            item->setExpanded(true);
        }
    }
    if (QTreeWidgetItem* playlists = ItemOf(tree_.FindPage(bcpPlaylists))) {
        const bool blocked = tvMenu_->blockSignals(true);
        tvMenu_->expandRecursively(tvMenu_->indexFromItem(playlists));
        tvMenu_->blockSignals(blocked);
    }
    // Refilling left no current row. Signals are live again here, so setting one runs MenuChanged
    // and brings the page area in line; a lost playlist or player selection moves to the Playlists
    // node.
    if (shared || !selected) {
        tvMenu_->setCurrentItem(ItemOf(tree_.FindPage(bcpPlaylists)));
    } else {
        tvMenu_->setCurrentItem(ItemOf(selected));
    }
    deviceTree_->Rebuild();
}

bool TConfigForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tvMenu_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Arrow keys on the numeric pad carry KeypadModifier and still count as plain. With Shift,
        // Ctrl or Alt held the event goes on to the tree's normal handling.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up)) {
            StepMenu(key->key() == Qt::Key_Down);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TConfigForm::StepMenu(bool down) {
    const auto step = [this, down](QTreeWidgetItem* item) {
        return down ? tvMenu_->itemBelow(item) : tvMenu_->itemAbove(item);
    };
    QTreeWidgetItem* from = tvMenu_->currentItem();
    if (!from) {
        return;
    }
    // A grouping node cannot be selected: it is opened and passed, so that its pages come
    // next and every page is reached by the arrow keys.
    QTreeWidgetItem* next = step(from);
    // itemBelow and itemAbove see only visible rows, so a closed group is opened before stepping
    // on. Going down, the next step from the group gives its first child. Going up, the children
    // appear between the group and the starting row, so the step is repeated from that same row:
    // above it a closed group with children A and B now yields B. When the rows run out, the
    // selection stays where it was.
    while (next && !TConfigTree::CanSelect(NodeOf(next))) {
        if (next->childCount() > 0 && !next->isExpanded()) {
            next->setExpanded(true);
            if (!down) {
                next = step(from);
                continue;
            }
        }
        from = next;
        next = step(from);
    }
    if (next) {
        tvMenu_->setCurrentItem(next);
        tvMenu_->scrollToItem(next);
    }
}

bool TConfigForm::CheckAccess() {
    Ref<IConfiguration> config = instance_->GetConfig();
    const std::string password = config ? ReadAccessPassword(*config, "Config") : std::string();
    if (!TPasswordCheckForm::CheckPassword(password)) {
        reject();
        return false;
    }
    return true;
}

int TConfigForm::Run() {
    if (!CheckAccess()) {
        return QDialog::Rejected;
    }
    return exec();
}

void TConfigForm::Save() {
    // Nothing here is rolled back: if a later step or page throws, what the earlier ones wrote
    // stays in place and accept is not reached.
    for (const auto& step : saveSteps_) {
        step();
    }
    for (IConfigPage* page : configPages_) {
        if (page) {
            page->ApplySettings();
            page->SaveSettings();
        }
    }
    // Comes before the flush, which has to follow all the writes of this method.
    if (Ref<IAudioDeviceConfig> devices = instance_->GetDeviceConfig()) {
        devices->SaveConfig();
    }
    // On disk before the dialog goes: a crash or a kill afterwards loses nothing saved.
    if (Ref<IConfiguration> config = instance_->GetConfig()) {
        config->Flush();
    }
    accept();
}

} // namespace ondavera
