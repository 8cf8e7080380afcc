/*
 * Runs the pre-listening panel for one playlist item and one audio source: the source is played
 * and positioned, while cue points, tempo, pitch and amplification are stored in the item. Edits
 * travel in a loop: a control writes to the item, and a PLAYLISTITEM_CHANGE message coming back
 * through the window queue makes Refresh copy the item's values into the controls. A timer polls
 * the source for the clocks, the position bar and the PLAY caption. Both paths set updating_ so
 * that moving a slider from code is not taken for a user's edit. Mouse, keyboard and remote
 * commands end in the same small set of methods, which act on the cue type held in cueType_. The
 * function at the end hooks the panel into the dialog table and decides between an embedded panel
 * and a window of its own.
 */
#include "dialogs/prelisten/advanced_pfl.h"

#include "core/instance/database.h"
#include "core/instance/database_list.h"
#include "core/instance/instance_data.h"
#include "core/object/exceptions.h"
#include "core/object/message.h"
#include "core/object/observable.h"
#include "core/services/player_control_intf.h"
#include "core/services/remote_intf.h"
#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "dialogs/prelisten/prelisten_rules.h"
#include "gui/framework/window_queue.h"
#include "gui/players/player_panel.h"
#include "playlist/items/cueable_item.h"
#include "playlist/items/file_item.h"
#include "playlist/items/playlist_item.h"
#include "playlist/sources/audio_source.h"

#include <QGridLayout>
#include <algorithm>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTreeWidget>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <vector>

namespace ondavera {

namespace {

// Bits that Refresh tests in the number carried by a change message, so they have to agree with
// the bits the sender sets. The last one, -1, has all bits set and therefore passes each test.
constexpr int cfCue = 2;
constexpr int cfAmplification = 8;
constexpr int cfTempo = 128;
constexpr int cfPitch = 256;
constexpr int cfAll = -1;

QString Q(const std::string& text) { return QString::fromStdString(text); }

QLabel* LargeLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSize(font.pointSize() * 2);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Builds one captioned slider row and hands the slider and its value label back through the two
// reference parameters. Both belong to the row by Qt parentage, so the caller keeps plain
// pointers. The minimum label width keeps the slider from changing length as short texts come and
// go.
QWidget* BarRow(QWidget* parent, const char* caption, QSlider*& bar, QLabel*& value) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->addWidget(new QLabel(caption, row));
    bar = new QSlider(Qt::Horizontal, row);
    layout->addWidget(bar, 1);
    value = LargeLabel(row);
    value->setMinimumWidth(90);
    layout->addWidget(value);
    return row;
}

} // namespace

