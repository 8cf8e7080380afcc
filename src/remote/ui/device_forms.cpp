/*
 * Builds the settings dialogs for the network, window-message and D.MAX remotes and ties remote
 * module names to the functions that register their forms. Each constructor queries the edited
 * object for its interface and fills the widgets, leaving them blank if the query fails. Apply
 * queries again and copies the widgets back without a null check, so it must run only on an object
 * that has the interface. The lists of commands are held in command grids, whose row order carries
 * over to the remote.
 */
#include "core/lists/strings.h"
#include "core/text/md5.h"
#include "core/text/text.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"
#include "remote/dmax_remote.h"
#include "remote/network_remote.h"
#include "remote/remote_form_hooks.h"
#include "remote/ui/command_grid.h"
#include "remote/ui/input_forms.h"
#include "remote/ui/remote_forms.h"
#include "remote/ui/sas_forms.h"
#include "remote/wm_client_remote.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ondavera {

namespace {

// Zero tells the caller that the object lacks interface I; otherwise the form's own priority is
// passed through.
template <class I> int Answer(const Ref<IInterface>& object, int priority) {
    return Query<I>(object) ? priority : 0;
}

QLineEdit* Edit(const char* name, const std::string& text) {
    auto* edit = new QLineEdit(Q(text));
    edit->setObjectName(name);
    return edit;
}

} // namespace

// ---- network command service

TRemObjectsRemoteConfigForm::TRemObjectsRemoteConfigForm(QWidget* owner, IInstanceData* instance,
                                                         const Ref<IInterface>& object)
    : TBaseConfigForm(owner, instance, object) {
    setWindowTitle("Network Interface Configuration");
    auto remote = Query<IRemObjectsRemote>(Obj());
    auto* layout = new QVBoxLayout(PnlMain());
    auto* settings = new QGroupBox("Settings");
    auto* form = new QFormLayout(settings);
    edPort_ = Edit("edPort", remote ? std::to_string(remote->GetPort()) : "");
    edPassword_ = Edit("edPassword", remote ? remote->GetPassword() : "");
    edPassword_->setEchoMode(QLineEdit::Password);
    // Read back from the field, so that Apply later compares two texts which went through the same
    // widget.
    shownPassword_ = edPassword_->text();
    form->addRow("TCP Port:", edPort_);
    form->addRow("Password:", edPassword_);
    layout->addWidget(settings);
    layout->addStretch();
}

int TRemObjectsRemoteConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IRemObjectsRemote>(object, 1);
}

// Sets ok to false on a bad port but never to true, so a refusal by the base class stands.
void TRemObjectsRemoteConfigForm::Validate(bool& ok) {
    TBaseConfigForm::Validate(ok);
    // Checked before anything is stored, so a bad port keeps the dialog open.
    std::int32_t port = 0;
    // Parsed as a signed 32-bit number, so values outside 16 bits are still visible here. Apply's
    // cast would otherwise turn 70000 into 4464 without notice.
    if (!TryStrToInt(edPort_->text().trimmed().toStdString(), port) || port < 0 || port > 65535) {
        QMessageBox::warning(this, windowTitle(), Tr("The TCP port must be a number from 0 to 65535."));
        edPort_->setFocus();
        ok = false;
    }
}

void TRemObjectsRemoteConfigForm::Apply() {
    TBaseConfigForm::Apply();
    auto remote = Query<IRemObjectsRemote>(Obj());
    std::int32_t port = 0;
    // The result is not looked at: Validate must already have accepted this same trimmed text,
    // which also means the cast below loses nothing.
    TryStrToInt(edPort_->text().trimmed().toStdString(), port);
    remote->SetPort(static_cast<std::uint16_t>(port));
    // The shown digest unchanged keeps the stored one; a typed password is stored as its digest.
    if (edPassword_->text() != shownPassword_) {
        // The digest is stored in lower case. shownPassword_ is not refreshed afterwards, so a
        // second Apply hashes the same typed text again and stores the same digest.
        const std::string typed = edPassword_->text().toStdString();
        remote->SetPassword(QString::fromStdString(MD5Text(typed.data(), typed.size())).toLower().toStdString());
    }
}

// ---- window-message client

