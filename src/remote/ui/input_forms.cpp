/*
 * Builds the settings dialogs for MIDI, IO-Warrior and joystick remotes: a device box on top and
 * grids of commands below, filled from the remote in the constructor and written back by Apply. In
 * the MIDI dialog a timer moves captured messages into the hex fields, and adding packs those
 * fields into one rule number that identifies the row. In the other two the chosen device decides
 * how many rows there are, and the row index is the position in the remote's command list. Apply
 * uses the queried interface without a null check, so the object must have it.
 */
#include "remote/ui/input_forms.h"

#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/text/format.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"
#include "remote/iowarrior_remote.h"
#include "remote/joystick_remote.h"
#include "remote/midi_remote.h"
#include "remote/ui/command_grid.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace ondavera {

namespace {

template <class I> int Answer(const Ref<IInterface>& object, int priority) {
    return Query<I>(object) ? priority : 0;
}

// The pad character fills up to two places: 5 becomes 05 with a zero and gets a leading blank with
// a space.
QString Hex2(int value, QChar pad) {
    return QString("%1").arg(value, 2, 16, pad).toUpper();
}

QLineEdit* HexEdit(const char* name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setMaxLength(2);
    // An empty or one-digit text is allowed so the field can be edited freely. With the length
    // limit no value exceeds FF, which keeps each part within its own byte of the packed rule.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{0,2}"), edit));
    edit->setMaximumWidth(48);
    return edit;
}

QPushButton* Button(const char* name, const char* caption) {
    auto* button = new QPushButton(caption);
    button->setObjectName(name);
    return button;
}

// The entry of a command list, empty beyond its end.
std::string Entry(const Ref<IStrings>& list, int index) {
    // A null list also gives an empty text, which lets callers pass nullptr when the object has no
    // remote interface.
    return list && index < list->GetCount() ? list->GetItem(index) : std::string();
}

} // namespace

// Unpacks a rule: status in bits 16 to 23, data 1 in bits 8 to 15, data 2 in bits 0 to 7. MIDI
// data bytes use seven bits, so the top bit of each is free to hold the comparison: set in data 1
// it means less, in data 2 greater, and data 1 is tested first. The rule 0x903CC0 has C0 as its
// last byte, that is the flag plus 40, and reads 90, 3C, >40.
QString MidiRuleText(std::uint32_t rule) {
    const int data1 = static_cast<int>(rule >> 8) & 0xFF;
    const int data2 = static_cast<int>(rule) & 0xFF;
    const QString modifier = (data1 & 0x80) ? "<" : (data2 & 0x80) ? ">" : "";
    return Hex2(static_cast<int>(rule >> 16) & 0xFF, ' ') + ", " + Hex2(data1 & 0x7F, ' ') + ", " + modifier +
           Hex2(data2 & 0x7F, ' ');
}

// ---- MIDI

