/*
 * Edits SAS remotes and the actions that address them. A remote dialog loads its GPI commands,
 * player records and other sources in the constructor; player edits are collected in players_, and
 * the remote is changed in Apply only. The action dialogs build on each other: each level adds its
 * field to the shared Parameters page, and its Apply calls the base class before it stores its own
 * value. The remote chosen in an action dialog also decides which source names are offered. Since
 * each level casts the page's layout to the type its base created, the base constructors fix those
 * layout types for the levels above.
 */
#include "remote/ui/sas_forms.h"

#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/services/engine_intf.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"
#include "remote/remote_controller.h"
#include "remote/sas_actions.h"
#include "remote/sas_transports.h"
#include "remote/ui/remote_forms.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace ondavera {

namespace {

// A result of 0 means that the object lacks interface I. The forms below pass a higher number the
// more special their interface is.
template <class I> int Answer(const Ref<IInterface>& object, int priority) {
    return Query<I>(object) ? priority : 0;
}

// The range has to come before the value: a new QSpinBox runs from 0 to 99 and would cut a value
// of 127 down to 99. The box has no parent until the caller puts it in a layout.
QSpinBox* SpinBox(const char* name, int minimum, int maximum, int value) {
    auto* box = new QSpinBox;
    box->setObjectName(name);
    box->setRange(minimum, maximum);
    box->setValue(value);
    return box;
}

// The result is empty when there is no instance or no command list; the GPI cells can then still
// be typed into.
QStringList CommandList(IInstanceData* instance) {
    QStringList commands;
    if (Ref<IStrings> list = instance ? instance->GetCommandList() : nullptr) {
        for (int i = 0; i < list->GetCount(); ++i) {
            commands.append(Q(list->GetItem(i)));
        }
    }
    return commands;
}

// The order has to follow the values of TSASPlayerOption, because the row number in the option
// list is cast to that type and back.
const char* const kPlayerOptionTexts[] = {"Automatic PFL switch", "Use PAUSE/STOP"};

} // namespace

// ---- GPI cell editor

TComboBoxEditLink::TComboBoxEditLink(QStringList choices, QObject* parent)
    : QStyledItemDelegate(parent), choices_(std::move(choices)) {}

// The box is editable, so a command that is not among the choices can be typed. NoInsert keeps
// Enter from adding the typed text to the list of this editor.
QWidget* TComboBoxEditLink::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
    auto* box = new QComboBox(parent);
    box->setObjectName("cbEditLink");
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(choices_);
    // The popup may be wider than the cell, so that long commands stay readable in a narrow
    // column.
    box->view()->setMinimumWidth(300);
    // The keys reach the line edit inside the box first.
    box->lineEdit()->installEventFilter(const_cast<TComboBoxEditLink*>(this));
    return box;
}

// Sets the text instead of selecting a row, as the cell may hold a command that the choices do not
// contain.
void TComboBoxEditLink::setEditorData(QWidget* editor, const QModelIndex& index) const {
    static_cast<QComboBox*>(editor)->setEditText(index.data(Qt::EditRole).toString());
}

void TComboBoxEditLink::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
}

