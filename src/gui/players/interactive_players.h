#pragma once

#include "gui/players/player_panel.h"

#include <memory>

class QAction;

namespace ondavera {

class IPlaybackControl;
class TPlaylistDropTarget;

// A panel the presenter works with: a click command, dragging the item out, dropping items
// in and the remote commands.
class TInteractivePlayer : public TPlayer {
public:
    TInteractivePlayer(QWidget* parent, const std::string& iSection, IPlayerControl* iPlayerControl,
                       IInstanceData* iInstance, TPlayerOptions iDefaultOptions = {},
                       TPlayerButtons iDefaultButtons = {});
    ~TInteractivePlayer() override;

    TPlayerCommand ClickCommand = pcNone;
    // Whether a drop of this list may go into the player.
    bool AcceptsPlaylist(const Ref<IPlaylist>& iList);
    // Opens a dropped item in the player; a refusal is shown, not raised.
    void OpenDropped(const Ref<IPlaylistItem>& iItem);
    // Takes files and playlists dropped from other programs.
    TPlaylistDropTarget* DropTarget() const { return dropTarget_.get(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // A list from another panel or view, dropped with or without Shift.
    virtual void DropPlaylist(const Ref<IPlaylist>&, bool) {}

private:
    Ref<IPlaylist> DraggedList(const QMimeData* data);

    std::unique_ptr<TPlaylistDropTarget> dropTarget_;
};

// The panel of one player of a playlist: its popup menu, its remote commands and drops that
// build containers.
class TOrdinaryPlayer : public TInteractivePlayer {
public:
    TOrdinaryPlayer(QWidget* parent, const Ref<IPlaybackControl>& iPlaybackControl,
                    IPlayerControl* iPlayerControl, IInstanceData* iInstance);
    ~TOrdinaryPlayer() override;

    TPlayerButtons GetButtons() override;
    // The command text of an "EXECUTE" message.
    void ExecuteCommand(const std::string& iText);
    // The popup as it would open now (check marks and visibility set).
    QMenu* PreparePopup();
    QAction* MenuAction(const std::string& iCaption);
    void DropPlaylist(const Ref<IPlaylist>& iList, bool iShift) override;

protected:
    void HandleMessage(const Ref<IBaseMessage>& iMessage) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BuildMenu();
    void ChangedLayout();

    Ref<IPlaybackControl> playbackControl_;
    QMenu* options_ = nullptr;
    QMenu* guiOptions_ = nullptr;
    QMenu* barOptions_ = nullptr;
    QAction* properties_ = nullptr;
};

// The panel of the item editor's pre-listen player: no buttons, always the advanced
// pre-listen, whatever the settings say.
class TPFLPlayer : public TPlayer {
public:
    TPFLPlayer(QWidget* parent, IPlayerControl* iPlayerControl, IInstanceData* iInstance);

protected:
    TPlayerType OutputRole() const override { return ptPFLPlayer; }
};

} // namespace ondavera