// The item, the source and the instance must not be null, as they are used here without a check.
// The order matters: widgets are built, then filled from the item, then connected, and the
// subscriptions and the timer come last, when all they touch exists.
TAdvancedPFLForm::TAdvancedPFLForm(QWidget* owner, TTimeValue endMonDuration, TPlayerOptions panelOptions,
                                   const Ref<IPlaylistItem>& item, const Ref<IAudioSource>& source,
                                   IInstanceData* instance)
    : QWidget(owner), instance_(instance), item_(item), source_(source), endMonDuration_(endMonDuration),
      options_(panelOptions) {
    // Null when the source cannot be positioned. The seeking and cue editing methods test this
    // pointer first and then do nothing.
    cueable_ = dynamic_cast<ICueableAudioSource*>(source_.get());
    // True only if the option is set and the source implements ICueMode. StoreCue and CueModeOff
    // rely on that when they cast the source again without testing the result.
    cueMode_ = options_.Contains(poCueMode) && dynamic_cast<ICueMode*>(source_.get()) != nullptr;
    int tempoRange = 32;
    int pitchRange = 12;
    if (auto config = instance_->GetConfig()) {
        tempoRange = config->ReadInteger(ccGUI, "Options", "TempoRange", 32);
        pitchRange = config->ReadInteger(ccGUI, "Options", "PitchRange", 12);
    }
    queue_ = CreateWindowQueue(instance_, "AdvancedPFL", [this](const Ref<IBaseMessage>& m) { HandleMessage(m); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* top = new QWidget(this);
    auto* topLayout = new QHBoxLayout(top);
    lblElapsed_ = LargeLabel(top);
    lblRemaining_ = LargeLabel(top);
    btnPlay_ = new QPushButton("PLAY", top);
    btnZero_ = new QPushButton("0", top);
    btnEndMon_ = new QPushButton("END MON", top);
    topLayout->addWidget(lblElapsed_);
    topLayout->addWidget(lblRemaining_);
    topLayout->addStretch();
    layout->addWidget(top);
    // The transport buttons share the position bar's row, so the panel fits the item editor's
    // width beside the two large clocks.
    auto* position = new QWidget(this);
    auto* positionLayout = new QHBoxLayout(position);
    positionLayout->setContentsMargins(0, 0, 0, 0);
    tbPos_ = new QSlider(Qt::Horizontal, position);
    positionLayout->addWidget(tbPos_, 1);
    positionLayout->addWidget(btnPlay_);
    positionLayout->addWidget(btnZero_);
    positionLayout->addWidget(btnEndMon_);
    layout->addWidget(position);

    pnlCue_ = new QWidget(this);
    auto* cueLayout = new QHBoxLayout(pnlCue_);
    lvCues_ = new QTreeWidget(pnlCue_);
    lvCues_->setColumnCount(2);
    lvCues_->setHeaderHidden(true);
    lvCues_->setRootIsDecorated(false);
    cueLayout->addWidget(lvCues_, 1);
    auto* right = new QWidget(pnlCue_);
    auto* rightLayout = new QGridLayout(right);
    lblType_ = new QLabel(right);
    QFont bold = lblType_->font();
    bold.setBold(true);
    lblType_->setFont(bold);
    lblValue_ = LargeLabel(right);
    btnMinus_ = new QPushButton("-", right);
    btnSet_ = new QPushButton("SET", right);
    btnCueZero_ = new QPushButton("0", right);
    btnPlus_ = new QPushButton("+", right);
    btnTest_ = new QPushButton("TEST", right);
    rightLayout->addWidget(lblType_, 0, 0, 1, 5);
    rightLayout->addWidget(lblValue_, 1, 0, 1, 5);
    rightLayout->addWidget(btnMinus_, 2, 0);
    rightLayout->addWidget(btnSet_, 2, 1);
    rightLayout->addWidget(btnCueZero_, 2, 2);
    rightLayout->addWidget(btnPlus_, 2, 3);
    rightLayout->addWidget(btnTest_, 2, 4);
    pnlAlternatives_ = new QWidget(right);
    auto* altLayout = new QGridLayout(pnlAlternatives_);
    btnAltTest_ = new QPushButton("TEST", pnlAlternatives_);
    // Works as a switch, not as an action: while it is down, a click on a row of the alternatives
    // list plays from that position.
    btnAltTest_->setCheckable(true);
    auto* btnAdd = new QPushButton("ADD", pnlAlternatives_);
    auto* btnDelete = new QPushButton("DELETE", pnlAlternatives_);
    lvAlternatives_ = new QListWidget(pnlAlternatives_);
    lvAlternatives_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    altLayout->addWidget(btnAltTest_, 0, 0);
    altLayout->addWidget(btnAdd, 0, 1);
    altLayout->addWidget(btnDelete, 0, 2);
    altLayout->addWidget(lvAlternatives_, 1, 0, 1, 3);
    rightLayout->addWidget(pnlAlternatives_, 3, 0, 1, 5);
    cueLayout->addWidget(right);
    layout->addWidget(pnlCue_, 1);

    pnlAmp_ = BarRow(this, "Amplification", tbAmp_, lblAmp_);
    pnlPitch_ = BarRow(this, "Pitch", tbPitch_, lblPitch_);
    pnlTempo_ = BarRow(this, "Tempo", tbTempo_, lblTempo_);
    layout->addWidget(pnlAmp_);
    layout->addWidget(pnlPitch_);
    layout->addWidget(pnlTempo_);
    pnlExport_ = new QWidget(this);
    auto* exportLayout = new QHBoxLayout(pnlExport_);
    exportLayout->addWidget(new QLabel("Export:", pnlExport_));
    btnDatabase_ = new QPushButton("Database", pnlExport_);
    btnMetadata_ = new QPushButton("Metadata File", pnlExport_);
    exportLayout->addWidget(btnDatabase_);
    exportLayout->addWidget(btnMetadata_);
    exportLayout->addStretch();
    layout->addWidget(pnlExport_);

    // No signal is connected yet, so these ranges and the starting value cannot write to the item.
    // An amplifiable item replaces the 1000 in the first Refresh.
    tbAmp_->setRange(1, PflAmplificationBarMax);
    tbAmp_->setValue(1000);
    // Ten slider steps per configured unit: the default tempo range of 32 gives -320 to 320, the
    // default pitch range of 12 gives -120 to 120.
    tbTempo_->setRange(-10 * tempoRange, 10 * tempoRange);
    tbPitch_->setRange(-10 * pitchRange, 10 * pitchRange);

    // Amplification needs both sides, the item to keep the value and the source to support it.
    // Pitch and tempo hang together on the one pitchable interface of the source, so their rows
    // appear or vanish as a pair.
    auto* amplifyable = dynamic_cast<IAmplifyable*>(item_.get());
    const bool amplify = amplifyable && dynamic_cast<IAmplifyable*>(source_.get());
    const bool pitch = dynamic_cast<IPitchableAudioSource*>(source_.get()) != nullptr;
    pnlAmp_->setVisible(amplify);
    pnlPitch_->setVisible(pitch);
    pnlTempo_->setVisible(pitch);
    pnlExport_->setVisible(options_.Contains(poPFLSaveButtons));
    // Added up from size hints, since nothing has been laid out yet. The optional rows count under
    // the same conditions that make them visible, so a new row needs its height added here too. A
    // free-standing window takes its height from this sum.
    requiredHeight_ = position->sizeHint().height() + top->sizeHint().height() + pnlCue_->sizeHint().height();
    if (amplify) {
        requiredHeight_ += pnlAmp_->sizeHint().height();
    }
    if (pitch) {
        requiredHeight_ += pnlPitch_->sizeHint().height() + pnlTempo_->sizeHint().height();
    }
    if (options_.Contains(poPFLSaveButtons)) {
        requiredHeight_ += 2 * pnlExport_->sizeHint().height() + 4;
    }

    btnEndMon_->setEnabled(cueable_ != nullptr);
    btnZero_->setEnabled(cueable_ != nullptr);
    tbPos_->setEnabled(cueable_ != nullptr);
    tbPos_->setRange(0, cueable_ ? PflPositionBarMax(cueable_->GetDuration()) : 0);

    // Looks up the database the item names by its unique id. If the item names none or no id
    // matches, database_ stays null and the export button is disabled below.
    if (Ref<IDatabaseList> databases = instance_->GetDatabases(); databases && !item_->GetDatabase().empty()) {
        for (int i = 0; i < databases->GetCount(); ++i) {
            Ref<IDatabase> database = databases->GetItem(i);
            if (database && database->GetUniqueID() == item_->GetDatabase()) {
                database_ = database;
            }
        }
    }
    btnDatabase_->setEnabled(database_ && database_->GetCapabilities().Contains(dcUpdateItem));
    btnMetadata_->setEnabled(dynamic_cast<IFilePlaylistItem*>(item_.get()) != nullptr);

    // Buttons as wide as their words, not the style's usual minimum: every one stays in sight
    // in a narrow window. PLAY turns into PAUSE.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        const QString widest = button == btnPlay_ ? QStringLiteral("PAUSE") : button->text();
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(widest) + 2 * margin + 8);
    }
    // The cue list shows its names and values whole, without scrolling sideways.
    {
        int names = 0;
        for (int type = ptCueIn; type <= ptAnchor; ++type) {
            names = std::max(names, lvCues_->fontMetrics().horizontalAdvance(
                                        Q(CuePositionTypeToText(static_cast<TCuePositionType>(type)))));
        }
        const int values = lvCues_->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000"));
        const int padding = 2 * lvCues_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lvCues_) + 12;
        lvCues_->setColumnWidth(0, names + padding);
        lvCues_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Two columns with their padding, the frame on both sides and room for a vertical scroll
        // bar. With names 80, values 90, padding 20, frame 1 and scroll bar 16 the minimum is 80 +
        // 90 + 40 + 2 + 16 = 228 pixels.
        lvCues_->setMinimumWidth(names + values + 2 * padding + 2 * lvCues_->frameWidth() +
                                 lvCues_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, lvCues_));
    }
    pnlCue_->setVisible(item_->IsCueable());
    pnlAlternatives_->setVisible(options_.Contains(poCueAlternatives));
    // One row per cue type in enum order, so a row's index is the numeric value of its type.
    // RefreshCueList and SelectCueType find rows by type and the click handler turns an index back
    // into a type. This holds as long as the enum starts at 0 with ptCueIn and has no gaps up to
    // ptAnchor.
    for (int type = ptCueIn; type <= ptAnchor; ++type) {
        auto* row = new QTreeWidgetItem(lvCues_);
        row->setText(0, Q(CuePositionTypeToText(static_cast<TCuePositionType>(type))));
    }
    // created_ is still false here, which makes Refresh skip the cue list. A cueable item has it
    // filled once just below, and selecting a type then sets the caption, the large value and the
    // alternatives.
    Refresh(cfAll);
    created_ = true;
    if (item_->IsCueable()) {
        RefreshCueList();
        SelectCueType(ptCueIn);
    }

    // Minus, plus, SET and TEST are missing from these connections on purpose of their modifier
    // keys: eventFilter handles their mouse press, where Ctrl and Shift can be read.
    connect(btnPlay_, &QPushButton::clicked, this, [this] { PlayPause(); });
    connect(btnZero_, &QPushButton::clicked, this, [this] { ToStart(); });
    connect(btnEndMon_, &QPushButton::clicked, this, [this] { EndMonitor(); });
    connect(btnCueZero_, &QPushButton::clicked, this, [this] { ClearCue(); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { AddAlternative(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { DeleteAlternatives(); });
    // Qt emits valueChanged for setValue calls from code as well. Without the updating_ test, each
    // timer tick that moves the bar would seek the source to the bar's rounded position.
    connect(tbPos_, &QSlider::valueChanged, this, [this](int value) {
        if (!updating_) {
            MoveBar(value);
        }
    });
    connect(tbAmp_, &QSlider::valueChanged, this, [this, amplifyable](int value) {
        if (!updating_ && amplifyable) {
            amplifyable->SetAmplification(PflAmplificationFromBar(value));
        }
    });
    // Writes the item only. The label beside the slider is set in Refresh, from the value the item
    // then holds.
    connect(tbTempo_, &QSlider::valueChanged, this, [this](int value) {
        if (!updating_ && item_->IsCueable()) {
            item_->SetTempo(PflShiftFromBar(value));
        }
    });
    connect(tbPitch_, &QSlider::valueChanged, this, [this](int value) {
        if (!updating_ && item_->IsCueable()) {
            item_->SetPitch(PflShiftFromBar(value));
        }
    });
    connect(lvCues_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* row, int) {
        SelectCueType(static_cast<TCuePositionType>(lvCues_->indexOfTopLevelItem(row)));
    });
    connect(lvAlternatives_, &QListWidget::itemClicked, this, [this](QListWidgetItem* row) {
        if (btnAltTest_->isChecked()) {
            TestAlternative(lvAlternatives_->row(row));
        }
    });
    // The first click of a double click also emits itemClicked, so with the TEST switch down the
    // alternative starts playing before it is adopted.
    connect(lvAlternatives_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* row) { AdoptAlternative(lvAlternatives_->row(row)); });
    connect(btnDatabase_, &QPushButton::clicked, this, [this] {
        if (database_) {
            database_->SavePlaylistItem(item_);
        }
    });
    connect(btnMetadata_, &QPushButton::clicked, this, [this] {
        if (auto* file = dynamic_cast<IFilePlaylistItem*>(item_.get())) {
            file->SaveVQM();
        }
    });
    // Keys act whichever control has the focus; the step buttons keep the keys of their press.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
    installEventFilter(this);

    // The item reports its changes and the remote controller delivers commands, both through the
    // same queue. Each subscription made here has its counterpart in the destructor.
    if (auto* observable = dynamic_cast<IObservable*>(item_.get())) {
        queue_->Subscribe(observable);
    }
    if (Ref<IRemoteController> remote = instance_->GetRemoteController()) {
        if (auto* observable = dynamic_cast<IObservable*>(remote.get())) {
            queue_->Subscribe(observable);
        }
    }
    // A hidden panel skips the update but keeps the timer running, so the display catches up
    // within about 100 ms of being shown again.
    timDisplay_.SetOnTimer([this] {
        if (isVisible()) {
            RefreshDisplay();
        }
    });
    timDisplay_.SetInterval(std::chrono::milliseconds(100));
    timDisplay_.Start();
}

