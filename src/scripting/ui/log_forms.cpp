/*
 * Builds the settings windows of the log interfaces and stores what the user entered. A form's
 * constructor queries the edited object for its log interface and fills the controls from it;
 * without that interface they start out empty or unchecked. Nothing typed reaches the object until
 * Apply, which queries again and writes the controls back, base class first. The forms share one
 * General page, made on demand by the frame, and stack their groups on its vertical layout from
 * top to bottom. GetPriority tells how well a form suits an object, and the function at the end
 * hands over the callbacks that register the forms.
 */
#include "scripting/ui/log_forms.h"

#include "core/lists/strings.h"
#include "core/object/update_object.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/qt_text.h"
#include "scripting/logging/core_logging_module.h"
#include "scripting/logging/file_log_interface.h"
#include "scripting/logging/http_log_interface.h"
#include "scripting/logging/http_module.h"
#include "scripting/logging/streaming_log_interfaces.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ondavera {

namespace {

template <class I> int Answer(const Ref<IInterface>& object, int priority) {
    return Query<I>(object) ? priority : 0;
}

// The edit has no parent yet; it gets one, and with it an owner, when it is put into a layout that
// is installed on a widget.
QLineEdit* Edit(const char* name, const std::string& text) {
    auto* edit = new QLineEdit(Q(text));
    edit->setObjectName(name);
    return edit;
}

// The echo mode only hides the characters on screen: text() still returns what was typed, so Apply
// reads this edit like the others.
QLineEdit* PasswordEdit(const char* name, const std::string& text) {
    QLineEdit* edit = Edit(name, text);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// The result is UTF-8 and is not trimmed, so blanks around an entry are stored with it.
std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

// The page's layout must be a QVBoxLayout, as GeneralPage makes it, because the cast is not
// checked. The group is appended at the end, so a stretch that is still in the layout would stay
// above it.
QGroupBox* Group(QWidget* page, const char* caption) {
    auto* group = new QGroupBox(caption);
    static_cast<QVBoxLayout*>(page->layout())->addWidget(group);
    return group;
}

// The group of a streaming server's address, with an example.
QFormLayout* StreamGroup(QWidget* page, QLineEdit* url) {
    auto* form = new QFormLayout(Group(page, "Stream Parameters"));
    form->addRow("Server URL:", url);
    auto* hint = new QLabel("http://server:8000");
    hint->setObjectName("lblURLHint");
    // Disabled, the label is drawn greyed and reads as an example rather than as a setting.
    hint->setEnabled(false);
    form->addRow("", hint);
    // Returned so that the caller can add its own rows below the address and the hint.
    return form;
}

// The edit needs no label of its own, as the group's caption names it, and so it takes the full
// width.
void LogFormatGroup(QWidget* page, QLineEdit* format) {
    auto* layout = new QVBoxLayout(Group(page, "Log Format"));
    layout->addWidget(format);
}

} // namespace

// ---- frame

TBaseLogInterfaceConfigForm::TBaseLogInterfaceConfigForm(QWidget* owner, IInstanceData* instance,
                                                         const Ref<IInterface>& object)
    : TBaseConfigForm(owner, instance, object), pcMain_(new QTabWidget) {
    setWindowTitle("Configure Logging");
    pcMain_->setObjectName("pcMain");
    auto* layout = new QVBoxLayout(PnlMain());
    layout->addWidget(pcMain_);
    resize(440, 360);
}

// The first call makes the page and its tab; later calls return the same page with whatever groups
// it already holds. TFileLogInterfaceConfigForm relies on this to add to the page its base class
// began.
QWidget* TBaseLogInterfaceConfigForm::GeneralPage() {
    if (!general_) {
        general_ = new QWidget;
        general_->setObjectName("tsGeneral");
        auto* layout = new QVBoxLayout(general_);
        layout->addStretch();
        pcMain_->addTab(general_, "General");
    }
    return general_;
}

// ---- file

TBaseFileLogInterfaceConfigForm::TBaseFileLogInterfaceConfigForm(QWidget* owner, IInstanceData* instance,
                                                                 const Ref<IInterface>& object)
    : TBaseLogInterfaceConfigForm(owner, instance, object) {
    // May be null here, so the lines below fall back to an empty name and an unchecked box.
    auto log = Query<IBaseFileLogInterface>(Obj());
    QWidget* page = GeneralPage();
    // The stretch stays last: groups go in front of it.
    delete page->layout()->takeAt(0);
    // Taking item 0 above removes the stretch only while the page holds nothing else, so it has to
    // come before the first group. No stretch is put back here, because a derived form may still
    // append groups; it adds the closing one itself.
    auto* group = Group(page, "Filename");
    auto* layout = new QVBoxLayout(group);
    auto* row = new QHBoxLayout;
    edFilename_ = Edit("edFilename", log ? log->GetFilename() : "");
    auto* select = new QPushButton("...");
    select->setObjectName("btnSelectDir");
    // The factor 1 gives the spare width to the edit, while the button keeps its own size.
    row->addWidget(edFilename_, 1);
    row->addWidget(select);
    layout->addLayout(row);
    cbOverwrite_ = new QCheckBox("Overwrite existing log file");
    cbOverwrite_->setObjectName("cbOverwrite");
    cbOverwrite_->setChecked(log && log->GetOverwrite());
    layout->addWidget(cbOverwrite_);
    // The dialog only fills in the edit; the log object keeps its file name until Apply.
    // Cancelling leaves both the edit and the remembered folder as they were.
    connect(select, &QPushButton::clicked, this, Guarded("Select File", [this](bool) {
                // The file need not exist yet.
                const std::string start =
                    DialogStart(Instance(), "LogFile", edFilename_->text().toStdString());
                QFileDialog dialog(this, "Select File", Q(start), "All Files (*)");
                dialog.setFileMode(QFileDialog::AnyFile);
                dialog.setObjectName("dlgSelectFile");
                // Preselects the current name, unless there is none.
                if (!edFilename_->text().isEmpty()) {
                    dialog.selectFile(edFilename_->text());
                }
                if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
                    // The key "LogFile" is the one given to DialogStart above; change the two
                    // together, or the next dialog no longer looks under the key stored here.
                    RememberFolder(Instance(), "LogFile", dialog.selectedFiles().first().toStdString());
                    edFilename_->setText(dialog.selectedFiles().first());
                }
            }));
}