// Watches the line edit, whose parent is the box. For an object with another kind of parent the
// cast gives null, and the event goes to the base class like any other.
bool TComboBoxEditLink::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* box = qobject_cast<QComboBox*>(watched->parent());
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (box && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            // The text must be committed before the editor closes, or the cell would keep its old
            // value. Returning true ends the key here, so Enter does not also press the dialog's
            // default button.
            emit commitData(box);
            emit closeEditor(box, QAbstractItemDelegate::NoHint);
            return true;
        }
        // Closes without commitData, so the cell keeps its former text. The key is used up here
        // and does not close the dialog as well.
        if (box && key == Qt::Key_Escape) {
            emit closeEditor(box, QAbstractItemDelegate::RevertModelCache);
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

// ---- remote dialogs

TBaseSASRemoteConfigForm::TBaseSASRemoteConfigForm(QWidget* owner, IInstanceData* instance,
                                                   const Ref<IInterface>& object)
    : TBaseConfigForm(owner, instance, object), tsCommunication_(new QWidget), tvGPI_(new QTableWidget(SAS_MAX_GPI, 3)),
      tcPlaylist_(new QTabBar), tcPlayer_(new QTabBar), playerArea_(new QWidget), edPlayerSourceName_(new QLineEdit),
      udPlayerGPI_(SpinBox("udPlayerGPI", 0, SAS_MAX_GPI, 0)), clbPlayerOptions_(new QListWidget),
      memOtherSources_(new QPlainTextEdit) {
    setWindowTitle("SAS Configuration");
    auto* pcMain = new QTabWidget;
    pcMain->setObjectName("pcMain");
    (new QVBoxLayout(PnlMain()))->addWidget(pcMain);
    tsCommunication_->setObjectName("tsCommunication");
    // The layout stays empty here; derived dialogs put their connection group into it. They cast
    // it to QVBoxLayout to add a stretch, so its type must not change alone.
    new QVBoxLayout(tsCommunication_);
    pcMain->addTab(tsCommunication_, "Communication");

    auto* tsGPI = new QWidget;
    tsGPI->setObjectName("tsGPI");
    tvGPI_->setObjectName("tvGPI");
    tvGPI_->setHorizontalHeaderLabels({"GPI#", "On", "Off"});
    tvGPI_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Has to follow the call for all columns, which would otherwise set the number column to
    // stretch again.
    tvGPI_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tvGPI_->verticalHeader()->hide();
    tvGPI_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::SelectedClicked);
    // The commands are read once, when the dialog is built; the table is the delegate's parent and
    // deletes it.
    tvGPI_->setItemDelegate(new TComboBoxEditLink(CommandList(instance), tvGPI_));
    (new QVBoxLayout(tsGPI))->addWidget(tvGPI_);
    pcMain->addTab(tsGPI, "GPI");

    auto* tsPlayers = new QWidget;
    tsPlayers->setObjectName("tsPlayers");
    auto* playersLayout = new QVBoxLayout(tsPlayers);
    tcPlaylist_->setObjectName("tcPlaylist");
    tcPlayer_->setObjectName("tcPlayer");
    playersLayout->addWidget(tcPlaylist_);
    playersLayout->addWidget(tcPlayer_);
    auto* areaLayout = new QVBoxLayout(playerArea_);
    auto* assignment = new QGroupBox("Assignment");
    assignment->setObjectName("gbPlayerAssignment");
    auto* form = new QFormLayout(assignment);
    edPlayerSourceName_->setObjectName("edPlayerSourceName");
    // Limits the edit field only. The record is changed when the user types, not when a name is
    // shown.
    edPlayerSourceName_->setMaxLength(8);
    form->addRow("Source name:", edPlayerSourceName_);
    form->addRow("", new QLabel(Tr("Leave empty to disable.")));
    form->addRow("GPO.OAC:", udPlayerGPI_);
    auto* explanation =
        new QLabel(Tr("In the Zirkon configuration utility, assign the source's on air status to a GPO.OAC and "
                      "enter its number here. Set the GPO to 0 to disable control of this player."));
    explanation->setWordWrap(true);
    form->addRow(explanation);
    areaLayout->addWidget(assignment);
    auto* options = new QGroupBox("Options");
    options->setObjectName("gbPlayerOptions");
    clbPlayerOptions_->setObjectName("clbPlayerOptions");
    (new QVBoxLayout(options))->addWidget(clbPlayerOptions_);
    areaLayout->addWidget(options);
    playersLayout->addWidget(playerArea_, 1);
    pcMain->addTab(tsPlayers, "Players");

    auto* tsOtherSources = new QWidget;
    tsOtherSources->setObjectName("tsOtherSources");
    auto* otherLayout = new QVBoxLayout(tsOtherSources);
    auto* otherText = new QLabel(Tr("Enter the names of other mixer sources (not bound to a Ondavera player) that you "
                                    "want to use in actions or scripting. Enter one mixer source name per line."));
    otherText->setWordWrap(true);
    otherLayout->addWidget(otherText);
    memOtherSources_->setObjectName("memOtherSources");
    otherLayout->addWidget(memOtherSources_, 1);
    pcMain->addTab(tsOtherSources, "Other Sources");
    resize(480, 440);

    for (const char* text : kPlayerOptionTexts) {
        auto* item = new QListWidgetItem(Tr(text), clbPlayerOptions_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // An item without a check state is drawn without a box, so the state is set even though it
        // is the empty one.
        item->setCheckState(Qt::Unchecked);
    }
    auto remote = Query<ISASRemote>(Obj());
    // GPI numbers start at 1 and rows at 0: row 0 shows GPI 1. Every cell gets an item here, also
    // when there is no remote, because Apply uses item() without a null check.
    for (int row = 0; row < SAS_MAX_GPI; ++row) {
        auto* number = new QTableWidgetItem(QString::number(row + 1));
        number->setFlags(number->flags() & ~Qt::ItemIsEditable);
        tvGPI_->setItem(row, 0, number);
        tvGPI_->setItem(row, 1, new QTableWidgetItem(remote ? Q(remote->GetGPIOnCommand(row + 1)) : QString()));
        tvGPI_->setItem(row, 2, new QTableWidgetItem(remote ? Q(remote->GetGPIOffCommand(row + 1)) : QString()));
    }
    // The engine, not the remote, says how many playlists and players there are. Without engine
    // information no player tabs appear, and Apply then leaves the remote's player settings alone.
    Ref<IEngineInfo> info = instance ? instance->GetEngineInfo() : nullptr;
    const int playlists = info ? info->GetPlaybackControlCount() : 0;
    // A negative count would turn into a huge size in the cast, so it is raised to 0 first.
    players_.resize(static_cast<std::size_t>(std::max(0, playlists)));
    for (int i = 0; i < playlists; ++i) {
        tcPlaylist_->addTab(Q(FormatTr("Playlist %d", i + 1)));
        auto& records = players_[static_cast<std::size_t>(i)];
        records.resize(static_cast<std::size_t>(std::max(0, info->GetPlayerCount(i))));
        // Without a remote the records keep their default values but still exist, so that the
        // player tabs can be shown.
        for (std::size_t j = 0; remote && j < records.size(); ++j) {
            const int pj = static_cast<int>(j);
            records[j] = {remote->GetPlayerSourceName(i, pj), remote->GetPlayerGPI(i, pj), remote->GetPlayerOptions(i, pj)};
        }
    }
    if (remote) {
        const Ref<IStrings> others = remote->GetOtherSources();
        QStringList lines;
        for (int i = 0; i < others->GetCount(); ++i) {
            lines.append(Q(others->GetItem(i)));
        }
        memOtherSources_->setPlainText(lines.join('\n'));
    }
    // The first tab became current before any signal was connected, so the player tabs and fields
    // are filled by hand once.
    PlaylistChanged();

    connect(tcPlaylist_, &QTabBar::currentChanged, this, Guarded("Playlist", [this](int) { PlaylistChanged(); }));
    connect(tcPlayer_, &QTabBar::currentChanged, this, Guarded("Player", [this](int) { PlayerChanged(); }));
    // textEdited is sent for the user's typing only, so setText in PlayerChanged does not come
    // back here. valueChanged and itemChanged are also sent for changes made by code, which is why
    // the next two handlers check loading_.
    connect(edPlayerSourceName_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (TPlayerRecord* record = Selected()) {
            record->sourceName = text.toStdString();
        }
    });
    connect(udPlayerGPI_, &QSpinBox::valueChanged, this, [this](int value) {
        if (TPlayerRecord* record = Selected(); record && !loading_) {
            record->gpi = value;
        }
    });
    connect(clbPlayerOptions_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        TPlayerRecord* record = Selected();
        if (!record || loading_) {
            return;
        }
        // Row and option value are the same number: the second row changes the option with value
        // 1.
        const auto option = static_cast<TSASPlayerOption>(clbPlayerOptions_->row(item));
        if (item->checkState() == Qt::Checked) {
            record->options.Include(option);
        } else {
            record->options.Exclude(option);
        }
    });
}

