/*
 * Builds the configuration pages for auto cue, mixdown profiles and audio devices from Qt widgets,
 * and registers the pages whose modules are loaded. The settings live in a model behind each page:
 * constructors fill the widgets from it, and signals carry the user's changes back. Where one
 * change affects other widgets, Fill or Show reads the model again. While they do, signals are
 * blocked or a flag is set, so that a refresh is not taken for user input.
 */
#include "audio/ui/audio_pages.h"

#include "core/instance/instance_routines.h"
#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
}

#include <functional>

namespace ondavera {

namespace {

// Joins the lines for a message box, with breaks between them and none at the end; no lines give
// an empty string.
QString Lines(const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& line : lines) {
        list << Q(line);
    }
    return list.join('\n');
}

} // namespace

// --- Auto cue ---

TAutoCueConfigPageForm::TAutoCueConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseConfigPageForm(owner, instance), model_(*instance) {
    auto* grid = new QGridLayout(PnlMain());
    for (int r = 0; r < AutoCueRowCount; ++r) {
        // The loop index doubles as the enum value, the grid row and the index into both widget
        // arrays, so the enum values must run from 0 to AutoCueRowCount - 1 without gaps.
        const auto row = static_cast<TAutoCueRow>(r);
        const TAutoCueRowInfo info = TAutoCueConfigPageModel::Row(row);
        auto* check = new QCheckBox(Q(info.caption), PnlMain());
        check->setObjectName(QString("cbRow%1").arg(r));
        check->setChecked(model_.GetChecked(row));
        auto* upDown = new QSpinBox(PnlMain());
        upDown->setObjectName(QString("udRow%1").arg(r));
        // The range must be set before the value. A spin box starts with the range 0 to 99 and
        // clamps what it is given, so a stored 500 would otherwise show as 99.
        upDown->setRange(info.range.min, info.range.max);
        upDown->setSingleStep(info.range.step);
        upDown->setValue(model_.GetPosition(row));
        grid->addWidget(check, r, 0);
        grid->addWidget(upDown, r, 1);
        grid->addWidget(new QLabel(Q(info.unit), PnlMain()), r, 2);
        checks_[r] = check;
        upDowns_[r] = upDown;
        // Connected after the initial values are in place, so filling the row does not write back
        // to the model.
        connect(check, &QCheckBox::toggled, this,
                Guarded("AutoCue", [this, row](bool on) { model_.SetChecked(row, on); }));
        connect(upDown, &QSpinBox::valueChanged, this,
                Guarded("AutoCue", [this, row](int value) { model_.SetPosition(row, value); }));
    }
    grid->setColumnStretch(0, 1);
    // The row after the last setting is empty and takes the spare height, which keeps the settings
    // together at the top.
    grid->setRowStretch(AutoCueRowCount, 1);
}

// --- Mixdown ---

