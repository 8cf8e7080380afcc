#pragma once

#include "gui/mainwindow/main_form.h"

#include <QPointer>

#include <map>
#include <string>
#include <vector>

class QLabel;

namespace ondavera {

class IConfiguration;
class TLayoutDesignerForm;

// A placed object under its layout name (a section of category "layout").
struct TLayoutObject {
    std::string Name;
    QPointer<QWidget> Control;
};
using TLayoutObjects = std::vector<TLayoutObject>;

// Whether the next skinned window opens the layout designer; the modes set it before creating
// the window.
bool LayoutDesignerMode();
void SetLayoutDesignerMode(bool iOn);

// The rectangle the section of "layout" gives the control now (its current values where keys
// are missing), moved back where a screen can show it when it would show nothing.
QRect StoredLayoutRect(IConfiguration& iConfig, const std::string& iName, const QWidget& iControl);

// The on-air window of the modes "layout" and "designer": every object at the position and size
// its section of "layout" gives, over an optional background picture. In designer mode the
// layout designer opens with the first show.
class TLayoutMainForm : public TMainForm {
public:
    TLayoutMainForm();
    ~TLayoutMainForm() override;
    void Create() override;

    // Lists the control under the name, then sets its left, top, width and height from the
    // section, each key missing keeping the control's current value.
    void ApplyLayout(const std::string& iName, QWidget* iControl);

    // Placement order; an object placed twice is listed twice.
    TLayoutObjects LayoutObjects;
    bool DesignerMode = false;
    // The background picture, or none.
    QLabel* imgBackground = nullptr;
    TLayoutDesignerForm* Designer() const { return designer_; }

protected:
    void PlacePlaylist(int iIndex) override;
    void PlacePlayer(int iPlaylist, int iPlayer) override;
    void PlaceCartwall() override;
    void PlaceProgressPanel() override;
    void PlaceBrowser() override;
    void PlaceScreenObject(QWidget* iWindow) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadBackground();
    void ApplyFirstShowLayout();
    // In designer mode, objects without a saved place go where the automatic window has them.
    void PlaceUnsavedAsOnAir();

    bool created_ = false;
    bool layoutApplied_ = false;
    TLayoutDesignerForm* designer_ = nullptr;
    // What PlaceUnsavedAsOnAir placed, and where.
    std::map<QWidget*, QRect> placedAsOnAir_;
};

} // namespace ondavera
