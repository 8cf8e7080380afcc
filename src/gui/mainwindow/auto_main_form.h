#pragma once

#include "gui/mainwindow/main_form.h"

class QGridLayout;
class QSplitter;
class QVBoxLayout;

namespace ondavera {

// The on-air window that arranges itself: the playlists stacked on the left, the player
// panels side by side along the bottom, the cart wall and progress panel under the playlists,
// the browser host and the tool windows on the right.
class TAutoMainForm : public TMainForm {
public:
    TAutoMainForm();
    void Create() override;

    QWidget* pnlMain = nullptr;
    QWidget* pnlLeft = nullptr;
    QWidget* pnlPlaylists = nullptr;
    QWidget* pnlRight = nullptr;
    QSplitter* spLeftRight = nullptr;
    // The playlists with a handle between each two.
    QSplitter* spPlaylists = nullptr;
    QWidget* gpPlayers = nullptr;

    // Equal playlist heights, then the player row.
    void FormResize() override;
    // The player row as tall as its tallest panel.
    void AdjustPlayerRow();
    // Whether the embedded cart wall and the progress panel sit at the top of the right column:
    // so they do while the left column is too short for them and the playlists' usable height.
    bool Compact() const { return compact_; }
    // Playlist rows the left column keeps room for before the cart wall moves over.
    static constexpr int UsableRows = 5;

protected:
    void PlacePlaylist(int iIndex) override;
    void PlacePlayer(int iPlaylist, int iPlayer) override;
    void PlaceCartwall() override;
    void PlaceProgressPanel() override;
    void PlaceBrowser() override;
    void PlaceScreenObject(QWidget* iWindow) override;

private:
    QVBoxLayout* leftLayout_ = nullptr;
    QVBoxLayout* rightLayout_ = nullptr;
    QGridLayout* playersLayout_ = nullptr;
    int rightTopCount_ = 0;
    int rightBottomCount_ = 0;
    int playerColumns_ = 0;
    bool compact_ = false;
    void ArrangeForHeight();
};

} // namespace ondavera
