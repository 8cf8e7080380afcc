/*
 * Builds the settings page and the status window of the streaming encoder on top of their models.
 * The page fills its widgets once from the model's TStreamingPageControls; from then on each
 * change signal writes straight back into those controls, which ApplySettings and SaveSettings of
 * the model work from. The status window runs the other way: the model's display callback
 * refreshes texts, picture and live button, and a repeating timer refreshes the level bars.
 * RegisterStreamingWindows hands both classes to the factory.
 */
#include "audio/ui/streaming_ui.h"

#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"
#include "gui/framework/icon_store.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace ondavera {

namespace {

// Callers connect their change handler after this returns, so the start selection is not reported
// as a user's change.
QComboBox* MakeCombo(QWidget* parent, const char* name, const std::vector<std::string>& entries, int current) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    for (const std::string& entry : entries) {
        box->addItem(Q(entry));
    }
    // Qt selects the first item added to an empty combo box, so the index is set after the loop;
    // -1 then clears that selection.
    box->setCurrentIndex(current);
    return box;
}

} // namespace

// Each widget gets its start value before its signal is connected, so building the page writes
// nothing into the controls. The handlers reach the controls through model_, because the local
// reference c ends with the constructor. The instance must not be null: model_ is built from
// *instance.
TBassStreamingConfigPageForm::TBassStreamingConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseConfigPageForm(owner, instance), model_(*instance, {}) {
    auto* columns = new QHBoxLayout(PnlMain());
    auto* left = new QFormLayout;
    auto* right = new QFormLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    TStreamingPageControls& c = model_.Controls();

    left->addRow(new QLabel("<b>" + Tr("Server") + "</b>", PnlMain()));
    left->addRow(Tr("Hostname:"), AddEdit("edHostname", "Hostname", &TStreamingPageControls::hostname));
    left->addRow(Tr("Port:"), AddEdit("edPort", "Port", &TStreamingPageControls::port));
    left->addRow(Tr("Mount:"), AddEdit("edMount", "Mount", &TStreamingPageControls::mount));
    QLineEdit* password = AddEdit("edPassword", "Password", &TStreamingPageControls::password);
    // The source password is typed, never shown.
    password->setEchoMode(QLineEdit::Password);
    left->addRow(Tr("Password:"), password);

    left->addRow(new QLabel("<b>" + Tr("Format") + "</b>", PnlMain()));
    QComboBox* format = MakeCombo(PnlMain(), "cbFormat", TBassStreamingConfigPageModel::GetFormatEntries(), c.format);
    connect(format, &QComboBox::currentIndexChanged, this, [this](int i) { model_.Controls().format = i; });
    left->addRow(Tr("Format:"), format);
    // The bitrate is kept as text, not as a row, so a value that is not among the entries still
    // shows. No row is selected at first and the stored text goes into the edit part;
    // currentTextChanged then covers both typing and picking from the list.
    QComboBox* bitrate = MakeCombo(PnlMain(), "cbBitrate", TBassStreamingConfigPageModel::GetBitrateEntries(), -1);
    bitrate->setEditable(true);
    bitrate->setEditText(Q(c.bitrate));
    connect(bitrate, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { model_.Controls().bitrate = text.toStdString(); });
    left->addRow(Tr("Bitrate:"), bitrate);
    left->addRow(Tr("Sample Rate:"), AddEdit("edSampleRate", "Sample Rate", &TStreamingPageControls::sampleRate));
    QComboBox* mode = MakeCombo(PnlMain(), "cbMode", TBassStreamingConfigPageModel::GetModeEntries(), c.mode);
    connect(mode, &QComboBox::currentIndexChanged, this, [this](int i) { model_.Controls().mode = i; });
    left->addRow(Tr("Mode:"), mode);

    right->addRow(new QLabel("<b>" + Tr("Description") + "</b>", PnlMain()));
    right->addRow(Tr("Title:"), AddEdit("edTitle", "Title", &TStreamingPageControls::title));
    right->addRow(Tr("URL:"), AddEdit("edURL", "URL", &TStreamingPageControls::url));
    right->addRow(Tr("Genre:"), AddEdit("edGenre", "Genre", &TStreamingPageControls::genre));
    right->addRow(Tr("Description:"), AddEdit("edDescription", "Description", &TStreamingPageControls::description));
    right->addRow(Tr("AIM:"), AddEdit("edAIM", "AIM", &TStreamingPageControls::aim));
    right->addRow(Tr("IRC:"), AddEdit("edIRC", "IRC", &TStreamingPageControls::irc));
    right->addRow(Tr("ICQ:"), AddEdit("edICQ", "ICQ", &TStreamingPageControls::icq));
    right->addRow(Tr("Title Format:"), AddEdit("edLogFormat", "Title Format", &TStreamingPageControls::logFormat));

    right->addRow(new QLabel("<b>" + Tr("Devices") + "</b>", PnlMain()));
    QComboBox* record = MakeCombo(PnlMain(), "cbRecordDevice", model_.GetRecordDeviceEntries(), c.recordDevice);
    connect(record, &QComboBox::currentIndexChanged, this, [this](int i) { model_.Controls().recordDevice = i; });
    right->addRow(Tr("Record Device:"), record);
    // The box shows the entry texts, but the control stores the row. The copy must therefore keep
    // the order of GetPlaybackDeviceEntries, with nothing skipped or sorted.
    std::vector<std::string> outputs;
    for (const TValueEntry& entry : model_.GetPlaybackDeviceEntries()) {
        outputs.push_back(entry.text);
    }
    QComboBox* playback = MakeCombo(PnlMain(), "cbPlaybackDevice", outputs, c.playbackDevice);
    connect(playback, &QComboBox::currentIndexChanged, this, [this](int i) { model_.Controls().playbackDevice = i; });
    right->addRow(Tr("Playback Device:"), playback);

    // Makes a spin box bound to one int member of the controls. The handler copies the member
    // pointer, since it outlives this call.
    auto upDown = [this](const char* name, TUpDownRange range, int value, int TStreamingPageControls::*field) {
        auto* box = new QSpinBox(PnlMain());
        box->setObjectName(name);
        // The range goes in before the value, because a new QSpinBox allows 0 to 99 and clamps: a
        // delay of 120 set first would turn into 99.
        box->setRange(range.min, range.max);
        box->setSingleStep(range.step);
        box->setValue(value);
        connect(box, &QSpinBox::valueChanged, this, [this, field](int v) { model_.Controls().*field = v; });
        return box;
    };
    right->addRow(Tr("Connect Delay (sec):"), upDown("udConnectDelay", TBassStreamingConfigPageModel::ConnectDelayRange(),
                                                     c.connectDelay, &TStreamingPageControls::connectDelay));
    right->addRow(Tr("Reconnect Delay (sec):"),
                  upDown("udReconnectDelay", TBassStreamingConfigPageModel::ReconnectDelayRange(), c.reconnectDelay,
                         &TStreamingPageControls::reconnectDelay));
    auto* options = new QListWidget(PnlMain());
    options->setObjectName("clbOptions");
    const std::vector<std::string> entries = TBassStreamingConfigPageModel::GetOptionEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto* item = new QListWidgetItem(Q(entries[i]), options);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // The stored options may be shorter than the entry list. With one stored flag and three
        // entries, rows 1 and 2 start unchecked instead of reading past the end.
        item->setCheckState(i < c.options.size() && c.options[i] ? Qt::Checked : Qt::Unchecked);
    }
    options->setMaximumHeight(60);
    // Connected after the rows are filled, so their first check states raise no change. One change
    // rewrites the flags of all rows, and the resize first brings the vector to the row count, so
    // flag i belongs to row i.
    connect(options, &QListWidget::itemChanged, this, [this, options](QListWidgetItem*) {
        std::vector<bool>& checks = model_.Controls().options;
        checks.resize(static_cast<std::size_t>(options->count()));
        for (int i = 0; i < options->count(); ++i) {
            checks[static_cast<std::size_t>(i)] = options->item(i)->checkState() == Qt::Checked;
        }
    });
    right->addRow(options);
}

