/*
 * Fills five pages of the configuration dialog with the cart wall and extra PFL player settings,
 * and collects them again on saving. The constructor reads the stored values and builds the pages,
 * after which the controls themselves hold the edited state. The enabled flag and the grid size
 * are the exception: they go into the form's shared counts at once, and the form is told so.
 * Everything else reaches the configuration in the save step, through Cartwall() and ExtraPFL().
 * Flag bits without a check box are carried along as properties of the tab widgets.
 */
#include "dialogs/config/pages/cartwall_pages.h"

#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "dialogs/config/config_dialog.h"
#include "dialogs/config/pages/page_controls.h"
#include "dialogs/config/pages/playlist_settings.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/qt_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace ondavera {

namespace {

// Callers use the entry position as the mode value, both to select and to read back. This needs
// the modes in enum order without gaps, with dmElapsed being 0.
QComboBox* DisplayModeBox(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    for (int mode = dmElapsed; mode <= dmBacktime; ++mode) {
        box->addItem(Q(PlayerDisplayModeCaption(static_cast<TPlayerDisplayMode>(mode))));
    }
    return box;
}

QString CartSetFilter() { return Tr("Ondavera cart set") + " (*.vqc)"; }

} // namespace

// The form is the QObject parent, so it deletes this object. Without a configuration the pages
// show the defaults of the two data structs.
TCartwallPages::TCartwallPages(TConfigForm& form) : QObject(&form), form_(form) {
    TCartwallConfigData cart;
    TExtraPFLConfigData pfl;
    if (Ref<IConfiguration> config = form.Instance()->GetConfig()) {
        cart = ReadCartwallConfig(*config);
        pfl = ReadExtraPFLConfig(*config);
    }
    BuildCartwallPage(form.PageArea()->widget(bcpCartwall), cart);
    BuildOptionsPage(form.PageArea()->widget(bcpCartwallOptions), cart);
    BuildWindowPage(form.PageArea()->widget(bcpCartwallWindow), cart);
    BuildFavoritesPage(form.PageArea()->widget(bcpFavorites), cart);
    BuildPFLPage(form.PageArea()->widget(bcpPFLPlayer), pfl);
    // Comes after the pages are built, because it touches widgets from four of them. The check box
    // was set from the counts, so this first call only sets the enabled states and reports no
    // change.
    EnabledChanged();
    // The values are read from the controls when the step runs, not now, so the lambda needs this
    // object and its widgets to be alive then. The counts are passed separately, as Cartwall()
    // does not contain them.
    form.AddSaveStep([this] {
        if (Ref<IConfiguration> config = form_.Instance()->GetConfig()) {
            WriteExtraPFLConfig(*config, ExtraPFL());
            WriteCartwallConfig(*config, form_.Counts(), Cartwall());
        }
    });
}

