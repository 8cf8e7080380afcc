/*
 * Declares the object that fills ten pages of the configuration dialog, keeps pointers to their
 * controls and gathers the contents back into one TGeneralConfigData. Each Build method receives a
 * page widget together with the settings to show there; Data goes the other way and yields the
 * struct that is written. The control pointers are public members, so code outside the class can
 * reach a single control, and they are null until something is assigned to them.
 */
#pragma once

#include "dialogs/config/pages/general_settings.h"

#include <QObject>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTableWidgetItem;
class QTabWidget;

namespace ondavera {

class TConfigForm;

// The pages "GUI", "Browser", "Notification Scripts", "File Import", "File Repository",
// "Attributes", "File Management", "Runtime Features", "Settings" and "Options". The controls
// hold the values from reading to Save.
class TGeneralPages final : public QObject {
public:
    explicit TGeneralPages(TConfigForm& form);

    // What the controls hold now, as Save writes it.
    TGeneralConfigData Data() const;

    QComboBox* cbLocale = nullptr;
    QComboBox* cbMonitor = nullptr;
    // ReadGeneralConfig lets 1 to 32000 through; the range of this control has to agree, since a
    // spin box silently cuts a value outside its range.
    QSpinBox* udProgressBarUpdateInterval = nullptr;
    QListWidget* clbMainFormOptions = nullptr;
    QListWidget* clbBrowserOptions = nullptr;
    QListWidget* lbHotDirs = nullptr;
    QLineEdit* edExtraFileExtensions = nullptr;
    QListWidget* lbNotificationScripts = nullptr;
    QListWidget* clbFileImportOptions = nullptr;
    QLineEdit* edVQMFolder = nullptr;
    QTableWidget* vleRepository = nullptr;
    // Three edits to match the three strings of TGeneralConfigData::Repository; both sizes have to
    // change together.
    QLineEdit* edRepository[3] = {};
    QTableWidget* vleAttributes = nullptr;
    QLabel* lblAttributesRefused = nullptr;
    QCheckBox* cbFileManagementEnabled = nullptr;
    QGroupBox* gbFileManagementSettings = nullptr;
    QSpinBox* udMemoryFileLimit = nullptr;
    QListWidget* clbFileManagementOptions = nullptr;
    QListWidget* clbFeatures = nullptr;
    QSpinBox* udFadeOutDuration = nullptr;
    QSpinBox* udEndMonDuration = nullptr;
    QComboBox* cbPriorityClass = nullptr;
    QSpinBox* udRecycleBinSize = nullptr;
    QTabWidget* pcOptions = nullptr;
    QListWidget* clbEngineOptions = nullptr;
    QListWidget* clbGlobalOptions = nullptr;

private:
    void BuildGUIPage(QWidget* page, const TGeneralConfigData& d);
    void BuildBrowserPage(QWidget* page, const TGeneralConfigData& d);
    void BuildScriptsPage(QWidget* page, const TGeneralConfigData& d);
    void BuildFileImportPage(QWidget* page, const TGeneralConfigData& d);
    void BuildRepositoryPage(QWidget* page, const TGeneralConfigData& d);
    void BuildAttributesPage(QWidget* page, const TGeneralConfigData& d);
    void BuildFileManagementPage(QWidget* page, const TGeneralConfigData& d);
    void BuildFeaturesPage(QWidget* page, const TGeneralConfigData& d);
    void BuildSettingsPage(QWidget* page, const TGeneralConfigData& d);
    void BuildOptionsPage(QWidget* page, const TGeneralConfigData& d);
    void AddAttributeRow(const std::string& name, const std::string& values);
    void AttributeChanged(QTableWidgetItem* item);

    // Held by reference, so the form must outlive this object.
    TConfigForm& form_;
};

} // namespace ondavera
