/*
 * Folder picker and the tabbed configuration dialogs for several kinds of database connection. The
 * constructors run down the class chain: the base builds the tab widget with its Miscellaneous
 * page, then derived forms insert their own pages and copy the object's current values into the
 * controls. From then on the controls hold the working copy, and the object's setters are called
 * only from Apply, which runs through the same chain. Constructors and Apply query the object for
 * the interface they need; if it is lacking, the controls keep their defaults and those setters
 * are skipped. GetPriority uses the same query to tell whether a form fits an object.
 */
#include "database/ui/db_config_forms.h"

#include "core/instance/instance_data.h"
#include "core/text/placeholders.h"
#include "database/audimark_database.h"
#include "database/eldodb_database.h"
#include "database/itunes_database.h"
#include "database/playlist_database.h"
#include "database/radiodb2_database.h"
#include "database/sql/sql.h"
#include "database/ui/db_form_controls.h"
#include "gui/framework/application.h"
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
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ondavera {

using namespace dbforms;

namespace {

// Turns an interface query into a priority: the given number if the object answers interface I,
// otherwise 0. An object that answers both IConfigurableZeosDatabase and IEldoDBDatabase gets 1
// from the generic connector form and 2 from the EldoDB form, so the more specific form ranks
// higher.
template <class I> int Answer(const Ref<IInterface>& object, int priority) {
    return Query<I>(object) ? priority : 0;
}

} // namespace

// Runs a modal folder chooser that opens at start and returns the chosen path. Cancelling gives an
// empty string, so callers must read empty as "keep the old value" and not as a path.
std::string PickFolder(QWidget* owner, const std::string& title, const std::string& start) {
    QFileDialog dialog(owner, Q(title), Q(start));
    dialog.setObjectName("dlgSelectFolder");
    // Set before the other properties, because Qt wants this option chosen before the dialog is
    // configured further.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    // Takes effect only together with the Directory file mode set just above.
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // selectedFiles() is tested as well, since front() on an empty list is undefined.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return S(dialog.selectedFiles().front());
}

// ---- base

TBaseDatabaseConfigForm::TBaseDatabaseConfigForm(QWidget* owner, IInstanceData* instance,
                                                 const Ref<IInterface>& object)
    : TBaseConfigForm(owner, instance, object) {
    // Builds the frame shared by the derived forms. Their constructors run after this one, so
    // pcMain_ and tsMisc_ already exist when they call AddPage.
    setWindowTitle("Configure Database");
    auto* layout = new QVBoxLayout(PnlMain());
    layout->setContentsMargins(8, 8, 8, 0);
    pcMain_ = new QTabWidget(PnlMain());
    pcMain_->setObjectName("pcMain");
    layout->addWidget(pcMain_);
    // Created without a parent; addTab below hands the page to the tab widget, which then owns it.
    tsMisc_ = new QWidget;
    tsMisc_->setObjectName("tsMisc");
    pcMain_->addTab(tsMisc_, "Miscellaneous");
    auto* page = new QVBoxLayout(tsMisc_);
    auto* gbCaption = new QGroupBox("Custom Caption");
    auto* captionLayout = new QVBoxLayout(gbCaption);
    edCustomCaption_ = NewEdit("edCustomCaption");
    captionLayout->addWidget(edCustomCaption_);
    page->addWidget(gbCaption);
    page->addStretch();
    resize(420, 360);

    // An object that is no IDatabase leaves the caption edit empty, and Apply then skips it too.
    if (const Ref<IDatabase> database = Database()) {
        edCustomCaption_->setText(Q(database->GetCustomCaption()));
    }
}

// Queries the object afresh on each call; the result is null when it does not implement IDatabase.
Ref<IDatabase> TBaseDatabaseConfigForm::Database() const {
    return Query<IDatabase>(Obj());
}

// Creates an empty page and inserts it at index, or directly before Miscellaneous when index is
// negative. With negative indexes, a form that adds "Database Connection" and then "Settings"
// first finds Miscellaneous at 0 and then at 1, which gives the order Connection, Settings,
// Miscellaneous. The tab widget owns the returned page; the caller only fills it.
QWidget* TBaseDatabaseConfigForm::AddPage(const char* name, const char* caption, int index) {
    auto* page = new QWidget;
    page->setObjectName(name);
    pcMain_->insertTab(index < 0 ? pcMain_->indexOf(tsMisc_) : index, page, caption);
    // Inserting a tab before the current one keeps the old page current, so without this the
    // dialog would open on Miscellaneous instead of the first page.
    pcMain_->setCurrentIndex(0);
    return page;
}

// Writes only the caption. Overrides have to call this themselves, or an edited caption is lost.
void TBaseDatabaseConfigForm::Apply() {
    if (const Ref<IDatabase> database = Database()) {
        database->SetCustomCaption(S(edCustomCaption_->text()));
    }
}

// ---- configurable SQL connectors

TBaseConfigurableZeosDatabaseConfigForm::TBaseConfigurableZeosDatabaseConfigForm(QWidget* owner,
                                                                                 IInstanceData* instance,
                                                                                 const Ref<IInterface>& object)
    : TBaseDatabaseConfigForm(owner, instance, object) {
    // Adds the connection page that the EldoDB and RadioDB2 forms inherit; their own Settings page
    // lands between it and Miscellaneous.
    QWidget* tsConnection = AddPage("tsConnection", "Database Connection");
    auto* page = new QVBoxLayout(tsConnection);
    auto* gbConnection = new QGroupBox("Connection Parameters");
    gbConnection->setObjectName("gbConnection");
    auto* form = new QFormLayout(gbConnection);
    cbProtocol_ = new QComboBox;
    cbProtocol_->setObjectName("cbProtocol");
    // Editable, so a stored protocol that the driver manager does not list can still be shown and
    // is written back unchanged.
    cbProtocol_->setEditable(true);
    edHostname_ = NewEdit("edHostname");
    edDatabase_ = NewEdit("edDatabase");
    edUser_ = NewEdit("edUser");
    edPassword_ = NewEdit("edPassword", true);
    form->addRow("Protocol:", cbProtocol_);
    form->addRow("Host name:", edHostname_);
    form->addRow("Database:", edDatabase_);
    form->addRow("User:", edUser_);
    form->addRow("Password:", edPassword_);
    page->addWidget(gbConnection);
    page->addStretch();

    // The list has to be filled before the stored protocol is set: adding the first item to an
    // empty combo box selects it and would replace the text.
    for (const std::string& protocol : DriverManager().GetSupportedProtocols()) {
        cbProtocol_->addItem(Q(protocol));
    }
    if (const auto db = Query<IConfigurableZeosDatabase>(Obj())) {
        cbProtocol_->setEditText(Q(db->GetProtocol()));
        edHostname_->setText(Q(db->GetHost()));
        edDatabase_->setText(Q(db->GetDatabase()));
        edUser_->setText(Q(db->GetUser()));
        edPassword_->setText(Q(db->GetPassword()));
    }
}

// The lowest non-zero answer, leaving room for the forms of specific connectors to return 2.
int TBaseConfigurableZeosDatabaseConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IConfigurableZeosDatabase>(object, 1);
}