// Finds the record of the two current tabs, or null when a tab is missing or lies outside
// players_. The pointer stays valid while the dialog is open, since the vectors are resized in the
// constructor only.
TBaseSASRemoteConfigForm::TPlayerRecord* TBaseSASRemoteConfigForm::Selected() {
    const int playlist = tcPlaylist_->currentIndex();
    const int player = tcPlayer_->currentIndex();
    if (playlist < 0 || player < 0 || static_cast<std::size_t>(playlist) >= players_.size() ||
        static_cast<std::size_t>(player) >= players_[static_cast<std::size_t>(playlist)].size()) {
        return nullptr;
    }
    return &players_[static_cast<std::size_t>(playlist)][static_cast<std::size_t>(player)];
}

void TBaseSASRemoteConfigForm::PlaylistChanged() {
    const int playlist = tcPlaylist_->currentIndex();
    if (playlist >= 0) {
        // Removing and adding tabs changes the current one and would call PlayerChanged for each
        // step in between. With the signals blocked, it runs once, at the end, on the finished
        // tabs.
        const QSignalBlocker block(tcPlayer_);
        while (tcPlayer_->count() > 0) {
            tcPlayer_->removeTab(0);
        }
        const std::size_t players = players_[static_cast<std::size_t>(playlist)].size();
        for (std::size_t j = 0; j < players; ++j) {
            tcPlayer_->addTab(Q(FormatTr("Player %d", static_cast<int>(j) + 1)));
        }
        // Another playlist always starts at its first player; with no players the index is -1, and
        // PlayerChanged hides the fields.
        tcPlayer_->setCurrentIndex(players > 0 ? 0 : -1);
    }
    // Runs without a playlist too, so that the player fields get hidden.
    PlayerChanged();
}

