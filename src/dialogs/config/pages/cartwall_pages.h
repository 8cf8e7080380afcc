/*
 * Declares the object that builds the cart wall and pre-listen pages and turns their controls back
 * into plain settings structs. Data goes one way through the Build methods, each of which takes an
 * empty page widget and the settings to show on it. It comes back through Cartwall() and
 * ExtraPFL(), which are const and return fresh structs. The control pointers start out null, so
 * they can be used only once the page that creates them has been built.
 */
#pragma once

#include "dialogs/config/pages/cartwall_settings.h"

#include <QObject>

// The members below are only pointers, so declarations are enough here. A source file that uses a
// control must include its Qt header itself.
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace ondavera {

class TConfigForm;

// The pages "Cartwall", "Options", "Window", "Favorites" and "PFL Player". The controls hold
// the values from reading to Save; the grid and "Enable Cartwall" go to the dialog's counts at once.
class TCartwallPages final : public QObject {
public:
    explicit TCartwallPages(TConfigForm& form);

    // What the controls hold now, as Save writes it.
    TCartwallConfigData Cartwall() const;
    TExtraPFLConfigData ExtraPFL() const;

    // The class declares no destructor, so these raw pointers are not deleted with it. The
    // lifetime of a control has to come from its Qt parent.
    QCheckBox* cbCartWallEnabled = nullptr;
    QGroupBox* gbCartwallSettings = nullptr;
    QSpinBox* udCartwallPlayerCountX = nullptr;
    QSpinBox* udCartwallPlayerCountY = nullptr;
    QSpinBox* udCartwallEOFWarning = nullptr;
    QLineEdit* edCartwallDefaultSet = nullptr;
    QComboBox* cbCartwallDisplayMode = nullptr;
    QComboBox* cbCartwallClickCommand = nullptr;
    QGroupBox* gbCartwallTimeFormats = nullptr;
    // The empty braces set all three entries to null, as nullptr does for the single pointers.
    QComboBox* cbCartwallTimeFormat[3] = {};
    QTabWidget* pcCartwallOptions = nullptr;
    QListWidget* clbCartwallControlOptions = nullptr;
    QListWidget* clbCartwallOptions = nullptr;
    QListWidget* clbCartwallPlayerOptions = nullptr;
    QListWidget* clbCartwallPlayerButtons = nullptr;
    QListWidget* clbCartwallProgressBarOptions = nullptr;
    QGroupBox* rgCartwallPosition = nullptr;
    QRadioButton* rbEmbedded = nullptr;
    QRadioButton* rbOwnWindow = nullptr;
    QGroupBox* gbCartwallOwnWindowOptions = nullptr;
    QComboBox* cbCartwallMonitor = nullptr;
    QListWidget* clbCartwallWindowOptions = nullptr;
    QGroupBox* gbCartwallEmbeddedOptions = nullptr;
    QListWidget* clbCartwallEmbeddedOptions = nullptr;
    QGroupBox* gbCartwallFavorites = nullptr;
    QListWidget* lbCartwallFavorites = nullptr;
    QComboBox* cbExtraPFLColor = nullptr;
    QComboBox* cbExtraPFLDisplayMode = nullptr;
    QSpinBox* udExtraPFLEOFWarning = nullptr;
    QComboBox* cbExtraPFLTimeFormat[3] = {};
    QListWidget* clbExtraPFLPlayerOptions = nullptr;
    QListWidget* clbExtraPFLProgressBarOptions = nullptr;

private:
    void BuildCartwallPage(QWidget* page, const TCartwallConfigData& d);
    void BuildOptionsPage(QWidget* page, const TCartwallConfigData& d);
    void BuildWindowPage(QWidget* page, const TCartwallConfigData& d);
    void BuildFavoritesPage(QWidget* page, const TCartwallConfigData& d);
    void BuildPFLPage(QWidget* page, const TExtraPFLConfigData& d);
    void EnabledChanged();
    void PositionChanged();
    void GridChanged();

    // Held as a reference, so the form must outlive this object.
    TConfigForm& form_;
};

} // namespace ondavera
