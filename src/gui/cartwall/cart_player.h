#pragma once

#include "gui/players/interactive_players.h"

#include <functional>
#include <string>

class QAction;

namespace ondavera {

class ICartPlayerControl;
class TEditCartStackForm;

// The file choosers of the cart wall; set by whoever provides them (tests inject their
// answer). Each answers the chosen file, or an empty text for Cancel.
struct TCartDialogs {
    // Title, filter ("Name (*.a *.b)|*.a;*.b") and the remembered folder's key.
    std::function<std::string(QWidget* owner, const std::string& title, const std::string& filter,
                              const std::string& folderKey)>
        OpenFile;
    std::function<std::string(QWidget* owner, const std::string& title, const std::string& filter,
                              const std::string& folderKey)>
        SaveFile;
};
TCartDialogs& CartDialogs();

// The panel of one cart: the stack position and the triggers in its caption, the wall's
// pre-listen mode in its colour, a menu for loading, triggers and properties, and drops that
// replace the cart's stack.
class TCartPlayer : public TInteractivePlayer {
public:
    // `iIndex` is the cart's place on the wall, `iCartCount` the wall's number of carts.
    TCartPlayer(QWidget* parent, ICartPlayerControl* iCart, int iIndex, int iCartCount, IInstanceData* iInstance);

    ICartPlayerControl* Cart() const { return cart_; }
    // nullptr until "Edit Stack..." first opens it.
    TEditCartStackForm* StackEditor() const { return stackEditor_; }
    TColor PFLModeColor = 0x00FFFF; // yellow, as BGR

    TColor GetStateColor() override;
    std::string GetStateCaption() override;
    TPlayerButtons GetButtons() override;
    void LoadSkin(const std::vector<std::string>& iSections) override;

    // The popup as it would open now (trigger menus rebuilt, checks and visibility set).
    QMenu* PreparePopup();
    QAction* MenuAction(const std::string& iCaption) const;
    // "Open...": the file chooser, then the chosen file on the emptied cart.
    void OpenFile();
    void DropPlaylist(const Ref<IPlaylist>& iList, bool iShift) override;
    // Ctrl on a drop packs the items into one container.
    void DropPlaylistWith(const Ref<IPlaylist>& iList, bool iShift, bool iCtrl);

protected:
    TPlayerType OutputRole() const override { return ptCartPlayer; }
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BuildMenu();
    void RebuildTriggers();
    bool AnyTrigger();

    ICartPlayerControl* cart_;
    int index_;
    int cartCount_;
    TEditCartStackForm* stackEditor_ = nullptr;
    QMenu* triggers_ = nullptr;
    QMenu* start_ = nullptr;
    QMenu* stop_ = nullptr;
    QMenu* fade_ = nullptr;
};

} // namespace ondavera
