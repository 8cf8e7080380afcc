/*
 * Builds the general pages of the configuration dialog and collects their contents again when the
 * dialog is saved. The constructor reads the settings once, passes them to a Build method for each
 * page and registers a save step. From then on the controls hold the edited state, and Data()
 * turns them back into a settings struct for that step. Nothing is written to the settings while
 * the user edits, but the file type buttons act at once and the script and repository pickers
 * remember their folder. A new setting needs both a control in a Build method and a line in
 * Data().
 */
#include "dialogs/config/pages/general_pages.h"

#include "core/instance/instance_routines.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "dialogs/config/config_dialog.h"
#include "dialogs/config/pages/page_controls.h"
#include "dialogs/framework/dialog_rules.h"
#include "dialogs/modulepages/file_types.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/qt_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ondavera {

namespace {

// Where the folder pickers start when there is no better place. Qt returns an empty string if it
// cannot determine the location.
QString Desktop() { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); }

// The unit is only a suffix in the display, so value() still returns the bare number of
// milliseconds. The step affects the arrows and not what can be typed, so 250 can be entered with
// a step of 100.
QSpinBox* Milliseconds(QWidget* parent, const char* name, int min, int max, int step) {
    QSpinBox* spin = UpDown(parent, name, min, max);
    spin->setSingleStep(step);
    spin->setSuffix(" " + Tr("ms"));
    return spin;
}

// A list with "Add..." and "Remove" buttons to its right.
QHBoxLayout* ListWithButtons(QListWidget* list, QPushButton* add, QPushButton* remove) {
    // The layout is created without a parent, so the caller has to install it with setLayout or
    // addLayout, which then takes ownership.
    auto* row = new QHBoxLayout;
    row->addWidget(list, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(remove);
    // The stretch takes up the spare height and keeps both buttons at the top.
    buttons->addStretch(1);
    row->addLayout(buttons);
    return row;
}

// Takes the untranslated caption and translates it here. The object name is not translated, so it
// stays the same in each language.
QPushButton* Button(QWidget* parent, const char* text, const char* name) {
    auto* button = new QPushButton(Tr(text), parent);
    button->setObjectName(name);
    return button;
}

// Copies the rows in the order shown. Duplicates are kept, and an empty list gives an empty
// vector.
std::vector<std::string> Texts(const QListWidget* list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i) {
        texts.push_back(S(list->item(i)->text()));
    }
    return texts;
}

} // namespace

// Being a child of the form, this object is deleted with it, which keeps the this pointer in the
// save step valid while the form exists.
TGeneralPages::TGeneralPages(TConfigForm& form) : QObject(&form), form_(form) {
    TGeneralConfigData d;
    // Without a configuration, d keeps its initial values and the pages are still built, so the
    // control pointers are set in either case.
    if (Ref<IConfiguration> config = form.Instance()->GetConfig()) {
        d = ReadGeneralConfig(*config);
    }
    // The form must already have put a page at each of these indexes, because the widgets are
    // fetched from the stack and not created here.
    QStackedWidget* area = form.PageArea();
    BuildGUIPage(area->widget(bcpGUI), d);
    BuildBrowserPage(area->widget(bcpBrowser), d);
    BuildScriptsPage(area->widget(bcpNotificationScripts), d);
    BuildFileImportPage(area->widget(bcpFileImport), d);
    BuildRepositoryPage(area->widget(bcpFileRepository), d);
    BuildAttributesPage(area->widget(bcpAttributes), d);
    BuildFileManagementPage(area->widget(bcpFileManagement), d);
    BuildFeaturesPage(area->widget(bcpRuntimeFeatures), d);
    BuildSettingsPage(area->widget(bcpSettings), d);
    BuildOptionsPage(area->widget(bcpOptions), d);
    // Data() runs when the step is called and not now, so it picks up the last edits. The
    // configuration is fetched again at that point, and if there is none nothing is written.
    form.AddSaveStep([this] {
        if (Ref<IConfiguration> config = form_.Instance()->GetConfig()) {
            WriteGeneralConfig(*config, Data());
        }
    });
}