// Undoes the two subscriptions while the item and the queue still exist: members are destroyed
// only after this body has run.
TAdvancedPFLForm::~TAdvancedPFLForm() {
    if (auto* observable = dynamic_cast<IObservable*>(item_.get())) {
        queue_->Unsubscribe(observable);
    }
    if (Ref<IRemoteController> remote = instance_->GetRemoteController()) {
        if (auto* observable = dynamic_cast<IObservable*>(remote.get())) {
            queue_->Unsubscribe(observable);
        }
    }
}

// The first value of a change message holds the cf bits, that of an EXECUTE message the command
// text. A message of another type, or one without data, is ignored.
void TAdvancedPFLForm::HandleMessage(const Ref<IBaseMessage>& message) {
    const std::string& type = message->GetMessageType();
    if (type == "PLAYLISTITEM_CHANGE" && message->GetDataCount() > 0) {
        Refresh(static_cast<int>(message->GetData(0).AsInt64()));
    } else if (type == "EXECUTE" && message->GetDataCount() > 0) {
        ExecuteCommand(message->GetData(0).AsString());
    }
}

// Elapsed time is the source's position and remaining time is duration minus position: at 1:00 of
// a 3:00 source the labels show 1:00 and 2:00. A source that cannot be positioned gets empty
// clocks, but its PLAY or PAUSE caption is still kept up to date.
void TAdvancedPFLForm::RefreshDisplay() {
    updating_ = true;
    if (cueable_) {
        const TTimeValue duration = cueable_->GetDuration();
        const TTimeValue position = cueable_->GetPosition();
        tbPos_->setValue(PflPositionBarValue(position, duration));
        lblElapsed_->setText(Q(TimeValueToHMSZ(position)));
        lblRemaining_->setText(Q(TimeValueToHMSZ(duration - position)));
    } else {
        lblElapsed_->clear();
        lblRemaining_->clear();
    }
    btnPlay_->setText(source_->GetIsPlaying() ? "PAUSE" : "PLAY");
    updating_ = false;
}

