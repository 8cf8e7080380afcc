/*
 * Builds the pages for standard actions, serial ports, passwords, the progress bar, the system log
 * and the data folders, and registers them together with the list and screen object pages.
 * Constructors load the stored settings into controls or into members that the controls edit, and
 * SaveSettings or ApplySettings writes them back later; the data folders page only displays.
 * Without a configuration, the pages that write to one directly return without saving. Several
 * pages use a row or tab number as an index, so the order in which rows are added matters.
 */
#include "dialogs/modulepages/settings_pages.h"

#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/log/logger.h"
#include "core/platform/platform.h"
#include "core/platform/translate.h"
#include "core/services/serial_port_intf.h"
#include "core/settings/configuration.h"
#include "core/settings/ini_configuration.h"
#include "core/text/enum_texts.h"
#include "dialogs/framework/list_config_page.h"
#include "dialogs/modulepages/list_pages.h"
#include "dialogs/modulepages/screen_objects_page.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_options.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/qt_text.h"
#include "gui/mainwindow/access_password.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/standard_action_lists.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include <charconv>

namespace ondavera {

namespace {

// Creates the layout on the page's main panel, which takes ownership of it. A widget carries one
// layout only, so this is called once for a page.
QVBoxLayout* MainLayout(TBaseConfigPageForm* page) {
    auto* layout = new QVBoxLayout(page->PnlMain());
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

QLabel* Note(QWidget* parent, const char* text) {
    auto* label = new QLabel(Tr(text), parent);
    label->setWordWrap(true);
    return label;
}

// The whole text as a decimal number, or `fallback`.
int NumberOr(const QString& text, int fallback) {
    const std::string s = text.trimmed().toStdString();
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The end test rejects trailing text and ec rejects overflow: " 9600 " gives 9600, while
    // "96x", an empty text or a number too large for int gives the fallback.
    return (ec == std::errc() && end == s.data() + s.size() && !s.empty()) ? value : fallback;
}

// Exact comparison works because 1.5 and 2 have exact binary forms. Any other value becomes "1".
// ShowTab looks the text up in the combo box and SaveSettings stores it, so the texts must match
// the box's entries.
std::string StopBitsText(double value) {
    return value == 2 ? "2" : value == 1.5 ? "1.5" : "1";
}

// A list of check boxes with the entry's check state.
QListWidgetItem* AddCheck(QListWidget* list, const std::string& text, bool checked) {
    // Passing the list to the constructor appends the item, so rows follow the order of the calls.
    // The save loops find their rows by that order.
    auto* item = new QListWidgetItem(Q(text), list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

// A folder shown for reference, with its "Open in file manager" button.
QLineEdit* FolderGroup(QWidget* parent, QVBoxLayout* layout, const char* title, const char* note,
                       const char* editName, const char* buttonName, const std::string& folder) {
    auto* group = new QGroupBox(Tr(title), parent);
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(Note(group, note));
    auto* row = new QHBoxLayout();
    auto* edit = new QLineEdit(Q(folder), group);
    edit->setObjectName(editName);
    edit->setReadOnly(true);
    auto* open = new QPushButton(Tr("Open in file manager"), group);
    open->setObjectName(buttonName);
    // The folder is captured by value, because the click comes long after this function's
    // reference parameter has gone.
    QObject::connect(open, &QPushButton::clicked, group, Guarded(buttonName, [folder](bool) {
                         ShellOpen(folder, "");
                     }));
    row->addWidget(edit, 1);
    row->addWidget(open);
    inner->addLayout(row);
    layout->addWidget(group);
    return edit;
}

// "/home/u" becomes "/home/u/"; an empty folder stays empty instead of turning into the root.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// Looks for the folder in three steps: the running program's own, then that of an INI file
// configuration, and last the general default. The order matters because the default may differ
// from the folder actually in use.
std::string ConfigFolderOf(IInstanceData* instance) {
    if (auto* running = dynamic_cast<IOndaveraInstance*>(instance)) {
        return running->GetConfigDir();
    }
    if (auto* ini = dynamic_cast<TIniFileConfiguration*>(instance->GetConfig().get())) {
        return ini->GetFolder();
    }
    return GetConfigFolder();
}

} // namespace

// ---- standard actions

TStandardActionsConfigPageForm::TStandardActionsConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseConfigPageForm(owner, instance) {
    setObjectName("StandardActionsConfigPageForm");
    QVBoxLayout* layout = MainLayout(this);
    cbActionList_ = new QComboBox(PnlMain());
    cbActionList_->setObjectName("cbActionList");
    layout->addWidget(cbActionList_);
    editor_ = new TEditActionListForm(PnlMain(), instance);
    layout->addWidget(editor_, 1);
    // The rows are added in the order menu, startup, shutdown, and the change handler uses the row
    // as an index into lists_. A new kind has to keep row number and enum value equal.
    for (TStandardActionList kind : {salMenu, salStartup, salShutdown}) {
        LoadStandardActionList(*instance, kind, lists_[kind]);
        cbActionList_->addItem(Q(StandardActionListToText(kind)));
    }
    cbActionList_->setCurrentIndex(0);
    // The change signal is connected only below, so the first list has to be given to the editor
    // by hand.
    editor_->SetActionList(lists_[salMenu]);
    connect(cbActionList_, &QComboBox::currentIndexChanged, this, Guarded("cbActionListChange", [this](int index) {
                // A combo box reports -1 when it has no current entry, which must not be used as
                // an index.
                if (index >= 0 && index < static_cast<int>(lists_.size())) {
                    editor_->SetActionList(lists_[index]);
                }
            }));
}

std::string TStandardActionsConfigPageForm::GetPagePath() {
    return Translate("Actions");
}

// All three lists are saved, including those never shown. Nothing is fetched from the editor here,
// so its changes have to reach lists_ by themselves.
void TStandardActionsConfigPageForm::ApplySettings() {
    for (TStandardActionList kind : {salMenu, salStartup, salShutdown}) {
        SaveStandardActionList(*Instance(), kind, lists_[kind]);
    }
}

// ---- serial ports

TSerialPortsConfigPageForm::TSerialPortsConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseConfigPageForm(owner, instance) {
    setObjectName("SerialPortsConfigPageForm");
    QVBoxLayout* layout = MainLayout(this);
    tcComPorts_ = new QTabBar(PnlMain());
    tcComPorts_->setObjectName("tcComPorts");
    layout->addWidget(tcComPorts_);
    gbSettings_ = new QGroupBox(Tr("Settings"), PnlMain());
    auto* form = new QFormLayout(gbSettings_);
    const auto combo = [this](const char* name, std::initializer_list<const char*> texts, bool editable) {
        auto* box = new QComboBox(gbSettings_);
        box->setObjectName(name);
        box->setEditable(editable);
        for (const char* text : texts) {
            box->addItem(text);
        }
        return box;
    };
    // Editable, so a rate outside the list can be typed; the other boxes allow their listed values
    // only.
    cbBaudRate_ = combo("cbBaudRate", {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}, true);
    cbByteSize_ = combo("cbByteSize", {"7", "8"}, false);
    cbParity_ = combo("cbParity", {"N", "E", "O", "M", "S"}, false);
    cbStopBits_ = combo("cbStopBits", {"1", "1.5", "2"}, false);
    edRxBuffer_ = new QLineEdit(gbSettings_);
    edRxBuffer_->setObjectName("edRxBuffer");
    edTxBuffer_ = new QLineEdit(gbSettings_);
    edTxBuffer_->setObjectName("edTxBuffer");
    form->addRow(Tr("Baud rate:"), cbBaudRate_);
    form->addRow(Tr("Byte size:"), cbByteSize_);
    form->addRow(Tr("Parity:"), cbParity_);
    form->addRow(Tr("Stop bits:"), cbStopBits_);
    form->addRow(Tr("Receive Buffer:"), edRxBuffer_);
    form->addRow(Tr("Transmit Buffer:"), edTxBuffer_);
    layout->addWidget(gbSettings_);
    layout->addStretch(1);

    Ref<IConfiguration> config = instance->GetConfig();
    Ref<ISerialPortManager> ports = instance->GetSerialPortManager();
    Ref<IStrings> names = ports ? ports->GetPortList() : Ref<IStrings>();
    // Stays without records when there is no port manager, port list or configuration. Each port
    // adds one record and one tab in the same step, so a tab's index is also its record's index,
    // as Current requires.
    for (int i = 0; names && config && i < names->GetCount(); ++i) {
        TSerialPortRecord r;
        r.Name = names->GetItem(i);
        r.BaudRate = config->ReadInteger(ccSerial, r.Name, "BaudRate", 9600);
        // A byte size the port cannot take is shown as the default so that the user can mend
        // it here; the file keeps it until this page is saved.
        const int byteSize = config->ReadInteger(ccSerial, r.Name, "ByteSize", 8);
        if (byteSize < 0 || byteSize > 255) {
            if (Ref<ILogger> logger = instance->GetLogger()) {
                logger->SystemLog(lcWarning, "Invalid byte size " + std::to_string(byteSize) + " for " + r.Name +
                                                 ", shown as 8");
            }
        } else {
            r.ByteSize = byteSize;
        }
        const std::string parity = config->ReadString(ccSerial, r.Name, "Parity", "N");
        // Only the first character counts, and an empty value becomes 'N' because front() needs a
        // non-empty string.
        r.Parity = parity.empty() ? 'N' : parity.front();
        const std::string stop = config->ReadString(ccSerial, r.Name, "StopBits", "1");
        // The reverse of StopBitsText: "2" and "1.5" are recognised and every other text is read
        // as 1.
        r.StopBits = stop == "2" ? 2 : stop == "1.5" ? 1.5 : 1;
        r.RxBuffer = config->ReadInteger(ccSerial, r.Name, "RxBuffer", 1024);
        r.TxBuffer = config->ReadInteger(ccSerial, r.Name, "TxBuffer", 1024);
        records_.push_back(r);
        tcComPorts_->addTab(Q(r.Name));
    }
    if (!records_.empty()) {
        tcComPorts_->setCurrentIndex(0);
    }
    // Called directly because the tab signal is not connected yet. It also hides the controls when
    // no port was found.
    ShowTab();

    connect(tcComPorts_, &QTabBar::currentChanged, this, Guarded("tcComPortsChange", [this](int) { ShowTab(); }));
    // Wraps a change handler so that it edits the current record and ignores the signal's
    // arguments. Nothing happens without a current port or while ShowTab fills the controls. Each
    // change goes into the record at once, so switching tabs loses nothing.
    const auto edit = [this](auto apply) {
        return [this, apply](auto&&...) {
            if (TSerialPortRecord* r = Current(); r && !showing_) {
                apply(*r);
            }
        };
    };
    connect(cbBaudRate_, &QComboBox::currentTextChanged, this, Guarded("cbBaudRateChange", edit([this](TSerialPortRecord& r) {
                // Runs on each keystroke, so a text that is no number for the moment, such as an
                // emptied box, puts 9600 in the record until more is typed.
                r.BaudRate = NumberOr(cbBaudRate_->currentText(), 9600);
            })));
    connect(cbByteSize_, &QComboBox::currentIndexChanged, this, Guarded("cbByteSizeChange", edit([this](TSerialPortRecord& r) {
                r.ByteSize = NumberOr(cbByteSize_->currentText(), 8);
            })));
    connect(cbParity_, &QComboBox::currentIndexChanged, this, Guarded("cbParityChange", edit([this](TSerialPortRecord& r) {
                const QString text = cbParity_->currentText();
                r.Parity = text.isEmpty() ? 'N' : static_cast<char>(text.front().toLatin1());
            })));
    connect(cbStopBits_, &QComboBox::currentIndexChanged, this, Guarded("cbStopBitsChange", edit([this](TSerialPortRecord& r) {
                const int index = cbStopBits_->currentIndex();
                // Depends on the order of the entries "1", "1.5", "2": index 1 means 1.5, index 2
                // means 2, and index 0 or no selection means 1.
                r.StopBits = index == 1 ? 1.5 : index == 2 ? 2 : 1;
            })));
    connect(edRxBuffer_, &QLineEdit::textChanged, this, Guarded("edRxBufferChange", edit([this](TSerialPortRecord& r) {
                r.RxBuffer = NumberOr(edRxBuffer_->text(), 10240);
            })));
    connect(edTxBuffer_, &QLineEdit::textChanged, this, Guarded("edTxBufferChange", edit([this](TSerialPortRecord& r) {
                r.TxBuffer = NumberOr(edTxBuffer_->text(), 10240);
            })));
}

std::string TSerialPortsConfigPageForm::GetPagePath() {
    return Translate("Miscellaneous") + "\\" + Translate("Serial Ports");
}

// The pointer goes into records_, which does not grow after the constructor. The result is null
// when there is no tab.
TSerialPortRecord* TSerialPortsConfigPageForm::Current() {
    const int index = tcComPorts_->currentIndex();
    return index >= 0 && index < static_cast<int>(records_.size()) ? &records_[index] : nullptr;
}

void TSerialPortsConfigPageForm::ShowTab() {
    const TSerialPortRecord* r = Current();
    // Without a port both the tab bar and the settings group are hidden, which leaves the page
    // empty.
    tcComPorts_->setVisible(r != nullptr);
    gbSettings_->setVisible(r != nullptr);
    if (!r) {
        return;
    }
    // Loading the controls must not write a value the record does not hold (a byte size not
    // in the list stays until the user changes it).
    showing_ = true;
    const auto select = [](QComboBox* box, const std::string& text) {
        // A text that is not listed selects the first entry. With showing_ set, that choice
        // reaches the control but not the record.
        const int index = box->findText(Q(text));
        box->setCurrentIndex(index >= 0 ? index : 0);
    };
    // The box is editable, so the number can be set as text even when it is not in its list.
    cbBaudRate_->setCurrentText(QString::number(r->BaudRate));
    select(cbByteSize_, std::to_string(r->ByteSize));
    select(cbParity_, std::string(1, r->Parity));
    select(cbStopBits_, StopBitsText(r->StopBits));
    edRxBuffer_->setText(QString::number(r->RxBuffer));
    edTxBuffer_->setText(QString::number(r->TxBuffer));
    // Cleared only after the last control is filled; from here on, changes are the user's and go
    // to the record.
    showing_ = false;
}

// Writes every listed port, also the ones never shown, so defaults filled in on loading become
// stored values. Sections of ports that are not listed now stay as they are.
void TSerialPortsConfigPageForm::SaveSettings() {
    Ref<IConfiguration> config = Instance()->GetConfig();
    if (!config) {
        return;
    }
    for (const TSerialPortRecord& r : records_) {
        config->WriteInteger(ccSerial, r.Name, "BaudRate", r.BaudRate);
        config->WriteInteger(ccSerial, r.Name, "ByteSize", r.ByteSize);
        config->WriteString(ccSerial, r.Name, "Parity", std::string(1, r.Parity));
        config->WriteString(ccSerial, r.Name, "StopBits", StopBitsText(r.StopBits));
        config->WriteInteger(ccSerial, r.Name, "RxBuffer", r.RxBuffer);
        config->WriteInteger(ccSerial, r.Name, "TxBuffer", r.TxBuffer);
    }
}

// ---- passwords

namespace {
// What a password edit shows for a stored hash: it stands for the password, never is it.
const QString kStoredPassword = QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
} // namespace

TPasswordsConfigPageForm::TPasswordsConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseConfigPageForm(owner, instance) {
    setObjectName("PasswordsConfigPageForm");
    QVBoxLayout* layout = MainLayout(this);
    layout->addWidget(Note(PnlMain(),
                           "Passwords are stored as a salted hash in passwords.ini. Anyone who can delete "
                           "or edit that file can remove them: to improve the security of your "
                           "installation, write-protect the passwords.ini file."));
    auto* group = new QGroupBox(Tr("Passwords"), PnlMain());
    auto* form = new QFormLayout(group);
    Ref<IConfiguration> config = instance->GetConfig();
    // Makes one password edit. The flag parameter refers to a member of the page, so the handler
    // below can capture it by reference and still use it after this helper has returned.
    const auto edit = [&](const char* name, const char* key, bool& edited) {
        auto* line = new QLineEdit(group);
        line->setObjectName(name);
        line->setEchoMode(QLineEdit::Password);
        // The placeholder has a fixed text, so it tells that a password is set but neither the
        // password nor its length.
        if (config && !ReadAccessPassword(*config, key).empty()) {
            line->setText(kStoredPassword);
        }
        // textEdited is sent for the user's input only, not for setText, so filling in the
        // placeholder does not count as a change.
        connect(line, &QLineEdit::textEdited, this, [&edited](const QString&) { edited = true; });
        return line;
    };
    edConfigPassword_ = edit("edConfigPassword", "Config", configEdited_);
    edShutdownPassword_ = edit("edShutdownPassword", "Shutdown", shutdownEdited_);
    form->addRow(Tr("Configuration password:"), edConfigPassword_);
    form->addRow(Tr("Shutdown password:"), edShutdownPassword_);
    layout->addWidget(group);
    layout->addStretch(1);
}

std::string TPasswordsConfigPageForm::GetPagePath() {
    return Translate("Miscellaneous") + "\\" + Translate("Passwords");
}

// Writes only the passwords the user has edited. Without the flags, applying an untouched page
// would store the placeholder's bullets as the new password.
void TPasswordsConfigPageForm::ApplySettings() {
    Ref<IConfiguration> config = Instance()->GetConfig();
    if (!config) {
        return;
    }
    if (configEdited_) {
        // The key must be the same one the constructor read, or the edit would show the state of
        // another password.
        WriteAccessPassword(*config, "Config", edConfigPassword_->text().toStdString());
    }
    if (shutdownEdited_) {
        WriteAccessPassword(*config, "Shutdown", edShutdownPassword_->text().toStdString());
    }
}

// ---- global progress bar

TGlobalProgressBarConfigPageForm::TGlobalProgressBarConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseConfigPageForm(owner, instance) {
    setObjectName("GlobalProgressBarConfigPageForm");
    QVBoxLayout* layout = MainLayout(this);
    auto* group = new QGroupBox(Tr("Global Progress Bar"), PnlMain());
    auto* inner = new QVBoxLayout(group);
    clbGlobalProgressBarOptions_ = new QListWidget(group);
    clbGlobalProgressBarOptions_->setObjectName("clbGlobalProgressBarOptions");
    inner->addWidget(clbGlobalProgressBarOptions_);
    layout->addWidget(group);
    // The defaults serve twice: as the result when there is no configuration, and as the fallback
    // handed to the reader.
    TProgressBarOptions options = DefaultProgressPanelOptions;
    if (Ref<IConfiguration> config = instance->GetConfig()) {
        options = ReadProgressBarOptions(*config, ccGUI, "ProgressBar", "", DefaultProgressPanelOptions);
    }
    // One row for each option in enum order. SaveSettings fetches the rows by enum value, which
    // requires pboEnabled to be 0 and the values to have no gaps.
    for (int o = pboEnabled; o <= pboIgnoreCartwall; ++o) {
        const auto option = static_cast<TProgressBarOption>(o);
        AddCheck(clbGlobalProgressBarOptions_, ProgressBarOptionCaption(option), options.Contains(option));
    }
}

std::string TGlobalProgressBarConfigPageForm::GetPagePath() {
    return Translate("GUI") + "\\" + Translate("Progress Bar");
}

void TGlobalProgressBarConfigPageForm::SaveSettings() {
    Ref<IConfiguration> config = Instance()->GetConfig();
    if (!config) {
        return;
    }
    TProgressBarOptions options{};
    // Collects every option the page shows, checked or not, while options takes the checked ones.
    // The writer gets both sets, so it can tell an unchecked option from one the page does not
    // offer.
    TProgressBarOptions all{};
    for (int o = pboEnabled; o <= pboIgnoreCartwall; ++o) {
        const auto option = static_cast<TProgressBarOption>(o);
        all.Include(option);
        // The enum value is the row number here, which holds only as long as the constructor adds
        // the rows in the same loop order.
        if (clbGlobalProgressBarOptions_->item(o)->checkState() == Qt::Checked) {
            options.Include(option);
        }
    }
    WriteProgressBarOptions(*config, ccGUI, "ProgressBar", "", options, all);
}

// ---- system log

TSystemLogConfigPageForm::TSystemLogConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseConfigPageForm(owner, instance) {
    setObjectName("SystemLogConfigPageForm");
    QVBoxLayout* layout = MainLayout(this);
    auto* tabs = new QTabBar(PnlMain());
    tabs->addTab(Tr("System Log File"));
    layout->addWidget(tabs);
    auto* fileGroup = new QGroupBox(Tr("Filename"), PnlMain());
    auto* row = new QHBoxLayout(fileGroup);
    edFilename_ = new QLineEdit(fileGroup);
    edFilename_->setObjectName("edFilename");
    auto* select = new QPushButton("...", fileGroup);
    select->setObjectName("btnSelectFile");
    row->addWidget(edFilename_, 1);
    row->addWidget(select);
    layout->addWidget(fileGroup);
    auto* categoryGroup = new QGroupBox(Tr("Message Categories (check to include in System Log file)"), PnlMain());
    auto* inner = new QVBoxLayout(categoryGroup);
    clbLogFileCategories_ = new QListWidget(categoryGroup);
    clbLogFileCategories_->setObjectName("clbLogFileCategories");
    inner->addWidget(clbLogFileCategories_);
    layout->addWidget(categoryGroup, 1);

    // Starts with every category set. If lcUnknown were 4, 1 shifted by 5 is 32, and 32 - 1 = 31
    // has bits 0 to 4 set. Without a configuration all boxes are therefore checked.
    TLogCategories categories{(1u << (lcUnknown + 1)) - 1};
    if (Ref<IConfiguration> config = instance->GetConfig()) {
        edFilename_->setText(Q(config->ReadString(ccMain, "SystemLogFile", "Filename", "")));
        // The full set is passed in as the fallback before being replaced by the result.
        categories = ReadLogCategories(*config, ccMain, "SystemLogFile", categories);
    }
    // Rows follow the enum from lcInfo on, and SaveSettings reads them back by enum value, so
    // lcInfo has to be 0 and the values without gaps.
    for (int c = lcInfo; c <= lcUnknown; ++c) {
        const auto category = static_cast<TLogCategory>(c);
        AddCheck(clbLogFileCategories_, LogCategoryToText(category), categories.Contains(category));
    }
    connect(select, &QPushButton::clicked, this, Guarded("btnSelectFileClick", [this](bool) { SelectFile(); }));
}

std::string TSystemLogConfigPageForm::GetPagePath() {
    return Translate("Miscellaneous") + "\\" + Translate("System Log");
}

// Returns an empty string when the user cancels; the folder is remembered only after a real
// choice, so the next dialog is not affected by a cancelled one.
std::string TSystemLogConfigPageForm::ChooseFile(const std::string& current) {
    const std::string file =
        QFileDialog::getSaveFileName(this, Tr("Select File"),
                                     Q(DialogStart(Instance(), "SystemLogFile", current)),
                                     Tr("All Files (*)"), nullptr, QFileDialog::DontConfirmOverwrite)
            .toStdString();
    if (!file.empty()) {
        RememberFolder(Instance(), "SystemLogFile", file);
    }
    return file;
}

void TSystemLogConfigPageForm::SelectFile() {
    const std::string file = ChooseFile(edFilename_->text().toStdString());
    // An empty result means cancelled, and the name already in the edit stays.
    if (!file.empty()) {
        edFilename_->setText(Q(file));
    }
}

// The file name is stored as typed, also when empty. The categories are built from an empty set,
// so an unchecked box removes its category.
void TSystemLogConfigPageForm::SaveSettings() {
    Ref<IConfiguration> config = Instance()->GetConfig();
    if (!config) {
        return;
    }
    config->WriteString(ccMain, "SystemLogFile", "Filename", edFilename_->text().toStdString());
    TLogCategories categories{};
    for (int c = lcInfo; c <= lcUnknown; ++c) {
        if (clbLogFileCategories_->item(c)->checkState() == Qt::Checked) {
            categories.Include(static_cast<TLogCategory>(c));
        }
    }
    WriteLogCategories(*config, ccMain, "SystemLogFile", categories);
}

// ---- data folders

TDataFoldersConfigPageForm::TDataFoldersConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseConfigPageForm(owner, instance) {
    setObjectName("DataFoldersConfigPageForm");
    QVBoxLayout* layout = MainLayout(this);
    layout->addWidget(Note(PnlMain(),
                           "Ondavera stores its configuration files in a couple of data folders whose "
                           "locations may vary, depending on the way you installed the software. The "
                           "folders determined automatically and displayed here for reference only. "
                           "Accessing and editing the configuration manually is only recommended for "
                           "advanced users."));
    // Both folders are read once, when the page is built, and the edits are read-only, so this
    // page has nothing to save.
    edRootFolder_ = FolderGroup(PnlMain(), layout, "Root Data Folder",
                                "This is the root folder in which all other data folders are located.",
                                "edRootFolder", "btnOpenRootFolder", WithSlash(GetRootFolder()));
    // The folder in use, also when the program was started on another one.
    edConfigFolder_ = FolderGroup(PnlMain(), layout, "Config Folder",
                                  "This is where all configuration files (*.ini) are located.", "edConfigFolder",
                                  "btnOpenConfigFolder", WithSlash(ConfigFolderOf(instance)));
    layout->addStretch(1);
}

std::string TDataFoldersConfigPageForm::GetPagePath() {
    return Translate("Advanced") + "\\" + Translate("Data Folders");
}

// Registers one adapter for each page class with the factory under the category for configuration
// pages. A new page in this group has to be added here to be offered. The regions page has a
// registration function of its own, because it depends on a loaded module.
void RegisterModuleConfigPages(IFactory& factory) {
    factory.RegisterClass(FactoryCategory::IConfigPageAdapter,
                          CreateConfigPageAdapter<TScreenObjectsConfigPageForm>());
    factory.RegisterClass(FactoryCategory::IConfigPageAdapter, CreateConfigPageAdapter<TDatabasesConfigPageForm>());
    factory.RegisterClass(FactoryCategory::IConfigPageAdapter, CreateConfigPageAdapter<TRemotesConfigPageForm>());
    factory.RegisterClass(FactoryCategory::IConfigPageAdapter,
                          CreateConfigPageAdapter<TLogInterfacesConfigPageForm>());
    factory.RegisterClass(FactoryCategory::IConfigPageAdapter,
                          CreateConfigPageAdapter<TStandardActionsConfigPageForm>());
    factory.RegisterClass(FactoryCategory::IConfigPageAdapter, CreateConfigPageAdapter<TSerialPortsConfigPageForm>());
    factory.RegisterClass(FactoryCategory::IConfigPageAdapter, CreateConfigPageAdapter<TPasswordsConfigPageForm>());
    factory.RegisterClass(FactoryCategory::IConfigPageAdapter,
                          CreateConfigPageAdapter<TGlobalProgressBarConfigPageForm>());
    factory.RegisterClass(FactoryCategory::IConfigPageAdapter, CreateConfigPageAdapter<TSystemLogConfigPageForm>());
    factory.RegisterClass(FactoryCategory::IConfigPageAdapter, CreateConfigPageAdapter<TDataFoldersConfigPageForm>());
}

} // namespace ondavera