TMidiRemoteConfigForm::TMidiRemoteConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object)
    : TBaseConfigForm(owner, instance, object), cbDevice_(new QComboBox),
      vleEvents_(new TCommandGrid("vleEvents", "Message", instance)), edStatus_(HexEdit("edStatus")),
      edData1_(HexEdit("edData1")), edData2_(HexEdit("edData2")), cbCompare_(new QComboBox),
      btnAdd_(Button("btnAdd", "Add")), cbCapture_(new QCheckBox("Capture")), captureTimer_(new QTimer(this)) {
    setWindowTitle("MIDI Configuration");
    auto* layout = new QVBoxLayout(PnlMain());
    auto* device = new QGroupBox("Device");
    cbDevice_->setObjectName("cbDevice");
    (new QVBoxLayout(device))->addWidget(cbDevice_);
    layout->addWidget(device);

    auto* messages = new QGroupBox("MIDI Messages");
    auto* messagesLayout = new QVBoxLayout(messages);
    messagesLayout->addWidget(vleEvents_);
    auto* btnDelete = Button("btnDelete", "Delete");
    auto* deleteRow = new QHBoxLayout;
    deleteRow->addStretch();
    deleteRow->addWidget(btnDelete);
    messagesLayout->addLayout(deleteRow);
    layout->addWidget(messages, 1);

    auto* add = new QGroupBox("Add MIDI Message (enter values in hexadecimal)");
    auto* addLayout = new QHBoxLayout(add);
    cbCompare_->setObjectName("cbCompare");
    cbCompare_->addItems({"=", ">", "<"});
    cbCapture_->setObjectName("cbCapture");
    addLayout->addWidget(new QLabel("Status:"));
    addLayout->addWidget(edStatus_);
    addLayout->addWidget(new QLabel("Data 1:"));
    addLayout->addWidget(edData1_);
    addLayout->addWidget(cbCompare_);
    addLayout->addWidget(new QLabel("Data 2:"));
    addLayout->addWidget(edData2_);
    addLayout->addWidget(btnAdd_);
    addLayout->addWidget(cbCapture_);
    addLayout->addStretch();
    layout->addWidget(add);
    resize(520, 420);

    for (const std::string& name : MidiInputDevices()) {
        cbDevice_->addItem(Q(name));
    }
    auto remote = Query<IMidiRemote>(Obj());
    if (remote && cbDevice_->count() > 0) {
        // A stored number beyond the present devices is pulled into range: device 5 with two
        // devices shows the second one, index 1.
        cbDevice_->setCurrentIndex(std::clamp(remote->GetDevice(), 0, cbDevice_->count() - 1));
    }
    // Without a device input_ stays null, which is why the capture methods test it before use.
    if (cbDevice_->count() > 0) {
        input_ = MakeRef<TMidiInput>(instance);
    } else {
        cbCapture_->setEnabled(false);
    }
    if (remote) {
        const Ref<IStrings> rules = remote->GetMessages();
        // The remote may be using this list at the same time, so the reading is enclosed in
        // BeginRead and EndRead.
        rules->BeginRead();
        for (int i = 0; i < rules->GetCount(); ++i) {
            const std::uint32_t rule = rules->GetData(i);
            // The packed rule travels as the row's data. Apply and the duplicate search use that
            // number; the key text is only for display.
            vleEvents_->AddRow(MidiRuleText(rule), rules->GetItem(i), QVariant(static_cast<uint>(rule)));
        }
        rules->EndRead();
    }

    auto enable = [this] {
        btnAdd_->setEnabled(!edStatus_->text().isEmpty() && !edData1_->text().isEmpty() &&
                            !edData2_->text().isEmpty());
    };
    // Sets the first state of the button, as the signals connected below fire only on a change.
    enable();
    for (QLineEdit* edit : {edStatus_, edData1_, edData2_}) {
        connect(edit, &QLineEdit::textChanged, this, enable);
    }
    connect(btnAdd_, &QPushButton::clicked, this, Guarded("Add", [this](bool) { AddClicked(); }));
    connect(btnDelete, &QPushButton::clicked, this, Guarded("Delete", [this](bool) { vleEvents_->DeleteSelected(); }));
    connect(cbCapture_, &QCheckBox::toggled, this, Guarded("Capture", [this](bool on) { CaptureToggled(on); }));
    // Connected after the box has been filled, so the initial selection does not come through
    // here. Unchecking the box already stops a running capture through its toggled signal; the
    // direct call covers a box that was not checked.
    connect(cbDevice_, &QComboBox::currentIndexChanged, this, Guarded("Device", [this](int) {
                cbCapture_->setChecked(false);
                StopCapture();
            }));
    connect(captureTimer_, &QTimer::timeout, this, [this] { RunGuarded("Capture", [this] { TakeCaptured(); }); });
}

// Covers a dialog destroyed without passing through done().
TMidiRemoteConfigForm::~TMidiRemoteConfigForm() {
    StopCapture();
}

int TMidiRemoteConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IMidiRemote>(object, 1);
}