// Updates just the groups whose bits are set: 130 is 128 + 2, so tempo and cue are reread while
// pitch and amplification stay as they are. Cue, tempo and pitch also need a cueable item;
// amplification does not. updating_ is a plain flag, not a counter, so this must not be called
// inside another stretch that still needs it set.
void TAdvancedPFLForm::Refresh(int flags) {
    updating_ = true;
    const bool cueable = item_->IsCueable();
    if ((flags & cfCue) && cueable) {
        lblValue_->setText(Q(TimeValueToHMSZ(item_->GetCuePosition(cueType_))));
        if (created_) {
            RefreshCueList();
        }
    }
    if ((flags & cfTempo) && cueable) {
        lblTempo_->setText(Q(PflShiftLabel(item_->GetTempo())));
        // QSlider clamps to its range. If the stored tempo corresponds to 400 and the bar ends at
        // 320, the bar rests at 320 while the label shows the real value, and updating_ keeps the
        // clamped number from being written back to the item.
        tbTempo_->setValue(PflShiftBar(item_->GetTempo()));
    }
    if ((flags & cfPitch) && cueable && dynamic_cast<IPitchableAudioSource*>(source_.get())) {
        lblPitch_->setText(Q(PflShiftLabel(item_->GetPitch())));
        tbPitch_->setValue(PflShiftBar(item_->GetPitch()));
    }
    if (flags & cfAmplification) {
        if (auto* amplifyable = dynamic_cast<IAmplifyable*>(item_.get())) {
            const float decibel = amplifyable->GetAmplification();
            tbAmp_->setValue(PflAmplificationBar(decibel));
            lblAmp_->setText(Q(PflDecibelLabel(decibel)));
        }
    }
    if (flags & cfCue) {
        RefreshAlternatives();
    }
    updating_ = false;
}