// Takes the enabled flag and the grid from the form's counts and the rest from the data struct.
// The signals are connected at the end, once all the controls exist and have their first values.
void TCartwallPages::BuildCartwallPage(QWidget* page, const TCartwallConfigData& d) {
    auto* layout = new QVBoxLayout(page);
    cbCartWallEnabled = new QCheckBox(Tr("Enable Cartwall"), page);
    cbCartWallEnabled->setObjectName("cbCartWallEnabled");
    cbCartWallEnabled->setChecked(form_.Counts().cartwallEnabled);
    layout->addWidget(cbCartWallEnabled);
    gbCartwallSettings = new QGroupBox(Tr("Settings"), page);
    gbCartwallSettings->setObjectName("gbCartwallSettings");
    auto* settings = new QFormLayout(gbCartwallSettings);
    auto* grid = new QHBoxLayout;
    udCartwallPlayerCountX = UpDown(gbCartwallSettings, "udCartwallPlayerCountX", 1, 99);
    udCartwallPlayerCountX->setValue(form_.Counts().cartPlayersX);
    udCartwallPlayerCountY = UpDown(gbCartwallSettings, "udCartwallPlayerCountY", 1, 99);
    udCartwallPlayerCountY->setValue(form_.Counts().cartPlayersY);
    grid->addWidget(udCartwallPlayerCountX);
    grid->addWidget(new QLabel(Tr("(across) by"), gbCartwallSettings));
    grid->addWidget(udCartwallPlayerCountY);
    grid->addWidget(new QLabel(Tr("(down)"), gbCartwallSettings));
    settings->addRow(Tr("Player count:"), grid);
    udCartwallEOFWarning = UpDown(gbCartwallSettings, "udCartwallEOFWarning", 0, 1000);
    udCartwallEOFWarning->setSuffix(" " + Tr("seconds before reaching EOF"));
    udCartwallEOFWarning->setValue(d.EOFWarning);
    settings->addRow(Tr("EOF warning:"), udCartwallEOFWarning);
    auto* set = new QHBoxLayout;
    edCartwallDefaultSet = new QLineEdit(Q(d.DefaultSet), gbCartwallSettings);
    edCartwallDefaultSet->setObjectName("edCartwallDefaultSet");
    auto* browse = new QPushButton(Tr("Browse..."), gbCartwallSettings);
    browse->setObjectName("btnCartwallSelectDefaultSet");
    set->addWidget(edCartwallDefaultSet, 1);
    set->addWidget(browse);
    settings->addRow(Tr("Default cart set:"), set);
    cbCartwallDisplayMode = DisplayModeBox(gbCartwallSettings, "cbCartwallDisplayMode");
    cbCartwallDisplayMode->setCurrentIndex(static_cast<int>(d.DisplayMode));
    settings->addRow(Tr("Default time mode:"), cbCartwallDisplayMode);
    cbCartwallClickCommand = new QComboBox(gbCartwallSettings);
    cbCartwallClickCommand->setObjectName("cbCartwallClickCommand");
    // The command is stored as item data, so reading it back does not depend on the position in
    // the list.
    for (int command = pcNone; command <= pcPrevious; ++command) {
        cbCartwallClickCommand->addItem(Q(PlayerCommandToText(static_cast<TPlayerCommand>(command))), command);
    }
    // findData() gives -1 for a command outside the listed range, which leaves the box without a
    // selection.
    cbCartwallClickCommand->setCurrentIndex(cbCartwallClickCommand->findData(static_cast<int>(d.ClickCommand)));
    settings->addRow(Tr("Command when clicked:"), cbCartwallClickCommand);
    layout->addWidget(gbCartwallSettings);
    gbCartwallTimeFormats = PlayerTimeFormats(page, "cbCartwallTimeFormat", cbCartwallTimeFormat);
    gbCartwallTimeFormats->setObjectName("gbCartwallTimeFormats");
    // The order is fixed by position: 0 remaining, 1 elapsed, 2 ramp. Cartwall() reads the boxes
    // in the same order, so both places have to change together.
    cbCartwallTimeFormat[0]->setCurrentText(Q(d.TimeFormatRemain));
    cbCartwallTimeFormat[1]->setCurrentText(Q(d.TimeFormatElapsed));
    cbCartwallTimeFormat[2]->setCurrentText(Q(d.TimeFormatRamp));
    layout->addWidget(gbCartwallTimeFormats);
    layout->addStretch(1);

    connect(cbCartWallEnabled, &QCheckBox::toggled, this, [this] { EnabledChanged(); });
    // GridChanged() reads both spin boxes. Connected earlier, setting the stored X would have
    // called it before the Y box existed.
    connect(udCartwallPlayerCountX, &QSpinBox::valueChanged, this, [this] { GridChanged(); });
    connect(udCartwallPlayerCountY, &QSpinBox::valueChanged, this, [this] { GridChanged(); });
    // The dialog starts from the set already entered. A cancelled dialog returns an empty name and
    // leaves both the field and the remembered folder alone.
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(
            gbCartwallSettings, Tr("Load cart set"),
            Q(DialogStart(form_.Instance(), "CartwallLoad", edCartwallDefaultSet->text().toStdString())),
            CartSetFilter());
        if (!file.isEmpty()) {
            RememberFolder(form_.Instance(), "CartwallLoad", file.toStdString());
            edCartwallDefaultSet->setText(file);
        }
    });
}