// An object that offers both file interfaces gets 1 here and 2 from TFileLogInterfaceConfigForm,
// which ranks the fuller form higher.
int TBaseFileLogInterfaceConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IBaseFileLogInterface>(object, 1);
}

void TBaseFileLogInterfaceConfigForm::Apply() {
    TBaseLogInterfaceConfigForm::Apply();
    auto log = Query<IBaseFileLogInterface>(Obj());
    log->SetFilename(Text(edFilename_));
    log->SetOverwrite(cbOverwrite_->isChecked());
}

TFileLogInterfaceConfigForm::TFileLogInterfaceConfigForm(QWidget* owner, IInstanceData* instance,
                                                         const Ref<IInterface>& object)
    : TBaseFileLogInterfaceConfigForm(owner, instance, object) {
    auto log = Query<IFileLogInterface>(Obj());
    // The base constructor has already run, so this page holds the Filename group and no stretch.
    // The two format groups land below it.
    QWidget* page = GeneralPage();
    edStartFormat_ = Edit("edStartFormat", log ? log->GetStartFormat() : "");
    edStopFormat_ = Edit("edStopFormat", log ? log->GetStopFormat() : "");
    (new QVBoxLayout(Group(page, "Start Entry Format")))->addWidget(edStartFormat_);
    (new QVBoxLayout(Group(page, "Stop Entry Format")))->addWidget(edStopFormat_);
    // Closes the page: the stretch takes the spare height, so the groups stay together at the top.
    static_cast<QVBoxLayout*>(page->layout())->addStretch();
}

int TFileLogInterfaceConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IFileLogInterface>(object, 2);
}

// The base call stores the file name and the overwrite choice, so only the two formats are left to
// write here.
void TFileLogInterfaceConfigForm::Apply() {
    TBaseFileLogInterfaceConfigForm::Apply();
    auto log = Query<IFileLogInterface>(Obj());
    log->SetStartFormat(Text(edStartFormat_));
    log->SetStopFormat(Text(edStopFormat_));
}

// ---- HTTP request