// Saves the caption first, then the connection values. currentText() is the text in the edit
// field, so a typed protocol counts as much as one picked from the list.
void TBaseConfigurableZeosDatabaseConfigForm::Apply() {
    TBaseDatabaseConfigForm::Apply();
    if (const auto db = Query<IConfigurableZeosDatabase>(Obj())) {
        db->SetProtocol(S(cbProtocol_->currentText()));
        db->SetHost(S(edHostname_->text()));
        db->SetDatabase(S(edDatabase_->text()));
        db->SetUser(S(edUser_->text()));
        db->SetPassword(S(edPassword_->text()));
    }
}

TEldoDBDatabaseConfigForm::TEldoDBDatabaseConfigForm(QWidget* owner, IInstanceData* instance,
                                                     const Ref<IInterface>& object)
    : TBaseConfigurableZeosDatabaseConfigForm(owner, instance, object) {
    QWidget* tsSettings = AddPage("tsSettings", "Settings");
    auto* page = new QVBoxLayout(tsSettings);
    auto* gbBase = new QGroupBox("Base Folder");
    auto* baseLayout = new QVBoxLayout(gbBase);
    edBaseDir_ = NewEdit("edBaseDir");
    // The edit is handed to FolderRow instead of being added to a layout here, so it must be
    // created first.
    baseLayout->addLayout(FolderRow(this, edBaseDir_, "btnSelectDir", "Base Directory"));
    page->addWidget(gbBase);
    page->addStretch();
    if (const auto db = Query<IEldoDBDatabase>(Obj())) {
        edBaseDir_->setText(Q(db->GetBaseDir()));
    }
}