// Puts five check lists on tabs. The first two cover their whole option range, while the other
// three show just the bits of an "Edited..." mask and so need the original value on saving.
void TCartwallPages::BuildOptionsPage(QWidget* page, const TCartwallConfigData& d) {
    auto* layout = new QVBoxLayout(page);
    pcCartwallOptions = new QTabWidget(page);
    pcCartwallOptions->setObjectName("pcCartwallOptions");
    layout->addWidget(pcCartwallOptions);
    // The last option plus one is the number of entries, so an option added behind cwcoResetHook
    // needs a new limit here. The same holds for the other lists built with CheckList.
    clbCartwallControlOptions =
        CheckList(pcCartwallOptions, "clbCartwallControlOptions", cwcoResetHook + 1, 0,
                  [](int v) { return CartwallControlOptionToText(static_cast<TCartwallControlOption>(v)); });
    clbCartwallOptions = CheckList(pcCartwallOptions, "clbCartwallOptions", cwoFavoritesButtons + 1, 0,
                                   [](int v) { return CartwallOptionCaption(static_cast<TCartwallOption>(v)); });
    clbCartwallPlayerOptions =
        MaskedCheckList(pcCartwallOptions, "clbCartwallPlayerOptions", EditedCartPlayerOptions.Bits(),
                        [](int v) { return PlayerOptionCaption(static_cast<TPlayerOption>(v)); });
    clbCartwallPlayerButtons =
        MaskedCheckList(pcCartwallOptions, "clbCartwallPlayerButtons", EditedCartPlayerButtons.Bits(),
                        [](int v) { return PlayerButtonCaption(static_cast<TPlayerButton>(v)); });
    clbCartwallProgressBarOptions =
        MaskedCheckList(pcCartwallOptions, "clbCartwallProgressBarOptions", EditedProgressBarOptions.Bits(),
                        [](int v) { return ProgressBarOptionCaption(static_cast<TProgressBarOption>(v)); });
    LoadChecks(clbCartwallControlOptions, d.ControlOptions.Bits());
    LoadChecks(clbCartwallOptions, d.Options.Bits());
    LoadChecks(clbCartwallPlayerOptions, d.PlayerOptions.Bits());
    LoadChecks(clbCartwallPlayerButtons, d.Buttons.Bits());
    LoadChecks(clbCartwallProgressBarOptions, d.ProgressBarOptions.Bits());
    pcCartwallOptions->addTab(clbCartwallControlOptions, Tr("Options"));
    pcCartwallOptions->addTab(clbCartwallOptions, Tr("GUI Options"));
    pcCartwallOptions->addTab(clbCartwallPlayerOptions, Tr("Player GUI Options"));
    pcCartwallOptions->addTab(clbCartwallPlayerButtons, Tr("Buttons"));
    pcCartwallOptions->addTab(clbCartwallProgressBarOptions, Tr("Progress Bar"));
    // Bits the lists do not show are kept from reading.
    pcCartwallOptions->setProperty("playerOptions", d.PlayerOptions.Bits());
    // Cartwall() looks these values up by the property name. A misspelt name would not fail but
    // read as 0, and the hidden bits would be lost on saving.
    pcCartwallOptions->setProperty("buttons", d.Buttons.Bits());
    pcCartwallOptions->setProperty("progressBar", d.ProgressBarOptions.Bits());
}

// Offers the choice between an embedded and a separate cart wall, with an option group for either.
// Both groups stay visible; PositionChanged() enables the one that fits the choice.
void TCartwallPages::BuildWindowPage(QWidget* page, const TCartwallConfigData& d) {
    auto* layout = new QVBoxLayout(page);
    rgCartwallPosition = new QGroupBox(Tr("Cartwall Window Type"), page);
    rgCartwallPosition->setObjectName("rgCartwallPosition");
    auto* radios = new QVBoxLayout(rgCartwallPosition);
    rbEmbedded = new QRadioButton(Tr("embedded in main window"), rgCartwallPosition);
    rbOwnWindow = new QRadioButton(Tr("separate Cartwall window"), rgCartwallPosition);
    radios->addWidget(rbEmbedded);
    radios->addWidget(rbOwnWindow);
    (d.OwnWindow ? rbOwnWindow : rbEmbedded)->setChecked(true);
    layout->addWidget(rgCartwallPosition);
    gbCartwallOwnWindowOptions = new QGroupBox(Tr("Cartwall Window Options"), page);
    gbCartwallOwnWindowOptions->setObjectName("gbCartwallOwnWindowOptions");
    auto* own = new QFormLayout(gbCartwallOwnWindowOptions);
    // The entry position is taken as the monitor number when the settings are collected.
    cbCartwallMonitor = MonitorBox(gbCartwallOwnWindowOptions, "cbCartwallMonitor", d.Monitor);
    own->addRow(Tr("Window position:"), cbCartwallMonitor);
    clbCartwallWindowOptions =
        CheckList(gbCartwallOwnWindowOptions, "clbCartwallWindowOptions", cwwoRememberPosition + 1, 0,
                  [](int v) { return CartwallWindowOptionCaption(static_cast<TCartwallWindowOption>(v)); });
    LoadChecks(clbCartwallWindowOptions, d.WindowOptions.Bits());
    own->addRow(clbCartwallWindowOptions);
    layout->addWidget(gbCartwallOwnWindowOptions);
    gbCartwallEmbeddedOptions = new QGroupBox(Tr("Embedded Cartwall Options"), page);
    gbCartwallEmbeddedOptions->setObjectName("gbCartwallEmbeddedOptions");
    auto* embedded = new QVBoxLayout(gbCartwallEmbeddedOptions);
    clbCartwallEmbeddedOptions =
        CheckList(gbCartwallEmbeddedOptions, "clbCartwallEmbeddedOptions", cweoStandaloneStretch + 1, 0,
                  [](int v) { return CartwallEmbeddedOptionCaption(static_cast<TCartwallEmbeddedOption>(v)); });
    LoadChecks(clbCartwallEmbeddedOptions, d.EmbeddedOptions.Bits());
    embedded->addWidget(clbCartwallEmbeddedOptions);
    layout->addWidget(gbCartwallEmbeddedOptions);
    // One connection is enough: radio buttons with the same parent exclude each other, so
    // switching in either direction toggles this one. It is made last because PositionChanged()
    // needs both option groups, which do not exist yet when the first choice is set above.
    connect(rbOwnWindow, &QRadioButton::toggled, this, [this] { PositionChanged(); });
}