// Binds one string member of the controls to a new line edit; the member pointer lets one method
// serve all text fields, port and sample rate included, which stay text here. The edit is returned
// so the caller can adjust it, as the password row does.
QLineEdit* TBassStreamingConfigPageForm::AddEdit(const char* name, const char*,
                                                 std::string TStreamingPageControls::*field) {
    auto* edit = new QLineEdit(Q(model_.Controls().*field), PnlMain());
    edit->setObjectName(name);
    connect(edit, &QLineEdit::textChanged, this,
            [this, field](const QString& text) { model_.Controls().*field = text.toStdString(); });
    return edit;
}

// Searches by type and object name, so the name must match one given in the constructor. An
// unknown name, or that of a combo box, yields null.
QLineEdit* TBassStreamingConfigPageForm::Edit(const char* name) const {
    return PnlMain()->findChild<QLineEdit*>(name);
}

QComboBox* TBassStreamingConfigPageForm::Combo(const char* name) const {
    return PnlMain()->findChild<QComboBox*>(name);
}

// The model exists before any widget, but its callback is set after the widgets ShowDisplay
// touches have been created. The closing ShowDisplay call gives the state label and the connect
// button their first texts.
TBassStreamingToolWindowForm::TBassStreamingToolWindowForm(QWidget* owner, IInstanceData* instance)
    : TBaseToolWindowForm(owner, instance), model_(std::make_unique<TBassStreamingToolWindowModel>(*instance)) {
    setObjectName("BassStreamingStatus");
    resize(260, TBassStreamingToolWindowModel::DefaultHeight);
    auto* layout = new QGridLayout(PnlMain());
    picture_ = new QLabel(PnlMain());
    picture_->setObjectName("imgState");
    picture_->setFixedSize(48, 48);
    layout->addWidget(picture_, 0, 0, 2, 1);
    state_ = new QLabel(PnlMain());
    state_->setObjectName("lblState");
    QFont bold = state_->font();
    bold.setBold(true);
    state_->setFont(bold);
    layout->addWidget(state_, 0, 1, 1, 2);
    auto bar = [this](const char* name) {
        auto* b = new QProgressBar(PnlMain());
        b->setObjectName(name);
        b->setRange(0, TLevelBars::Max);
        b->setTextVisible(false);
        b->setFixedHeight(8);
        return b;
    };
    left_ = bar("pbLeft");
    right_ = bar("pbRight");
    layout->addWidget(left_, 1, 1, 1, 2);
    layout->addWidget(right_, 2, 1, 1, 2);
    connect_ = new QPushButton(PnlMain());
    connect_->setObjectName("btnConnect2");
    live_ = new QPushButton(Tr("Live"), PnlMain());
    live_->setObjectName("btnLive");
    live_->setCheckable(true);
    layout->addWidget(connect_, 3, 1);
    layout->addWidget(live_, 3, 2);
    connect(connect_, &QPushButton::clicked, this, Guarded("btnConnect2Click", [this](bool) { model_->ConnectClick(); }));
    connect(live_, &QPushButton::clicked, this, Guarded("btnLiveClick", [this](bool) {
                model_->LiveClick();
                // A checkable button has already flipped itself when clicked arrives, so it is set
                // back to what the model reports, in case the model did not follow. setChecked
                // does not emit clicked, so this cannot call itself.
                live_->setChecked(model_->GetLiveDown());
            }));
    model_->SetOnDisplayChanged([this] { ShowDisplay(); });
    levelTimer_ = new QTimer(this);
    levelTimer_->setInterval(TBassStreamingToolWindowModel::LevelTimerInterval);
    connect(levelTimer_, &QTimer::timeout, this, [this] {
        RunGuarded("timLevelTimer", [this] {
            // The model updates first, so the bars show the levels of this tick and not of the one
            // before.
            model_->LevelTimer();
            ShowLevels();
        });
    });
    levelTimer_->start();
    ShowDisplay();
}