void TGeneralPages::BuildGUIPage(QWidget* page, const TGeneralConfigData& d) {
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    cbLocale = new QComboBox(page);
    cbLocale->setObjectName("cbLocale");
    // An editable box can show a stored locale that is not in the list. With a fixed list,
    // setCurrentText would ignore such a value and Save would replace it.
    cbLocale->setEditable(true);
    // English is added by hand so that it comes first and is there even when no translation is
    // found. The loop skips it to avoid a second entry.
    cbLocale->addItem("en");
    for (const std::string& language : TranslationLanguages()) {
        if (language != "en") {
            cbLocale->addItem(Q(language));
        }
    }
    cbLocale->setCurrentText(Q(d.Locale));
    form->addRow(Tr("Show GUI in language:"), cbLocale);
    cbMonitor = MonitorBox(page, "cbMonitor", d.Monitor);
    form->addRow(Tr("Window position:"), cbMonitor);
    udProgressBarUpdateInterval = Milliseconds(page, "udProgressBarUpdateInterval", 1, 32000, 1);
    // A spin box limits setValue to its range, so a stored number outside it appears as the
    // nearest limit, and Save then writes that limit.
    udProgressBarUpdateInterval->setValue(d.ProgressBarUpdateInterval);
    form->addRow(Tr("Global progress bar update interval:"), udProgressBarUpdateInterval);
    layout->addLayout(form);
    auto* options = new QGroupBox(Tr("Options"), page);
    auto* optionsLayout = new QVBoxLayout(options);
    // The row count is the last option's value plus one. An option added to the enum after
    // mfoSmallIcons does not get a row until this bound is changed, and the same goes for the
    // other check lists.
    clbMainFormOptions = CheckList(options, "clbMainFormOptions", mfoSmallIcons + 1, 0,
                                   [](int v) { return MainFormOptionCaption(static_cast<TMainFormOption>(v)); });
    // The rows must exist before the stored bits can be applied to them, so loading follows the
    // creation of the list.
    LoadChecks(clbMainFormOptions, d.MainFormOptions.Bits());
    optionsLayout->addWidget(clbMainFormOptions);
    layout->addWidget(options, 1);
}

void TGeneralPages::BuildBrowserPage(QWidget* page, const TGeneralConfigData& d) {
    auto* layout = new QVBoxLayout(page);
    auto* options = new QGroupBox(Tr("Browser Options"), page);
    auto* optionsLayout = new QVBoxLayout(options);
    clbBrowserOptions = CheckList(options, "clbBrowserOptions", boDirectoryAutoUpdate + 1, 0,
                                  [](int v) { return BrowserOptionCaption(static_cast<TBrowserOption>(v)); });
    LoadChecks(clbBrowserOptions, d.BrowserOptions.Bits());
    optionsLayout->addWidget(clbBrowserOptions);
    layout->addWidget(options, 1);

    auto* folders = new QGroupBox(Tr("Quick Folders"), page);
    lbHotDirs = new QListWidget(folders);
    lbHotDirs->setObjectName("lbHotDirs");
    // The order of the rows is the order in which Save writes the folders.
    for (const std::string& folder : d.HotDirs) {
        lbHotDirs->addItem(Q(folder));
    }
    QPushButton* add = Button(folders, "Add...", "btnHotDirsAdd");
    QPushButton* remove = Button(folders, "Remove", "btnHotDirsDelete");
    folders->setLayout(ListWithButtons(lbHotDirs, add, remove));
    layout->addWidget(folders, 1);

    auto* extensions = new QGroupBox(Tr("Additional File Extensions"), page);
    auto* extensionsLayout = new QVBoxLayout(extensions);
    edExtraFileExtensions = new QLineEdit(Q(d.ExtraFileExtensions), extensions);
    edExtraFileExtensions->setObjectName("edExtraFileExtensions");
    extensionsLayout->addWidget(edExtraFileExtensions);
    layout->addWidget(extensions);

    connect(add, &QPushButton::clicked, this, [this] {
        // Cancelling the picker returns an empty string, in which case the list stays as it is.
        const QString folder = QFileDialog::getExistingDirectory(lbHotDirs, Tr("Add folder"), Desktop());
        if (!folder.isEmpty()) {
            lbHotDirs->addItem(folder);
        }
    });
    // Deleting an item also takes it out of its list. With no current item the pointer is null,
    // and deleting null does nothing.
    connect(remove, &QPushButton::clicked, this, [this] { delete lbHotDirs->currentItem(); });
}