// Packs the three fields into a rule in the layout MidiRuleText takes apart. Status 90, data 1 3C,
// the greater sign and data 2 40 turn data 2 into C0 and give 0x903CC0; with the less sign the
// flag goes into data 1 and the result is 0x90BC40. For equality neither flag is added.
void TMidiRemoteConfigForm::AddClicked() {
    std::uint32_t status = edStatus_->text().toUInt(nullptr, 16);
    std::uint32_t data1 = edData1_->text().toUInt(nullptr, 16);
    std::uint32_t data2 = edData2_->text().toUInt(nullptr, 16);
    if (cbCompare_->currentText() == ">") {
        data2 |= 0x80;
    } else if (cbCompare_->currentText() == "<") {
        data1 |= 0x80;
    }
    const std::uint32_t rule = status * 65536 + data1 * 256 + data2;
    // Searched by number, so the same message with another comparison is a row of its own, while
    // an exact repeat only selects the existing row and keeps its command.
    int row = vleEvents_->FindRow(QVariant(static_cast<uint>(rule)));
    if (row < 0) {
        row = vleEvents_->AddRow(MidiRuleText(rule), "", QVariant(static_cast<uint>(rule)));
    }
    vleEvents_->selectRow(row);
    vleEvents_->setFocus();
}

void TMidiRemoteConfigForm::CaptureToggled(bool on) {
    if (!on) {
        StopCapture();
        return;
    }
    if (!input_ || cbDevice_->currentIndex() < 0) {
        return;
    }
    try {
        input_->Open(cbDevice_->currentIndex());
    } catch (const std::exception& e) {
        // Blocked so that unchecking the box does not call this method again through the toggled
        // signal.
        const QSignalBlocker block(cbCapture_);
        cbCapture_->setChecked(false);
        QMessageBox::warning(this, windowTitle(), Q(FormatTr("Error opening MIDI device: %s", std::string(e.what()))));
        return;
    }
    // Polls every 10 milliseconds on the dialog's thread, so the fields are touched only from
    // there.
    captureTimer_->start(10);
}

// May be called repeatedly and without a capture running. The input is closed before its queue is
// emptied, so messages left over from this capture do not turn up in the fields at the start of
// the next one.
void TMidiRemoteConfigForm::StopCapture() {
    captureTimer_->stop();
    if (input_) {
        input_->Close();
        std::string dropped;
        while (input_->Take(dropped)) {
        }
    }
}

void TMidiRemoteConfigForm::TakeCaptured() {
    std::string message;
    bool any = false;
    std::string last;
    // Empties the queue and keeps the newest message, so a burst between two ticks shows only its
    // last one.
    while (input_ && input_->Take(message)) {
        last = message;
        any = true;
    }
    if (!any) {
        return;
    }
    // The step through unsigned char matters where char is signed: a status byte of 90 hex would
    // otherwise become -112.
    const auto byte = [&last](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(last[i])); };
    // Zero padding gives two digits, and the change of text re-evaluates whether Add is enabled.
    edStatus_->setText(Hex2(byte(0), '0'));
    edData1_->setText(Hex2(byte(1), '0'));
    edData2_->setText(Hex2(byte(2), '0'));
}

// QDialog's accept and reject both end here, so capture is stopped however the dialog is answered,
// before the base class finishes it.
void TMidiRemoteConfigForm::done(int result) {
    cbCapture_->setChecked(false);
    StopCapture();
    TBaseConfigForm::done(result);
}

void TMidiRemoteConfigForm::Apply() {
    TBaseConfigForm::Apply();
    auto remote = Query<IMidiRemote>(Obj());
    remote->SetDevice(cbDevice_->currentIndex());
    // Replaced in one step: the remote's queue may be matching against the list.
    auto rules = TStringsAdapter::Create();
    // Stores the command as the text and the packed rule as its number, the same pairing the
    // constructor reads back.
    for (int row = 0; row < vleEvents_->rowCount(); ++row) {
        rules->AddObject(vleEvents_->Command(row), vleEvents_->Data(row).toUInt());
    }
    remote->GetMessages()->Assign(rules);
}

// ---- IO-Warrior