// Shows the selected record in the fields. Nothing has to be saved for the player shown before, as
// its edits went into its record at once.
void TBaseSASRemoteConfigForm::PlayerChanged() {
    TPlayerRecord* record = Selected();
    playerArea_->setVisible(record != nullptr);
    if (!record) {
        return;
    }
    // While this is set, the spin box and the option list do not write back. Otherwise a stored
    // GPI above the spin box's range would be cut down just by showing it.
    loading_ = true;
    edPlayerSourceName_->setText(Q(record->sourceName));
    udPlayerGPI_->setValue(record->gpi);
    for (int i = 0; i < clbPlayerOptions_->count(); ++i) {
        clbPlayerOptions_->item(i)->setCheckState(
            record->options.Contains(static_cast<TSASPlayerOption>(i)) ? Qt::Checked : Qt::Unchecked);
    }
    loading_ = false;
}

// Needs an object with ISASRemote: the constructor copes without it, but the pointer is used
// unchecked here.
void TBaseSASRemoteConfigForm::Apply() {
    TBaseConfigForm::Apply();
    auto remote = Query<ISASRemote>(Obj());
    for (int row = 0; row < SAS_MAX_GPI; ++row) {
        remote->SetGPIOnCommand(row + 1, tvGPI_->item(row, 1)->text().toStdString());
        remote->SetGPIOffCommand(row + 1, tvGPI_->item(row, 2)->text().toStdString());
    }
    // All records are written, not just the player on screen, as edits to several players may be
    // waiting in players_.
    for (std::size_t i = 0; i < players_.size(); ++i) {
        for (std::size_t j = 0; j < players_[i].size(); ++j) {
            const TPlayerRecord& r = players_[i][j];
            const int pi = static_cast<int>(i);
            const int pj = static_cast<int>(j);
            remote->SetPlayerSourceName(pi, pj, r.sourceName);
            remote->SetPlayerGPI(pi, pj, static_cast<std::uint8_t>(r.gpi));
            remote->SetPlayerOptions(pi, pj, r.options);
        }
    }
    // The settings end the list at its first empty entry: blank lines would lose every
    // source after them at the next load.
    auto others = TStringsAdapter::Create();
    for (const QString& line : memOtherSources_->toPlainText().split('\n')) {
        // Trimming serves the test for a blank line only. A name is stored as typed, including
        // spaces around it.
        if (!line.trimmed().isEmpty()) {
            others->Add(line.toStdString());
        }
    }
    // The list replaces the former one as a whole, so a name deleted from the text is gone from
    // the remote too.
    remote->SetOtherSources(others);
}