TWMClientRemoteConfigForm::TWMClientRemoteConfigForm(QWidget* owner, IInstanceData* instance,
                                                     const Ref<IInterface>& object)
    : TBaseConfigForm(owner, instance, object), vleMessages_(new TCommandGrid("vleMessages", "Message", instance)) {
    setWindowTitle("WMClient Configuration");
    auto remote = Query<IWMClientRemote>(Obj());
    auto* pages = new QTabWidget;
    pages->setObjectName("pcMain");
    (new QVBoxLayout(PnlMain()))->addWidget(pages);

    auto* messages = new QWidget;
    messages->setObjectName("tsMessages");
    auto* messagesLayout = new QVBoxLayout(messages);
    messagesLayout->addWidget(vleMessages_, 1);
    auto* btnDelete = new QPushButton("Delete");
    btnDelete->setObjectName("btnDelete");
    auto* deleteRow = new QHBoxLayout;
    deleteRow->addStretch();
    deleteRow->addWidget(btnDelete);
    messagesLayout->addLayout(deleteRow);
    auto* add = new QGroupBox("Add Message");
    auto* addLayout = new QFormLayout(add);
    edInput_ = Edit("edInput", "");
    edValue_ = Edit("edValue", "");
    auto* btnAdd = new QPushButton("Add");
    btnAdd->setObjectName("btnAdd");
    addLayout->addRow("Input:", edInput_);
    addLayout->addRow("Value:", edValue_);
    addLayout->addRow("", btnAdd);
    messagesLayout->addWidget(add);
    pages->addTab(messages, "Messages");

    auto* settings = new QWidget;
    settings->setObjectName("tsSettings");
    auto* settingsLayout = new QVBoxLayout(settings);
    auto* window = new QGroupBox("Server Window Name");
    edWindowName_ = Edit("edWindowName", remote ? remote->GetWindowName() : "");
    (new QFormLayout(window))->addRow("Window name:", edWindowName_);
    auto* names = new QGroupBox("Window Message Names");
    auto* namesLayout = new QFormLayout(names);
    edRegister_ = Edit("edRegister", remote ? remote->GetRegisterMessage() : "");
    edUnregister_ = Edit("edUnregister", remote ? remote->GetUnregisterMessage() : "");
    edSetOutput_ = Edit("edSetOutput", remote ? remote->GetSetOutputMessage() : "");
    namesLayout->addRow("Register:", edRegister_);
    namesLayout->addRow("Unregister:", edUnregister_);
    namesLayout->addRow("Set output:", edSetOutput_);
    settingsLayout->addWidget(window);
    settingsLayout->addWidget(names);
    settingsLayout->addStretch();
    pages->addTab(settings, "Settings");
    resize(420, 420);

    if (remote) {
        const Ref<IStrings> list = remote->GetMessages();
        // Entries have the form name=value. The rows get no data of their own, so FindRow compares
        // them by key text.
        for (int i = 0; i < list->GetCount(); ++i) {
            vleMessages_->AddRow(Q(list->GetName(i)), list->GetValueFromIndex(i));
        }
    }
    // Add is available only while both parts of the name are filled in. The direct call sets the
    // first state, since textChanged fires only on a later edit.
    auto enable = [this, btnAdd] { btnAdd->setEnabled(!edInput_->text().isEmpty() && !edValue_->text().isEmpty()); };
    enable();
    connect(edInput_, &QLineEdit::textChanged, this, enable);
    connect(edValue_, &QLineEdit::textChanged, this, enable);
    connect(btnAdd, &QPushButton::clicked, this, Guarded("Add", [this](bool) {
                // Input 3 and value 1 give the key 3_1. If that row exists it is selected and
                // keeps its command; otherwise a row with a blank command is appended, so adding
                // twice makes no duplicate.
                const QString name = edInput_->text() + "_" + edValue_->text();
                int row = vleMessages_->FindRow(name);
                if (row < 0) {
                    row = vleMessages_->AddRow(name, "");
                }
                vleMessages_->selectRow(row);
                vleMessages_->setFocus();
            }));
    connect(btnDelete, &QPushButton::clicked, this,
            Guarded("Delete", [this](bool) { vleMessages_->DeleteSelected(); }));
}

int TWMClientRemoteConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IWMClientRemote>(object, 1);
}

void TWMClientRemoteConfigForm::Apply() {
    TBaseConfigForm::Apply();
    auto remote = Query<IWMClientRemote>(Obj());
    // The remote's own list is edited in place and not handed back through a setter. It is emptied
    // first, so rows deleted in the grid disappear, and is then rebuilt in grid order in the
    // name=value form the constructor reads.
    const Ref<IStrings> list = remote->GetMessages();
    list->Clear();
    for (int row = 0; row < vleMessages_->rowCount(); ++row) {
        list->Add(vleMessages_->Key(row).toStdString() + "=" + vleMessages_->Command(row));
    }
    remote->SetWindowName(edWindowName_->text().toStdString());
    remote->SetRegisterMessage(edRegister_->text().toStdString());
    remote->SetUnregisterMessage(edUnregister_->text().toStdString());
    remote->SetSetOutputMessage(edSetOutput_->text().toStdString());
}

// ---- D.MAX desk

