#include "database/ui/db_playlist_view.h"

#include "playlist/playlists/playlist.h"

#include <QHeaderView>

namespace ondavera {

TDBTextPlaylistTreeView::TDBTextPlaylistTreeView(QWidget* parent, IInstanceData* instance, const Ref<IPlaylist>& playlist)
    : TTextPlaylistTreeView(parent, instance, playlist) {
    header()->resizeSection(colIndex, 48);
    header()->resizeSection(colTime, 82);
}

void TDBTextPlaylistTreeView::GetStartTime(const Ref<IPlaylistItem>& iItem, TDateTime& oTime) {
    TTextPlaylistTreeView::GetStartTime(iItem, oTime);
    const Ref<IPlaylist> playlist = Playlist();
    if (!playlist || !iItem) {
        return;
    }
    playlist->BeginRead();
    try {
        const int index = playlist->IndexOf(Ref<IInterface>(iItem));
        if (index >= 0) {
            const TDateTime fixed = playlist->GetBacktiming(index, btEffectiveFixed);
            oTime = fixed.Value >= 0 ? fixed : playlist->GetBacktiming(index, btEstimated);
        }
    } catch (...) {
        playlist->EndRead();
        throw;
    }
    playlist->EndRead();
}

QVariant TDBTextPlaylistTreeView::CellAlignment(int column) const {
    if (column == colTime) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return TTextPlaylistTreeView::CellAlignment(column);
}

void TDBTextPlaylistTreeView::UpdateNode(const Ref<IInterface>& iItem, int row) {
    TTextPlaylistTreeView::UpdateNode(iItem, row);
    // A changed duration moves the start of every row after it.
    viewport()->update();
}

} // namespace ondavera