TMixdownProfileForm::TMixdownProfileForm(QWidget* owner, TMixdownProfileFormModel model)
    : QDialog(owner), model_(std::move(model)) {
    setObjectName("MixdownProfileForm");
    setWindowTitle(Q(TMixdownProfileFormModel::GetCaption()));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    const TMixdownProfile& values = model_.GetValues();
    name_ = new QLineEdit(Q(values.name), this);
    name_->setObjectName("edName");
    extension_ = new QLineEdit(Q(values.extension), this);
    extension_->setObjectName("edExtension");
    commandLine_ = new QLineEdit(Q(values.commandLine), this);
    commandLine_->setObjectName("edCommandLine");
    commandLine_->setMinimumWidth(320);
    form->addRow(Tr("Name:"), name_);
    form->addRow(Tr("Extension:"), extension_);
    form->addRow(Tr("Command Line:"), commandLine_);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok_ = new QPushButton(Tr("OK"), this);
    ok_->setObjectName("btnOK");
    // Enter in one of the edits presses this button, but only while the model lets it be enabled.
    ok_->setDefault(true);
    auto* cancel = new QPushButton(Tr("Cancel"), this);
    cancel->setObjectName("btnCancel");
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Each change sends all three texts to the model before asking it whether OK is allowed. The
    // model is therefore up to date when the dialog closes, and the caller can take it without
    // reading the edits.
    auto changed = [this] {
        model_.SetName(name_->text().toStdString());
        model_.SetExtension(extension_->text().toStdString());
        model_.SetCommandLine(commandLine_->text().toStdString());
        ok_->setEnabled(model_.GetOKEnabled());
    };
    for (QLineEdit* edit : {name_, extension_, commandLine_}) {
        connect(edit, &QLineEdit::textChanged, this, changed);
    }
    // The edits got their texts before the signals were connected, so this call is what gives the
    // OK button its first state.
    changed();
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TMixdownConfigPageForm::TMixdownConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseConfigPageForm(owner, instance), model_(*instance) {
    auto* layout = new QVBoxLayout(PnlMain());
    auto* bar = new QHBoxLayout;
    // Creates a button and appends it to the bar, so the order of the calls is the order on
    // screen. The name is the one that Button looks up.
    auto button = [this, bar](const char* name, const char* text) {
        auto* b = new QPushButton(Tr(text), PnlMain());
        b->setObjectName(name);
        bar->addWidget(b);
        return b;
    };
    add_ = button("btnAdd", "Add...");
    edit_ = button("btnEdit", "Edit...");
    copy_ = button("btnCopy", "Copy");
    delete_ = button("btnDelete", "Delete");
    bar->addStretch(1);
    layout->addLayout(bar);
    list_ = new QTreeWidget(PnlMain());
    list_->setObjectName("lvMixdown");
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QStringList columns;
    for (const std::string& column : TMixdownConfigPageModel::GetColumns()) {
        columns << Q(column);
    }
    list_->setHeaderLabels(columns);
    layout->addWidget(list_, 1);
    // The selection is copied to the model as it changes, which is why the buttons below pass no
    // row numbers.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, Guarded("lvMixdownSelectItem", [this] { Selected(); }));
    connect(add_, &QPushButton::clicked, this, Guarded("Add", [this](bool) {
                // The dialog works on a form model of its own. Only an accepted dialog hands it
                // back, so Cancel leaves the profiles as they were.
                TMixdownProfileForm form(this, model_.AddForm());
                if (form.exec() == QDialog::Accepted) {
                    model_.Add(form.Model());
                    Fill();
                }
            }));
    connect(edit_, &QPushButton::clicked, this, Guarded("Edit", [this](bool) {
                TMixdownProfileForm form(this, model_.EditForm());
                if (form.exec() == QDialog::Accepted) {
                    model_.Edit(form.Model());
                    // The edited texts may appear in the list, so it is rebuilt from the model
                    // rather than patched.
                    Fill();
                }
            }));
    connect(copy_, &QPushButton::clicked, this, Guarded("Copy", [this](bool) {
                model_.Copy();
                Fill();
            }));
    connect(delete_, &QPushButton::clicked, this, Guarded("Delete", [this](bool) {
                model_.Delete();
                Fill();
            }));
    // Shows the first rows and also sets the initial state of the three buttons that depend on the
    // selection.
    Fill();
}

QPushButton* TMixdownConfigPageForm::Button(const char* name) const {
    // Searches the panel's children at every depth and returns null when no button has that name.
    return PnlMain()->findChild<QPushButton*>(name);
}

void TMixdownConfigPageForm::Fill() {
    // Selecting items below would make the list emit itemSelectionChanged and run Selected in the
    // middle of the rebuild. The former blocking state is kept and restored, so a caller that had
    // already blocked the signals still has them blocked afterwards.
    const bool blocked = list_->blockSignals(true);
    list_->clear();
    const auto& rows = model_.GetRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto* item = new QTreeWidgetItem(list_, QStringList{Q(rows[i].name), Q(rows[i].extension),
                                                            Q(rows[i].commandLine)});
        // The items are new after clear(), so the selection is restored from the model, by row
        // number.
        item->setSelected(model_.IsSelected(static_cast<int>(i)));
    }
    list_->blockSignals(blocked);
    // Selected did not run while the signals were blocked, so the buttons are updated here as
    // well.
    const bool enabled = model_.GetEditEnabled();
    edit_->setEnabled(enabled);
    copy_->setEnabled(enabled);
    delete_->setEnabled(enabled);
}