THTTPLogInterfaceConfigForm::THTTPLogInterfaceConfigForm(QWidget* owner, IInstanceData* instance,
                                                         const Ref<IInterface>& object)
    : TBaseLogInterfaceConfigForm(owner, instance, object) {
    auto log = Query<IHTTPLogInterface>(Obj());
    QWidget* page = GeneralPage();
    // Removes the initial stretch, and none is put back at the end of this form: spare height goes
    // to the groups themselves, so the parameter table can grow with the window.
    delete page->layout()->takeAt(0);
    edBaseURL_ = Edit("edBaseURL", log ? log->GetBaseURL() : "");
    (new QVBoxLayout(Group(page, "Base URL")))->addWidget(edBaseURL_);

    vleParameters_ = new QTableWidget(0, 2);
    vleParameters_->setObjectName("vleParameters");
    vleParameters_->setHorizontalHeaderLabels({"Parameter", "Value"});
    vleParameters_->horizontalHeader()->setStretchLastSection(true);
    vleParameters_->verticalHeader()->hide();
    if (log) {
        // The log object must also implement IUpdateObject. The scope covers both the count and
        // the items, as the counterpart of the update scope in Apply.
        ReadScope read(*dynamic_cast<IUpdateObject*>(log.get()));
        const Ref<IStrings> params = log->GetParams();
        for (int i = 0; i < params->GetCount(); ++i) {
            const std::string line = params->GetItem(i);
            // Only the first '=' separates: "a=b=c" gives the name "a" and the value "b=c". A line
            // without one, such as "flag", has eq at npos, so substr(0, eq) takes the whole line
            // as the name and the value stays empty.
            const std::size_t eq = line.find('=');
            const int row = vleParameters_->rowCount();
            vleParameters_->insertRow(row);
            vleParameters_->setItem(row, 0, new QTableWidgetItem(Q(line.substr(0, eq))));
            vleParameters_->setItem(row, 1,
                                    new QTableWidgetItem(eq == std::string::npos ? QString() : Q(line.substr(eq + 1))));
        }
    }
    // Adds the entry row once, after the loaded parameters. The signal is connected only
    // afterwards, because setItem emits itemChanged too: connected earlier, the handler would
    // insert blank rows between the parameters during the load.
    KeepBlankRow();
    connect(vleParameters_, &QTableWidget::itemChanged, this, [this] { KeepBlankRow(); });
    (new QVBoxLayout(Group(page, "Parameters")))->addWidget(vleParameters_);

    auto* auth = new QFormLayout(Group(page, "Authentication"));
    edUser_ = Edit("edUser", log ? log->GetUser() : "");
    edPassword_ = PasswordEdit("edPassword", log ? log->GetPassword() : "");
    auth->addRow("User:", edUser_);
    auth->addRow("Password:", edPassword_);

    clbScope_ = new QListWidget;
    clbScope_->setObjectName("clbScope");
    // The order is fixed: entry 0 is the start option and entry 1 the stop option, here, in the
    // captions and in Apply, which reads the rows by index.
    const bool scope[] = {log && log->GetOnStart(), log && log->GetOnStop()};
    const char* captions[] = {"Execute when starting an item", "Execute when stopping an item"};
    for (int i = 0; i < 2; ++i) {
        // Giving the list as parent appends the item and makes the list its owner.
        auto* item = new QListWidgetItem(captions[i], clbScope_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(scope[i] ? Qt::Checked : Qt::Unchecked);
    }
    clbScope_->setMaximumHeight(48);
    (new QVBoxLayout(Group(page, "Scope")))->addWidget(clbScope_);
    // Replaces the smaller size set by the frame's constructor, as this page carries five groups.
    resize(460, 520);
}

// Keeps an empty last row in which a new parameter can be typed. With two parameters loaded, rows
// is 2 and row 1 has text, so a blank row 2 is added; typing in it fires itemChanged, rows is now
// 3, and row 3 follows. Only the last row is looked at: rows emptied further up stay in the table,
// and Apply passes over them.
void THTTPLogInterfaceConfigForm::KeepBlankRow() {
    const int rows = vleParameters_->rowCount();
    auto blank = [&](int row) {
        for (int column = 0; column < 2; ++column) {
            // A cell that was never given an item returns null and counts as empty.
            if (QTableWidgetItem* item = vleParameters_->item(row, column); item && !item->text().isEmpty()) {
                return false;
            }
        }
        return true;
    };
    // The test for zero rows comes first, so blank is not asked about row -1 in an empty table.
    if (rows == 0 || !blank(rows - 1)) {
        // setItem would emit itemChanged and call this method again while the new row is half
        // built; the blocker silences the table until the row is complete.
        const QSignalBlocker block(vleParameters_);
        vleParameters_->insertRow(rows);
        vleParameters_->setItem(rows, 0, new QTableWidgetItem);
        vleParameters_->setItem(rows, 1, new QTableWidgetItem);
    }
}

int THTTPLogInterfaceConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IHTTPLogInterface>(object, 1);
}

void THTTPLogInterfaceConfigForm::Apply() {
    TBaseLogInterfaceConfigForm::Apply();
    auto log = Query<IHTTPLogInterface>(Obj());
    log->SetBaseURL(Text(edBaseURL_));
    {
        // A request built meanwhile sees the old list or the new one, never half of each.
        UpdateScope update(*dynamic_cast<IUpdateObject*>(log.get()));
        // The object's own list is refilled in place, with no setter afterwards, so clearing and
        // adding both have to happen inside the update scope.
        const Ref<IStrings> params = log->GetParams();
        params->Clear();
        for (int row = 0; row < vleParameters_->rowCount(); ++row) {
            const QString name = vleParameters_->item(row, 0) ? vleParameters_->item(row, 0)->text() : QString();
            const QString value = vleParameters_->item(row, 1) ? vleParameters_->item(row, 1)->text() : QString();
            // Leaves out the blank entry row and rows the user has emptied. A row with just one
            // filled cell is kept.
            if (name.isEmpty() && value.isEmpty()) {
                continue;
            }
            // The '=' is written even when one side is empty: the name "a" alone is stored as
            // "a=", a value "b" alone as "=b".
            params->Add((name + "=" + value).toStdString());
        }
        update.End();
    }
    log->SetUser(Text(edUser_));
    log->SetPassword(Text(edPassword_));
    // Rows 0 and 1 are the start and stop options, in the order in which the constructor added
    // them.
    log->SetOnStart(clbScope_->item(0)->checkState() == Qt::Checked);
    log->SetOnStop(clbScope_->item(1)->checkState() == Qt::Checked);
}

