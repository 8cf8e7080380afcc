/*
 * Shows the playable files of a folder in a browser page, as a flat list with durations or as a
 * tree with subfolders. The page builds a TFolderModel and puts it in its view; painting a
 * duration cell posts a read to the model's worker, and the answer comes back through
 * DurationRead, which makes the view paint that cell again. Refresh replaces the whole model, so
 * cached durations live no longer than one build. Choosing items goes the other way: selected rows
 * become paths, and a dialog turns these into a playlist.
 */
#include "dialogs/browsers/folder_browsers.h"

#include "core/instance/instance_routines.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/lists/xml.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "gui/framework/application.h"
#include "gui/framework/icon_store.h"
#include "gui/lists/prepare_files.h"
#include "playlist/items/file_item.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playlist.h"

#include <QAbstractFileIconProvider>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardItemModel>
#include <QHeaderView>
#include <QStyle>
#include <QMenu>
#include <QProcess>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace ondavera {

namespace {

// What reading a duration runs: everything but the level detection.
constexpr TFileImportTasks DurationTasks{(1u << fitVQM) | (1u << fitTags) | (1u << fitNativeTags) |
                                         (1u << fitDuration) | (1u << fitTilde) | (1u << fitDatabaseLookup)};

// The view's icons and type names without asking the MIME database for each file, which
// costs more than reading the folder. Used from the model's gatherer thread: the icons are
// made once, on the window thread, and only copied after. Lives as long as the program, so no
// gatherer outlives it.
class TFolderIconProvider final : public QAbstractFileIconProvider {
public:
    TFolderIconProvider() : folder_(IconOf("dbicon_folder")), file_(IconOf("nuvola__16x16__mimetypes__sound")) {}
    // Only File gets the file icon; the other icon types, such as drives, look like folders.
    QIcon icon(IconType type) const override { return type == File ? file_ : folder_; }
    QIcon icon(const QFileInfo& info) const override { return info.isDir() ? folder_ : file_; }
    QString type(const QFileInfo& info) const override { return info.isDir() ? QString("Folder") : info.suffix(); }

private:
    static QIcon IconOf(const char* name) {
        const QImage& image = PNGStore().GetSizedPNG(name, 16);
        return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
    }
    QIcon folder_;
    QIcon file_;
};

// The first call makes the pixmaps, so it must come from the window thread, as it does through the
// TFolderModel constructor. Later models share the same provider; QFileSystemModel does not take
// ownership of it.
QAbstractFileIconProvider* FolderIcons() {
    static TFolderIconProvider* provider = new TFolderIconProvider;
    return provider;
}

} // namespace

// ---- folder model ----

TFolderModel::TFolderModel(QObject* parent, IInstanceData* instance, bool tree, bool durations)
    : QFileSystemModel(parent), factory_(instance->GetFactory()), tree_(tree), durations_(durations) {
    setIconProvider(FolderIcons());
    // The model is read-only by default, which would block renaming in the view and dropping files
    // into the folder.
    setReadOnly(false);
    // AllDirs exempts folders from the name filters; with plain Dirs a subfolder would have to
    // match a file extension to be listed.
    setFilter(tree ? QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot : QDir::Files | QDir::NoDotAndDotDot);
    QStringList filters;
    if (Ref<IStrings> extensions = instance->GetSupportedFileExtensions()) {
        for (int i = 0; i < extensions->GetCount(); ++i) {
            // An entry ".wav" becomes "*.wav". No dot is added here, so "wav" would become "*wav".
            // With no entries the filter list stays empty and files of any type are listed.
            filters << "*" + QString::fromStdString(extensions->GetItem(i));
        }
    }
    setNameFilters(filters);
    // The default would keep files that don't match in the list, greyed out; this hides them.
    setNameFilterDisables(false);
    // A null reader_ is how data() knows that no durations are wanted.
    if (durations_ && !tree_) {
        reader_ = std::make_unique<TBrowserWorker>();
    }
}

int TFolderModel::columnCount(const QModelIndex&) const {
    // QFileSystemModel has further columns for size, type and date. The tree keeps the name alone;
    // the list reuses column 1, the model's size column, for the duration, so headerData and data
    // must answer for it themselves.
    return tree_ ? 1 : 2;
}

QVariant TFolderModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 1 && role == Qt::DisplayRole) {
        return QString::fromStdString(Translate("Duration"));
    }
    if (orientation == Qt::Horizontal && section == 1 && role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return QFileSystemModel::headerData(section, orientation, role);
}