// Returns 2 so that this form outranks the generic connector form, which answers 1 for an object
// that also offers IConfigurableZeosDatabase.
int TEldoDBDatabaseConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IEldoDBDatabase>(object, 2);
}

// Saves in the reverse order of the construction chain: the base folder goes in first, then the
// inherited Apply writes the caption and after it the connection values.
void TEldoDBDatabaseConfigForm::Apply() {
    if (const auto db = Query<IEldoDBDatabase>(Obj())) {
        db->SetBaseDir(S(edBaseDir_->text()));
    }
    TBaseConfigurableZeosDatabaseConfigForm::Apply();
}

TRadioDB2DatabaseConfigForm::TRadioDB2DatabaseConfigForm(QWidget* owner, IInstanceData* instance,
                                                         const Ref<IInterface>& object)
    : TBaseConfigurableZeosDatabaseConfigForm(owner, instance, object) {
    // Extends the connection form with a Settings page that holds the base folder and the path and
    // encoding options.
    QWidget* tsSettings = AddPage("tsSettings", "Settings");
    auto* page = new QVBoxLayout(tsSettings);
    auto* gbBase = new QGroupBox("Base Folder");
    auto* baseLayout = new QVBoxLayout(gbBase);
    edBaseDir_ = NewEdit("edBaseDir");
    baseLayout->addLayout(FolderRow(this, edBaseDir_, "btnSelectDir", "Base Directory"));
    page->addWidget(gbBase);
    auto* gbOptions = new QGroupBox("Options");
    auto* form = new QFormLayout(gbOptions);
    edStripPath_ = NewEdit("edStripPath");
    edPathDelimiter_ = NewEdit("edPathDelimiter");
    // Narrows the box on screen only; it does not limit how many characters the delimiter may
    // have.
    edPathDelimiter_->setMaximumWidth(40);
    edEncoding_ = NewEdit("edEncoding");
    form->addRow("Strip Path:", edStripPath_);
    form->addRow("Path Delimiter:", edPathDelimiter_);
    form->addRow("Encoding:", edEncoding_);
    page->addWidget(gbOptions);
    page->addStretch();
    if (const auto db = Query<IRadioDB2Database>(Obj())) {
        edBaseDir_->setText(Q(db->GetBaseDir()));
        edStripPath_->setText(Q(db->GetStripPath()));
        edPathDelimiter_->setText(Q(db->GetPathDelimiter()));
        edEncoding_->setText(Q(db->GetEncoding()));
    }
}

// Answers 2 for the same reason as the EldoDB form: it must rank above the generic connector form.
int TRadioDB2DatabaseConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IRadioDB2Database>(object, 2);
}

// As in the EldoDB form, the specific settings are set before the inherited Apply passes on the
// caption and connection values.
void TRadioDB2DatabaseConfigForm::Apply() {
    if (const auto db = Query<IRadioDB2Database>(Obj())) {
        db->SetBaseDir(S(edBaseDir_->text()));
        db->SetStripPath(S(edStripPath_->text()));
        db->SetPathDelimiter(S(edPathDelimiter_->text()));
        db->SetEncoding(S(edEncoding_->text()));
    }
    TBaseConfigurableZeosDatabaseConfigForm::Apply();
}

// ---- audimark

TaudimarkDatabaseConfigForm::TaudimarkDatabaseConfigForm(QWidget* owner, IInstanceData* instance,
                                                         const Ref<IInterface>& object)
    : TBaseDatabaseConfigForm(owner, instance, object) {
    // Derives from the plain base form, so there is no connection page; the account values sit on
    // Settings, in front of Miscellaneous.
    QWidget* tsSettings = AddPage("tsSettings", "Settings");
    auto* page = new QVBoxLayout(tsSettings);
    auto* gbOptions = new QGroupBox("audimark Account Settings");
    gbOptions->setObjectName("gbOptions");
    auto* form = new QFormLayout(gbOptions);
    edUser_ = NewEdit("edUser");
    edPassword_ = NewEdit("edPassword", true);
    form->addRow("User:", edUser_);
    form->addRow("Password:", edPassword_);
    page->addWidget(gbOptions);
    page->addStretch();
    if (const auto db = Query<IaudimarkDatabase>(Obj())) {
        edUser_->setText(Q(db->GetUser()));
        edPassword_->setText(Q(db->GetPassword()));
    }
}