// Cart set files and folders share one list and are kept as plain texts. Their order in the list
// is the order in which they are saved.
void TCartwallPages::BuildFavoritesPage(QWidget* page, const TCartwallConfigData& d) {
    auto* layout = new QVBoxLayout(page);
    gbCartwallFavorites = new QGroupBox(Tr("Favorite Cart Sets"), page);
    gbCartwallFavorites->setObjectName("gbCartwallFavorites");
    auto* inner = new QHBoxLayout(gbCartwallFavorites);
    lbCartwallFavorites = new TSwapListWidget(gbCartwallFavorites, "lbCartwallFavorites");
    for (const std::string& favorite : d.Favorites) {
        lbCartwallFavorites->addItem(Q(favorite));
    }
    inner->addWidget(lbCartwallFavorites, 1);
    auto* buttons = new QVBoxLayout;
    auto* add = new QPushButton(Tr("Add set..."), gbCartwallFavorites);
    add->setObjectName("btnCartwallFavoritesAdd");
    auto* addFolder = new QPushButton(Tr("Add folder..."), gbCartwallFavorites);
    addFolder->setObjectName("btnCartwallFavoritesAddFolder");
    auto* remove = new QPushButton(Tr("Remove"), gbCartwallFavorites);
    remove->setObjectName("btnCartwallFavoritesDelete");
    buttons->addWidget(add);
    buttons->addWidget(addFolder);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    inner->addLayout(buttons);
    layout->addWidget(gbCartwallFavorites);
    // Shares the "CartwallLoad" folder with the browse button of the default set, so either one
    // starts where the other last picked a file. A set that is already listed is added again.
    connect(add, &QPushButton::clicked, this, [this] {
        const QString file =
            QFileDialog::getOpenFileName(gbCartwallFavorites, Tr("Load cart set"),
                                         Q(DialogStart(form_.Instance(), "CartwallLoad")), CartSetFilter());
        if (!file.isEmpty()) {
            RememberFolder(form_.Instance(), "CartwallLoad", file.toStdString());
            lbCartwallFavorites->addItem(file);
        }
    });
    // Starts at the desktop each time and does not touch the remembered cart set folder.
    connect(addFolder, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(
            gbCartwallFavorites, Tr("Add folder"), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
        if (!folder.isEmpty()) {
            lbCartwallFavorites->addItem(folder);
        }
    });
    // Deleting a QListWidgetItem also takes it out of its list. selectedItems() returns a separate
    // list, so the loop is not disturbed by the items vanishing.
    connect(remove, &QPushButton::clicked, this, [this] { qDeleteAll(lbCartwallFavorites->selectedItems()); });
}