void TGeneralPages::BuildScriptsPage(QWidget* page, const TGeneralConfigData& d) {
    auto* layout = new QVBoxLayout(page);
    lbNotificationScripts = new TSwapListWidget(page, "lbNotificationScripts");
    for (const std::string& script : d.NotificationScripts) {
        lbNotificationScripts->addItem(Q(script));
    }
    QPushButton* add = Button(page, "Add...", "btnNotificationScriptAdd");
    QPushButton* remove = Button(page, "Remove", "btnNotificationScriptRemove");
    layout->addLayout(ListWithButtons(lbNotificationScripts, add, remove));
    connect(add, &QPushButton::clicked, this, [this] {
        // The key "NotificationScript" is used both to find the start folder and to remember the
        // chosen one, so the two calls must be changed together.
        const QString file = QFileDialog::getOpenFileName(
            lbNotificationScripts, Tr("Add Script"), Q(DialogStart(form_.Instance(), "NotificationScript")),
            Q(QtFileFilter(GetScriptFilter())));
        // A cancelled dialog neither adds a row nor changes the remembered folder.
        if (!file.isEmpty()) {
            RememberFolder(form_.Instance(), "NotificationScript", file.toStdString());
            lbNotificationScripts->addItem(file);
        }
    });
    // selectedItems() returns its own list of pointers, so deleting the items does not disturb the
    // loop over them. An empty selection removes nothing.
    connect(remove, &QPushButton::clicked, this, [this] { qDeleteAll(lbNotificationScripts->selectedItems()); });
}

void TGeneralPages::BuildFileImportPage(QWidget* page, const TGeneralConfigData& d) {
    auto* layout = new QVBoxLayout(page);
    auto* options = new QGroupBox(Tr("File Import Options"), page);
    auto* optionsLayout = new QVBoxLayout(options);
    clbFileImportOptions =
        CheckList(options, "clbFileImportOptions", fioStripWhitespace + 1, 0,
                  [](int v) { return FileImportOptionToText(static_cast<TFileImportOption>(v)); });
    LoadChecks(clbFileImportOptions, d.FileImportOptions.Bits());
    optionsLayout->addWidget(clbFileImportOptions);
    layout->addWidget(options, 1);
    auto* folder = new QGroupBox(Tr("Central Folder for VQM Files"), page);
    auto* folderLayout = new QHBoxLayout(folder);
    edVQMFolder = new QLineEdit(Q(d.VQMFolder), folder);
    edVQMFolder->setObjectName("edVQMFolder");
    QPushButton* select = Button(folder, "...", "btnSelectVQMFolder");
    folderLayout->addWidget(edVQMFolder, 1);
    folderLayout->addWidget(select);
    layout->addWidget(folder);
    connect(select, &QPushButton::clicked, this, [this] {
        // Starts in the folder now in the edit field, including one typed but not yet saved, and
        // on the desktop if the field is empty.
        const QString start = edVQMFolder->text().isEmpty() ? Desktop() : edVQMFolder->text();
        const QString chosen = QFileDialog::getExistingDirectory(edVQMFolder, Tr("Central VQM folder"), start);
        // Cancelling keeps the present text. Text typed by hand is taken over by Data() without a
        // check that the folder exists.
        if (!chosen.isEmpty()) {
            edVQMFolder->setText(chosen);
        }
    });
}

