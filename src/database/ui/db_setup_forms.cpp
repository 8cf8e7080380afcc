/*
 * Builds the setup dialogs for the local and the network database on a shared base that holds the
 * upgrade and ID pages. Long schema jobs go through RunSchemaWork(), which runs them on a worker
 * thread while a nested event loop keeps the window painting and its controls are disabled. The
 * derived forms supply GetSetupConnection(), so the base can create, check and upgrade a schema
 * without knowing which kind of database it is. Field values reach the database object only in
 * Apply(), where each level calls its base first and then stores its own settings.
 */
#include "database/ui/db_setup_forms.h"

#include "core/instance/instance_data.h"
#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "database/ondavera_db_forms.h"
#include "database/ui/db_form_controls.h"
#include "dialogs/framework/message_dialog.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/qt_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <thread>

namespace ondavera {

using namespace dbforms;

namespace {

void Inform(QWidget* owner, const char* text) {
    QMessageBox::information(owner, owner->windowTitle(), Tr(text));
}

} // namespace

// ---- both forms

TBaseDBConfigForm::TBaseDBConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object,
                                     std::string schemaKind)
    : TBaseDatabaseConfigForm(owner, instance, object), schemaKind_(std::move(schemaKind)) {
    setWindowTitle("OndaveraDB Setup");
    tsConnection_ = AddPage("tsConnection", "Connection");
    // The layout is left empty here. The derived constructors fetch it with a static_cast to
    // QVBoxLayout and fill it, so its type must not change without changing them.
    new QVBoxLayout(tsConnection_);

    QWidget* tsUpgrade = AddPage("tsUpgrade", "Upgrade");
    auto* upgradePage = new QVBoxLayout(tsUpgrade);
    auto* gbSchema = new QGroupBox("Database Schema");
    auto* schemaForm = new QFormLayout(gbSchema);
    auto* lblUpgradeRequired = new QLabel(QString::number(OndaveraDBRequiredSchemaVersion));
    lblUpgradeRequired->setObjectName("lblUpgradeRequired");
    lblUpgradeCurrent_ = new QLabel;
    lblUpgradeCurrent_->setObjectName("lblUpgradeCurrent");
    schemaForm->addRow("Required version:", lblUpgradeRequired);
    schemaForm->addRow("Current version:", lblUpgradeCurrent_);
    auto* buttons = new QHBoxLayout;
    QPushButton* btnUpgradeCheck = NewButton("btnUpgradeCheck", "Check now");
    btnUpgradeUpgrade_ = NewButton("btnUpgradeUpgrade", "Upgrade");
    // Stays disabled until CheckSchema() has read a version that differs from the required one.
    btnUpgradeUpgrade_->setEnabled(false);
    buttons->addWidget(btnUpgradeCheck);
    buttons->addWidget(btnUpgradeUpgrade_);
    buttons->addStretch();
    schemaForm->addRow(buttons);
    upgradePage->addWidget(gbSchema);
    upgradePage->addStretch();

    auto* tsAdvanced = new QWidget;
    tsAdvanced->setObjectName("tsAdvanced");
    PageControl()->addTab(tsAdvanced, "Advanced");
    auto* advancedPage = new QVBoxLayout(tsAdvanced);
    auto* gbDatabaseID = new QGroupBox("Database ID");
    advancedLayout_ = new QVBoxLayout(gbDatabaseID);
    auto* idForm = new QFormLayout;
    edDatabaseID_ = NewEdit("edDatabaseID");
    idForm->addRow("Database ID:", edDatabaseID_);
    advancedLayout_->addLayout(idForm);
    advancedLayout_->addWidget(NewNote("The database ID is created automatically when you set up the database. "
                                       "It should not be changed manually."));
    advancedPage->addWidget(gbDatabaseID);
    advancedPage->addStretch();
    // Pages have been added since the first one, so the connection page is selected explicitly.
    PageControl()->setCurrentIndex(0);

    pbSchema_ = new QProgressBar;
    pbSchema_->setObjectName("pbSchema");
    pbSchema_->hide();
    if (auto* box = qobject_cast<QBoxLayout*>(PnlButtons()->layout())) {
        // Index 0 with stretch 1 puts the bar before the buttons and lets it take the spare width
        // while it is visible.
        box->insertWidget(0, pbSchema_, 1);
    }

    connect(btnUpgradeCheck, &QPushButton::clicked, this, Guarded("btnUpgradeCheckClick", [this](bool) {
                CheckSchema();
            }));
    connect(btnUpgradeUpgrade_, &QPushButton::clicked, this, Guarded("btnUpgradeUpgradeClick", [this](bool) {
                UpgradeSchema();
            }));
    // The object may not offer the database interface; the ID field then stays empty and Apply()
    // skips it as well.
    if (const auto db = Query<IOndaveraDB>(Obj())) {
        edDatabaseID_->setText(Q(db->GetDatabaseID()));
    }
}