// Builds the extra PFL player's settings. They do not depend on the cart wall, so EnabledChanged()
// leaves this page alone. The tab widget is a local variable, and ExtraPFL() has to find it again
// by its object name.
void TCartwallPages::BuildPFLPage(QWidget* page, const TExtraPFLConfigData& d) {
    auto* layout = new QVBoxLayout(page);
    auto* tabs = new QTabWidget(page);
    layout->addWidget(tabs);
    auto* general = new QWidget(tabs);
    auto* generalLayout = new QVBoxLayout(general);
    auto* look = new QGroupBox(Tr("Appearance"), general);
    auto* lookLayout = new QFormLayout(look);
    cbExtraPFLColor = ColorBox(look, "cbExtraPFLColor");
    SelectColor(cbExtraPFLColor, d.Color);
    lookLayout->addRow(Tr("Color:"), cbExtraPFLColor);
    cbExtraPFLDisplayMode = DisplayModeBox(look, "cbExtraPFLDisplayMode");
    cbExtraPFLDisplayMode->setCurrentIndex(static_cast<int>(d.DisplayMode));
    lookLayout->addRow(Tr("Default time display mode:"), cbExtraPFLDisplayMode);
    udExtraPFLEOFWarning = UpDown(look, "udExtraPFLEOFWarning", 0, 1000);
    udExtraPFLEOFWarning->setSuffix(" " + Tr("seconds before reaching EOF"));
    udExtraPFLEOFWarning->setValue(d.EOFWarning);
    lookLayout->addRow(Tr("EOF warning:"), udExtraPFLEOFWarning);
    generalLayout->addWidget(look);
    auto* formats = PlayerTimeFormats(general, "cbExtraPFLTimeFormat", cbExtraPFLTimeFormat);
    // Same positions as on the cart wall page: remaining, elapsed, ramp.
    cbExtraPFLTimeFormat[0]->setCurrentText(Q(d.TimeFormatRemain));
    cbExtraPFLTimeFormat[1]->setCurrentText(Q(d.TimeFormatElapsed));
    cbExtraPFLTimeFormat[2]->setCurrentText(Q(d.TimeFormatRamp));
    generalLayout->addWidget(formats);
    generalLayout->addStretch(1);
    tabs->addTab(general, Tr("General"));
    // Shows the bits of its own mask, EditedExtraPFLOptions, which is separate from the one for
    // cart players.
    clbExtraPFLPlayerOptions = MaskedCheckList(tabs, "clbExtraPFLPlayerOptions", EditedExtraPFLOptions.Bits(), [](int v) {
        return PlayerOptionCaption(static_cast<TPlayerOption>(v));
    });
    LoadChecks(clbExtraPFLPlayerOptions, d.PlayerOptions.Bits());
    tabs->addTab(clbExtraPFLPlayerOptions, Tr("GUI Options"));
    clbExtraPFLProgressBarOptions =
        MaskedCheckList(tabs, "clbExtraPFLProgressBarOptions", EditedProgressBarOptions.Bits(),
                        [](int v) { return ProgressBarOptionCaption(static_cast<TProgressBarOption>(v)); });
    LoadChecks(clbExtraPFLProgressBarOptions, d.ProgressBarOptions.Bits());
    tabs->addTab(clbExtraPFLProgressBarOptions, Tr("Progress Bar"));
    // The full values are kept so that ExtraPFL() can pass on the bits that have no check box
    // here.
    tabs->setProperty("playerOptions", d.PlayerOptions.Bits());
    tabs->setProperty("progressBar", d.ProgressBarOptions.Bits());
    // ExtraPFL() searches for exactly this name and uses the result without a test, so the two
    // must match.
    tabs->setObjectName("pcExtraPFL");
}

// Runs once from the constructor and then on every toggle of the check box. Disabling a container
// disables the controls inside it, so naming the outer widgets is enough.
void TCartwallPages::EnabledChanged() {
    const bool on = cbCartWallEnabled->isChecked();
    for (QWidget* widget : std::initializer_list<QWidget*>{gbCartwallSettings, gbCartwallTimeFormats,
                                                           gbCartwallFavorites, pcCartwallOptions, rgCartwallPosition}) {
        widget->setEnabled(on);
    }
    // The two window option groups are missing from the loop, as their state also depends on the
    // chosen window type.
    PositionChanged();
    // Reports real changes only. The first call finds both values equal and does not notify the
    // form while the pages are still being set up.
    if (form_.Counts().cartwallEnabled != on) {
        form_.Counts().cartwallEnabled = on;
        form_.CountsChanged();
    }
}

// A group is enabled when the cart wall is on and its window type is chosen, so at most one of the
// two is. With the cart wall off both are disabled, while the choice itself is kept.
void TCartwallPages::PositionChanged() {
    const bool on = cbCartWallEnabled->isChecked();
    gbCartwallEmbeddedOptions->setEnabled(on && rbEmbedded->isChecked());
    gbCartwallOwnWindowOptions->setEnabled(on && rbOwnWindow->isChecked());
}

