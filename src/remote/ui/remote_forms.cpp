/*
 * Provides the dialogs for serial line and hotkey remotes and ties the remotes to the
 * application's keys. Each dialog reads its object in the constructor and writes the widgets back
 * in Apply, after the base class has done its part. Apart from the dialogs, an event filter on the
 * application turns key events into stored short-cut values and offers them to the short-cut hook.
 * InstallRemoteWindows connects all this: it sets the form registrar and the system hotkey
 * backend, and installs the filter.
 */
#include "remote/ui/remote_forms.h"

#include "core/instance/instance_data.h"
#include "core/lists/strings.h"
#include "core/services/serial_port_intf.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"
#include "remote/com_port_remote.h"
#include "remote/remote_form_hooks.h"
#include "remote/hotkey_remote.h"
#include "remote/ui/command_grid.h"
#include "remote/ui/key_codes.h"
#include "remote/ui/x11_hotkeys.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ondavera {

namespace {

// Gives the priority to an object that has interface I, and 0 to others.
template <class I> int Answer(const Ref<IInterface>& object, int priority) {
    return Query<I>(object) ? priority : 0;
}

// The application's short-cut hook: every key press of the program's windows goes to the
// local hotkey remote first. Accepting the short-cut override keeps window short-cuts from
// taking a key that a binding claims.
class TShortCutFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    // Offers a key event to the hook and returns true to stop it when a binding claimed it. Other
    // events go on to the base class.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Keys reach windows and widgets only; the events that other threads post to plain
        // objects are left unread until their receiver takes them over.
        if (!watched->isWidgetType() && !watched->isWindowType()) {
            return QObject::eventFilter(watched, event);
        }
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) {
            return QObject::eventFilter(watched, event);
        }
        auto* key = static_cast<QKeyEvent*>(event);
        const int shortCut = ShortCutFromQt(key->keyCombination());
        // A key without a stored code cannot be bound, so the hook is not asked and the event goes
        // on.
        if (shortCut == 0) {
            return false;
        }
        // Starts as false, so that the key goes on to its window if the guarded call ends before
        // the hook has answered.
        bool handled = false;
        RunGuarded("Hotkeys", [&] {
            // Qt sends ShortcutOverride ahead of the key press to ask whether a widget wants the
            // key. The last argument is true only for the press itself, so the hook can tell the
            // question from the event that counts.
            handled = CallShortCutHook(shortCut & 0xFF, shortCut & kShortCutModifiers, type == QEvent::KeyPress);
        });
        if (handled && type == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        return handled;
    }
};

} // namespace

// ---- serial line

void FillPortList(QComboBox* list, IInstanceData* instance, const std::string& current) {
    // Without an instance or a port manager the list stays empty.
    if (Ref<ISerialPortManager> manager = instance ? instance->GetSerialPortManager() : nullptr) {
        const Ref<IStrings> names = manager->GetPortList();
        for (int i = 0; names && i < names->GetCount(); ++i) {
            list->addItem(Q(names->GetItem(i)));
        }
    }
    // A port that was not probed is replaced by the first one.
    const int index = list->findText(Q(current), Qt::MatchFixedString | Qt::MatchCaseSensitive);
    // An empty list gets -1, which TBaseComPortRemoteConfigForm::Apply takes as a sign to keep the
    // stored port.
    list->setCurrentIndex(index >= 0 ? index : (list->count() > 0 ? 0 : -1));
}

TBaseComPortRemoteConfigForm::TBaseComPortRemoteConfigForm(QWidget* owner, IInstanceData* instance,
                                                           const Ref<IInterface>& object)
    : TBaseConfigForm(owner, instance, object), pcMain_(new QTabWidget), cbPort_(new QComboBox) {
    setWindowTitle("Serial Port Configuration");
    pcMain_->setObjectName("pcMain");
    auto* layout = new QVBoxLayout(PnlMain());
    layout->addWidget(pcMain_);
    auto* page = new QWidget;
    page->setObjectName("tsSerial");
    pcMain_->addTab(page, "Serial Port Setup");
    auto* pageLayout = new QVBoxLayout(page);
    auto* settings = new QGroupBox("Settings");
    auto* form = new QFormLayout(settings);
    cbPort_->setObjectName("cbPort");
    cbPort_->setEditable(false);
    form->addRow("COM Port:", cbPort_);
    pageLayout->addWidget(settings);
    pageLayout->addStretch();

    auto remote = Query<IComPortRemote>(Obj());
    FillPortList(cbPort_, instance, remote ? remote->GetPortName() : "");
}

int TBaseComPortRemoteConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IComPortRemote>(object, 1);
}

// Inserts at position 0 each time, so of several pages the one added last stands in front. A
// derived dialog has to add its pages in reverse order. The tab widget owns the page, which comes
// without a layout.
QWidget* TBaseComPortRemoteConfigForm::AddFirstPage(const char* name, const char* caption) {
    auto* page = new QWidget;
    page->setObjectName(name);
    pcMain_->insertTab(0, page, caption);
    pcMain_->setCurrentIndex(0);
    return page;
}