void TBaseDBConfigForm::Apply() {
    TBaseDatabaseConfigForm::Apply();
    if (const auto db = Query<IOndaveraDB>(Obj())) {
        db->SetDatabaseID(S(edDatabaseID_->text()));
    }
}

void TBaseDBConfigForm::reject() {
    // The work keeps the dialog until it has ended.
    if (!schemaWorking_) {
        TBaseDatabaseConfigForm::reject();
    }
}

// Blocks the caller until the work has ended, yet keeps handling window events. The work runs on
// another thread, so it must not touch widgets and may report only through the progress object.
// Since the call does not return before the join, the work can safely capture the caller's locals
// by reference.
void TBaseDBConfigForm::RunSchemaWork(const std::function<void(TSchemaProgress&)>& work) {
    TSchemaProgress progress;
    std::atomic<bool> ended{false};
    // Needs no lock: the worker writes it before it ends, and this thread reads it only after
    // join().
    std::exception_ptr failure;
    // Remembered because OK may have been disabled before the work, for example in the local form
    // with no file chosen.
    const bool okEnabled = BtnOk()->isEnabled();
    schemaWorking_ = true;
    PnlMain()->setEnabled(false);
    BtnOk()->setEnabled(false);
    BtnCancel()->setEnabled(false);
    // A range of 0 to 0 makes Qt show a busy bar, which remains for work that never reports a
    // number of steps.
    pbSchema_->setRange(0, 0);
    pbSchema_->show();
    const auto show = [&] {
        // Steps stays at 0 until the work knows its length. Once it is 3, say, the range becomes 0
        // to 3 and Done moves the bar along it.
        if (const int steps = progress.Steps.load(); steps > 0) {
            pbSchema_->setRange(0, steps);
            pbSchema_->setValue(progress.Done.load());
        }
        // A negative version means none has been reported yet, so the label keeps the text it had.
        if (const int version = progress.Version.load(); version >= 0) {
            lblUpgradeCurrent_->setText(QString::number(version));
        }
    };
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(30);
    // The timer polls the end flag, so the worker never has to call into the loop. Work that
    // finishes before exec() is not missed either: the timer fires only once the loop runs, and
    // its first tick sees the flag.
    connect(&timer, &QTimer::timeout, &loop, [&] {
        show();
        if (ended.load()) {
            loop.quit();
        }
    });
    std::thread worker([&] {
        try {
            if (SchemaWorkHook) {
                SchemaWorkHook();
            }
            // An exception leaving a thread function would terminate the program, so it is stored
            // here and the end flag is still set. Without that flag the loop would never quit.
            work(progress);
        } catch (...) {
            failure = std::current_exception();
        }
        ended = true;
    });
    timer.start();
    loop.exec();
    worker.join();
    // The worker may have reported more between the last reading and its end, so the final state
    // is shown once more.
    show();
    pbSchema_->hide();
    BtnCancel()->setEnabled(true);
    BtnOk()->setEnabled(okEnabled);
    PnlMain()->setEnabled(true);
    schemaWorking_ = false;
    // Rethrown only after the controls are restored and schemaWorking_ is cleared; otherwise a
    // failure would leave a dialog that could not be closed. The caller's lines after
    // RunSchemaWork() are skipped, so no success message appears.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TBaseDBConfigForm::CreateSchema() {
    // The connection is obtained on the window's thread, because the derived forms read their edit
    // fields to make it. The worker gets only the finished connection.
    Ref<IZConnection> connection = GetSetupConnection();
    std::string id;
    // The namespace qualifier is needed: a plain CreateSchema would find this member function
    // instead of the free one.
    RunSchemaWork([&](TSchemaProgress&) { id = ondavera::CreateSchema(connection, schemaKind_); });
    edDatabaseID_->setText(Q(id));
    // Must follow RunSchemaWork(), which puts OK back to the state it had before the work.
    BtnOk()->setEnabled(true);
    Inform(this, "Setup completed successfully.");
}