TSerialSASRemoteConfigForm::TSerialSASRemoteConfigForm(QWidget* owner, IInstanceData* instance,
                                                       const Ref<IInterface>& object)
    : TBaseSASRemoteConfigForm(owner, instance, object), cbPort_(new QComboBox) {
    auto* group = new QGroupBox("Serial Port Setup");
    cbPort_->setObjectName("cbPort");
    cbPort_->setEditable(false);
    (new QFormLayout(group))->addRow("COM Port:", cbPort_);
    // The base constructor has already made the page and its layout, so the group can be added
    // right away. The stretch after it keeps the group at the top.
    Communication()->layout()->addWidget(group);
    static_cast<QVBoxLayout*>(Communication()->layout())->addStretch();
    auto remote = Query<ISerialSASRemote>(Obj());
    // A stored port that is not in the manager's list is shown as the first port listed, and Apply
    // then stores that one.
    FillPortList(cbPort_, instance, remote ? remote->GetPort() : "");
}

// Asks for the serial interface, so a SAS remote connected in another way gets 0 here.
int TSerialSASRemoteConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<ISerialSASRemote>(object, 2);
}

void TSerialSASRemoteConfigForm::Apply() {
    TBaseSASRemoteConfigForm::Apply();
    Query<ISerialSASRemote>(Obj())->SetPort(cbPort_->currentText().toStdString());
}

TIPSASRemoteConfigForm::TIPSASRemoteConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object)
    : TBaseSASRemoteConfigForm(owner, instance, object), edHost_(new QLineEdit), edPort_(new QLineEdit) {
    auto* group = new QGroupBox("TCP/IP Parameters");
    auto* form = new QFormLayout(group);
    edHost_->setObjectName("edHost");
    edPort_->setObjectName("edPort");
    form->addRow("Host name or IP:", edHost_);
    form->addRow("Port:", edPort_);
    Communication()->layout()->addWidget(group);
    static_cast<QVBoxLayout*>(Communication()->layout())->addStretch();
    if (auto remote = Query<IIPSASRemote>(Obj())) {
        edHost_->setText(Q(remote->GetHost()));
        edPort_->setText(QString::number(remote->GetPort()));
    }
}

int TIPSASRemoteConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IIPSASRemote>(object, 2);
}

void TIPSASRemoteConfigForm::Apply() {
    TBaseSASRemoteConfigForm::Apply();
    auto remote = Query<IIPSASRemote>(Obj());
    remote->SetHost(edHost_->text().toStdString());
    std::int32_t port = 0;
    // Text that does not parse as a number gives port 18512; no message is shown.
    remote->SetPort(TryStrToInt(edPort_->text().toStdString(), port) ? port : 18512);
}

// ---- action dialogs

TBaseSASActionConfigForm::TBaseSASActionConfigForm(QWidget* owner, IInstanceData* instance,
                                                   const Ref<IInterface>& object)
    : TBaseActionConfigForm(owner, instance, object), tsParameters_(AddFirstPage("tsParameters", "Parameters")),
      cbSASRemote_(new QComboBox) {
    // Derived dialogs add their rows to this layout and cast it to QFormLayout, so it has to be
    // made before their constructors run and must keep its type.
    new QFormLayout(tsParameters_);
    auto* group = new QGroupBox("SAS Remote");
    group->setObjectName("gbSASRemote");
    cbSASRemote_->setObjectName("cbSASRemote");
    (new QVBoxLayout(group))->addWidget(cbSASRemote_);
    // The options page is found by its object name. If that name changed, the group would be
    // missing from the dialog without an error.
    if (QWidget* options = PcMain()->findChild<QWidget*>("tsOptions"); options && options->layout()) {
        options->layout()->addWidget(group);
    }

    // The controller's list is read between BeginRead and EndRead. EndRead must follow on every
    // path, so the catch block calls it before passing the exception on.
    if (Ref<IRemoteController> controller = instance ? instance->GetRemoteController() : nullptr) {
        controller->BeginRead();
        try {
            for (int i = 0; i < controller->GetCount(); ++i) {
                // Only SAS remotes are counted. If the controller holds a hotkey remote and then
                // two SAS remotes, these become "Remote 1" and "Remote 2" with IDs 0 and 1. Row,
                // position in remotes_ and stored ID are thus the same number.
                if (auto remote = Query<ISASRemote>(controller->GetItem(i))) {
                    remotes_.push_back(remote);
                    cbSASRemote_->addItem(Q(FormatTr("Remote %d", static_cast<int>(remotes_.size()))));
                }
            }
        } catch (...) {
            controller->EndRead();
            throw;
        }
        controller->EndRead();
    }
    // The placeholder keeps at least one row in the box, which the clamp below needs for a valid
    // upper bound. remotes_ stays empty, so no remote is selected behind it.
    if (remotes_.empty()) {
        cbSASRemote_->addItem(Tr("Default remote"));
    }
    auto action = Query<ISASAction>(Obj());
    // An ID beyond the list selects the last remote: with three remotes, ID 5 selects row 2. Apply
    // would then store 2.
    cbSASRemote_->setCurrentIndex(std::clamp(action ? action->GetRemoteID() : 0, 0, cbSASRemote_->count() - 1));
    // During this constructor a virtual call could not reach a derived class, so the base version
    // is named outright. Derived constructors load what depends on the remote themselves; later
    // changes come through the signal and do reach the override.
    TBaseSASActionConfigForm::RemoteChanged();
    connect(cbSASRemote_, &QComboBox::currentIndexChanged, this, Guarded("SAS Remote", [this](int) { RemoteChanged(); }));
}

