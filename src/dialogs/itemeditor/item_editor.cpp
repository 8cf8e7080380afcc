#include "dialogs/itemeditor/item_editor.h"

#include "core/instance/database.h"
#include "core/instance/database_list.h"
#include "core/instance/instance_data.h"
#include "core/lists/strings.h"
#include "core/object/message.h"
#include "core/object/observable.h"
#include "core/services/remote_intf.h"
#include "core/text/enum_texts.h"
#include "dialogs/framework/list_config_page.h"
#include "dialogs/itemeditor/item_editor_rules.h"
#include "gui/framework/item_dialogs.h"
#include "gui/framework/window_queue.h"
#include "playlist/actions/action_list.h"
#include "playlist/items/file_item.h"
#include "playlist/items/playlist_item.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace ondavera {

namespace {

std::vector<TEditItemForm*>& Editors() {
    static std::vector<TEditItemForm*> editors;
    return editors;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

constexpr double SecondsPerDay = 86400.0;

} // namespace

const std::vector<TEditItemForm*>& TEditItemForm::OpenEditors() { return Editors(); }

TEditItemForm::TEditItemForm(QWidget* owner, const Ref<IPlaylistItem>& item, IInstanceData* instance)
    : QDialog(owner), instance_(instance), item_(item) {
    // Only this window ever locks the copy, so cloning (copy, then item) and OK (item, then
    // copy) cannot meet on two threads.
    copy_ = Ref<IPlaylistItem>(dynamic_cast<IPlaylistItem*>(item_->Clone().get()));
    setWindowTitle("Properties");
    const TOndaveraFeatures features = instance_->GetFeatures();
    const bool playable = copy_->IsPlayable();
    const TItemEditorPages shown =
        ItemEditorPages(features, {playable, copy_->IsCueable(), false, false});

    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    layout->addWidget(pages_);

    auto* general = new QWidget(pages_);
    auto* generalForm = new QFormLayout(general);
    edTitle_ = new QLineEdit(general);
    memArtists_ = new QPlainTextEdit(general);
    memComment_ = new QPlainTextEdit(general);
    generalForm->addRow("Title:", edTitle_);
    generalForm->addRow("Artists:", memArtists_);
    generalForm->addRow("Comment/Description", memComment_);
    if (shown.general) {
        pages_->addTab(general, "General");
    } else {
        general->hide();
    }

    auto* options = new QWidget(pages_);
    auto* optionsLayout = new QVBoxLayout(options);
    auto* starts = new QGroupBox("Start Times", options);
    auto* startsLayout = new QHBoxLayout(starts);
    cbFixedTime_ = new QCheckBox("Fixed time:", starts);
    dtpFixedTime_ = new QTimeEdit(starts);
    dtpFixedTime_->setDisplayFormat("HH:mm:ss");
    startsLayout->addWidget(cbFixedTime_);
    startsLayout->addWidget(dtpFixedTime_);
    optionsLayout->addWidget(starts);
    gbPlayback_ = new QGroupBox("Playback", options);
    auto* playbackLayout = new QHBoxLayout(gbPlayback_);
    edFade_ = new QSpinBox(gbPlayback_);
    edFade_->setRange(0, 30000);
    edFade_->setSingleStep(100);
    edFade_->setSuffix(" ms");
    playbackLayout->addWidget(new QLabel("Fade duration:", gbPlayback_));
    playbackLayout->addWidget(edFade_);
    optionsLayout->addWidget(gbPlayback_);
    auto* optionGroup = new QGroupBox("Options", options);
    auto* optionGroupLayout = new QVBoxLayout(optionGroup);
    lbOptions_ = new QListWidget(optionGroup);
    optionGroupLayout->addWidget(lbOptions_);
    optionsLayout->addWidget(optionGroup);
    pages_->addTab(options, "Options");
    if (shown.actions) {
        // The copy's own lists: edits reach the item only with OK.
        auto* actions = new QWidget(pages_);
        auto* actionsLayout = new QVBoxLayout(actions);
        const std::pair<const char*, Ref<IActionList>> lists[] = {
            {"Actions on Start", copy_->GetStartActions()}, {"Actions on Stop", copy_->GetStopActions()}};
        for (const auto& [caption, list] : lists) {
            auto* group = new QGroupBox(caption, actions);
            auto* groupLayout = new QVBoxLayout(group);
            auto* editor = new TEditActionListForm(group, instance_);
            editor->SetActionList(list);
            groupLayout->addWidget(editor);
            actionsLayout->addWidget(group);
        }
        pages_->addTab(actions, "Actions");
    }

    gbExport_ = new QGroupBox("Export data to...", this);
    auto* exportLayout = new QHBoxLayout(gbExport_);
    btnVQM_ = new QPushButton("Metadata File", gbExport_);
    btnDatabase_ = new QPushButton("Database", gbExport_);
    exportLayout->addWidget(btnVQM_);
    exportLayout->addWidget(btnDatabase_);
    btnVQM_->setVisible(shown.metadataFile);
    btnDatabase_->setVisible(shown.database);
    gbExport_->setVisible(shown.exportGroup);
    layout->addWidget(gbExport_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);

    // Fill from the copy.
    edTitle_->setText(Q(copy_->GetTitle()));
    memArtists_->setPlainText(Q(copy_->GetArtists()->GetText()).trimmed());
    memComment_->setPlainText(Q(copy_->GetComment()));
    setWindowTitle(Q(copy_->GetTitle()));
    const double fixed = copy_->GetStartTime(sttFixed).Value;
    cbFixedTime_->setChecked(fixed >= 0.0);
    if (fixed >= 0.0) {
        const double dayPart = fixed - std::floor(fixed);
        dtpFixedTime_->setTime(QTime(0, 0).addSecs(static_cast<int>(std::lround(dayPart * SecondsPerDay))));
    }
    dtpFixedTime_->setEnabled(cbFixedTime_->isChecked());
    connect(cbFixedTime_, &QCheckBox::toggled, dtpFixedTime_, &QWidget::setEnabled);
    for (int option = pioSpecialItem; option <= pioDontMoveToHistory; ++option) {
        auto* row = new QListWidgetItem(Q(PlaylistItemOptionToText(static_cast<TPlaylistItemOption>(option))),
                                        lbOptions_);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(copy_->GetOptions().Contains(static_cast<TPlaylistItemOption>(option)) ? Qt::Checked
                                                                                                 : Qt::Unchecked);
    }
    gbPlayback_->setVisible(playable);
    if (playable) {
        edFade_->setValue(FadeDurationMilliseconds(copy_->GetFadeDuration()));
    }

    if (Ref<IDatabaseList> databases = instance_->GetDatabases(); databases && !copy_->GetDatabase().empty()) {
        for (int i = 0; i < databases->GetCount(); ++i) {
            if (Ref<IDatabase> database = databases->GetItem(i);
                database && database->GetUniqueID() == copy_->GetDatabase()) {
                database_ = database;
            }
        }
    }
    const TItemEditorExports exports =
        ItemEditorExports(dynamic_cast<IFilePlaylistItem*>(copy_.get()) != nullptr, false,
                          database_ && database_->GetCapabilities().Contains(dcUpdateItem));
    btnVQM_->setEnabled(exports.metadataFile);
    btnDatabase_->setEnabled(exports.database);

    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Save(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(btnVQM_, &QPushButton::clicked, this, [this] { SaveVQM(); });
    connect(btnDatabase_, &QPushButton::clicked, this, [this] { SaveDatabase(); });

    queue_ = CreateWindowQueue(instance_, "EditItem", [this](const Ref<IBaseMessage>& m) { HandleMessage(m); });
    if (Ref<IRemoteController> remote = instance_->GetRemoteController()) {
        if (auto* observable = dynamic_cast<IObservable*>(remote.get())) {
            queue_->Subscribe(observable);
        }
    }
    Editors().push_back(this);
}

TEditItemForm::~TEditItemForm() {
    auto& editors = Editors();
    editors.erase(std::remove(editors.begin(), editors.end(), this), editors.end());
    if (Ref<IRemoteController> remote = instance_->GetRemoteController()) {
        if (auto* observable = dynamic_cast<IObservable*>(remote.get())) {
            queue_->Unsubscribe(observable);
        }
    }
}

QWidget* TEditItemForm::Page(const char* caption) const {
    for (int i = 0; i < pages_->count(); ++i) {
        if (pages_->tabText(i) == caption) {
            return pages_->widget(i);
        }
    }
    return nullptr;
}

void TEditItemForm::Apply() {
    copy_->SetTitle(edTitle_->text().toStdString());
    copy_->GetArtists()->SetText(memArtists_->toPlainText().toStdString());
    copy_->SetComment(memComment_->toPlainText().toStdString());
    const double pickerTime = dtpFixedTime_->time().msecsSinceStartOfDay() / 1000.0 / SecondsPerDay;
    copy_->SetStartTime(sttFixed, TDateTime(FixedStartTimeToStore(cbFixedTime_->isChecked(), pickerTime)));
    TPlaylistItemOptions options;
    for (int i = 0; i < lbOptions_->count(); ++i) {
        if (lbOptions_->item(i)->checkState() == Qt::Checked) {
            options.Include(static_cast<TPlaylistItemOption>(i));
        }
    }
    copy_->SetOptions(options);
    if (copy_->IsPlayable()) {
        copy_->SetFadeDuration(FadeDurationFromMilliseconds(edFade_->value()));
    }
}

bool TEditItemForm::Guarded(const char* failure, const std::function<void()>& action) {
    // A half-applied copy is never assigned or written: the dialog stays open instead.
    try {
        Apply();
    } catch (const std::exception& e) {
        lastError_ = "Update failed: " + std::string(e.what());
        QMessageBox::warning(this, windowTitle(), Q(lastError_));
        return false;
    }
    try {
        action();
    } catch (const std::exception& e) {
        lastError_ = std::string(failure) + e.what();
        QMessageBox::warning(this, windowTitle(), Q(lastError_));
        return false;
    }
    return true;
}

bool TEditItemForm::Save() {
    if (!Guarded("Update failed: ", [this] { item_->Assign(copy_); })) {
        return false;
    }
    accept();
    return true;
}

bool TEditItemForm::SaveVQM() {
    return Guarded("Error saving to metadata file: ", [this] {
        if (auto* file = dynamic_cast<IFilePlaylistItem*>(copy_.get())) {
            file->SaveVQM();
        }
    });
}

bool TEditItemForm::SaveDatabase() {
    return Guarded("Error saving to database: ", [this] {
        if (database_) {
            database_->SavePlaylistItem(copy_);
        }
    });
}

void TEditItemForm::ExecuteCommand(const std::string& text) {
    switch (ParseEditorCommand(text)) {
    case TEditorCommand::Close:
        reject();
        break;
    case TEditorCommand::Save:
        Save();
        break;
    case TEditorCommand::SaveVQM:
        SaveVQM();
        break;
    case TEditorCommand::SaveDatabase:
        SaveDatabase();
        break;
    default:
        break;
    }
}

void TEditItemForm::HandleMessage(const Ref<IBaseMessage>& message) {
    if (message->GetMessageType() == "EXECUTE" && message->GetDataCount() > 0) {
        ExecuteCommand(message->GetData(0).AsString());
    }
}

namespace {

void ShowEditor(QWidget* owner, IInstanceData* instance, const Ref<IPlaylistItem>& item) {
    auto* form = new TEditItemForm(owner, item, instance);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowFlag(Qt::WindowStaysOnTopHint);
    form->show();
}

bool CloseEditor(const Ref<IPlaylistItem>& item) {
    for (TEditItemForm* editor : Editors()) {
        if (editor->Item().get() == item.get()) {
            delete editor;
            return true;
        }
    }
    return false;
}

} // namespace

void InstallItemEditor() {
    TItemDialogs& dialogs = ItemDialogs();
    dialogs.ShowEditItemForm = &ShowEditor;
    dialogs.ShowEditItemFormPFL = [](QWidget* owner, IInstanceData* instance, const Ref<IPlaylistItem>& item,
                                     bool) { ShowEditor(owner, instance, item); };
    dialogs.CloseEditItemForm = [](const Ref<IPlaylistItem>& item) { CloseEditor(item); };
    dialogs.ToggleEditItemForm = [](QWidget* owner, IInstanceData* instance, const Ref<IPlaylistItem>& item,
                                    bool) {
        if (!CloseEditor(item)) {
            ShowEditor(owner, instance, item);
        }
    };
}

} // namespace ondavera
