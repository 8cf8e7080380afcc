#pragma once

#include "gui/lists/text_playlist_view.h"

namespace ondavera {

// The manager's hour playlist: each row starts when the playlist's timing pass says, at its
// fixed time when it has one.
class TDBTextPlaylistTreeView : public TTextPlaylistTreeView {
public:
    TDBTextPlaylistTreeView(QWidget* parent, IInstanceData* instance, const Ref<IPlaylist>& playlist);

    void GetStartTime(const Ref<IPlaylistItem>& iItem, TDateTime& oTime) override;
    QVariant CellAlignment(int column) const override;

protected:
    void UpdateNode(const Ref<IInterface>& iItem, int row) override;
};

} // namespace ondavera