// Sets selected_ to null when the row has no remote behind it, as with the placeholder.
void TBaseSASActionConfigForm::RemoteChanged() {
    const int index = cbSASRemote_->currentIndex();
    selected_ = index >= 0 && static_cast<std::size_t>(index) < remotes_.size() ? remotes_[static_cast<std::size_t>(index)]
                                                                                 : nullptr;
}

void TBaseSASActionConfigForm::Apply() {
    TBaseActionConfigForm::Apply();
    // A box without a selection reports -1, which is stored as the first remote, ID 0.
    Query<ISASAction>(Obj())->SetRemoteID(std::max(0, cbSASRemote_->currentIndex()));
}

TBaseSASSourceActionConfigForm::TBaseSASSourceActionConfigForm(QWidget* owner, IInstanceData* instance,
                                                               const Ref<IInterface>& object)
    : TBaseSASActionConfigForm(owner, instance, object), cbSourceName_(new QComboBox) {
    cbSourceName_->setObjectName("cbSourceName");
    cbSourceName_->setEditable(true);
    cbSourceName_->setInsertPolicy(QComboBox::NoInsert);
    static_cast<QFormLayout*>(Parameters()->layout())->addRow("Source name:", cbSourceName_);
    auto action = Query<ISASSourceAction>(Obj());
    // FillSources puts back the text it finds in the box, which is still empty here. The stored
    // name is therefore set afterwards, and it may be one that the remote does not list.
    FillSources();
    cbSourceName_->setEditText(action ? Q(action->GetSourceName()) : QString());
    // The signal is connected only after this, so the OK button gets its first state by hand.
    SourceNameChanged();
    connect(cbSourceName_, &QComboBox::editTextChanged, this, [this](const QString&) { SourceNameChanged(); });
}

int TBaseSASSourceActionConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<ISASSourceAction>(object, 3);
}

// Reloads the names of the selected remote but keeps what the user typed. clear() wipes the text
// and the first item added would take its place, so the text is saved first and restored last.
// With the signals blocked, the OK button does not follow these passing texts.
void TBaseSASSourceActionConfigForm::FillSources() {
    const QString text = cbSourceName_->currentText();
    const QSignalBlocker block(cbSourceName_);
    cbSourceName_->clear();
    if (Ref<ISASRemote> remote = SelectedRemote()) {
        const Ref<IStrings> sources = remote->GetAllSources();
        for (int i = 0; sources && i < sources->GetCount(); ++i) {
            cbSourceName_->addItem(Q(sources->GetItem(i)));
        }
    }
    cbSourceName_->setEditText(text);
}

// The base class has to run first, since it sets the remote that FillSources reads.
void TBaseSASSourceActionConfigForm::RemoteChanged() {
    TBaseSASActionConfigForm::RemoteChanged();
    FillSources();
}

// A source action needs a name, so OK is disabled while the field is empty. Spaces count as text.
// If no button with this name is found, nothing happens.
void TBaseSASSourceActionConfigForm::SourceNameChanged() {
    if (auto* ok = findChild<QPushButton*>("btnOk")) {
        ok->setEnabled(!cbSourceName_->currentText().isEmpty());
    }
}