void TGeneralPages::BuildRepositoryPage(QWidget* page, const TGeneralConfigData& d) {
    auto* layout = new QVBoxLayout(page);
    // The row number is the numeric value of the repository item. The table, edRepository and
    // d.Repository share this index, so the rows must not be sorted or moved.
    vleRepository = new QTableWidget(riHookCloser + 1, 2, page);
    vleRepository->setObjectName("vleRepository");
    vleRepository->setHorizontalHeaderLabels({Tr("Item"), Tr("File")});
    vleRepository->verticalHeader()->hide();
    vleRepository->horizontalHeader()->setStretchLastSection(true);
    vleRepository->horizontalHeader()->resizeSection(0, 140);
    for (int i = riHookOpener; i <= riHookCloser; ++i) {
        const auto item = static_cast<TRepositoryItem>(i);
        auto* name = new QTableWidgetItem(Q(RepositoryItemToText(item)));
        // Enabled is the only flag set, so the name can be neither edited nor selected.
        name->setFlags(Qt::ItemIsEnabled);
        vleRepository->setItem(i, 0, name);
        // The second column holds a real widget with an edit field and a button instead of a table
        // item. Its text therefore has to be read through edRepository, as item(i, 1) stays null.
        auto* cell = new QWidget(vleRepository);
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(0);
        // A reference to the array slot, so the assignment below also fills edRepository for
        // Data().
        QLineEdit*& edit = edRepository[i];
        edit = new QLineEdit(Q(d.Repository[static_cast<std::size_t>(i)]), cell);
        edit->setObjectName(Q("edRepository" + RepositoryItemToStr(item)));
        edit->setFrame(false);
        auto* ellipsis = new QToolButton(cell);
        ellipsis->setObjectName(Q("btnRepository" + RepositoryItemToStr(item)));
        ellipsis->setText("...");
        cellLayout->addWidget(edit, 1);
        cellLayout->addWidget(ellipsis);
        // The table takes ownership of the cell widget, and with it of the edit field and the
        // button.
        vleRepository->setCellWidget(i, 1, cell);
        // Capturing edit by value copies the pointer the reference stands for, so each button
        // keeps the field of its own row after the loop has moved on.
        connect(ellipsis, &QToolButton::clicked, this, [this, edit] {
            // The current text is passed along to work out where the dialog starts. Cancelling
            // leaves the field and the remembered folder unchanged.
            const QString file = QFileDialog::getOpenFileName(
                edit, Tr("Select File"),
                Q(DialogStart(form_.Instance(), "Repository", edit->text().toStdString())));
            if (!file.isEmpty()) {
                RememberFolder(form_.Instance(), "Repository", file.toStdString());
                edit->setText(file);
            }
        });
    }
    layout->addWidget(vleRepository);
}

void TGeneralPages::BuildAttributesPage(QWidget* page, const TGeneralConfigData& d) {
    auto* layout = new QVBoxLayout(page);
    vleAttributes = new QTableWidget(0, 2, page);
    vleAttributes->setObjectName("vleAttributes");
    vleAttributes->setHorizontalHeaderLabels({Tr("Name"), Tr("Values (semicolon-delimited)")});
    vleAttributes->verticalHeader()->hide();
    vleAttributes->horizontalHeader()->setStretchLastSection(true);
    vleAttributes->horizontalHeader()->resizeSection(0, 160);
    vleAttributes->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The stored attributes go in before itemChanged is connected, so loading them does not run
    // the duplicate check.
    for (const auto& [name, values] : d.Attributes) {
        AddAttributeRow(name, values);
    }
    QPushButton* add = Button(page, "Add", "btnAttributeAdd");
    QPushButton* remove = Button(page, "Delete", "btnAttributeDelete");
    auto* row = new QHBoxLayout;
    row->addWidget(vleAttributes, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row, 1);
    lblAttributesRefused = new QLabel(page);
    lblAttributesRefused->setObjectName("lblAttributesRefused");
    layout->addWidget(lblAttributesRefused);
    // Connected only after the label exists, because AttributeChanged writes to
    // lblAttributesRefused on each change of a name.
    connect(vleAttributes, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { AttributeChanged(item); });
    connect(add, &QPushButton::clicked, this, [this] {
        // Adds a blank row and opens its name cell for typing at once. If the name is left blank,
        // Data() skips the row, so an abandoned one does no harm to the saved list.
        AddAttributeRow({}, {});
        const int last = vleAttributes->rowCount() - 1;
        vleAttributes->setCurrentCell(last, 0);
        vleAttributes->editItem(vleAttributes->item(last, 0));
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        // currentRow() is -1 when no cell is current, for example in an empty table.
        if (vleAttributes->currentRow() >= 0) {
            vleAttributes->removeRow(vleAttributes->currentRow());
        }
    });
}

