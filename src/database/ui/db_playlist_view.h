#pragma once

#include "gui/lists/text_playlist_view.h"

class QAction;

namespace ondavera {

class IOndaveraDB;

// The manager's hour playlist: each row starts when the playlist's timing pass says, at its
// fixed time when it has one; customised items and fixed times are marked, and an item's
// properties can be customised for this hour alone.
class TDBTextPlaylistTreeView : public TTextPlaylistTreeView {
public:
    TDBTextPlaylistTreeView(QWidget* parent, IInstanceData* instance, const Ref<IOndaveraDB>& database,
                            const Ref<IPlaylist>& playlist);

    void GetStartTime(const Ref<IPlaylistItem>& iItem, TDateTime& oTime) override;
    QVariant CellAlignment(int column) const override;
    QVariant CellDecoration(const Ref<IInterface>& item, int column) const override;
    void PopupMenuPopup() override;
    // The item properties dialog for the focused item. A library item whose properties
    // change becomes this hour's own copy: it gets an ID of the hour and its row.
    void CustomizeProperties();
    QAction* CustomizeAction() const { return customize_; }

protected:
    void UpdateNode(const Ref<IInterface>& iItem, int row) override;
    void CreatePopupMenu(QMenu& menu) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    Ref<IOndaveraDB> database_;
    QAction* customize_ = nullptr;
};

} // namespace ondavera