void TMixdownConfigPageForm::Selected() {
    // A list row and a model row share the same number because Fill adds the items in model order.
    // Sorting the list in the view would break this.
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        model_.SelectRow(row, list_->topLevelItem(row)->isSelected());
    }
    const bool enabled = model_.GetEditEnabled();
    edit_->setEnabled(enabled);
    copy_->setEnabled(enabled);
    delete_->setEnabled(enabled);
}

// --- Device pages ---

void TDevicePageWidgets::Build(QWidget* panel, TDevicePageModel& model) {
    // Only the address is kept, and the handlers below capture this object too, so both the model
    // and this object must stay in place for as long as the panel can send signals.
    model_ = &model;
    auto* layout = new QVBoxLayout(panel);
    auto* top = new QHBoxLayout;
    devices_ = new QComboBox(panel);
    devices_->setObjectName("cbDevice");
    for (const std::string& entry : model.GetDeviceEntries()) {
        devices_->addItem(Q(entry));
    }
    devices_->setCurrentIndex(model.GetSelected());
    top->addWidget(new QLabel(Tr("Device:"), panel));
    top->addWidget(devices_, 1);
    info_ = new QPushButton(Tr("Info..."), panel);
    info_->setObjectName("btnDeviceInfo");
    top->addWidget(info_);
    layout->addLayout(top);
    auto* rate = new QHBoxLayout;
    rate_ = new QLineEdit(panel);
    rate_->setObjectName("edDeviceSampleRate");
    rate->addWidget(new QLabel(Tr("Sample Rate:"), panel));
    rate->addWidget(rate_);
    rate->addWidget(new QLabel(Tr("Hz"), panel));
    rate->addStretch(1);
    layout->addLayout(rate);
    options_ = new QListWidget(panel);
    options_->setObjectName("clbDeviceOptions");
    for (const std::string& entry : model.GetOptionEntries()) {
        auto* item = new QListWidgetItem(Q(entry), options_);
        // The flags leave out selection: an entry can be ticked but not highlighted.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // An item shows no check box until it has a check state. The real state follows from Show
        // at the end.
        item->setCheckState(Qt::Unchecked);
    }
    layout->addWidget(options_, 1);
    // This signal also fires when code changes the index. Without the flag, Show would start
    // another Select whenever the model's selection differs from the entry in the box.
    QObject::connect(devices_, &QComboBox::currentIndexChanged, panel, Guarded("cbDeviceChange", [this](int entry) {
                         if (!showing_) {
                             model_->Select(entry);
                             Show();
                         }
                     }));
    // textEdited comes only from typing, not from setText, so this handler needs no check of the
    // flag.
    QObject::connect(rate_, &QLineEdit::textEdited, panel, Guarded("edDeviceSampleRateChange", [this](const QString& text) {
                         model_->SampleRateChanged(text.toStdString());
                     }));
    QObject::connect(options_, &QListWidget::itemChanged, panel, Guarded("clbDeviceOptionsClickCheck", [this](QListWidgetItem*) {
                         if (showing_) {
                             return;
                         }
                         // The model gets the ticks of the whole list in entry order: with only
                         // the second of three ticked, that is false, true, false.
                         std::vector<bool> checks;
                         for (int i = 0; i < options_->count(); ++i) {
                             checks.push_back(options_->item(i)->checkState() == Qt::Checked);
                         }
                         model_->OptionsChecked(checks);
                     }));
    Show();
}