TIOWarriorRemoteConfigForm::TIOWarriorRemoteConfigForm(QWidget* owner, IInstanceData* instance,
                                                       const Ref<IInterface>& object)
    : TBaseConfigForm(owner, instance, object), cbDevice_(new QComboBox),
      vleOn_(new TCommandGrid("vleOn", "Port", instance)), vleOff_(new TCommandGrid("vleOff", "Port", instance)) {
    setWindowTitle("IOWarrior Configuration");
    auto* layout = new QVBoxLayout(PnlMain());
    auto* device = new QGroupBox("Device");
    cbDevice_->setObjectName("cbDevice");
    (new QVBoxLayout(device))->addWidget(cbDevice_);
    layout->addWidget(device);
    auto* pages = new QTabWidget;
    pages->setObjectName("pcMain");
    pages->addTab(vleOn_, "Port On");
    pages->addTab(vleOff_, "Port Off");
    layout->addWidget(pages, 1);
    resize(420, 460);

    auto remote = Query<IIOWarriorRemote>(Obj());
    const std::string serial = remote ? remote->GetSerial() : std::string();
    int selected = -1;
    HidDeviceController().Enumerate([&](const THidDeviceInfo& info) {
        // Devices that yield no port bytes are skipped. The others are added to boards_ and the
        // box together, so a box index is also an index into boards_; the size before the push is
        // the index of the board being added.
        if (IOWarriorPortBytes(info) > 0) {
            if (info.serial == serial) {
                selected = static_cast<int>(boards_.size());
            }
            boards_.push_back(info);
            // The model number is the report length in bits: 5 bytes show as IO-Warrior40.
            cbDevice_->addItem(Q(Format("IO-Warrior%d (%s)", info.inputReportLength * 8, info.serial)));
        }
        return true;
    });
    // Adding items to an empty box selects the first one, so this is needed even for -1: a stored
    // board that is not attached must show as no selection. The signal is not connected yet, hence
    // the direct call that follows.
    cbDevice_->setCurrentIndex(selected);
    DeviceChanged();
    connect(cbDevice_, &QComboBox::currentIndexChanged, this, Guarded("Device", [this](int) { DeviceChanged(); }));
}

int TIOWarriorRemoteConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IIOWarriorRemote>(object, 1);
}

// Fits both grids to the selected board, one row per pin counted from 0. Rows that remain keep
// what was typed, and only new rows take their command from the remote. Going from 40 pins to 24
// and back drops rows 24 to 39 and refills them with the stored commands.
void TIOWarriorRemoteConfigForm::DeviceChanged() {
    const int index = cbDevice_->currentIndex();
    if (index < 0) {
        vleOn_->setRowCount(0);
        vleOff_->setRowCount(0);
        return;
    }
    const int pins = boards_[static_cast<std::size_t>(index)].inputReportLength * 8;
    auto remote = Query<IIOWarriorRemote>(Obj());
    const auto key = [](int pin) { return QString::number(pin); };
    vleOn_->Resize(pins, key, [&](int pin) { return Entry(remote ? remote->GetPortOn() : nullptr, pin); });
    vleOff_->Resize(pins, key, [&](int pin) { return Entry(remote ? remote->GetPortOff() : nullptr, pin); });
}

void TIOWarriorRemoteConfigForm::Apply() {
    TBaseConfigForm::Apply();
    auto remote = Query<IIOWarriorRemote>(Obj());
    // Emptied before the index is checked, so applying without a board leaves both lists and the
    // serial blank.
    remote->GetPortOn()->Clear();
    remote->GetPortOff()->Clear();
    const int index = cbDevice_->currentIndex();
    if (index < 0) {
        remote->SetSerial("");
        return;
    }
    remote->SetSerial(boards_[static_cast<std::size_t>(index)].serial);
    // Blank commands are added as well, since an entry's position in the list is its pin number.
    for (int row = 0; row < vleOn_->rowCount(); ++row) {
        remote->GetPortOn()->Add(vleOn_->Command(row));
    }
    for (int row = 0; row < vleOff_->rowCount(); ++row) {
        remote->GetPortOff()->Add(vleOff_->Command(row));
    }
}

// ---- joystick