// Appends a row without letting the table report it. Otherwise setItem would emit itemChanged and
// AttributeChanged would treat the new row as an edit by the user.
void TGeneralPages::AddAttributeRow(const std::string& name, const std::string& values) {
    const bool blocked = vleAttributes->blockSignals(true);
    const int row = vleAttributes->rowCount();
    vleAttributes->insertRow(row);
    auto* nameItem = new QTableWidgetItem(Q(name));
    // The accepted name, restored when an edit would make it a duplicate.
    nameItem->setData(Qt::UserRole, Q(name));
    vleAttributes->setItem(row, 0, nameItem);
    vleAttributes->setItem(row, 1, new QTableWidgetItem(Q(values)));
    // Puts back the earlier state and not simply false, so a caller that has already blocked the
    // signals keeps them blocked.
    vleAttributes->blockSignals(blocked);
}

// Checks an edited name against the other rows and either accepts or reverts it. With "Genre" and
// "Mood" present, changing "Mood" to " genre" is trimmed to "genre", matches the first row and
// goes back to "Mood". Changing it to "mood" is accepted, since a row is not compared with itself.
void TGeneralPages::AttributeChanged(QTableWidgetItem* item) {
    // Column 1 holds the values, which may repeat freely and are stored as typed.
    if (item->column() != 0) {
        return;
    }
    const QString name = item->text().trimmed();
    bool duplicate = false;
    // An empty name skips the loop and so never counts as a duplicate. Several blank rows can
    // stand side by side until Save leaves them out.
    for (int row = 0; row < vleAttributes->rowCount() && !name.isEmpty(); ++row) {
        const QTableWidgetItem* other = vleAttributes->item(row, 0);
        // Keys of the settings files ignore case.
        duplicate = duplicate || (other != item && other && other->text().trimmed().compare(name, Qt::CaseInsensitive) == 0);
    }
    // The changes below would emit itemChanged again. After a refusal, that second call would find
    // the restored name acceptable and clear the message just set.
    const bool blocked = vleAttributes->blockSignals(true);
    if (duplicate) {
        // For a row that has just been added the accepted name is empty, so a refused first name
        // leaves the cell blank.
        item->setText(item->data(Qt::UserRole).toString());
        lblAttributesRefused->setText(Q(Format(Translate("The attribute \"%s\" already exists."), S(name))));
    } else {
        // Writes the trimmed text back, so the cell shows the name that will be saved. It then
        // becomes the one a later refusal returns to.
        item->setText(name);
        item->setData(Qt::UserRole, name);
        lblAttributesRefused->clear();
    }
    vleAttributes->blockSignals(blocked);
}

void TGeneralPages::BuildFileManagementPage(QWidget* page, const TGeneralConfigData& d) {
    auto* layout = new QVBoxLayout(page);
    cbFileManagementEnabled = new QCheckBox(Tr("Enable File Management"), page);
    cbFileManagementEnabled->setObjectName("cbFileManagementEnabled");
    cbFileManagementEnabled->setChecked(d.FileManagementEnabled);
    layout->addWidget(cbFileManagementEnabled);
    gbFileManagementSettings = new QGroupBox(Tr("Settings"), page);
    gbFileManagementSettings->setObjectName("gbFileManagementSettings");
    auto* settings = new QVBoxLayout(gbFileManagementSettings);
    settings->addWidget(new QLabel(Tr("Load entire file into RAM if smaller than (0 = disable)"), gbFileManagementSettings));
    // The limit is in KB, so the maximum of 32767 is 1 KB short of 32 MB. The arrows move in steps
    // of 128, but values in between can be typed.
    udMemoryFileLimit = UpDown(gbFileManagementSettings, "udMemoryFileLimit", 0, 32767);
    udMemoryFileLimit->setSingleStep(128);
    udMemoryFileLimit->setSuffix(" " + Tr("KB"));
    udMemoryFileLimit->setValue(d.MemoryFileLimit);
    settings->addWidget(udMemoryFileLimit);
    auto* options = new QGroupBox(Tr("Options"), gbFileManagementSettings);
    auto* optionsLayout = new QVBoxLayout(options);
    clbFileManagementOptions =
        CheckList(options, "clbFileManagementOptions", fmoCacheNetworkFiles + 1, 0,
                  [](int v) { return FileManagementOptionToText(static_cast<TFileManagementOption>(v)); });
    LoadChecks(clbFileManagementOptions, d.FileManagementOptions.Bits());
    optionsLayout->addWidget(clbFileManagementOptions);
    settings->addWidget(options, 1);
    layout->addWidget(gbFileManagementSettings, 1);
    // Only greys out the settings. Data() still reads them while the box is unchecked, so
    // switching file management off does not lose them.
    auto enabledClick = [this] { gbFileManagementSettings->setEnabled(cbFileManagementEnabled->isChecked()); };
    connect(cbFileManagementEnabled, &QCheckBox::toggled, this, enabledClick);
    // The check box got its state before the signal was connected, so the first update has to be
    // made by hand.
    enabledClick();
}

