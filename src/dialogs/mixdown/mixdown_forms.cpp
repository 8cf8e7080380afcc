/*
 * Renders a playlist to a file through three modal steps: choosing a profile, choosing the file
 * name and watching the progress. MixdownPlaylist runs these in order and turns the playlist into
 * a single item for the progress form. That form leaves the rendering to its session, polls it
 * from a timer and learns of the end through its message queue. The end message only schedules
 * FinishRender, which completes the file on a later turn of the event loop. Start has to run
 * before the form's exec, and the session has to go before the queue it was given.
 */
#include "dialogs/mixdown/mixdown_forms.h"

#include "core/instance/instance_data.h"
#include "core/object/message_queue.h"
#include "core/platform/translate.h"
#include "dialogs/framework/dialog_rules.h"
#include "dialogs/mixdown/mixdown_rules.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/item_dialogs.h"
#include "gui/framework/window_queue.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playlist.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ondavera {

namespace {

QString Tr(const char* text) {
    return QString::fromStdString(Translate(text));
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString Hms(TTimeValue value) {
    return Q(FormatTimeValue("hh:nn:ss", false, value));
}

} // namespace

// ---- profile chooser

TMixdownSelectProfileForm::TMixdownSelectProfileForm(QWidget* owner, IInstanceData* instance) : QDialog(owner) {
    setWindowTitle(Tr("Select Profile"));
    resize(480, 280);
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(Tr("Profiles"), this);
    auto* groupLayout = new QVBoxLayout(group);
    lvProfiles_ = new QTreeWidget(group);
    lvProfiles_->setObjectName("lvProfiles");
    lvProfiles_->setRootIsDecorated(false);
    lvProfiles_->setHeaderLabels({Tr("Name"), Tr("Ext."), Tr("Command line")});
    lvProfiles_->header()->resizeSection(0, 120);
    lvProfiles_->header()->setStretchLastSection(true);
    // The tree keeps the order of this list. ProfileIndex and the lookup in MixdownPlaylist both
    // count on it, so sorting the tree would select the wrong profile.
    const std::vector<TMixdownProfile> rows = MixdownProfileChoices(instance ? instance->GetConfig().get() : nullptr);
    for (const TMixdownProfile& row : rows) {
        new QTreeWidgetItem(lvProfiles_, {Q(row.name), Q(row.extension), Q(row.commandLine)});
    }
    groupLayout->addWidget(lvProfiles_);
    layout->addWidget(group, 1);
    cbCueSheet_ = new QCheckBox(Tr("Create a cue sheet file"), this);
    cbCueSheet_->setObjectName("cbCueSheet");
    layout->addWidget(cbCueSheet_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btnOk_ = new QPushButton(Tr("OK"), this);
    btnOk_->setObjectName("btnOk");
    btnOk_->setDefault(true);
    auto* btnCancel = new QPushButton(Tr("Cancel"), this);
    btnCancel->setObjectName("btnCancel");
    buttons->addWidget(btnOk_);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // Nothing is selected yet, so OK stays off until the selection handler below sees a row.
    btnOk_->setEnabled(false);
    connect(lvProfiles_, &QTreeWidget::itemSelectionChanged, this,
            [this] { btnOk_->setEnabled(ProfileIndex() >= -1); });
    // A double click accepts directly, without going through the OK button and its enabled state;
    // MixdownPlaylist therefore checks the index again.
    connect(lvProfiles_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { accept(); });
    connect(btnOk_, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The tree row less one: the first row gives -1, the fourth gives 2, and no selection gives -2.
// MixdownPlaylist treats -1 as a valid choice that has no command line, so only values below -1
// mean that nothing was chosen.
int TMixdownSelectProfileForm::ProfileIndex() const {
    const QList<QTreeWidgetItem*> selected = lvProfiles_->selectedItems();
    if (selected.isEmpty()) {
        return -2;
    }
    return lvProfiles_->indexOfTopLevelItem(selected.front()) - 1;
}

bool TMixdownSelectProfileForm::CueSheet() const {
    return cbCueSheet_->isChecked();
}

// ---- progress dialog

TMixdownForm::TMixdownForm(QWidget* owner, bool cueSheet, const std::string& commandLine, const std::string& fileName,
                           const Ref<IPlaylistItem>& item, IInstanceData* instance)
    : QDialog(owner),
      instance_(instance),
      session_(std::make_unique<TMixdownSession>(instance, item, fileName, commandLine, cueSheet)) {
    setWindowTitle(Tr("Mixdown"));
    resize(420, 200);
    auto* layout = new QVBoxLayout(this);
    auto* properties = new QGroupBox(Tr("Item Properties"), this);
    auto* grid = new QGridLayout(properties);
    lblTitle_ = new QLabel(properties);
    lblTitle_->setObjectName("lblTitle");
    lblDuration_ = new QLabel(properties);
    lblDuration_->setObjectName("lblDuration");
    grid->addWidget(lblTitle_, 0, 0);
    grid->addWidget(lblDuration_, 0, 1, Qt::AlignRight);
    layout->addWidget(properties);
    auto* progress = new QGroupBox(Tr("Progress"), this);
    auto* progressLayout = new QGridLayout(progress);
    lblText_ = new QLabel(Tr("Mixdown"), progress);
    lblText_->setObjectName("lblText");
    pbProgress_ = new QProgressBar(progress);
    pbProgress_->setObjectName("pbProgress");
    // With 10000 steps, one step is a hundredth of a percent. UpdateProgress feeds the bar from
    // MixdownProgress, whose results have to be on this scale.
    pbProgress_->setRange(0, 10000);
    pbProgress_->setValue(0);
    pbProgress_->setTextVisible(false);
    lblPosition_ = new QLabel(progress);
    lblPosition_->setObjectName("lblPosition");
    progressLayout->addWidget(lblText_, 0, 0, 1, 2);
    progressLayout->addWidget(pbProgress_, 1, 0);
    progressLayout->addWidget(lblPosition_, 1, 1);
    layout->addWidget(progress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btnCancel_ = new QPushButton(Tr("Cancel"), this);
    btnCancel_->setObjectName("btnCancel");
    buttons->addWidget(btnCancel_);
    layout->addLayout(buttons);
    // The same button serves as Cancel during the render and as Close afterwards. Either way the
    // dialog is rejected, and MixdownPlaylist ignores the result.
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);

    // The queue exists before Start hands it to the session, and its handler captures this form,
    // so it must not outlive the form.
    queue_ = CreateWindowQueue(instance, "TMixdownForm", [this](const Ref<IBaseMessage>& m) { HandleMessage(m); });
    // Sets only the interval; the ticks begin in Start, once there is a running session to read.
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, Guarded("TMixdownForm.Timer", [this](auto&&...) { UpdateProgress(); }));
}

TMixdownForm::~TMixdownForm() {
    // UpdateProgress reads the session, so the ticks end before it is released.
    timer_.stop();
    // The session unsubscribes the queue before either goes; an unfinished render is dropped.
    session_.reset();
    queue_.reset();
}

// To be called once, before exec. The session gets a plain pointer to the queue while the form
// keeps ownership, which is why the destructor has to release them in a fixed order.
void TMixdownForm::Start() {
    const QString title = Q(session_->Item()->GetTitle());
    lblTitle_->setText(title);
    setWindowTitle(Tr("Mixdown") + " - " + title);
    session_->Start(queue_.get());
    lblDuration_->setText(Hms(session_->GetLength()));
    // Fills the bar and the position at once rather than leaving them blank until the first tick
    // 100 ms later.
    UpdateProgress();
    timer_.start();
}

void TMixdownForm::UpdateProgress() {
    // A tick that comes when the session is not running leaves the last shown values alone.
    if (!session_->Running()) {
        return;
    }
    const TTimeValue position = session_->GetPosition();
    pbProgress_->setValue(MixdownProgress(position, session_->GetLength()));
    lblPosition_->setText(Hms(position));
    const std::string title = session_->GetDynamicTitle();
    // An empty title keeps the text already shown, at first "Mixdown".
    if (!title.empty()) {
        lblText_->setText(Q(title));
    }
}

void TMixdownForm::HandleMessage(const Ref<IBaseMessage>& message) {
    bool stopFirst = false;
    // The order matters: the null test has to come before the message is dereferenced. IsEnd also
    // fills stopFirst, which the callback below copies because this local is gone by the time it
    // runs.
    if (ending_ || !message || !TMixdownSession::IsEnd(*message, stopFirst)) {
        return;
    }
    // Set before scheduling and not cleared here, so further end messages cannot queue a second
    // finish. The single shot uses this form as its context, so it is dropped if the form is
    // destroyed first.
    ending_ = true;
    // Finished from a later event, not from this delivery: completing the file waits for the
    // render thread, which waits for this queue to be handled.
    QTimer::singleShot(0, this, Guarded("TMixdownForm.Finish", [this, stopFirst] { FinishRender(stopFirst); }));
}

void TMixdownForm::FinishRender(bool stopFirst) {
    // Stopped first so that no later tick overwrites the texts and the full bar set below.
    timer_.stop();
    if (session_->WritesCueSheet()) {
        lblText_->setText(Tr("Writing Cue Sheet"));
    }
    // The last tick may have left the bar short of the end, so it is filled here explicitly.
    pbProgress_->setValue(pbProgress_->maximum());
    // "Done" and "Close" are set only after this returns; if it throws, the dialog does not claim
    // success.
    session_->Finish(stopFirst);
    lblText_->setText(Tr("Done"));
    btnCancel_->setText(Tr("Close"));
}

// ---- entry point

void MixdownPlaylist(IInstanceData* instance, const Ref<IPlaylist>& playlist, TTimeValue fadeDuration) {
    // Checked before any dialog opens. A missing playlist and an empty one raise the same error.
    if (!playlist || playlist->GetCount() == 0) {
        throw EOndavera(Translate("Cannot mixdown an empty playlist."));
    }
    TMixdownSelectProfileForm chooser(nullptr, instance);
    // Cancelling, or accepting with no row selected, ends quietly with nothing written.
    if (chooser.exec() != QDialog::Accepted || chooser.ProfileIndex() < -1) {
        return;
    }
    const int index = chooser.ProfileIndex();
    const bool cueSheet = chooser.CueSheet();
    const std::vector<TMixdownProfile> choices =
        MixdownProfileChoices(instance ? instance->GetConfig().get() : nullptr);
    // Adding one undoes the shift in ProfileIndex, so -1 reads entry 0 and 2 reads entry 3. The
    // reference points into the local list, which has to stay alive as long as it is used.
    const TMixdownProfile& choice = choices.at(static_cast<std::size_t>(index + 1));

    // Asks before replacing a file: an existing recording is not lost without a word.
    QFileDialog save(nullptr, Tr("Save"), Q(DialogStart(instance, "Mixdown")),
                     Q(QtFileFilter(MixdownFileFilter(choice, index < 0))));
    save.setObjectName("MixdownSaveDialog");
    save.setOption(QFileDialog::DontUseNativeDialog);
    save.setAcceptMode(QFileDialog::AcceptSave);
    // Allows a name that does not exist yet, as a new recording usually has.
    save.setFileMode(QFileDialog::AnyFile);
    if (save.exec() != QDialog::Accepted || save.selectedFiles().isEmpty()) {
        return;
    }
    const std::string fileName = save.selectedFiles().front().toStdString();
    // Stored under the same "Mixdown" key that DialogStart was given above, and only once a file
    // has been accepted.
    RememberFolder(instance, "Mixdown", fileName);
    // The engine puts the file in place of "$FILENAME" word by word, so a name with blanks
    // or quotes stays one argument.
    const std::string commandLine = index < 0 ? std::string() : choice.commandLine;
    const Ref<IPlaylistItem> item = MixdownItemOf(instance, playlist, fadeDuration);
    // Lives on the stack for the whole run: exec blocks until the dialog closes, and leaving the
    // function then destroys the form, which also drops a render that was cancelled.
    TMixdownForm form(nullptr, cueSheet, commandLine, fileName, item, instance);
    form.Start();
    form.exec();
}

void InstallMixdownDialogs() {
    // The hook captures nothing and passes its arguments straight on, so one installation serves
    // every instance.
    ItemDialogs().MixdownPlaylist = [](IInstanceData* instance, const Ref<IPlaylist>& playlist,
                                       TTimeValue fadeDuration) { MixdownPlaylist(instance, playlist, fadeDuration); };
}

} // namespace ondavera