// ---- streaming servers

TShoutcastLogInterfaceConfigForm::TShoutcastLogInterfaceConfigForm(QWidget* owner, IInstanceData* instance,
                                                                   const Ref<IInterface>& object)
    : TBaseLogInterfaceConfigForm(owner, instance, object) {
    auto log = Query<IShoutcastLogInterface>(Obj());
    QWidget* page = GeneralPage();
    // The stretch comes out before the first group and a new one goes in after the last, which
    // keeps the groups at the top of the page.
    delete page->layout()->takeAt(0);
    edURL_ = Edit("edURL", log ? log->GetURL() : "");
    edPassword_ = PasswordEdit("edPassword", log ? log->GetPassword() : "");
    edLogFormat_ = Edit("edLogFormat", log ? log->GetLogFormat() : "");
    // StreamGroup has already added the address and its hint, so the password row comes below
    // them.
    StreamGroup(page, edURL_)->addRow("Password:", edPassword_);
    LogFormatGroup(page, edLogFormat_);
    static_cast<QVBoxLayout*>(page->layout())->addStretch();
}

int TShoutcastLogInterfaceConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IShoutcastLogInterface>(object, 1);
}

void TShoutcastLogInterfaceConfigForm::Apply() {
    TBaseLogInterfaceConfigForm::Apply();
    auto log = Query<IShoutcastLogInterface>(Obj());
    log->SetURL(Text(edURL_));
    log->SetPassword(Text(edPassword_));
    log->SetLogFormat(Text(edLogFormat_));
}

TIcecast2LogInterfaceConfigForm::TIcecast2LogInterfaceConfigForm(QWidget* owner, IInstanceData* instance,
                                                                 const Ref<IInterface>& object)
    : TBaseLogInterfaceConfigForm(owner, instance, object) {
    auto log = Query<IIcecast2LogInterface>(Obj());
    QWidget* page = GeneralPage();
    delete page->layout()->takeAt(0);
    edURL_ = Edit("edURL", log ? log->GetURL() : "");
    edMount_ = Edit("edMount", log ? log->GetMount() : "");
    edUser_ = Edit("edUser", log ? log->GetUser() : "");
    edPassword_ = PasswordEdit("edPassword", log ? log->GetPassword() : "");
    edLogFormat_ = Edit("edLogFormat", log ? log->GetLogFormat() : "");
    // The rows appear in the order of these calls, below the address and the hint that StreamGroup
    // has placed.
    QFormLayout* stream = StreamGroup(page, edURL_);
    stream->addRow("Mount point:", edMount_);
    stream->addRow("User name:", edUser_);
    stream->addRow("Password:", edPassword_);
    LogFormatGroup(page, edLogFormat_);
    static_cast<QVBoxLayout*>(page->layout())->addStretch();
}

int TIcecast2LogInterfaceConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IIcecast2LogInterface>(object, 1);
}

void TIcecast2LogInterfaceConfigForm::Apply() {
    TBaseLogInterfaceConfigForm::Apply();
    auto log = Query<IIcecast2LogInterface>(Obj());
    log->SetURL(Text(edURL_));
    log->SetMount(Text(edMount_));
    log->SetUser(Text(edUser_));
    log->SetPassword(Text(edPassword_));
    log->SetLogFormat(Text(edLogFormat_));
}

// Registers no form directly: it passes on two callbacks, and the adapters are created and
// registered when a callback is run with a factory.
void InstallLogInterfaceWindows() {
    SetCoreLoggingFormRegistrar([](IFactory& factory) {
        factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<TFileLogInterfaceConfigForm>());
    });
    // This one callback covers the two streaming forms as well as the HTTP request form.
    SetHTTPFormRegistrar([](IFactory& factory) {
        const TGUID& category = FactoryCategory::IConfigFormAdapter;
        factory.RegisterClass(category, CreateConfigFormAdapter<THTTPLogInterfaceConfigForm>());
        factory.RegisterClass(category, CreateConfigFormAdapter<TShoutcastLogInterfaceConfigForm>());
        factory.RegisterClass(category, CreateConfigFormAdapter<TIcecast2LogInterfaceConfigForm>());
    });
}

} // namespace ondavera