// The callback and the timer's handler both use this form. The timer is a child object, deleted
// after model_ is gone, so it is stopped here, and the callback is cleared so the model cannot
// call into a half-destroyed form.
TBassStreamingToolWindowForm::~TBassStreamingToolWindowForm() {
    levelTimer_->stop();
    model_->SetOnDisplayChanged(nullptr);
}

// Also sets the live button, so it follows the model when the state changes without a click. The
// picture is requested at 48 to fit the fixed size of its label.
void TBassStreamingToolWindowForm::ShowDisplay() {
    const TEncoderStateDisplay& display = model_->GetDisplay();
    state_->setText(Q(display.stateText));
    connect_->setText(Q(display.connectButton));
    picture_->setPixmap(QPixmap::fromImage(PNGStore().GetSizedPNG(display.picture, 48)));
    live_->setChecked(model_->GetLiveDown());
}

void TBassStreamingToolWindowForm::ShowLevels() {
    left_->setValue(model_->GetLevels().left);
    right_->setValue(model_->GetLevels().right);
}

// Without the module neither class is registered, so the factory gets no page or window from here.
void RegisterStreamingWindows(IInstanceData& instance, IFactory& factory) {
    if (ModuleLoaded(instance, "BassStreaming")) {
        factory.RegisterClass(FactoryCategory::IConfigPageAdapter,
                              CreateConfigPageAdapter<TBassStreamingConfigPageForm>());
        factory.RegisterClass(FactoryCategory::IToolWindow,
                              TBaseFactoryForm::GetFactoryClass<TBassStreamingToolWindowForm>());
    }
}

} // namespace ondavera