QVariant TFolderModel::data(const QModelIndex& index, int role) const {
    if (tree_ || index.column() != 1) {
        return QFileSystemModel::data(index, role);
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole || !reader_ || isDir(index)) {
        return {};
    }
    const std::string path = filePath(index).toStdString();
    // A first lookup inserts an entry with 0 seconds, failedAt -1 and not pending, which leads to
    // a read below.
    TDuration& entry = cache_[path];
    // Zero means "not known", so a positive duration is final for this model and the file is not
    // looked at again.
    if (entry.seconds > 0) {
        return QString::fromStdString(DurationCellText(entry.seconds));
    }
    const qint64 changed = lastModified(index).toMSecsSinceEpoch();
    // A first paint of a file changed at 1000 finds failedAt -1 and asks. If that read yields
    // nothing, further paints find 1000 and don't ask, or each repaint would start another read.
    // Once the file is written again at 2000, the times differ and it is asked again.
    if (!entry.pending && entry.failedAt != changed) {
        // Asked only for cells being painted, so only visible files are read.
        entry.pending = true;
        // Stamped before the read, not after it fails: a file still being written then has a newer
        // time than the stamp and gets another try.
        entry.failedAt = changed;
        // Reading changes no cell by itself: the answer does, on the GUI thread.
        auto* self = const_cast<TFolderModel*>(this);
        // The outer function runs on the worker and touches only its own copies of the factory
        // reference and path; cache_ is left to the function it returns.
        reader_->Post([self, factory = factory_, path]() -> std::function<void()> {
            std::int64_t seconds = 0;
            try {
                Ref<IFilePlaylistItem> item = factory->CreateFilePlaylistItem(path, DurationTasks);
                // Cut to whole seconds, so a sound of 0.8 seconds gives 0 and is treated like a
                // failed read.
                seconds = item ? Query<IPlaylistItem>(item)->GetDuration().count() / TimeValuesPerSecond : 0;
            } catch (...) {
                // An unreadable file shows no duration.
            }
            // Sent for 0 as well, since DurationRead has to clear the pending mark. The path is
            // carried instead of a model index, which may no longer be valid when the answer
            // arrives.
            return [self, path, seconds] { self->DurationRead(path, seconds); };
        });
    }
    return QString();
}

// Takes the worker's answer. After a failure failedAt keeps its stamp, which holds back new reads
// until the file changes; the cell is already blank, so no signal is needed.
void TFolderModel::DurationRead(const std::string& path, std::int64_t seconds) {
    auto found = cache_.find(path);
    if (found == cache_.end()) {
        return;
    }
    found->second.pending = false;
    if (seconds > 0) {
        found->second.seconds = seconds;
        // The row is looked up afresh, as sorting or file changes may have moved it since the
        // question. The signal makes the view call data() again, which now finds the seconds in
        // the cache.
        const QModelIndex cell = index(QString::fromStdString(path), 1);
        if (cell.isValid()) {
            emit dataChanged(cell, cell, {Qt::DisplayRole});
        }
    }
}

// ---- folder pages ----

TBaseDirectoryBrowserForm::TBaseDirectoryBrowserForm(QWidget* owner, std::string directory, std::string caption,
                                                     IInstanceData* instance, bool tree)
    : TBaseVTBrowserForm(owner, std::move(caption), instance), folder_(std::move(directory)) {
    auto* pnlTree = new QWidget(this);
    pnlTree->setObjectName("pnlTree");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pnlTree);
    auto* inner = new QVBoxLayout(pnlTree);
    inner->setContentsMargins(0, 0, 0, 0);

    view_ = new QTreeView(pnlTree);
    view_->setObjectName("View");
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Renaming starts from the edit key only, because a double click chooses the items.
    view_->setEditTriggers(QAbstractItemView::EditKeyPressed);
    view_->setDragDropMode(QAbstractItemView::DragDrop);
    view_->setDefaultDropAction(Qt::CopyAction);
    view_->setDragEnabled(true);
    view_->setAcceptDrops(true);
    view_->setDropIndicatorShown(true);
    view_->setUniformRowHeights(true);
    if (!tree) {
        view_->setRootIsDecorated(false);
        view_->setItemsExpandable(false);
    } else {
        view_->header()->hide();
    }
    // BuildModel reads tree_, so it must be set first.
    tree_ = tree;
    BuildModel();
    inner->addWidget(view_);
    SetTree(view_);

    connect(view_, &QAbstractItemView::doubleClicked, this, Guarded("DoubleClick", [this](const QModelIndex&) {
                // Selected rows come in no useful order, so they are sorted by their position on
                // screen. The topmost one decides: if it is a folder, nothing is chosen and the
                // view's own handling of the double click remains.
                QModelIndexList rows = view_->selectionModel()->selectedRows(0);
                std::sort(rows.begin(), rows.end(),
                          [this](const QModelIndex& a, const QModelIndex& b) {
                              return view_->visualRect(a).top() < view_->visualRect(b).top();
                          });
                if (!rows.isEmpty() && !model_->isDir(rows.first())) {
                    ChooseItems(0);
                }
            }));
    if (instance->GetFeatures().Contains(rfDirectoryContextMenu)) {
        view_->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view_, &QWidget::customContextMenuRequested, this,
                Guarded("ContextMenu", [this](const QPoint& pos) { ShowContextMenu(pos); }));
    } else {
        view_->setContextMenuPolicy(Qt::NoContextMenu);
    }
}