void TBaseDBConfigForm::CheckSchema() {
    // The question mark goes in first, so if reading the version throws, the label does not go on
    // showing an old number.
    lblUpgradeCurrent_->setText("?");
    const int version = GetSchemaVersion(GetSetupConnection());
    lblUpgradeCurrent_->setText(QString::number(version));
    const bool current = version == OndaveraDBRequiredSchemaVersion;
    // Any difference enables the button, and a match disables it again after an earlier check had
    // enabled it.
    btnUpgradeUpgrade_->setEnabled(!current);
    Inform(this, current ? "Your database schema is up to date." : "Your database schema needs to be upgraded.");
}

void TBaseDBConfigForm::UpgradeSchema() {
    lblUpgradeCurrent_->setText("?");
    Ref<IZConnection> connection = GetSetupConnection();
    RunSchemaWork([&](TSchemaProgress& progress) {
        // Counts one step per missing version: with 12 required and 9 present the bar gets 3
        // steps. A database newer than required would give a negative count, so it is raised to 0
        // and the bar stays busy.
        progress.Steps = std::max(OndaveraDBRequiredSchemaVersion - GetSchemaVersion(connection), 0);
        // The callback touches no widget. It only stores the version and the count, which the
        // window's timer picks up.
        ondavera::UpgradeSchema(connection, schemaKind_, [&](int version) {
            progress.Version = version;
            ++progress.Done;
        });
    });
    Inform(this, "Upgrade completed successfully.");
}

// ---- local form

TDBLiteConfigForm::TDBLiteConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object)
    : TBaseDBConfigForm(owner, instance, object, "lite") {
    setWindowTitle("OndaveraDB (local mode) Setup");
    auto* page = static_cast<QVBoxLayout*>(TsConnection()->layout());
    auto* gbFile = new QGroupBox("Database File");
    auto* fileLayout = new QVBoxLayout(gbFile);
    auto* row = new QFormLayout;
    edFilename_ = NewEdit("edFilename");
    edFilename_->setReadOnly(true);
    row->addRow("Filename:", edFilename_);
    fileLayout->addLayout(row);
    fileLayout->addWidget(NewNote("In local mode, OndaveraDB saves all data in a single *.db file. You can either "
                                  "choose an existing database file or create a new one."));
    auto* buttons = new QHBoxLayout;
    QPushButton* btnSelectFilename = NewButton("btnSelectFilename", "Open existing database...");
    QPushButton* btnNew = NewButton("btnNew", "Create new database...");
    buttons->addWidget(btnSelectFilename);
    buttons->addWidget(btnNew);
    buttons->addStretch();
    fileLayout->addLayout(buttons);
    page->addWidget(gbFile);
    page->addStretch();
    connect(btnSelectFilename, &QPushButton::clicked, this,
            Guarded("btnSelectFilenameClick", [this](bool) { SelectDatabase(); }));
    connect(btnNew, &QPushButton::clicked, this, Guarded("btnNewClick", [this](bool) { NewDatabase(); }));

    const auto db = Query<IOndaveraDBLite>(Obj());
    edFilename_->setText(db ? Q(db->GetFilename()) : QString());
    // OK needs a filename. It is enabled again once NewDatabase() or SelectDatabase() has
    // succeeded.
    BtnOk()->setEnabled(!edFilename_->text().isEmpty());
}

int TDBLiteConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Query<IOndaveraDBLite>(object) ? 2 : 0;
}

Ref<IZConnection> TDBLiteConfigForm::GetSetupConnection() {
    return LiteSetupConnection(S(edFilename_->text()));
}