void TGeneralPages::BuildFeaturesPage(QWidget* page, const TGeneralConfigData& d) {
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(Tr("Clear a checkbox below to disable the feature at runtime."), page));
    // A checked row means the feature is available. The checks are stored directly as the feature
    // set, without inversion.
    clbFeatures = CheckList(page, "clbFeatures", rfSaveDefaultDesktop + 1, 0,
                            [](int v) { return OndaveraFeatureCaption(static_cast<TOndaveraFeature>(v)); });
    LoadChecks(clbFeatures, d.Features.Bits());
    layout->addWidget(clbFeatures, 1);
}

void TGeneralPages::BuildSettingsPage(QWidget* page, const TGeneralConfigData& d) {
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    udFadeOutDuration = Milliseconds(page, "udFadeOutDuration", 0, 32000, 100);
    udFadeOutDuration->setValue(d.FadeOutDuration);
    form->addRow(Tr("Default automation fade time:"), udFadeOutDuration);
    udEndMonDuration = Milliseconds(page, "udEndMonDuration", 0, 32000, 1000);
    udEndMonDuration->setValue(d.EndMonDuration);
    form->addRow(Tr("End Mon duration:"), udEndMonDuration);
    cbPriorityClass = new QComboBox(page);
    cbPriorityClass->setObjectName("cbPriorityClass");
    // The row index is itself the stored priority value, so the entries must keep the order
    // PriorityClassName gives them.
    for (int i = 0; i < TGeneralConfigData::PriorityClasses; ++i) {
        cbPriorityClass->addItem(Tr(PriorityClassName(i)));
    }
    // An index outside the list leaves the box without a selection, which Data() later turns into
    // 0.
    cbPriorityClass->setCurrentIndex(d.PriorityClass);
    form->addRow(Tr("Process priority:"), cbPriorityClass);
    udRecycleBinSize = UpDown(page, "udRecycleBinSize", 0, 32767);
    udRecycleBinSize->setValue(d.RecycleBinSize);
    form->addRow(Tr("Recycle bin size (0=unlimited):"), udRecycleBinSize);
    layout->addLayout(form);
    auto* types = new QGroupBox(Tr("File Extensions"), page);
    auto* typesLayout = new QHBoxLayout(types);
    QPushButton* reg = Button(types, "Register", "btnRegister");
    QPushButton* unreg = Button(types, "Unregister", "btnUnregister");
    typesLayout->addWidget(reg);
    typesLayout->addWidget(unreg);
    typesLayout->addStretch(1);
    layout->addWidget(types);
    layout->addStretch(1);
    // Registration takes effect on the click and does not wait for Save, so closing the dialog
    // without saving does not undo it. It uses the path of the running program.
    connect(reg, &QPushButton::clicked, this, [] {
        TFileTypeRegistration registration(S(QCoreApplication::applicationFilePath()));
        RegisterFileExtensions(registration);
    });
    connect(unreg, &QPushButton::clicked, this, [] {
        TFileTypeRegistration registration(S(QCoreApplication::applicationFilePath()));
        UnregisterFileExtensions(registration);
    });
}

