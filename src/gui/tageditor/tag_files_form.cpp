/*
 * Builds a two-panel tag window, with a browser widget from a pluggable maker on the left and one
 * embedded item editor on the right. A playlist inserted by the browser or dropped on the right
 * panel ends up in OpenItem, which frees the open editors and embeds a new one for the first item.
 * The hint label fills the right side while no editor is there. RunUntilClosed shows the window
 * and blocks in a local event loop that closeEvent ends. The browser maker has to be set before
 * the window is constructed, since only the constructor reads it.
 */
#include "gui/tageditor/tag_files_form.h"

#include "core/log/logger.h"
#include "core/object/interface_id.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "dialogs/info/system_log_viewer.h"
#include "dialogs/itemeditor/item_editor.h"
#include "gui/framework/gui_options.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/qt_text.h"
#include "gui/lists/list_tree_view.h"
#include "playlist/playlists/playlist.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include <mutex>

namespace ondavera {

namespace {

std::mutex makerMutex;
// Callers hold makerMutex while they touch the returned reference.
TTagBrowserHostMaker& Maker() {
    static TTagBrowserHostMaker maker;
    return maker;
}

// The program's own list drags that can hand over a playlist.
IDragDataSource* PlaylistSource(const QMimeData* mime) {
    // A drag from another program carries other mime data, so the cast gives null and the drag is
    // refused.
    const auto* data = dynamic_cast<const TListDragData*>(mime);
    auto* source = data ? dynamic_cast<IDragDataSource*>(data->Source()) : nullptr;
    return source && source->SupportsData(InterfaceTraits<IPlaylist>::iid) ? source : nullptr;
}

// The right side: takes playlist drags and holds the embedded editor.
class TDropPanel final : public QWidget {
public:
    TDropPanel(QWidget* parent, std::function<void(const Ref<IPlaylist>&)> open)
        : QWidget(parent), open_(std::move(open)) {
        setAcceptDrops(true);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (PlaylistSource(event->mimeData())) {
            event->acceptProposedAction();
        }
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (PlaylistSource(event->mimeData())) {
            event->acceptProposedAction();
        }
    }
    void dropEvent(QDropEvent* event) override {
        IDragDataSource* source = PlaylistSource(event->mimeData());
        if (!source) {
            return;
        }
        event->acceptProposedAction();
        // Qt does not support exceptions that pass through its event handlers, so a failed open
        // ends here as a message box.
        try {
            open_(Query<IPlaylist>(source->GetData(InterfaceTraits<IPlaylist>::iid)));
        } catch (const std::exception& e) {
            QMessageBox::critical(this, window()->windowTitle(), Q(e.what()));
        }
    }

private:
    std::function<void(const Ref<IPlaylist>&)> open_;
};

} // namespace

void SetTagBrowserHostMaker(TTagBrowserHostMaker maker) {
    std::lock_guard lock(makerMutex);
    Maker() = std::move(maker);
}

TTagFilesForm::TTagFilesForm(QWidget* owner, IInstanceData* instance) : QWidget(owner), instance_(instance) {
    setWindowTitle("OndaveraTag");
    resize(1000, 640);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    pnlBrowser_ = new QWidget(this);
    pnlBrowser_->setObjectName("pnlBrowser");
    new QVBoxLayout(pnlBrowser_);
    pnlBrowser_->layout()->setContentsMargins(0, 0, 0, 0);
    pnlRight_ = new TDropPanel(this, [this](const Ref<IPlaylist>& playlist) { OpenItem(playlist); });
    pnlRight_->setObjectName("pnlRight");
    pnlRight_->setMinimumWidth(480);
    auto* right = new QVBoxLayout(pnlRight_);
    right->setContentsMargins(0, 0, 0, 0);
    lblHint_ = new QLabel(Tr("Double click an audio file to start tagging."), pnlRight_);
    lblHint_->setAlignment(Qt::AlignCenter);
    right->addWidget(lblHint_);
    layout->addWidget(pnlBrowser_, 1);
    // Only the browser panel has a stretch factor, so extra width goes to it and the editor side
    // keeps to its preferred width, at least 480.
    layout->addWidget(pnlRight_);

    // Copied under the lock and called after its release, so a maker that itself sets the maker
    // cannot deadlock.
    TTagBrowserHostMaker maker;
    {
        std::lock_guard lock(makerMutex);
        maker = Maker();
    }
    if (maker) {
        Ref<IConfiguration> config = instance_ ? instance_->GetConfig() : nullptr;
        const TBrowserOptions options =
            config ? ReadBrowserOptions(*config, "gui", "Browser", DefaultBrowserOptions) : DefaultBrowserOptions;
        browserHost_ = maker(pnlBrowser_, instance_, options.Contains(boOldStyle),
                             [this](const Ref<IPlaylist>& playlist) { OpenItem(playlist); });
        if (browserHost_) {
            pnlBrowser_->layout()->addWidget(browserHost_);
            browserHost_->show();
        }
    }
    // Runs inside the constructor, so the modal messages come before the window is first shown.
    ReportStartErrors();
}

TTagFilesForm::~TTagFilesForm() {
    SaveFormPosition(instance_, "TagMain", this);
    // Done while the form is still whole, because an editor's destroyed handler uses the form's
    // label.
    FreeOpenEditors();
}

void TTagFilesForm::FreeOpenEditors() {
    // A copy, so the loop does not depend on a list that may change as editors are deleted.
    const std::vector<TEditItemForm*> editors = TEditItemForm::OpenEditors();
    for (TEditItemForm* editor : editors) {
        delete editor;
    }
}

void TTagFilesForm::OpenItem(const Ref<IPlaylist>& playlist) {
    FreeOpenEditors();
    // An empty or null playlist still closes the previous editor and leaves just the hint.
    if (!playlist || playlist->GetCount() < 1) {
        lblHint_->show();
        return;
    }
    Ref<IPlaylistItem> item = playlist->GetItem(0);
    auto* editor = new TEditItemForm(nullptr, item, instance_);
    try {
        editor->setParent(pnlRight_, Qt::Widget);
        editor->move(0, 0);
        pnlRight_->layout()->addWidget(editor);
        lblHint_->hide();
        editor->show();
    } catch (...) {
        // The handlers below are not connected yet, so the editor is deleted and the hint restored
        // by hand before the failure goes on to the caller.
        delete editor;
        lblHint_->show();
        throw;
    }
    // Closing the embedded editor (OK, Cancel) brings the hint back.
    connect(editor, &QObject::destroyed, lblHint_, [this] {
        // Checked because another editor may still be open when this one goes.
        if (TEditItemForm::OpenEditors().empty()) {
            lblHint_->show();
        }
    });
    // Deletion is deferred because the signal comes from the editor itself, whose code is still
    // running.
    connect(editor, &QDialog::finished, editor, &QObject::deleteLater);
}

void TTagFilesForm::ReportStartErrors() {
    Ref<ILogger> logger = instance_ ? instance_->GetLogger() : nullptr;
    const int errors = logger ? logger->GetEntries()->GetEntryCount(lcError) : 0;
    if (errors < 1) {
        return;
    }
    QMessageBox::warning(this, windowTitle(), Q(FormatTr("%d error(s) occured during initialization.", errors)));
    TSystemLogViewerForm viewer(nullptr, instance_);
    viewer.ShowModal();
}

void TTagFilesForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!firstShow_) {
        return;
    }
    // Later shows, such as after hiding, keep the position the user has given the window.
    firstShow_ = false;
    LoadFormPosition(instance_, "TagMain", this, false);
}

void TTagFilesForm::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (onClose_) {
        onClose_();
    }
}

void TTagFilesForm::RunUntilClosed() {
    QEventLoop loop;
    // The callback refers to the local loop, so it is cleared before this method returns; a close
    // outside this call then finds nothing to run.
    onClose_ = [&loop] { loop.quit(); };
    show();
    loop.exec();
    onClose_ = nullptr;
}

} // namespace ondavera