// A position of zero counts as not set and leaves the cell blank, which is also how a cue looks
// after ClearCue.
void TAdvancedPFLForm::RefreshCueList() {
    for (int type = ptCueIn; type <= ptAnchor; ++type) {
        const TTimeValue value = item_->GetCuePosition(static_cast<TCuePositionType>(type));
        std::string text;
        if (value > TTimeValue::zero()) {
            text = options_.Contains(poCueInSeconds) ? TimeValueToHMS(value) : TimeValueToHMSZ(value);
        }
        lvCues_->topLevelItem(type)->setText(1, Q(text));
    }
}

// Lists the alternative markers of the selected cue type, sorted by time. Because the order
// differs from the cue data, each row carries its index there: markers 0 at 5 s and 1 at 2 s
// appear as 2 s with index 1, then 5 s with index 0. Adding or removing entries can make those
// indices stale, so the list must be rebuilt afterwards.
void TAdvancedPFLForm::RefreshAlternatives() {
    lvAlternatives_->clear();
    Ref<ICueData> data = item_->IsCueable() ? item_->GetCueData() : Ref<ICueData>{};
    if (!data) {
        return;
    }
    std::vector<std::pair<TTimeValue, int>> rows;
    for (int i = 0; i < data->GetCount(); ++i) {
        auto* alternative = dynamic_cast<IAlternativeMarkerCueDataItem*>(data->GetItem(i).get());
        if (alternative && alternative->GetPositionType() == cueType_) {
            rows.emplace_back(alternative->GetPosition(), i);
        }
    }
    std::sort(rows.begin(), rows.end());
    for (const auto& [position, index] : rows) {
        auto* row = new QListWidgetItem(Q(TimeValueToHMSZ(position)), lvAlternatives_);
        row->setData(Qt::UserRole, index);
    }
}