void TDBLiteConfigForm::NewDatabase() {
    // The dialog can exist without an instance; the file dialog then gets an empty start folder.
    const std::string root = Instance() ? Instance()->GetVQMFolder() : std::string();
    QFileDialog dialog(this, Tr("Create New OndaveraDB Instance"), Q(root));
    dialog.setObjectName("sdNew");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(Tr("Database Files (*.db)"));
    dialog.setDefaultSuffix("db");
    dialog.selectFile("database.db");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    edFilename_->setText(dialog.selectedFiles().front());
    // Read into a plain string before the worker starts, since the worker must not read the edit
    // field.
    const std::string file = S(edFilename_->text());
    std::string id;
    RunSchemaWork([&](TSchemaProgress&) { id = CreateLiteDatabase(file); });
    EdDatabaseID()->setText(Q(id));
    BtnOk()->setEnabled(true);
    Inform(this, "Setup completed successfully.");
}

void TDBLiteConfigForm::SelectDatabase() {
    QFileDialog dialog(this, Tr("Select Database File"), Q(DialogStart(Instance(), "DatabaseFile")));
    dialog.setObjectName("odSelect");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({Tr("SQLite Files (*.db)"), Tr("Any file (*)")});
    dialog.setDefaultSuffix("db");
    // An existing choice is preselected, so reopening the dialog starts from the current file.
    if (!edFilename_->text().isEmpty()) {
        dialog.selectFile(edFilename_->text());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const QString file = dialog.selectedFiles().front();
    // Nothing in the dialog changes until the file has proved to be a database.
    const std::string id = ReadConfigDatabaseID(LiteSetupConnection(S(file)));
    // The folder is remembered only after the ID has been read, so a file that fails does not
    // change where the next search starts.
    RememberFolder(Instance(), "DatabaseFile", S(file));
    EdDatabaseID()->setText(Q(id));
    edFilename_->setText(file);
    BtnOk()->setEnabled(true);
}

void TDBLiteConfigForm::Apply() {
    TBaseDBConfigForm::Apply();
    // Runs after the base class has stored the database ID, so the object receives the ID first
    // and then the filename.
    if (const auto db = Query<IOndaveraDBLite>(Obj())) {
        db->SetFilename(S(edFilename_->text()));
    }
}

// ---- server form

TDBProConfigForm::TDBProConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object)
    : TBaseDBConfigForm(owner, instance, object, "pro") {
    setWindowTitle("OndaveraDB (network mode) Setup");
    auto* page = static_cast<QVBoxLayout*>(TsConnection()->layout());
    auto* gbConnection = new QGroupBox("Connection Parameters");
    auto* form = new QFormLayout(gbConnection);
    edHostname_ = NewEdit("edHostname");
    edDatabase_ = NewEdit("edDatabase");
    edUser_ = NewEdit("edUser");
    edPassword_ = NewEdit("edPassword", true);
    cbProtocol_ = new QComboBox;
    cbProtocol_->setObjectName("cbProtocol");
    cbProtocol_->setEditable(true);
    cbProtocol_->addItems({"postgresql-7", "postgresql-8"});
    form->addRow("Host name:", edHostname_);
    form->addRow("Database:", edDatabase_);
    form->addRow("User:", edUser_);
    form->addRow("Password:", edPassword_);
    form->addRow("Protocol/DLL version:", cbProtocol_);
    cbManagementLogin_ = new QCheckBox("Management software requires login");
    cbManagementLogin_->setObjectName("cbManagementLogin");
    form->addRow(cbManagementLogin_);
    QPushButton* btnTest = NewButton("btnTest", "Test database connection");
    form->addRow(btnTest);
    page->addWidget(gbConnection);
    page->addStretch();

    // The position is worked out from the connection page's index, which puts Setup directly after
    // it: with the connection page at 0, Setup becomes 1.
    QWidget* tsSetup = AddPage("tsSetup", "Setup", PageControl()->indexOf(TsConnection()) + 1);
    auto* setupPage = new QVBoxLayout(tsSetup);
    auto* gbSetup = new QGroupBox("Initial Setup");
    auto* setupLayout = new QVBoxLayout(gbSetup);
    setupLayout->addWidget(NewNote("Before you can use the database, it must be populated with the required table "
                                   "structures. Press the button below to do this now."));
    QPushButton* btnSetup = NewButton("btnSetup", "Perform Initial Setup");
    setupLayout->addWidget(btnSetup, 0, Qt::AlignLeft);
    setupPage->addWidget(gbSetup);
    setupPage->addStretch();
    PageControl()->setCurrentIndex(0);

    AdvancedLayout()->addWidget(NewNote(
        "If you connect to an existing database, use the button below to retrieve the current ID from the database:"));
    QPushButton* btnRetrieve = NewButton("btnRetrieveDatabaseID", "Retrieve database ID");
    AdvancedLayout()->addWidget(btnRetrieve, 0, Qt::AlignLeft);

    connect(btnTest, &QPushButton::clicked, this, Guarded("btnTestClick", [this](bool) {
                // The returned connection is dropped at once. The message appears only if making
                // it did not throw.
                GetSetupConnection();
                Inform(this, "Database parameters OK.");
            }));
    connect(btnSetup, &QPushButton::clicked, this, Guarded("btnSetupClick", [this](bool) { CreateSchema(); }));
    connect(btnRetrieve, &QPushButton::clicked, this,
            Guarded("btnRetrieveDatabaseIDClick", [this](bool) { RetrieveDatabaseID(); }));

    if (const auto db = Query<IOndaveraDBPro>(Obj())) {
        edHostname_->setText(Q(db->GetHost()));
        edDatabase_->setText(Q(db->GetDatabase()));
        edUser_->setText(Q(db->GetUser()));
        edPassword_->setText(Q(db->GetPassword()));
        // The combo box is editable, so a stored protocol outside the two listed entries is still
        // shown and kept.
        cbProtocol_->setEditText(Q(db->GetProtocol()));
        cbManagementLogin_->setChecked(db->GetManagementLogin());
    }
}

int TDBProConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Query<IOndaveraDBPro>(object) ? 2 : 0;
}

// Collects what the fields hold now, not what the database object has stored, so testing, setup
// and ID retrieval work on entries that have not been applied yet.
TDBProConnectionValues TDBProConfigForm::Values() const {
    TDBProConnectionValues values;
    values.Protocol = S(cbProtocol_->currentText());
    values.Host = S(edHostname_->text());
    values.Database = S(edDatabase_->text());
    values.User = S(edUser_->text());
    values.Password = S(edPassword_->text());
    return values;
}

Ref<IZConnection> TDBProConfigForm::GetSetupConnection() {
    return ProSetupConnection(Values());
}

void TDBProConfigForm::RetrieveDatabaseID() {
    // The ID is fetched before setText() is called, so a failed retrieval leaves the field as it
    // was.
    EdDatabaseID()->setText(Q(RetrieveProDatabaseID(Values())));
    Inform(this, "Database ID retrieved successfully.");
}

void TDBProConfigForm::Validate(bool& ok) {
    // The base class checks first, and its refusal ends the validation before the user is asked
    // anything or the server is contacted.
    TBaseDBConfigForm::Validate(ok);
    if (!ok) {
        return;
    }
    // The check works on a local copy. The field is written back only at the end, so an exception
    // leaves the entered ID untouched.
    std::string id = S(EdDatabaseID()->text());
    try {
        ok = ValidateProDatabaseID(
            id,
            [] {
                const int answer = MessageDlgEx(
                    Translate("Database ID has not yet been retrieved. Do you want to retrieve it now?"),
                    mtConfirmation, {}, {Translate("Yes"), Translate("No"), Translate("Cancel")}, 0, 2);
                // The answers follow the order of the button list: 0 is Yes and 1 is No. Any other
                // value counts as Cancel.
                return answer == 0 ? TRetrieveAnswer::Yes : answer == 1 ? TRetrieveAnswer::No : TRetrieveAnswer::Cancel;
            },
            [this] { return RetrieveProDatabaseID(Values()); });
    } catch (const std::exception& e) {
        // A failed retrieval is reported here and turned into ok = false, so the caller gets a
        // plain refusal and no exception.
        ReportGuiFailure("OK", e.what());
        ok = false;
        return;
    }
    EdDatabaseID()->setText(Q(id));
}

void TDBProConfigForm::Apply() {
    TBaseDBConfigForm::Apply();
    if (const auto db = Query<IOndaveraDBPro>(Obj())) {
        db->SetHost(S(edHostname_->text()));
        db->SetDatabase(S(edDatabase_->text()));
        db->SetUser(S(edUser_->text()));
        db->SetPassword(S(edPassword_->text()));
        // Takes currentText() and not the selected index, so a protocol typed by hand is stored
        // too.
        db->SetProtocol(S(cbProtocol_->currentText()));
        db->SetManagementLogin(cbManagementLogin_->isChecked());
    }
}

} // namespace ondavera