TBaseDirectoryBrowserForm::~TBaseDirectoryBrowserForm() = default;

// Makes a new model and moves the view over to it, for the first display and for each Refresh. The
// options are read here, so a changed option takes effect with the next build.
void TBaseDirectoryBrowserForm::BuildModel() {
    TFolderModel* old = model_;
    model_ = new TFolderModel(this, Instance(), tree_, Options().Contains(boFileDuration));
    // Without automatic updates the folder is read once and on Refresh only.
    model_->setOption(QFileSystemModel::DontWatchForChanges, !Options().Contains(boDirectoryAutoUpdate));
    // A folder that is not there lists nothing: the model would show the directory the
    // program runs in under the missing folder's name. Refresh looks again.
    const QString path = QString::fromStdString(folder_);
    // An empty folder_ does not count as missing: it shows the file system from its top, through
    // the invalid root index below.
    const bool missing = !folder_.empty() && !QFileInfo(path).isDir();
    if (missing) {
        if (!missingModel_) {
            // Two columns, because the header code below addresses sections 0 and 1 whichever
            // model is shown.
            missingModel_ = new QStandardItemModel(0, 2, this);
        }
        // This model has no rows, so nothing can be selected in it; the other methods rely on that
        // when they pass the view's indexes to model_.
        view_->setModel(missingModel_);
    } else {
        const QModelIndex root = model_->setRootPath(path);
        view_->setModel(model_);
        // Must follow setModel, which resets the root; the index also has to belong to the view's
        // current model.
        view_->setRootIndex(folder_.empty() ? QModelIndex() : root);
    }
    view_->setSortingEnabled(true);
    // A rebuilt page starts sorted by name again, whatever column was sorted before.
    view_->sortByColumn(0, Qt::AscendingOrder);
    if (!tree_) {
        // The name column takes the spare width, so the last column must not stretch as well.
        view_->header()->setStretchLastSection(false);
        view_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        // Wide enough for its header text in any font and translation, sort mark included.
        QHeaderView* header = view_->header();
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        const int mark = header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header);
        const QString caption = QString::fromStdString(Translate("Duration"));
        // With a caption 60 wide, margin 4 and mark 12 the text needs 60 + 16 + 12 = 88, more than
        // the minimum of 54. A caption 20 wide needs 48, so 54 holds, unless the header's own hint
        // is larger.
        header->resizeSection(1, std::max({54, header->fontMetrics().horizontalAdvance(caption) + 4 * margin + mark,
                                           header->sectionSizeHint(1)}));
        view_->header()->setSectionHidden(1, !Options().Contains(boFileDuration));
    }
    // Deleted only now that the view has let go of it. On the first build it is null, which delete
    // ignores.
    delete old;
}

std::string TBaseDirectoryBrowserForm::GetCaption() const {
    return CustomCaption().empty() ? folder_ : CustomCaption();
}

// Returns a playlist in each case, never null: an empty one if nothing is selected or the dialog
// gives no result. The dialog is modal, so the call returns only when it has closed.
Ref<IPlaylist> TBaseDirectoryBrowserForm::GetSelectedItems() {
    Ref<IPlaylist> playlist = Instance()->GetFactory()->CreatePlaylist();
    std::vector<std::string> files;
    // One index per row; taking all selected indexes would list a file once for each column.
    for (const QModelIndex& row : view_->selectionModel()->selectedRows(0)) {
        files.push_back(model_->filePath(row).toStdString());
    }
    if (files.empty()) {
        return playlist;
    }
    TPrepareFilesForm prepare(this, files, Instance()->GetFactory());
    if (prepare.exec() == QDialog::Accepted && prepare.Result()) {
        playlist->Assign(Ref<IBaseList>(prepare.Result().get()));
    }
    return playlist;
}

void TBaseDirectoryBrowserForm::Refresh() {
    // A new model reads the folder again and starts with no durations.
    BuildModel();
}