void TGeneralPages::BuildOptionsPage(QWidget* page, const TGeneralConfigData& d) {
    auto* layout = new QVBoxLayout(page);
    pcOptions = new QTabWidget(page);
    pcOptions->setObjectName("pcOptions");
    // The list is filled although its tab is hidden, because Data() reads the engine options from
    // it. Without it, Save would have no value to write for them.
    clbEngineOptions = CheckList(pcOptions, "clbEngineOptions", eoDummy + 1, 0,
                                 [](int v) { return EngineOptionToText(static_cast<TEngineOption>(v)); });
    LoadChecks(clbEngineOptions, d.EngineOptions.Bits());
    clbGlobalOptions = CheckList(pcOptions, "clbGlobalOptions", goSplashScreen + 1, 0,
                                 [](int v) { return GlobalOptionToText(static_cast<TGlobalOption>(v)); });
    LoadChecks(clbGlobalOptions, d.GlobalOptions.Bits());
    pcOptions->addTab(clbEngineOptions, Tr("Engine"));
    pcOptions->addTab(clbGlobalOptions, Tr("Misc. Options"));
    // The engine has no option of its own to offer yet; its value is still kept and written.
    pcOptions->setTabVisible(0, false);
    // The first tab added becomes the current one, and here that is the hidden one, so the visible
    // tab is selected explicitly. Both indexes depend on the order of the addTab calls.
    pcOptions->setCurrentIndex(1);
    layout->addWidget(pcOptions);
}

// The reverse of the Build methods: reads each control into a new struct and changes nothing. It
// needs the pages to have been built, since it uses the pointers without testing them.
TGeneralConfigData TGeneralPages::Data() const {
    TGeneralConfigData d;
    d.Locale = S(cbLocale->currentText());
    // A box without a selection reports -1, which is stored as 0, the first entry. The priority
    // below is treated the same way.
    d.Monitor = std::max(0, cbMonitor->currentIndex());
    d.ProgressBarUpdateInterval = udProgressBarUpdateInterval->value();
    // The 0 matches the one given to CheckList for the same list. The two have to stay equal for
    // the rows to stand for the same options.
    d.MainFormOptions = TMainFormOptions{ChecksOf(clbMainFormOptions, 0)};
    d.BrowserOptions = TBrowserOptions{ChecksOf(clbBrowserOptions, 0)};
    d.HotDirs = Texts(lbHotDirs);
    d.ExtraFileExtensions = S(edExtraFileExtensions->text());
    d.NotificationScripts = Texts(lbNotificationScripts);
    d.FileImportOptions = TFileImportOptions{ChecksOf(clbFileImportOptions, 0)};
    d.VQMFolder = S(edVQMFolder->text());
    for (int i = riHookOpener; i <= riHookCloser; ++i) {
        d.Repository[static_cast<std::size_t>(i)] = S(edRepository[i]->text());
    }
    // Attributes keep the order of the table. A name of " Genre " is saved as "Genre", a row with
    // a blank name is left out, and a missing value cell counts as empty text. The values
    // themselves are not trimmed.
    for (int row = 0; row < vleAttributes->rowCount(); ++row) {
        const QTableWidgetItem* name = vleAttributes->item(row, 0);
        const QTableWidgetItem* values = vleAttributes->item(row, 1);
        if (name && !name->text().trimmed().isEmpty()) {
            d.Attributes.emplace_back(S(name->text().trimmed()), values ? S(values->text()) : std::string());
        }
    }
    d.FileManagementEnabled = cbFileManagementEnabled->isChecked();
    d.MemoryFileLimit = udMemoryFileLimit->value();
    d.FileManagementOptions = TFileManagementOptions{ChecksOf(clbFileManagementOptions, 0)};
    d.Features = TOndaveraFeatures{ChecksOf(clbFeatures, 0)};
    d.FadeOutDuration = udFadeOutDuration->value();
    d.EndMonDuration = udEndMonDuration->value();
    d.PriorityClass = std::max(0, cbPriorityClass->currentIndex());
    d.RecycleBinSize = udRecycleBinSize->value();
    d.EngineOptions = TEngineOptions{ChecksOf(clbEngineOptions, 0)};
    d.GlobalOptions = TGlobalOptions{ChecksOf(clbGlobalOptions, 0)};
    return d;
}

} // namespace ondavera