// 1 is enough here, because no form in this file derives from this one and competes for the same
// interface.
int TaudimarkDatabaseConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IaudimarkDatabase>(object, 1);
}

// Caption first, then the account values; the SQL connector forms above do it the other way round.
void TaudimarkDatabaseConfigForm::Apply() {
    TBaseDatabaseConfigForm::Apply();
    if (const auto db = Query<IaudimarkDatabase>(Obj())) {
        db->SetUser(S(edUser_->text()));
        db->SetPassword(S(edPassword_->text()));
    }
}

// ---- folder library

TOnTheFlyDatabaseConfigForm::TOnTheFlyDatabaseConfigForm(QWidget* owner, IInstanceData* instance,
                                                         const Ref<IInterface>& object)
    : TBaseDatabaseConfigForm(owner, instance, object) {
    QWidget* tsSettings = AddPage("tsSettings", "Settings");
    auto* page = new QVBoxLayout(tsSettings);
    auto* gbFolder = new QGroupBox("Folder");
    auto* folderLayout = new QVBoxLayout(gbFolder);
    edDirectory_ = NewEdit("edDirectory");
    folderLayout->addLayout(FolderRow(this, edDirectory_, "btnSelectDir", "Select folder"));
    page->addWidget(gbFolder);
    auto* gbOptions = new QGroupBox("Options");
    auto* optionsLayout = new QVBoxLayout(gbOptions);
    cbCached_ = new QCheckBox("Use cache file");
    cbCached_->setObjectName("cbCached");
    cbAutoRescan_ = new QCheckBox("Automatically re-scan at startup");
    cbAutoRescan_->setObjectName("cbAutoRescan");
    optionsLayout->addWidget(cbCached_);
    optionsLayout->addWidget(cbAutoRescan_);
    page->addWidget(gbOptions);
    page->addStretch();
    // Without the interface the folder stays empty and both boxes stay unchecked.
    if (const auto db = Query<IOnTheFlyDatabase>(Obj())) {
        edDirectory_->setText(Q(db->GetDirectory()));
        cbCached_->setChecked(db->GetCached());
        cbAutoRescan_->setChecked(db->GetAutoRescan());
    }
}

int TOnTheFlyDatabaseConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IOnTheFlyDatabase>(object, 1);
}

// Passes on all three values whether or not they were changed, after the inherited caption.
void TOnTheFlyDatabaseConfigForm::Apply() {
    TBaseDatabaseConfigForm::Apply();
    if (const auto db = Query<IOnTheFlyDatabase>(Obj())) {
        db->SetDirectory(S(edDirectory_->text()));
        db->SetCached(cbCached_->isChecked());
        db->SetAutoRescan(cbAutoRescan_->isChecked());
    }
}

// ---- iTunes