Ref<IXMLElement> TBaseDirectoryBrowserForm::SaveToXML(IXMLDocument& iDocument) {
    Ref<IXMLElement> node = TBaseVTBrowserForm::SaveToXML(iDocument);
    // The constructors that take an XML node read this same attribute name to restore the page.
    node->SetAttribute("Directory", folder_);
    return node;
}

// Works without a configuration: the dialog then gets no start folder and the choice is not
// remembered. Cancelling gives an empty string and leaves the remembered folder as it was.
std::string TBaseDirectoryBrowserForm::AskFolder(IInstanceData* instance) {
    Ref<IConfiguration> config = instance->GetConfig();
    const std::string start = config ? ReadDefaultDirectories(*config, "AddDirectoryBrowser", "") : std::string{};
    const std::string folder = QFileDialog::getExistingDirectory(nullptr, QString::fromStdString(Translate("Add Folder")),
                                                                 QString::fromStdString(start))
                                   .toStdString();
    // The next page is usually added beside this one.
    if (config && !folder.empty()) {
        config->WriteString(ccDefaultDirectories, "DefaultDirectories", "AddDirectoryBrowser", folder);
    }
    return folder;
}

void TBaseDirectoryBrowserForm::ShowContextMenu(const QPoint& pos) {
    const QModelIndex index = view_->indexAt(pos);
    if (!index.isValid()) {
        return;
    }
    const QString path = model_->filePath(index);
    QMenu menu(this);
    // Started with an argument vector: a file name is never read by a shell.
    menu.addAction(QString::fromStdString(Translate("Open")), [path] { QProcess::startDetached("xdg-open", {path}); });
    // For "/music/a.wav" this opens "/music".
    menu.addAction(QString::fromStdString(Translate("Show in file manager")),
                   [path] { QProcess::startDetached("xdg-open", {QFileInfo(path).absolutePath()}); });
    menu.addAction(QString::fromStdString(Translate("Rename")), [this, index] { view_->edit(index); });
    menu.exec(view_->viewport()->mapToGlobal(pos));
}

TDirectoryBrowserForm::TDirectoryBrowserForm(QWidget* owner, std::string directory, std::string caption,
                                             IInstanceData* instance)
    : TBaseDirectoryBrowserForm(owner, std::move(directory), std::move(caption), instance, false) {}

// Without a directory the page shows the file system from its top.
TDirectoryBrowserForm::TDirectoryBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance)
    : TDirectoryBrowserForm(owner, std::string{}, std::move(caption), instance) {}

TDirectoryBrowserForm::TDirectoryBrowserForm(QWidget* owner, const Ref<IXMLNode>& node, IInstanceData* instance)
    : TDirectoryBrowserForm(owner, Attribute(node, "Directory"), Attribute(node, "Caption"), instance) {}

// Returns null when the user cancels, so callers must check. The empty caption makes GetCaption
// show the folder's path.
TBrowserPage TDirectoryBrowserForm::CreateInteractive(QWidget* owner, IInstanceData* instance) {
    const std::string folder = AskFolder(instance);
    if (folder.empty()) {
        return nullptr;
    }
    return std::make_unique<TDirectoryBrowserForm>(owner, folder, std::string{}, instance);
}

TDirectoryTreeBrowserForm::TDirectoryTreeBrowserForm(QWidget* owner, std::string directory, std::string caption,
                                                     IInstanceData* instance)
    : TBaseDirectoryBrowserForm(owner, std::move(directory), std::move(caption), instance, true) {}

TDirectoryTreeBrowserForm::TDirectoryTreeBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance)
    : TDirectoryTreeBrowserForm(owner, std::string{}, std::move(caption), instance) {}

TDirectoryTreeBrowserForm::TDirectoryTreeBrowserForm(QWidget* owner, const Ref<IXMLNode>& node,
                                                     IInstanceData* instance)
    : TDirectoryTreeBrowserForm(owner, Attribute(node, "Directory"), Attribute(node, "Caption"), instance) {}

// Null after a cancelled dialog, as with the flat page.
TBrowserPage TDirectoryTreeBrowserForm::CreateInteractive(QWidget* owner, IInstanceData* instance) {
    const std::string folder = AskFolder(instance);
    if (folder.empty()) {
        return nullptr;
    }
    return std::make_unique<TDirectoryTreeBrowserForm>(owner, folder, std::string{}, instance);
}

// Tells this page from a flat one on the same folder: untranslated, "/music" gives "/music
// (Tree)".
std::string TDirectoryTreeBrowserForm::GetHint() const {
    return FormatTr("%s (Tree)", GetCaption());
}

} // namespace ondavera