void TBaseSASSourceActionConfigForm::Apply() {
    TBaseSASActionConfigForm::Apply();
    Query<ISASSourceAction>(Obj())->SetSourceName(cbSourceName_->currentText().toStdString());
}

TBaseSASSourceLevelActionConfigForm::TBaseSASSourceLevelActionConfigForm(QWidget* owner, IInstanceData* instance,
                                                                         const Ref<IInterface>& object)
    : TBaseSASSourceActionConfigForm(owner, instance, object) {
    auto action = Query<ISASSourceLevelAction>(Obj());
    // The range fits a signed byte, so the cast in Apply loses nothing.
    udLevel_ = SpinBox("udLevel", -127, 127, action ? action->GetLevel() : 0);
    udLevel_->setSuffix(" dB");
    static_cast<QFormLayout*>(Parameters()->layout())->addRow("Level:", udLevel_);
}

int TBaseSASSourceLevelActionConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<ISASSourceLevelAction>(object, 4);
}

void TBaseSASSourceLevelActionConfigForm::Apply() {
    TBaseSASSourceActionConfigForm::Apply();
    Query<ISASSourceLevelAction>(Obj())->SetLevel(static_cast<std::int8_t>(udLevel_->value()));
}

TSASSetFaderLevelActionConfigForm::TSASSetFaderLevelActionConfigForm(QWidget* owner, IInstanceData* instance,
                                                                     const Ref<IInterface>& object)
    : TBaseSASSourceLevelActionConfigForm(owner, instance, object) {
    auto action = Query<ISASSetFaderLevelAction>(Obj());
    // The upper limit of 32767 lies within the 16 bits that Apply casts to.
    udFadeTime_ = SpinBox("udFadeTime", 0, 32767, action ? action->GetFadeTime() : 0);
    udFadeTime_->setSuffix(" ms");
    static_cast<QFormLayout*>(Parameters()->layout())->addRow("Fade time:", udFadeTime_);
}

int TSASSetFaderLevelActionConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<ISASSetFaderLevelAction>(object, 5);
}

void TSASSetFaderLevelActionConfigForm::Apply() {
    TBaseSASSourceLevelActionConfigForm::Apply();
    Query<ISASSetFaderLevelAction>(Obj())->SetFadeTime(static_cast<std::uint16_t>(udFadeTime_->value()));
}

TBaseSASSetGPIActionConfigForm::TBaseSASSetGPIActionConfigForm(QWidget* owner, IInstanceData* instance,
                                                               const Ref<IInterface>& object)
    : TBaseSASActionConfigForm(owner, instance, object) {
    auto action = Query<ISASSetGPIAction>(Obj());
    // Numbers start at 1, as there is no "off" value here, unlike the player's GPI, where 0
    // disables control. A stored 0 is shown as 1, and a number that is too high as SAS_MAX_GPI.
    udNumber_ = SpinBox("udNumber", 1, SAS_MAX_GPI, std::clamp<int>(action ? action->GetNumber() : 1, 1, SAS_MAX_GPI));
    static_cast<QFormLayout*>(Parameters()->layout())->addRow("GPI:", udNumber_);
}

int TBaseSASSetGPIActionConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<ISASSetGPIAction>(object, 3);
}

void TBaseSASSetGPIActionConfigForm::Apply() {
    TBaseSASActionConfigForm::Apply();
    Query<ISASSetGPIAction>(Obj())->SetNumber(static_cast<std::uint8_t>(udNumber_->value()));
}

// The two classes that only serve as bases, for the remotes and for the actions, are not
// registered. An action with a fade time also has the source and level interfaces, so three of
// these forms answer for it, with 3, 4 and 5; the highest number belongs to the form that shows
// all its fields.
void RegisterSASForms(IFactory& factory) {
    factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<TSerialSASRemoteConfigForm>());
    factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<TIPSASRemoteConfigForm>());
    factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<TBaseSASSourceActionConfigForm>());
    factory.RegisterClass(FactoryCategory::IConfigFormAdapter,
                          CreateConfigFormAdapter<TBaseSASSourceLevelActionConfigForm>());
    factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<TSASSetFaderLevelActionConfigForm>());
    factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<TBaseSASSetGPIActionConfigForm>());
}

} // namespace ondavera
