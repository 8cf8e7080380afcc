#pragma once

#include "core/object/message_queue.h"
#include "gui/framework/gui_options.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QButtonGroup;
class QComboBox;
class QTabBar;
class QToolBar;
class QGridLayout;

namespace ondavera {

class ICartWallControl;
class IInstanceData;
class TCartPlayer;

// The cart wall as a grid of cart panels with a toolbar and the favourite cart sets; loads
// and saves cart set files. Showing and hiding it broadcast "CARTWALL_SHOW" and
// "CARTWALL_HIDE".
class TCartWallForm : public QWidget {
public:
    TCartWallForm(QWidget* parent, bool iOwnWindow, ICartWallControl* iCartWall, IInstanceData* iInstance);
    ~TCartWallForm() override;

    virtual void LoadFromFile(const std::string& iFilename);
    // The "Save set" chooser, then the set written; a failure is shown and leaves the old file.
    void SaveSet();
    // The "Load set" chooser, then the set loaded.
    void LoadSet();
    void CloseAll();
    void SetPFLMode(bool iValue);
    // The command text of an "EXECUTE" message.
    void ExecuteCommand(const std::string& iText);

    int DefaultWidth() const;
    int DefaultHeight() const;

    TCartPlayer* Panel(int iIndex) const { return panels_.at(static_cast<std::size_t>(iIndex)); }
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    const std::vector<std::string>& Favorites() const { return favorites_; }
    // The selected favourite, -1 for none; selecting one loads it.
    int FavoriteIndex() const;
    void SelectFavorite(int iIndex);
    QAction* PFLModeAction() const { return pflMode_; }
    TCartwallOptions Options;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void HandleMessage(const Ref<IBaseMessage>& iMessage);
    void AddFavorite(const std::string& iEntry);
    void UpdateControls();
    void Broadcast(const char* iType);

    ICartWallControl* cartWall_;
    IInstanceData* instance_;
    std::unique_ptr<TVCLMessageQueue> queue_;
    std::vector<TCartPlayer*> panels_;
    std::vector<std::string> favorites_;
    QWidget* topPanel_ = nullptr;
    QComboBox* dropDown_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QAction* pflMode_ = nullptr;
    QWidget* buttonPanel_ = nullptr;
    QButtonGroup* buttons_ = nullptr;
    QTabBar* tabs_ = nullptr;
    int spacing_ = 2;
    bool selecting_ = false;
    // A tab bar always shows a tab once it has one, so "none selected" is kept here.
    int selected_ = -1;
};

} // namespace ondavera