// Brings all the controls in line with the model, after building and after another device is
// chosen.
void TDevicePageWidgets::Show() {
    // Each setCheckState that alters an item emits itemChanged. Unflagged, the first of three
    // changes would send the model one new tick together with two old ones.
    showing_ = true;
    const bool enabled = model_->GetControlsEnabled();
    devices_->setCurrentIndex(model_->GetSelected());
    info_->setEnabled(enabled);
    rate_->setEnabled(enabled);
    options_->setEnabled(enabled);
    rate_->setText(Q(model_->GetSampleRateText()));
    const std::vector<bool> checks = model_->GetOptionChecks();
    // Stops at the shorter of the two lists, so neither is read past its end.
    for (int i = 0; i < options_->count() && i < static_cast<int>(checks.size()); ++i) {
        options_->item(i)->setCheckState(checks[static_cast<std::size_t>(i)] ? Qt::Checked : Qt::Unchecked);
    }
    showing_ = false;
}

namespace {

// An up-down whose arrows (and arrow keys) report a step after the value moved.
class TStepSpinBox final : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
    // May stay empty; stepBy then acts like that of a plain spin box.
    std::function<void()> OnStep;
    void stepBy(int steps) override {
        // The base call emits valueChanged before it returns, so handlers of that signal have
        // already seen the new value when OnStep runs.
        QSpinBox::stepBy(steps);
        if (OnStep) {
            OnStep();
        }
    }
};

// The decoding libraries: their versions as four bytes, highest first.
std::uint32_t Version(unsigned version) {
    // The libraries pack major, minor and micro as major << 16 | minor << 8 | micro. The shift
    // moves them into the top three bytes and leaves the lowest zero: 60.3.100 is 0x3C0364 and
    // becomes 0x3C036400, the bytes 60, 3, 100, 0.
    return static_cast<std::uint32_t>(version) << 8;
}

} // namespace

TBassAudioConfigPageForm::TBassAudioConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseConfigPageForm(owner, instance), library_(*instance), model_(*instance, library_) {
    setObjectName("BassAudioConfigPageForm");
    auto* layout = new QVBoxLayout(PnlMain());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tabs = new QTabWidget(PnlMain());
    tabs->setObjectName("pcMain");
    layout->addWidget(tabs);
    auto* misc = new QWidget(tabs);
    misc->setObjectName("tsMisc");
    auto* miscLayout = new QVBoxLayout(misc);
    auto* group = new QGroupBox(Tr("Performance"), misc);
    group->setObjectName("gbBASSPerformance");
    auto* grid = new QGridLayout(group);
    // Ties a setting to its spin box, so another setting needs only one more line in the table.
    // Labels are translated when shown; units are shown as written.
    struct TRow {
        TBassConfigValue value;
        const char* name;
        const char* label;
        const char* unit;
    };
    static constexpr TRow rows[] = {
        {bcvPlaybackBuffer, "edBassPlaybackBuffer", "Buffer size:", "ms"},
        {bcvUpdatePeriod, "edBassUpdatePeriod", "Update period:", "ms"},
        {bcvNetworkBuffer, "edNetworkBuffer", "Network buffer size:", "ms"},
        {bcvNetworkPreBuffer, "Edit4", "Network pre-buffer amount:", "%"},
    };
    int r = 0;
    for (const TRow& row : rows) {
        const TUpDownRange range = TBassAudioConfigPageModel::Range(row.value);
        auto* upDown = new TStepSpinBox(group);
        upDown->setObjectName(row.name);
        upDown->setRange(range.min, range.max);
        upDown->setSingleStep(range.step);
        upDown->setValue(model_.GetPosition(row.value));
        const TBassConfigValue value = row.value;
        // Runs for typed values as well as for steps, and only stores the position in the model.
        // Typing 500 can pass through 5 and 50 on the way, as far as the range admits them.
        connect(upDown, &QSpinBox::valueChanged, this, Guarded("edBassChange", [this, value](int position) {
                    model_.SetPosition(value, position);
                }));
        // A step with the arrows also applies the settings. The new position is in the model by
        // then, because valueChanged has been handled first.
        upDown->OnStep = [this] { model_.ApplySettings(); };
        grid->addWidget(new QLabel(Tr(row.label), group), r, 0);
        grid->addWidget(upDown, r, 1);
        grid->addWidget(new QLabel(row.unit, group), r, 2);
        // Stored by setting and not by grid row, so the table can be reordered without affecting
        // lookups.
        upDowns_[row.value] = upDown;
        ++r;
    }
    // Column 3 is empty and takes the spare width, which keeps the units next to their spin boxes.
    grid->setColumnStretch(3, 1);
    miscLayout->addWidget(group);
    miscLayout->addStretch(1);
    tabs->addTab(misc, Tr("Performance"));
    info_ = new QListWidget(tabs);
    info_->setObjectName("lbInfo");
    // These functions ask the libraries in use at run time, so the list shows what is really
    // loaded even if the program was built with other headers.
    const std::vector<TLibraryVersion> libraries = {
        {"libavformat", Version(avformat_version())},
        {"libavcodec", Version(avcodec_version())},
        {"libavutil", Version(avutil_version())},
        {"libswresample", Version(swresample_version())},
    };
    for (const std::string& line : BassInfoLines(libraries, {})) {
        info_->addItem(Q(line));
    }
    tabs->addTab(info_, Tr("Info"));
}

