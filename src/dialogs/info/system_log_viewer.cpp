/*
 * Shows the logger's entries in a sorted, filtered tree, with a window around it for clearing the
 * log and choosing categories. The view holds the filter; the window's menu reads it each time it
 * opens and writes a changed copy back through SetFilter. The tree calls back into ShowsItem,
 * CompareNodes and the cell methods, which take what they need from the entry itself.
 * ReportInitializationErrors uses the same window modally when the log holds errors.
 */
#include "dialogs/info/system_log_viewer.h"

#include "core/log/logger.h"
#include "core/platform/translate.h"
#include "core/text/datetime.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"
#include "gui/framework/icon_store.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>

namespace ondavera {

namespace {

// Relies on the categories being numbered from 0 with lcUnknown last. The name table and the
// filter menu both count on this order.
constexpr int CategoryCount = lcUnknown + 1;

// "logicon_" + the category's name without its prefix, by ordinal.
const QIcon& CategoryIcon(TLogCategory category) {
    // Built on the first call and then shared by the tree and the menu. Pixmaps need a running
    // QApplication, so the first call must not come before that exists. The names must stay in the
    // order of the enum, because the ordinal is the index.
    static const std::array<QIcon, CategoryCount> icons = [] {
        static constexpr const char* names[CategoryCount] = {"logicon_info",   "logicon_error",
                                                             "logicon_warning", "logicon_status",
                                                             "logicon_playlist", "logicon_debug",
                                                             "logicon_unknown"};
        std::array<QIcon, CategoryCount> result;
        for (int i = 0; i < CategoryCount; ++i) {
            result[static_cast<std::size_t>(i)] = QIcon(QPixmap::fromImage(PNGStore().GetSizedPNG(names[i], 16)));
        }
        return result;
    }();
    return icons[static_cast<std::size_t>(category)];
}

Ref<ILogEntry> EntryOf(const Ref<IInterface>& item) {
    return Query<ILogEntry>(item);
}

} // namespace

// This machine's host name, or an empty string when the system call fails.
std::string ComputerName() {
    char name[HOST_NAME_MAX + 1] = {};
    // gethostname need not write a terminator when it cuts a name short. The buffer starts zeroed
    // and its last byte is kept out of the call, so the name is terminated in any case.
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

// `instance` must not be null, as its logger is asked for here. Without a logger the view is set
// up but gets no list.
TSystemLogTreeView::TSystemLogTreeView(QWidget* owner, IInstanceData* instance)
    : TBaseListTreeView(owner, instance) {
    setObjectName("LogView");
    Columns() = QStringList{Tr("Time"), Tr("Message")};
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    header()->setStretchLastSection(true);
    header()->setSortIndicatorShown(true);
    // 136 pixels, or what the date and time need in the font in use.
    header()->resizeSection(0, std::max(136, fontMetrics().horizontalAdvance("0000-00-00 00:00:00") + 32));
    SetFiltering(true);
    SetAutoSort(true);
    HeaderClicked(0);
    HeaderClicked(0);
    PopupMenu();
    if (Ref<ILogger> logger = instance->GetLogger()) {
        // The list goes in last, once columns, filtering and sorting are set.
        SetList(logger->GetEntries());
    }
}

// An item that is not a log entry is hidden, whatever the filter says.
bool TSystemLogTreeView::ShowsItem(const Ref<IInterface>& item) const {
    // Runs for every entry on each change: no references taken.
    auto* entry = dynamic_cast<ILogEntry*>(item.get());
    return entry && filter_.Contains(entry->GetCategory());
}

void TSystemLogTreeView::SetFilter(TLogCategories categories) {
    filter_ = categories;
    // ShowsItem reads filter_, so the tree has to be brought in line after every change of it.
    SyncTreeWithList();
}

QString TSystemLogTreeView::CellText(const Ref<IInterface>& item, int column) const {
    Ref<ILogEntry> entry = EntryOf(item);
    if (!entry) {
        return {};
    }
    return column == 0 ? Q(FormatDateTime("ddddd tt", entry->GetTime())) : Q(entry->GetMessage());
}

QVariant TSystemLogTreeView::CellDecoration(const Ref<IInterface>& item, int column) const {
    Ref<ILogEntry> entry = EntryOf(item);
    if (column != 0 || !entry) {
        return {};
    }
    return CategoryIcon(entry->GetCategory());
}

// Column 0 goes by serial number and not by the time shown, so the clock's value plays no part in
// the order: serial 7 against 9 gives -1. Other columns compare messages by character value, which
// puts "Zoo" before "apple". Items that are not log entries count as equal.
int TSystemLogTreeView::CompareNodes(const Ref<IInterface>& a, const Ref<IInterface>& b, int column) const {
    // Runs n log n times while the log is sorted: no references taken.
    auto* x = dynamic_cast<ILogEntry*>(a.get());
    auto* y = dynamic_cast<ILogEntry*>(b.get());
    if (!x || !y) {
        return 0;
    }
    if (column == 0) {
        const auto p = x->GetSerial();
        const auto q = y->GetSerial();
        // Compared, not subtracted: a difference could overflow or wrap around and turn the order
        // over.
        return p < q ? -1 : (p > q ? 1 : 0);
    }
    const int c = x->GetMessage().compare(y->GetMessage());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void TSystemLogTreeView::CreatePopupMenu(QMenu& menu) {
    copy_ = menu.addAction(Tr("Copy"));
    copy_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
    // A widget shortcut works only while a widget holding the action has the focus. Adding the
    // action to the view as well makes the keys work there without opening the menu.
    copy_->setShortcutContext(Qt::WidgetShortcut);
    addAction(copy_);
    connect(copy_, &QAction::triggered, this, Guarded("Copy", [this](bool) { Copy(); }));
    menu.addSeparator();
    TBaseListTreeView::CreatePopupMenu(menu);
}

// Needs copy_, so CreatePopupMenu must have run before. Copy is offered only while something is
// selected.
void TSystemLogTreeView::PopupMenuPopup() {
    TBaseListTreeView::PopupMenuPopup();
    copy_->setEnabled(!SelectedRows().empty());
}

// One line per selected entry: time, category, message. Selected rows 0, 1 and 2 are written as 2,
// 1, 0.
std::string TSystemLogTreeView::SelectionText() {
    std::vector<int> rows = SelectedRows();
    std::string text;
    // Last in tree order first: with newest on top, the oldest comes first.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        Ref<ILogEntry> entry = EntryOf(Model().Item(*it));
        if (!entry) {
            continue;
        }
        // The category is padded to 12 characters so that the messages line up: a name of five
        // letters gets seven spaces, then the separating one.
        text += Format("%s %-12s %s", FormatDateTime("ddddd tt", entry->GetTime()),
                       LogCategoryToText(entry->GetCategory()), entry->GetMessage());
        text += "\r\n";
    }
    return text;
}

void TSystemLogTreeView::Copy() {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(Q(SelectionText()));
}

// An empty `computerName` puts this machine's own name in the title.
TSystemLogViewerForm::TSystemLogViewerForm(QWidget* owner, IInstanceData* instance, const std::string& computerName)
    : QDialog(owner, Qt::Window), instance_(instance) {
    setObjectName("SystemLogViewer");
    setWindowTitle(Q(Format(Translate("Ondavera System Log - %s"),
                            computerName.empty() ? ComputerName() : computerName)));
    resize(640, 420);
    auto* layout = new QVBoxLayout(this);
    auto* toolbar = new QToolBar(this);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QAction* clear = toolbar->addAction(
        QIcon(QPixmap::fromImage(PNGStore().GetSizedPNG("nuvola__16x16__actions__cancel", 16))), Tr("Clear"));
    clear->setObjectName("acClear");
    connect(clear, &QAction::triggered, this, Guarded("Clear", [this](bool) { Clear(); }));
    filter_ = new QToolButton(toolbar);
    filter_->setObjectName("btnFilter");
    filter_->setText(Tr("Filter"));
    filter_->setIcon(QIcon(QPixmap::fromImage(PNGStore().GetSizedPNG("nuvola__16x16__actions__viewmag", 16))));
    filter_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    filter_->setPopupMode(QToolButton::InstantPopup);
    filterMenu_ = new QMenu(filter_);
    // Entries are added in the order of the ordinals and nothing else goes into this menu, because
    // the handler below takes an entry's position as its category.
    for (int i = 0; i < CategoryCount; ++i) {
        const auto category = static_cast<TLogCategory>(i);
        QAction* entry = filterMenu_->addAction(CategoryIcon(category), Q(LogCategoryToText(category)));
        entry->setCheckable(true);
        // `checked` is the state after the click. The handler changes a copy of the filter and
        // hands it back, so the view refreshes once. view_ is created further down; that works
        // because it is read only when the handler runs.
        connect(entry, &QAction::triggered, this, Guarded("Filter", [this, category](bool checked) {
                    TLogCategories filter = view_->Filter();
                    if (checked) {
                        filter.Include(category);
                    } else {
                        filter.Exclude(category);
                    }
                    view_->SetFilter(filter);
                }));
    }
    // The ticks are taken from the view just before the menu shows, so a filter set elsewhere
    // through SetFilter appears correctly. setChecked does not emit triggered, so this does not
    // set the filter again.
    connect(filterMenu_, &QMenu::aboutToShow, this, [this] {
        const QList<QAction*> entries = filterMenu_->actions();
        for (int i = 0; i < entries.size(); ++i) {
            entries[i]->setChecked(view_->Filter().Contains(static_cast<TLogCategory>(i)));
        }
    });
    filter_->setMenu(filterMenu_);
    toolbar->addWidget(filter_);
    layout->addWidget(toolbar);
    view_ = new TSystemLogTreeView(this, instance);
    layout->addWidget(view_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    close_ = new QPushButton(Tr("Close"), this);
    close_->setObjectName("btnClose");
    // Hidden unless ShowModal runs the window; otherwise the window's own close box serves.
    close_->setVisible(false);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(close_);
    layout->addLayout(bottom);
}

// Shows the Close button just for the modal run and hides it afterwards, so the same window can
// later be shown non-modally. Returns once the window is closed.
int TSystemLogViewerForm::ShowModal() {
    close_->setVisible(true);
    const int result = exec();
    close_->setVisible(false);
    return result;
}

// Empties the logger's own entries and not merely this view, so they are gone for everyone who
// reads that list. No is the default button, so a hasty Enter clears nothing.
void TSystemLogViewerForm::Clear() {
    const auto answer = QMessageBox::question(this, Tr("Confirmation"),
                                              Tr("Do you really want to clear the system log?"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    if (Ref<ILogger> logger = instance_->GetLogger()) {
        logger->GetEntries()->Clear();
    }
}

// Does nothing without a logger or without error entries. Otherwise the warning comes first, then
// the log viewer, and the call returns only when both are closed. It counts every error in the log
// at this moment, so it belongs right after initialization.
void ReportInitializationErrors(QWidget* owner, IInstanceData* instance) {
    Ref<ILogger> logger = instance->GetLogger();
    if (!logger) {
        return;
    }
    const int errors = logger->GetEntries()->GetEntryCount(lcError);
    if (errors < 1) {
        return;
    }
    // `owner` may be null; the warning then has an empty title.
    QMessageBox::warning(owner, owner ? owner->windowTitle() : QString(),
                         Q(Format(Translate("%d error(s) occured during initialization."), errors)));
    TSystemLogViewerForm viewer(nullptr, instance);
    viewer.ShowModal();
}

} // namespace ondavera