// Makes the type the target of the step, set, test and clear actions and of the alternatives list.
// Setting the current row from code does not emit itemClicked, so this does not call itself again.
void TAdvancedPFLForm::SelectCueType(TCuePositionType type) {
    if (!item_->IsCueable()) {
        return;
    }
    cueType_ = type;
    lblType_->setText(Q(CuePositionTypeToText(type)));
    lblValue_->setText(Q(TimeValueToHMSZ(item_->GetCuePosition(type))));
    lvCues_->setCurrentItem(lvCues_->topLevelItem(type));
    if (options_.Contains(poCueCategoryColors)) {
        const TColor color = GetCuePositionCategoryColor(GetCuePositionCategory(type));
        QPalette palette = pnlCue_->palette();
        // The colour number holds red in its lowest byte, then green, then blue: 0x336699 gives
        // red 0x99, green 0x66 and blue 0x33. The panel paints this colour only with
        // autoFillBackground switched on.
        palette.setColor(QPalette::Window, QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
        pnlCue_->setAutoFillBackground(true);
        pnlCue_->setPalette(palette);
    }
    RefreshAlternatives();
}

TTimeValue TAdvancedPFLForm::Step(Qt::KeyboardModifiers modifiers) const {
    return PflCueStep(modifiers.testFlag(Qt::ControlModifier), modifiers.testFlag(Qt::ShiftModifier));
}

// Used for stepping: after the item has the new position, a source in cue mode is told about it as
// well. SetCue and ClearCue write to the item directly and leave the source's cue mode alone.
void TAdvancedPFLForm::StoreCue(TTimeValue value) {
    item_->SetCuePosition(cueType_, value);
    if (cueMode_) {
        dynamic_cast<ICueMode*>(source_.get())->CueModeOn(value);
    }
}

void TAdvancedPFLForm::Minus(Qt::KeyboardModifiers modifiers) {
    if (cueable_) {
        StoreCue(PflCueMinus(item_->GetCuePosition(cueType_), Step(modifiers)));
    }
}

void TAdvancedPFLForm::Plus(Qt::KeyboardModifiers modifiers) {
    if (cueable_) {
        StoreCue(PflCuePlus(item_->GetCuePosition(cueType_), Step(modifiers), cueable_->GetDuration()));
    }
}

// Takes the source's current position as the cue. With Shift held it asks the item to search for
// the position instead, and if the item lacks that capability nothing happens at all; there is no
// fallback to the plain set.
void TAdvancedPFLForm::SetCue(Qt::KeyboardModifiers modifiers) {
    if (!cueable_) {
        return;
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        if (item_->GetCapabilities().Contains(picAutoCue)) {
            item_->AutoSearchPosition(cueType_);
        }
        return;
    }
    item_->SetCuePosition(cueType_, cueable_->GetPosition());
}

void TAdvancedPFLForm::ClearCue() {
    if (cueable_) {
        item_->SetCuePosition(cueType_, TTimeValue::zero());
    }
}

void TAdvancedPFLForm::CueModeOff() {
    if (cueMode_) {
        dynamic_cast<ICueMode*>(source_.get())->CueModeOff();
    }
}

// Starts only a source that is not playing, so testing a cue during playback just jumps to the new
// position.
void TAdvancedPFLForm::StartSource() {
    if (!source_->GetIsPlaying()) {
        source_->Start();
    }
}

// Cue mode is ended first, then the source is positioned and only then started, so that playback
// begins at the test position. EndMonitor and TestAlternative keep the same order.
void TAdvancedPFLForm::TestCue() {
    if (!cueable_) {
        return;
    }
    CueModeOff();
    cueable_->SetPosition(PflTestPosition(cueType_, item_->GetCuePosition(cueType_)));
    StartSource();
}

// The start point is worked out from the item's effective playback end and the monitoring duration
// passed to the constructor.
void TAdvancedPFLForm::EndMonitor() {
    if (!cueable_) {
        return;
    }
    CueModeOff();
    cueable_->SetPosition(PflEndMonitorPosition(item_->GetEffectivePlaybackEnd(), endMonDuration_));
    StartSource();
}

void TAdvancedPFLForm::PlayPause() {
    if (source_->GetIsPlaying()) {
        source_->Pause();
        return;
    }
    CueModeOff();
    source_->Start();
}

void TAdvancedPFLForm::ToStart() {
    if (cueable_) {
        cueable_->SetPosition(TTimeValue::zero());
    }
}

// Brackets the seek with BeginUpdate and EndUpdate, and the catch block keeps the pair balanced
// when the seek throws. The original exception is replaced by an EOndavera that names the bar
// value.
void TAdvancedPFLForm::MoveBar(int value) {
    if (!cueable_) {
        return;
    }
    source_->BeginUpdate();
    try {
        cueable_->SetPosition(PflPositionBarTarget(value, cueable_->GetDuration()));
    } catch (...) {
        source_->EndUpdate();
        throw EOndavera("Error seeking: tbPos: " + std::to_string(value));
    }
    source_->EndUpdate();
}

// Keeps the present position of the selected cue as an alternative of the same type; the cue
// itself is not changed.
void TAdvancedPFLForm::AddAlternative() {
    if (!item_->IsCueable()) {
        return;
    }
    item_->GetCueData()->Add(
        MakeRef<TAlternativeMarkerCueDataItem>(instance_, item_->GetCuePosition(cueType_), cueType_));
    RefreshAlternatives();
}

void TAdvancedPFLForm::DeleteAlternatives() {
    Ref<ICueData> data = item_->GetCueData();
    // The entries are collected before the first one is removed, because removal shifts the
    // indices stored in the rows: once entry 1 is gone, the former entry 3 is found at 2.
    std::vector<Ref<ICueDataItem>> doomed;
    for (QListWidgetItem* row : lvAlternatives_->selectedItems()) {
        doomed.push_back(data->GetItem(row->data(Qt::UserRole).toInt()));
    }
    for (const auto& entry : doomed) {
        data->Remove(entry);
    }
    RefreshAlternatives();
}

// Plays from an alternative without changing the cue. A row number outside the list yields a null
// entry and is ignored.
void TAdvancedPFLForm::TestAlternative(int row) {
    QListWidgetItem* entry = lvAlternatives_->item(row);
    if (!entry || !cueable_) {
        return;
    }
    CueModeOff();
    cueable_->SetPosition(item_->GetCueData()->GetItem(entry->data(Qt::UserRole).toInt())->GetPosition());
    StartSource();
}

// Copies the alternative's position into the selected cue; the alternative stays in the list.
void TAdvancedPFLForm::AdoptAlternative(int row) {
    if (QListWidgetItem* entry = lvAlternatives_->item(row)) {
        item_->SetCuePosition(cueType_,
                              item_->GetCueData()->GetItem(entry->data(Qt::UserRole).toInt())->GetPosition());
    }
}

// Works in two stages. Commands that concern no particular cue are finished in the first switch
// and return; the others select their cue type, which also changes what the panel shows, and are
// carried out in the second. A new command without a cue therefore belongs in the first switch.
void TAdvancedPFLForm::ExecuteCommand(const std::string& text) {
    const TPflCommand command = ParsePflCommand(text);
    switch (command.kind) {
    case TPflCommand::None:
        return;
    case TPflCommand::Play:
        StartSource();
        return;
    case TPflCommand::Pause:
        if (source_->GetIsPlaying()) {
            source_->Pause();
        }
        return;
    case TPflCommand::Zero:
        ToStart();
        return;
    case TPflCommand::EndMonitor:
        EndMonitor();
        return;
    case TPflCommand::Jump:
        if (cueable_) {
            // The factor turns milliseconds into time value units of 100 ns: a jump of 500 ms adds
            // 5,000,000. The jump is relative to the current position.
            cueable_->SetPosition(cueable_->GetPosition() + TTimeValue(command.jumpMilliseconds * 10'000));
        }
        return;
    default:
        break;
    }
    SelectCueType(command.cue);
    switch (command.kind) {
    case TPflCommand::CueSet:
        // Empty modifiers mean that a remote set always takes the current position, never the
        // Shift search, and that remote steps use the step size without Ctrl or Shift.
        SetCue({});
        break;
    case TPflCommand::CuePlus:
        Plus({});
        break;
    case TPflCommand::CueMinus:
        Minus({});
        break;
    case TPflCommand::CueTest:
        TestCue();
        break;
    case TPflCommand::CueDelete:
        ClearCue();
        break;
    default:
        break;
    }
}

// Returning true swallows the event. A handled button thus acts on the press and emits no click,
// and the Up and Down keys step the cue instead of moving the slider or list that has the focus.
bool TAdvancedPFLForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            if (watched == btnMinus_ || watched == btnPlus_) {
                // Remembered for the arrow keys: after a Ctrl press on the plus button, Up and
                // Down go on with the Ctrl step until one of the two step buttons is pressed with
                // other modifiers.
                stepModifiers_ = mouse->modifiers();
                watched == btnMinus_ ? Minus(stepModifiers_) : Plus(stepModifiers_);
                return true;
            }
            if (watched == btnSet_) {
                SetCue(mouse->modifiers());
                return true;
            }
            if (watched == btnTest_) {
                TestCue();
                return true;
            }
        }
    } else if (event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            TestCue();
            return true;
        case Qt::Key_Up:
            Plus(stepModifiers_);
            return true;
        case Qt::Key_Down:
            Minus(stepModifiers_);
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Turning the wheel towards the user gives a negative delta and moves the cue later, turning it
// away moves it earlier. The step follows the keys held during the turn, not stepModifiers_.
// Accepting the event keeps it from travelling on to the parent, such as the surrounding scroll
// area.
void TAdvancedPFLForm::wheelEvent(QWheelEvent* event) {
    if (event->angleDelta().y() < 0) {
        Plus(event->modifiers());
    } else if (event->angleDelta().y() > 0) {
        Minus(event->modifiers());
    }
    event->accept();
}

// Fills the OpenAdvancedPFL slot of the panel dialogs, so callers can open the panel through it
// once this has run. The slot returns the new form, or null when the player has no item or no
// pre-listening source, which the form's constructor could not do without.
void InstallAdvancedPFL() {
    PanelDialogs().OpenAdvancedPFL = [](QWidget* owner, QWidget* host, IInstanceData* instance,
                                        IPlayerControl* player, const std::string& caption) -> QWidget* {
        Ref<IPlaylistItem> item = player->GetItem();
        Ref<IAudioSource> source = player->GetPFLSource();
        if (!item || !source) {
            return nullptr;
        }
        // An owner that is not a TPlayer leaves the options at their defaults.
        TPlayerOptions options;
        if (auto* panel = dynamic_cast<TPlayer*>(owner)) {
            options = panel->PlayerOptions;
        }
        auto* form = new TAdvancedPFLForm(owner, player->GetEndMonDuration(), options, item, source, instance);
        form->setWindowTitle(QString::fromStdString(caption));
        if (host) {
            // A layout is created only for a host that has none; otherwise the panel is appended
            // to the existing one.
            if (!host->layout()) {
                auto* layout = new QVBoxLayout(host);
                layout->setContentsMargins(0, 0, 0, 0);
            }
            // Inside a window of its own width (the item editor) the panel scrolls sideways
            // rather than widening that window.
            auto* scroller = new QScrollArea(host);
            scroller->setFrameShape(QFrame::NoFrame);
            // The form follows the scroller's size but is not squeezed below its minimum width,
            // and that is when the horizontal bar appears.
            scroller->setWidgetResizable(true);
            scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            form->setWindowFlags(Qt::Widget);
            scroller->setWidget(form);
            host->layout()->addWidget(scroller);
            // Closing the panel takes its scroller along.
            QObject::connect(form, &QObject::destroyed, scroller, &QObject::deleteLater);
        } else {
            // CustomizeWindowHint drops the default title bar buttons, leaving a small window on
            // top with just its title. The width comes from the layout, the height from the sum
            // made in the constructor.
            form->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
            form->resize(form->sizeHint().width(), form->RequiredHeight());
        }
        // Needed in both cases, since setWindowFlags leaves a widget hidden.
        form->show();
        return form;
    };
}

} // namespace ondavera
