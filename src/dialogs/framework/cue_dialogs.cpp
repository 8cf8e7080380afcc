/*
 * Lets the user edit a cue item's position and, for a track, its title and artists. The
 * constructors build the controls and fill them from the object; nothing is written back until
 * Apply. The track form extends the base form at both points: its constructor appends rows to the
 * base's page, and its Apply first runs the base's, which stores the position.
 * RegisterCoreConfigForms hands these forms and the action forms to the factory as adapters.
 */
#include "dialogs/framework/cue_dialogs.h"

#include "core/lists/strings.h"
#include "core/object/update_object.h"
#include "dialogs/framework/action_dialogs.h"
#include "dialogs/framework/dialog_rules.h"
#include "playlist/items/cue_data.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace ondavera {

TMillisecondsEdit::TMillisecondsEdit(QWidget* parent) : QSpinBox(parent) {
    // Matches the milliseconds part of a split position; 1000 would spill into the seconds when
    // the parts are joined.
    setRange(0, 999);
}

// Pads the number shown, so 7 reads "007" and cannot be mistaken for 700 as a fraction of a
// second.
QString TMillisecondsEdit::textFromValue(int value) const {
    return QString::fromStdString(MillisecondsText(value));
}

TBaseCueDataItemConfigForm::TBaseCueDataItemConfigForm(QWidget* owner, IInstanceData* instance,
                                                       const Ref<IInterface>& object)
    : TBaseConfigForm(owner, instance, object) {
    setWindowTitle("Edit Cue Data");
    auto* layout = new QVBoxLayout(PnlMain());
    layout->setContentsMargins(8, 8, 8, 0);
    pcMain_ = new QTabWidget(PnlMain());
    pcMain_->setObjectName("pcMain");
    layout->addWidget(pcMain_);
    tsGeneral_ = new QWidget;
    tsGeneral_->setObjectName("tsGeneral");
    pcMain_->addTab(tsGeneral_, "General");
    auto* form = new QFormLayout(tsGeneral_);
    // The row and its two edits start without a parent; adding the row to the page's form layout
    // below gives them one.
    auto* row = new QHBoxLayout;
    dtpPosition_ = new QTimeEdit;
    dtpPosition_->setObjectName("dtpPosition");
    dtpPosition_->setDisplayFormat("H:mm:ss");
    edMilliseconds_ = new TMillisecondsEdit;
    edMilliseconds_->setObjectName("edMilliseconds");
    row->addWidget(dtpPosition_);
    row->addWidget(edMilliseconds_);
    row->addStretch();
    form->addRow("Time:", row);
    // An object without this interface leaves the edits at their initial values.
    if (auto item = Query<ICueDataItem>(Obj())) {
        // The position is divided between the two edits: 3725.25 seconds shows as 1:02:05 and 250.
        const TCuePositionParts parts = SplitCuePosition(item->GetPosition());
        dtpPosition_->setTime(QTime(parts.hours, parts.minutes, parts.seconds));
        edMilliseconds_->setValue(parts.milliseconds);
    }
}

// A track that offers both cue interfaces scores 1 here and 2 in the track form, so the more
// specific form fits better.
int TBaseCueDataItemConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Query<ICueDataItem>(object) ? 1 : 0;
}

void TBaseCueDataItemConfigForm::Apply() {
    // Takes over text still being typed, so that value() below matches what the user sees.
    edMilliseconds_->interpretText();
    const QTime time = dtpPosition_->time();
    // Apply relies on the object offering ICueDataItem; a form chosen by a priority above 0 meets
    // that.
    auto item = Query<ICueDataItem>(Obj());
    UpdateScope scope(*item);
    item->SetPosition(JoinCuePosition({time.hour(), time.minute(), time.second(), edMilliseconds_->value()}));
    scope.End();
}

TTrackCueDataItemConfigForm::TTrackCueDataItemConfigForm(QWidget* owner, IInstanceData* instance,
                                                         const Ref<IInterface>& object)
    : TBaseCueDataItemConfigForm(owner, instance, object) {
    // The cast holds because the base constructor gives the general page a QFormLayout; another
    // layout there would break it. The new rows land below the time.
    auto* form = static_cast<QFormLayout*>(GeneralPage()->layout());
    edTitle_ = new QLineEdit;
    edTitle_->setObjectName("edTitle");
    memArtists_ = new QPlainTextEdit;
    memArtists_->setObjectName("memArtists");
    form->addRow("Title:", edTitle_);
    form->addRow("Artists:", memArtists_);
    if (auto track = Query<ITrackCueDataItem>(Obj())) {
        edTitle_->setText(QString::fromStdString(track->GetTitle()));
        QStringList lines;
        const Ref<IStrings> artists = track->GetArtists();
        // A missing artist list ends the loop at once and leaves the memo empty.
        for (int i = 0; artists && i < artists->GetCount(); ++i) {
            lines << QString::fromStdString(artists->GetItem(i));
        }
        memArtists_->setPlainText(lines.join('\n'));
    }
}

int TTrackCueDataItemConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Query<ITrackCueDataItem>(object) ? 2 : 0;
}

void TTrackCueDataItemConfigForm::Apply() {
    // Stores the position in an update scope of its own, which has ended before the one below
    // begins.
    TBaseCueDataItemConfigForm::Apply();
    auto track = Query<ITrackCueDataItem>(Obj());
    UpdateScope scope(*track);
    track->SetTitle(edTitle_->text().toStdString());
    // The list object stays; only its lines change. Blank lines name no artist.
    const Ref<IStrings> artists = track->GetArtists();
    artists->Clear();
    for (const QString& line : memArtists_->toPlainText().split('\n')) {
        // Trimming is just for the test; a kept line is stored with its blanks. An empty memo
        // splits into one empty line, which is dropped, so the list ends up empty.
        if (!line.trimmed().isEmpty()) {
            artists->Add(line.toStdString());
        }
    }
    scope.End();
}

void RegisterCoreConfigForms(IFactory& factory) {
    const TGUID& category = FactoryCategory::IConfigFormAdapter;
    // Keep this order when adding forms, since it settles ties in priority. The two cue forms do
    // not depend on it between themselves: for a track they answer 1 and 2.
    factory.RegisterClass(category, CreateConfigFormAdapter<TBaseActionConfigForm>());
    factory.RegisterClass(category, CreateConfigFormAdapter<TActionListActionConfigForm>());
    factory.RegisterClass(category, CreateConfigFormAdapter<TBaseFileActionConfigForm>());
    factory.RegisterClass(category, CreateConfigFormAdapter<TBaseStringActionConfigForm>());
    factory.RegisterClass(category, CreateConfigFormAdapter<TComPortActionConfigForm>());
    factory.RegisterClass(category, CreateConfigFormAdapter<TURLActionConfigForm>());
    factory.RegisterClass(category, CreateConfigFormAdapter<TStreamActionConfigForm>());
    factory.RegisterClass(category, CreateConfigFormAdapter<TDatabaseActionConfigForm>());
    factory.RegisterClass(category, CreateConfigFormAdapter<TDatabasePlaylistActionConfigForm>());
    factory.RegisterClass(category, CreateConfigFormAdapter<TBaseCueDataItemConfigForm>());
    factory.RegisterClass(category, CreateConfigFormAdapter<TTrackCueDataItemConfigForm>());
}

} // namespace ondavera