TJoystickRemoteConfigForm::TJoystickRemoteConfigForm(QWidget* owner, IInstanceData* instance,
                                                     const Ref<IInterface>& object)
    : TBaseConfigForm(owner, instance, object), cbJoystick_(new QComboBox),
      vleDown_(new TCommandGrid("vleDown", "Button", instance)), vleUp_(new TCommandGrid("vleUp", "Button", instance)) {
    setWindowTitle("Joystick/Gamepad Configuration");
    auto* layout = new QVBoxLayout(PnlMain());
    auto* device = new QGroupBox("Device");
    cbJoystick_->setObjectName("cbJoystick");
    (new QVBoxLayout(device))->addWidget(cbJoystick_);
    layout->addWidget(device);
    auto* pages = new QTabWidget;
    pages->setObjectName("pcMain");
    pages->addTab(vleDown_, "Button Pressed");
    pages->addTab(vleUp_, "Button Released");
    layout->addWidget(pages, 1);
    resize(420, 460);

    try {
        joysticks_ = JoystickList();
    } catch (const std::exception&) {
        // Without the joystick system there is nothing to choose.
    }
    auto remote = Query<IJoystickRemote>(Obj());
    const std::string id = remote ? remote->GetJoystickID() : std::string();
    int selected = -1;
    for (std::size_t i = 0; i < joysticks_.size(); ++i) {
        cbJoystick_->addItem(Q(joysticks_[i].name));
        // Takes the first match, so a later joystick with the same id does not move the selection.
        if (selected < 0 && joysticks_[i].guid == id) {
            selected = static_cast<int>(i);
        }
    }
    cbJoystick_->setCurrentIndex(selected);
    JoystickChanged();
    connect(cbJoystick_, &QComboBox::currentIndexChanged, this,
            Guarded("Joystick", [this](int) { JoystickChanged(); }));
}

int TJoystickRemoteConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IJoystickRemote>(object, 1);
}

void TJoystickRemoteConfigForm::JoystickChanged() {
    const int index = cbJoystick_->currentIndex();
    // Stays 0 without a selection or when the device cannot be opened, and both grids are then
    // emptied.
    int buttons = 0;
    if (index >= 0) {
        try {
            // Opened only to ask for the number of buttons, hence the callbacks that do nothing;
            // the object ends with the try block.
            TJoystickDevice device(joysticks_[static_cast<std::size_t>(index)].guid, [](int, bool) {},
                                   [](const std::string&) {});
            buttons = device.ButtonCount();
        } catch (const std::exception&) {
            // Unplugged since the list was made: no buttons to bind.
        }
    }
    auto remote = Query<IJoystickRemote>(Obj());
    // Labels count from 1 while the lists count from 0: the row labelled 1 holds entry 0.
    const auto key = [](int row) { return QString::number(row + 1); };
    vleDown_->Resize(buttons, key, [&](int row) { return Entry(remote ? remote->GetDown() : nullptr, row); });
    vleUp_->Resize(buttons, key, [&](int row) { return Entry(remote ? remote->GetUp() : nullptr, row); });
}

void TJoystickRemoteConfigForm::Apply() {
    TBaseConfigForm::Apply();
    auto remote = Query<IJoystickRemote>(Obj());
    remote->GetDown()->Clear();
    remote->GetUp()->Clear();
    const int index = cbJoystick_->currentIndex();
    if (index < 0) {
        remote->SetJoystickID("");
        remote->SetProductName("");
        return;
    }
    remote->SetJoystickID(joysticks_[static_cast<std::size_t>(index)].guid);
    remote->SetProductName(joysticks_[static_cast<std::size_t>(index)].name);
    // One entry per button in row order, blanks included, so that DeviceChanged's counterpart
    // JoystickChanged finds each command again by its index.
    for (int row = 0; row < vleDown_->rowCount(); ++row) {
        remote->GetDown()->Add(vleDown_->Command(row));
    }
    for (int row = 0; row < vleUp_->rowCount(); ++row) {
        remote->GetUp()->Add(vleUp_->Command(row));
    }
}

// This and the two functions below are passed by address to SetRemoteFormRegistrar and do their
// work once called with a factory.
void RegisterMidiForms(IFactory& factory) {
    factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<TMidiRemoteConfigForm>());
}

void RegisterIOWarriorForms(IFactory& factory) {
    factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<TIOWarriorRemoteConfigForm>());
}

void RegisterJoystickForms(IFactory& factory) {
    factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<TJoystickRemoteConfigForm>());
}

} // namespace ondavera