TBassWDMConfigPageForm::TBassWDMConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseConfigPageForm(owner, instance), model_(*instance) {
    // Build creates the Info button but leaves its click to the page, so it must run before the
    // connection below.
    widgets_.Build(PnlMain(), model_);
    connect(widgets_.InfoButton(), &QPushButton::clicked, this, Guarded("btnDeviceInfoClick", [this](bool) {
                // The text is fetched at the click, so it reflects the model's state at that
                // moment and not when the page was opened.
                QMessageBox::information(this, Tr("Device Information"), Lines(model_.DeviceInfo()));
            }));
}

TBassASIOConfigPageForm::TBassASIOConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseConfigPageForm(owner, instance), model_(*instance) {
    widgets_.Build(PnlMain(), model_);
    auto* panel = new QPushButton(Tr("Control Panel..."), PnlMain());
    panel->setObjectName("btnControlPanel");
    // Uses the layout that Build gave the panel, which puts the button and the version text below
    // the shared device controls. Before Build there would be no layout to add to.
    PnlMain()->layout()->addWidget(panel);
    PnlMain()->layout()->addWidget(new QLabel(Q(TBassASIOConfigPageModel::GetVersionText()), PnlMain()));
    connect(widgets_.InfoButton(), &QPushButton::clicked, this, Guarded("btnDeviceInfoClick", [this](bool) {
                QMessageBox::information(this, Tr("Device Information"), Lines(model_.DeviceInfo()));
            }));
    connect(panel, &QPushButton::clicked, this, Guarded("btnControlPanelClick", [this](bool) {
                // The model's call returns a text, and the user sees it in a message box whatever
                // the outcome.
                QMessageBox::information(this, Tr("Control Panel"), Q(model_.ControlPanel()));
            }));
}

void RegisterAudioConfigPages(IInstanceData& instance, IFactory& factory) {
    // The modules are checked during this call, so it belongs after they are loaded; one that
    // loads later gets no page from it. The lambda refers to the instance but does not outlive the
    // function.
    const auto loaded = [&instance](const char* id) { return ModuleLoaded(instance, id); };
    if (loaded("BassAudio")) {
        factory.RegisterClass(FactoryCategory::IConfigPageAdapter, CreateConfigPageAdapter<TBassAudioConfigPageForm>());
        factory.RegisterClass(FactoryCategory::IConfigPageAdapter, CreateConfigPageAdapter<TBassWDMConfigPageForm>());
    }
    if (loaded("BassASIO")) {
        factory.RegisterClass(FactoryCategory::IConfigPageAdapter, CreateConfigPageAdapter<TBassASIOConfigPageForm>());
    }
    if (loaded("AutoCue")) {
        factory.RegisterClass(FactoryCategory::IConfigPageAdapter, CreateConfigPageAdapter<TAutoCueConfigPageForm>());
    }
    if (loaded("Mixdown")) {
        factory.RegisterClass(FactoryCategory::IConfigPageAdapter, CreateConfigPageAdapter<TMixdownConfigPageForm>());
    }
}

} // namespace ondavera