void TBaseComPortRemoteConfigForm::Apply() {
    TBaseConfigForm::Apply();
    // With no port to choose, the remote keeps its port name instead of getting an empty one.
    if (cbPort_->currentIndex() >= 0) {
        Query<IComPortRemote>(Obj())->SetPortName(cbPort_->currentText().toStdString());
    }
}

// ---- hotkeys

TBaseHotkeyRemoteConfigForm::TBaseHotkeyRemoteConfigForm(QWidget* owner, IInstanceData* instance,
                                                         const Ref<IInterface>& object)
    : TBaseConfigForm(owner, instance, object), vleKeys_(new TCommandGrid("vleKeys", "Key", instance)),
      hkHotkey_(new QKeySequenceEdit) {
    setWindowTitle("Hotkey Configuration");
    auto* layout = new QVBoxLayout(PnlMain());
    auto* keysBox = new QGroupBox("Hotkeys");
    auto* keysLayout = new QVBoxLayout(keysBox);
    keysLayout->addWidget(vleKeys_);
    auto* btnDelete = new QPushButton("Delete");
    btnDelete->setObjectName("btnDelete");
    auto* deleteRow = new QHBoxLayout;
    deleteRow->addStretch();
    deleteRow->addWidget(btnDelete);
    keysLayout->addLayout(deleteRow);
    layout->addWidget(keysBox, 1);

    auto* addBox = new QGroupBox("Add Hotkey");
    auto* addLayout = new QHBoxLayout(addBox);
    addLayout->addWidget(new QLabel("Key:"));
    hkHotkey_->setObjectName("hkHotkey");
    addLayout->addWidget(hkHotkey_, 1);
    auto* btnAdd = new QPushButton("Add");
    btnAdd->setObjectName("btnAdd");
    addLayout->addWidget(btnAdd);
    layout->addWidget(addBox);
    resize(420, 360);

    if (auto remote = Query<IHotkeyRemote>(Obj())) {
        for (const THotkey& key : remote->GetKeys()) {
            // The short-cut value travels with the row as its data. The text is for display only
            // and is not parsed again, as FindRow and Apply work with the number.
            vleKeys_->AddRow(ShortCutText(key.shortCut), key.command, key.shortCut);
        }
    }
    connect(btnAdd, &QPushButton::clicked, this, Guarded("Add", [this](bool) { AddClicked(); }));
    connect(btnDelete, &QPushButton::clicked, this, Guarded("Delete", [this](bool) { vleKeys_->DeleteSelected(); }));
}

int TBaseHotkeyRemoteConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IHotkeyRemote>(object, 1);
}

// Adds the entered key with an empty command, or goes to its row when the table has it already, so
// that this button makes no second row for a key.
void TBaseHotkeyRemoteConfigForm::AddClicked() {
    const QKeySequence sequence = hkHotkey_->keySequence();
    // A key sequence can hold several key presses in a row; only the first is used. An empty
    // sequence has no element 0 and is caught before the access.
    const int shortCut = sequence.isEmpty() ? 0 : ShortCutFromQt(sequence[0]);
    if (shortCut == 0) {
        QMessageBox::information(this, windowTitle(), Tr("Select a key first."));
        return;
    }
    int row = vleKeys_->FindRow(shortCut);
    if (row < 0) {
        row = vleKeys_->AddRow(ShortCutText(shortCut), "", shortCut);
    }
    vleKeys_->selectRow(row);
    vleKeys_->setFocus();
}

// GetKeys returns a reference to the remote's own list, so clearing and refilling it changes the
// remote directly. The rows' order becomes the order of the list.
void TBaseHotkeyRemoteConfigForm::Apply() {
    TBaseConfigForm::Apply();
    THotkeyList& keys = Query<IHotkeyRemote>(Obj())->GetKeys();
    keys.clear();
    for (int row = 0; row < vleKeys_->rowCount(); ++row) {
        keys.push_back({vleKeys_->Command(row), vleKeys_->Data(row).toInt()});
    }
}

// Both adapters go into the same factory category; GetPriority of the form classes tells which
// objects they suit.
void RegisterCoreRemoteForms(IFactory& factory) {
    factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<TBaseComPortRemoteConfigForm>());
    factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<TBaseHotkeyRemoteConfigForm>());
}

// Repeated calls set the same hooks again but install one filter only, as a second one would offer
// each key twice.
void InstallRemoteWindows() {
    InstallRemoteModuleForms();
    SetRemoteFormRegistrar("CoreRemote", &RegisterCoreRemoteForms);
    TSysHotKey::SetBackendFactory(&OpenX11Hotkeys);
    static TShortCutFilter* filter = nullptr;
    // Without an application object the pointer stays null, so a later call can still install the
    // filter. The application owns it as its parent.
    if (!filter && qApp) {
        filter = new TShortCutFilter(qApp);
        qApp->installEventFilter(filter);
    }
}

} // namespace ondavera
