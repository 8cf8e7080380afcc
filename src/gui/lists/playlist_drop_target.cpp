/*
 * Watches a window's drag events through an event filter and offers one playlist item from the
 * dragged data to two handlers. Entering builds the item and keeps it in item_; each move, and the
 * drop itself, asks OnAcceptItem about that same item, so the data is parsed once per drag. An
 * accepted drop passes the item to OnDropItem. The answer to each step becomes either an accepted
 * copy or an ignored event.
 */
#include "gui/lists/playlist_drop_target.h"

#include "core/lists/factory.h"
#include "core/lists/xml.h"
#include "gui/framework/application.h"
#include "gui/lists/clipboard.h"
#include "gui/lists/list_tree_view.h"
#include "playlist/playlists/playlist.h"

#include <QDropEvent>

namespace ondavera {

namespace {

constexpr const char* PlaylistFormat = "Ondavera Playlist";

} // namespace

TPlaylistDropTarget::TPlaylistDropTarget(IInstanceData* instance, QWidget* window)
    : instance_(instance), window_(window) {
    window_->setAcceptDrops(true);
    window_->installEventFilter(this);
}

TPlaylistDropTarget::~TPlaylistDropTarget() {
    window_->removeEventFilter(this);
}

bool TPlaylistDropTarget::DragEnter(const QMimeData* data) {
    // Cleared first, so when parsing or item creation throws, the moves that follow find no item
    // and refuse, instead of offering one from an earlier drag.
    item_ = nullptr;
    Ref<IFactory> factory = instance_->GetFactory();
    if (data->hasFormat(PlaylistFormat)) {
        Ref<IPlaylist> list = factory->CreatePlaylist();
        list->LoadFromXML(ParseXMLDocument(data->data(PlaylistFormat).toStdString())->GetDocumentElement());
        // An empty playlist leaves item_ null, so the drag is refused; the file list is not tried
        // after it.
        if (list->GetCount() > 0) {
            item_ = list->GetItem(0);
        }
    } else if (MimeHasFiles(data)) {
        const std::vector<std::string> files = MimeFiles(data);
        if (!files.empty()) {
            // The whole name: a long path is never cut.
            item_ = factory->CreatePlaylistItemFromFile(files.front(), AllFileImportTasks);
        }
    }
    return DragOver();
}

bool TPlaylistDropTarget::DragOver() {
    if (!item_) {
        return false;
    }
    bool accept = false;
    if (OnAcceptItem) {
        OnAcceptItem(*this, item_, accept);
    }
    return accept;
}

void TPlaylistDropTarget::DragLeave() {
    item_ = nullptr;
}

bool TPlaylistDropTarget::Drop() {
    bool dropped = false;
    try {
        dropped = DragOver();
    } catch (...) {
        item_ = nullptr;
        throw;
    }
    // Emptied before the handler runs: Item() is already null there, and nothing stays held if the
    // handler throws.
    Ref<IPlaylistItem> item = std::move(item_);
    item_ = nullptr;
    if (dropped && OnDropItem) {
        OnDropItem(*this, item);
    }
    return dropped;
}

bool TPlaylistDropTarget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) {
        return false;
    }
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave &&
        type != QEvent::Drop) {
        return false;
    }
    // Has to come before the cast below: enter, move and drop events derive from QDropEvent, a
    // leave event does not. Returning false lets the window see the leave too.
    if (type == QEvent::DragLeave) {
        DragLeave();
        return false;
    }
    auto* drop = static_cast<QDropEvent*>(event);
    // Drags inside the program are the window's own business.
    if (dynamic_cast<const TListDragData*>(drop->mimeData())) {
        return false;
    }
    bool copy = false;
    RunGuarded("TPlaylistDropTarget", [&] {
        try {
            copy = type == QEvent::DragEnter  ? DragEnter(drop->mimeData())
                   : type == QEvent::DragMove ? DragOver()
                                              : Drop();
        } catch (...) {
            copy = false;
            if (type != QEvent::Drop) {
                // A refusing accept handler refuses the drag.
                return;
            }
            throw;
        }
    });
    if (copy) {
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
    } else {
        drop->ignore();
    }
    return true;
}

} // namespace ondavera