namespace {

// Binds one tab to a getter and setter pair, so that the constructor and Apply can loop over the
// tabs instead of repeating the code for each. The 8-bit argument is the channel number, counted
// from 1.
struct TDMAXPage {
    const char* name;
    const char* caption;
    std::string (*get)(IDMAXRemote&, std::uint8_t);
    void (*set)(IDMAXRemote&, std::uint8_t, const std::string&);
};
// For the field FaderOn this yields the name vleFaderOn and calls to GetFaderOn and SetFaderOn.
// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// TDMAXPage.
#define ONDAVERA_DMAX_PAGE(field, caption)                                                                     \
    TDMAXPage {                                                                                                \
        "vle" #field, caption, [](IDMAXRemote& r, std::uint8_t c) { return r.Get##field(c); },               \
            [](IDMAXRemote& r, std::uint8_t c, const std::string& t) { r.Set##field(c, t); }                   \
    }
// The position in this table is also the index into lists_. The loops below use the bounds 5 and 6
// literally, so a new page means changing them and the size of lists_ as well.
const TDMAXPage kDMAXPages[6] = {
    ONDAVERA_DMAX_PAGE(FaderOn, "Fader On"), ONDAVERA_DMAX_PAGE(FaderOff, "Fader Off"),
    ONDAVERA_DMAX_PAGE(PFLOn, "PFL On"),     ONDAVERA_DMAX_PAGE(PFLOff, "PFL Off"),
    ONDAVERA_DMAX_PAGE(NextOn, "Next On"),   ONDAVERA_DMAX_PAGE(NextOff, "Next Off"),
};
#undef ONDAVERA_DMAX_PAGE
constexpr int kDMAXChannels = 32;

} // namespace

TDMAXRemoteConfigForm::TDMAXRemoteConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object)
    : TBaseComPortRemoteConfigForm(owner, instance, object) {
    setWindowTitle("D.MAX Interface Configuration");
    auto remote = Query<IDMAXRemote>(Obj());
    // Added last to first, each in front of the others.
    for (int page = 5; page >= 0; --page) {
        const TDMAXPage& spec = kDMAXPages[page];
        // Skipping three characters drops the vle prefix: the grid is named vleFaderOn and its tab
        // FaderOn. Page 0 is added last and so ends up in front.
        QWidget* tab = AddFirstPage(spec.name + 3, spec.caption);
        lists_[page] = new TCommandGrid(spec.name, "Channel", instance);
        (new QVBoxLayout(tab))->addWidget(lists_[page]);
        // Rows are added in channel order, which puts channel n in row n - 1. Apply relies on this
        // and does not read the key column.
        for (int channel = 1; channel <= kDMAXChannels; ++channel) {
            lists_[page]->AddRow(QString::number(channel),
                                 remote ? spec.get(*remote, static_cast<std::uint8_t>(channel)) : "");
        }
    }
    resize(440, 480);
}

// Answers 2 where the other two dialogs here answer 1, which sets this form apart from one that
// bids 1 for the same object.
int TDMAXRemoteConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IDMAXRemote>(object, 2);
}

void TDMAXRemoteConfigForm::Apply() {
    auto remote = Query<IDMAXRemote>(Obj());
    for (int page = 0; page < 6; ++page) {
        for (int channel = 1; channel <= kDMAXChannels; ++channel) {
            // Channel 1 is read from row 0 and channel 32 from row 31. Blank commands are written
            // too, so clearing a row clears the stored command.
            kDMAXPages[page].set(*remote, static_cast<std::uint8_t>(channel), lists_[page]->Command(channel - 1));
        }
    }
    // Runs last, unlike in the other dialogs here, so the remote already holds the new commands
    // when the base class applies its part.
    TBaseComPortRemoteConfigForm::Apply();
}

// Only pairs names with functions; the form adapters are created when a registrar function is
// called with a factory. The names are lookup keys and must match those used by whoever asks for
// the forms.
void InstallRemoteModuleForms() {
    SetRemoteFormRegistrar("SAS", &RegisterSASForms);
    SetRemoteFormRegistrar("WindowsMidi", &RegisterMidiForms);
    SetRemoteFormRegistrar("IOWarrior", &RegisterIOWarriorForms);
    SetRemoteFormRegistrar("WindowsJoystick", &RegisterJoystickForms);
    SetRemoteFormRegistrar("RemObjects", [](IFactory& factory) {
        factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<TRemObjectsRemoteConfigForm>());
    });
    SetRemoteFormRegistrar("WMClient", [](IFactory& factory) {
        factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<TWMClientRemoteConfigForm>());
    });
    SetRemoteFormRegistrar("WindowsMixer", [](IFactory& factory) {
        factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<TMixerActionConfigForm>());
    });
    SetRemoteFormRegistrar("DMAX", [](IFactory& factory) {
        factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<TDMAXRemoteConfigForm>());
    });
}

} // namespace ondavera