TiTunesDatabaseConfigForm::TiTunesDatabaseConfigForm(QWidget* owner, IInstanceData* instance,
                                                     const Ref<IInterface>& object)
    : TBaseDatabaseConfigForm(owner, instance, object) {
    // Builds its file row by hand because it picks a file, whereas FolderRow serves the forms that
    // pick a folder.
    QWidget* tsSettings = AddPage("tsSettings", "Settings");
    auto* page = new QVBoxLayout(tsSettings);
    auto* gbFile = new QGroupBox("iTunes Music Library.xml File");
    auto* fileLayout = new QVBoxLayout(gbFile);
    edFilename_ = NewEdit("edFilename");
    auto* fileRow = new QHBoxLayout;
    QPushButton* select = NewButton("btnSelectDir", "...");
    select->setFixedWidth(28);
    fileRow->addWidget(edFilename_, 1);
    fileRow->addWidget(select);
    fileLayout->addLayout(fileRow);
    page->addWidget(gbFile);
    auto* gbSubst = new QGroupBox("Path Substitution");
    auto* substLayout = new QFormLayout(gbSubst);
    edSubstPathFrom_ = NewEdit("edSubstPathFrom");
    edSubstPathTo_ = NewEdit("edSubstPathTo");
    substLayout->addRow("Replace...", edSubstPathFrom_);
    substLayout->addRow("With...", edSubstPathTo_);
    page->addWidget(gbSubst);
    auto* gbPattern = new QGroupBox("Hourly Playlist Pattern");
    auto* patternLayout = new QFormLayout(gbPattern);
    edPlaylistPattern_ = NewEdit("edPlaylistPattern");
    lblPlaylistPatternSample_ = new QLabel;
    lblPlaylistPatternSample_->setObjectName("lblPlaylistPatternSample");
    patternLayout->addRow(edPlaylistPattern_);
    patternLayout->addRow("Resolves to:", lblPlaylistPatternSample_);
    page->addWidget(gbPattern);
    page->addStretch();
    // The handler changes only the edit; the database learns of the new file in Apply.
    connect(select, &QPushButton::clicked, this, Guarded("btnSelectDirClick", [this](bool) {
                QFileDialog dialog(this, Tr("Select File"), Q(DialogStart(Instance(), "MusicLibrary")));
                dialog.setObjectName("odSelect");
                dialog.setOption(QFileDialog::DontUseNativeDialog);
                dialog.setFileMode(QFileDialog::ExistingFile);
                dialog.setNameFilters({Tr("XML Files (*.xml)"), Tr("All Files (*)")});
                // Selecting an absolute path also moves the dialog to that file's folder, so a
                // path already entered takes precedence over the remembered start folder.
                if (!edFilename_->text().isEmpty()) {
                    dialog.selectFile(edFilename_->text());
                }
                if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
                    // Uses the same "MusicLibrary" key as DialogStart above; the two must stay
                    // equal for the next dialog to start from this choice.
                    RememberFolder(Instance(), "MusicLibrary", S(dialog.selectedFiles().front()));
                    edFilename_->setText(dialog.selectedFiles().front());
                }
            }));
    connect(edPlaylistPattern_, &QLineEdit::textChanged, this,
            Guarded("edPlaylistPatternChange", [this](const QString&) { UpdateSample(); }));
    if (const auto db = Query<IiTunesDatabase>(Obj())) {
        edFilename_->setText(Q(db->GetMusicLibrary()));
        edSubstPathFrom_->setText(Q(db->GetSubstPathFrom()));
        edSubstPathTo_->setText(Q(db->GetSubstPathTo()));
        // The textChanged handler is already connected, so the blocker keeps this setText from
        // refreshing the sample. It lasts until the end of the if block, after which typing
        // updates the sample again.
        const QSignalBlocker blocker(edPlaylistPattern_);
        edPlaylistPattern_->setText(Q(db->GetPlaylistPattern()));
    }
    // Called explicitly because the fill above is silent. It also covers an object without the
    // interface and an empty pattern, where textChanged would not fire in any case.
    UpdateSample();
}

// Shows what the pattern currently typed expands to, before it is saved. Runs once at the end of
// construction and then on each change of the edit.
void TiTunesDatabaseConfigForm::UpdateSample() {
    // Takes the time from the instance's FakeNow() rather than the system clock, and falls back to
    // a default TDateTime when the form has no instance.
    const TDateTime now = Instance() ? Instance()->FakeNow() : TDateTime();
    lblPlaylistPatternSample_->setText(
        Q(ExpandPlaceholders(S(edPlaylistPattern_->text()), nullptr, now, TTimeValue(0))));
}

int TiTunesDatabaseConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IiTunesDatabase>(object, 1);
}

// Saves the pattern text itself, with its placeholders; the expanded sample is for display only.
void TiTunesDatabaseConfigForm::Apply() {
    TBaseDatabaseConfigForm::Apply();
    if (const auto db = Query<IiTunesDatabase>(Obj())) {
        db->SetMusicLibrary(S(edFilename_->text()));
        db->SetSubstPathFrom(S(edSubstPathFrom_->text()));
        db->SetSubstPathTo(S(edSubstPathTo_->text()));
        db->SetPlaylistPattern(S(edPlaylistPattern_->text()));
    }
}

} // namespace ondavera