// Writes both numbers whichever box changed. The form's cart player count is their product: 4
// across by 3 down makes 12 while the cart wall is enabled.
void TCartwallPages::GridChanged() {
    form_.Counts().cartPlayersX = udCartwallPlayerCountX->value();
    form_.Counts().cartPlayersY = udCartwallPlayerCountY->value();
    form_.CountsChanged();
}

// Gathers the state of the four cart wall pages into a fresh struct. The enabled flag and the grid
// size are left out, as they live in the form's counts.
TCartwallConfigData TCartwallPages::Cartwall() const {
    TCartwallConfigData d;
    d.EOFWarning = udCartwallEOFWarning->value();
    d.DefaultSet = S(edCartwallDefaultSet->text());
    // The lists built without a mask pass 0, as they have no hidden bits to carry over.
    d.ControlOptions = TCartwallControlOptions{ChecksOf(clbCartwallControlOptions, 0)};
    d.OwnWindow = rbOwnWindow->isChecked();
    // A box without a selection has index -1, which is raised to 0 to get the first mode.
    d.DisplayMode = static_cast<TPlayerDisplayMode>(std::max(0, cbCartwallDisplayMode->currentIndex()));
    d.Options = TCartwallOptions{ChecksOf(clbCartwallOptions, 0)};
    d.EmbeddedOptions = TCartwallEmbeddedOptions{ChecksOf(clbCartwallEmbeddedOptions, 0)};
    d.WindowOptions = TCartwallWindowOptions{ChecksOf(clbCartwallWindowOptions, 0)};
    // The second argument is the value as it was read, from which the bits outside the edited mask
    // are taken. The same goes for the buttons and the progress bar.
    d.PlayerOptions =
        TPlayerOptions{ChecksOf(clbCartwallPlayerOptions, pcCartwallOptions->property("playerOptions").toUInt())};
    d.Buttons = TPlayerButtons{ChecksOf(clbCartwallPlayerButtons, pcCartwallOptions->property("buttons").toUInt())};
    d.ProgressBarOptions = TProgressBarOptions{
        ChecksOf(clbCartwallProgressBarOptions, pcCartwallOptions->property("progressBar").toUInt())};
    d.TimeFormatRemain = S(cbCartwallTimeFormat[0]->currentText());
    d.TimeFormatElapsed = S(cbCartwallTimeFormat[1]->currentText());
    d.TimeFormatRamp = S(cbCartwallTimeFormat[2]->currentText());
    // Without a selection the item data is an invalid QVariant, which toInt() turns into 0.
    d.ClickCommand = static_cast<TPlayerCommand>(cbCartwallClickCommand->currentData().toInt());
    d.Monitor = std::max(0, cbCartwallMonitor->currentIndex());
    for (int i = 0; i < lbCartwallFavorites->count(); ++i) {
        d.Favorites.push_back(S(lbCartwallFavorites->item(i)->text()));
    }
    return d;
}

// The counterpart of BuildPFLPage(). It reads the same controls back and combines the two check
// lists with the values stored on the tab widget.
TExtraPFLConfigData TCartwallPages::ExtraPFL() const {
    TExtraPFLConfigData d;
    // The search covers the whole window around the color box, so the page must still be part of
    // the dialog when the settings are saved.
    auto* tabs = cbExtraPFLColor->window()->findChild<QTabWidget*>("pcExtraPFL");
    d.Color = cbExtraPFLColor->currentData().toInt();
    d.EOFWarning = udExtraPFLEOFWarning->value();
    d.DisplayMode = static_cast<TPlayerDisplayMode>(std::max(0, cbExtraPFLDisplayMode->currentIndex()));
    d.TimeFormatRemain = S(cbExtraPFLTimeFormat[0]->currentText());
    d.TimeFormatElapsed = S(cbExtraPFLTimeFormat[1]->currentText());
    d.TimeFormatRamp = S(cbExtraPFLTimeFormat[2]->currentText());
    d.PlayerOptions = TPlayerOptions{ChecksOf(clbExtraPFLPlayerOptions, tabs->property("playerOptions").toUInt())};
    d.ProgressBarOptions =
        TProgressBarOptions{ChecksOf(clbExtraPFLProgressBarOptions, tabs->property("progressBar").toUInt())};
    return d;
}

} // namespace ondavera
