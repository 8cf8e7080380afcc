/*
 * Builds the settings dialogs for playlist actions, one class per action interface. Constructors
 * run base first: the base creates the tab widget with the shared "Options" page, then derived
 * classes put a page before it or add controls to their parent's page, and fill the widgets from
 * the action. Apply writes the widgets back, and the overrides call the parent's Apply before
 * storing their own fields; the serial port is the exception, stored in OkClicked. GetPriority
 * tells how closely a dialog fits an object, with 0 for no match. The interfaces are queried from
 * the one configured object whenever they are needed.
 */
#include "dialogs/framework/action_dialogs.h"

#include "core/instance/database_list.h"
#include "core/instance/instance_data.h"
#include "core/lists/strings.h"
#include "core/lists/xml.h"
#include "core/object/update_object.h"
#include "core/platform/translate.h"
#include "core/services/serial_port_intf.h"
#include "core/text/format.h"
#include "dialogs/framework/dialog_rules.h"
#include "dialogs/framework/list_config_page.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_routines.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/core_actions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace ondavera {

namespace {

// QString::fromStdString reads the bytes as UTF-8, and toStdString writes UTF-8 back, so text
// survives the trip through the widgets.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string Tr(const char* text) {
    return Translate(text);
}

// Shows the captions and keeps each value as item data, so the Apply methods read currentData()
// and never have to parse a translated caption.
void FillChoices(QComboBox* combo, const TChoiceList& choices) {
    combo->clear();
    for (const TChoice& choice : choices.entries) {
        combo->addItem(Q(choice.caption), Q(choice.value));
    }
    // An index of -1 leaves the combo without a selection, which is why its readers test
    // currentIndex() before using the data.
    combo->setCurrentIndex(choices.selected);
}

// The list's items as new objects read from the source's XML. Cloning item by item holds
// the source item's lock while the clone takes its own and then its list's, so copying back
// and forth between the action and its copy takes the lists' locks in both orders.
void CopyThroughXML(IFactory& factory, const Ref<IPersistentList>& target,
                    const Ref<IPersistentList>& source) {
    const Ref<IXMLNode> node = source->SaveAsXML(factory.CreateXMLDocument());
    target->LoadFromXML(node);
}

// Gives the priority when the object supports interface I, otherwise 0. Dialogs for more specific
// interfaces pass larger numbers: a stream action gets 1 from the base dialog, 3 from the URL
// dialog and 4 from the stream dialog.
template <class I> int Answer(const Ref<IInterface>& object, int priority) {
    return Query<I>(object) ? priority : 0;
}

} // namespace

// ---- base

TBaseActionConfigForm::TBaseActionConfigForm(QWidget* owner, IInstanceData* instance,
                                             const Ref<IInterface>& object)
    : TBaseConfigForm(owner, instance, object) {
    // A general title that stays only if the object turns out not to be an action; otherwise it is
    // replaced below by one with the action's caption.
    setWindowTitle("Configure Action");
    auto* layout = new QVBoxLayout(PnlMain());
    layout->setContentsMargins(8, 8, 8, 0);
    pcMain_ = new QTabWidget(PnlMain());
    pcMain_->setObjectName("pcMain");
    layout->addWidget(pcMain_);
    auto* tsOptions = new QWidget;
    tsOptions->setObjectName("tsOptions");
    pcMain_->addTab(tsOptions, "Options");
    auto* page = new QVBoxLayout(tsOptions);

    auto* gbTitle = new QGroupBox("Custom Title");
    auto* titleLayout = new QVBoxLayout(gbTitle);
    edTitle_ = new QLineEdit;
    edTitle_->setObjectName("edTitle");
    titleLayout->addWidget(edTitle_);
    page->addWidget(gbTitle);

    auto* gbPlaylist = new QGroupBox("Affected Playlist");
    auto* playlistLayout = new QVBoxLayout(gbPlaylist);
    cbPlaylist_ = new QComboBox;
    cbPlaylist_->setObjectName("cbPlaylist");
    playlistLayout->addWidget(cbPlaylist_);
    page->addWidget(gbPlaylist);

    auto* gbTime = new QGroupBox("Time Adjustment");
    auto* timeLayout = new QVBoxLayout(gbTime);
    timeLayout->addWidget(new QLabel("While executing the action, adjust the internal clock by"));
    auto* timeRow = new QHBoxLayout;
    dtkTimeOffset_ = new QTimeEdit;
    dtkTimeOffset_->setObjectName("dtkTimeOffset");
    dtkTimeOffset_->setDisplayFormat("H:mm:ss");
    rbTimeOffsetForward_ = new QRadioButton("forward");
    rbTimeOffsetForward_->setObjectName("rbTimeOffsetForward");
    rbTimeOffsetBackward_ = new QRadioButton("backward");
    rbTimeOffsetBackward_->setObjectName("rbTimeOffsetBackward");
    // Both radio buttons share a parent, so Qt keeps them exclusive and checking one clears the
    // other.
    rbTimeOffsetForward_->setChecked(true);
    timeRow->addWidget(dtkTimeOffset_);
    timeRow->addWidget(rbTimeOffsetForward_);
    timeRow->addWidget(rbTimeOffsetBackward_);
    timeRow->addStretch();
    timeLayout->addLayout(timeRow);
    page->addWidget(gbTime);

    auto* gbOptions = new QGroupBox("Options");
    auto* optionsLayout = new QVBoxLayout(gbOptions);
    cbUseVariables_ = new QCheckBox("Enable substitution of variables");
    cbUseVariables_->setObjectName("cbUseVariables");
    optionsLayout->addWidget(cbUseVariables_);
    page->addWidget(gbOptions);
    page->addStretch();

    // Loading starts only after all widgets exist, so leaving here still gives derived
    // constructors a complete tab widget to extend.
    const Ref<IAction> action = Action();
    if (!action) {
        return;
    }
    // Values are zero-based playlist indexes while captions count from one: "Playlist 1" carries
    // "0" and "Playlist 2" carries "1". The value "-1" stands for the default playlist.
    std::vector<TChoice> playlists{{Tr("Default playlist"), "-1"}};
    // Without an instance or engine info the count is 0 and the list built here holds just the
    // default playlist.
    const Ref<IEngineInfo> info = instance ? instance->GetEngineInfo() : nullptr;
    const int count = info ? info->GetPlaybackControlCount() : 0;
    for (int i = 1; i <= count; ++i) {
        playlists.push_back({Format(Tr("Playlist %d"), i), std::to_string(i - 1)});
    }
    // The caption for an index that is not in the list uses the same shift by one, so a stored
    // index of 4 is named as playlist 5.
    const int playlist = action->GetPlaylist();
    FillChoices(cbPlaylist_, BuildChoices(std::move(playlists), std::to_string(playlist),
                                          NotPresentCaption(Format(Tr("Playlist %d"), playlist + 1))));

    setWindowTitle(Q(Format(Tr("Configure Action - %s"), action->GetCaption())));
    edTitle_->setText(Q(action->GetTitle()));
    cbUseVariables_->setChecked(action->GetUseVariables());
    // A time edit cannot show a negative time, so the signed offset is split into a direction for
    // the radio buttons and hours, minutes and seconds for the edit. Apply joins them again with
    // PickerToOffset.
    const TOffsetPicker offset = OffsetToPicker(action->GetTimeOffset());
    (offset.backward ? rbTimeOffsetBackward_ : rbTimeOffsetForward_)->setChecked(true);
    dtkTimeOffset_->setTime(QTime(offset.hours, offset.minutes, offset.seconds));
}

int TBaseActionConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IAction>(object, 1);
}

// Queries the configured object anew on each call; the result is null when the object is not an
// IAction.
Ref<IAction> TBaseActionConfigForm::Action() const {
    return Query<IAction>(Obj());
}

// Inserts at index 0 and selects the page, so "Options" moves one place to the right. The page
// comes back without a layout, which the caller must create. A second call would put its page in
// front of the first one.
QWidget* TBaseActionConfigForm::AddFirstPage(const char* name, const char* caption) {
    auto* page = new QWidget;
    page->setObjectName(name);
    pcMain_->insertTab(0, page, caption);
    pcMain_->setCurrentIndex(0);
    return page;
}

// Needs an object that is an IAction, since the scope dereferences it. The setters run between the
// scope's construction and End; if one throws, End is skipped and only the scope's destructor
// runs.
void TBaseActionConfigForm::Apply() {
    const Ref<IAction> action = Action();
    UpdateScope scope(*action);
    action->SetTitle(edTitle_->text().toStdString());
    action->SetUseVariables(cbUseVariables_->isChecked());
    const QTime time = dtkTimeOffset_->time();
    // For example, 0:01:30 with "backward" checked is passed as {0, 1, 30, true}.
    action->SetTimeOffset(
        PickerToOffset({time.hour(), time.minute(), time.second(), rbTimeOffsetBackward_->isChecked()}));
    // With nothing selected the action keeps its playlist; converting missing item data would give
    // 0, which is the first playlist.
    if (cbPlaylist_->currentIndex() >= 0) {
        action->SetPlaylist(cbPlaylist_->currentData().toString().toInt());
    }
    scope.End();
}

// ---- one text

TBaseStringActionConfigForm::TBaseStringActionConfigForm(QWidget* owner, IInstanceData* instance,
                                                         const Ref<IInterface>& object)
    : TBaseActionConfigForm(owner, instance, object) {
    // The rows added here have fixed positions that derived dialogs count on: the caption is item
    // 0, the data row item 1 and the stretch item 2.
    tsAction_ = AddFirstPage("tsAction", "Action");
    auto* page = new QVBoxLayout(tsAction_);
    lblDataCaption_ = new QLabel;
    lblDataCaption_->setObjectName("lblDataCaption");
    page->addWidget(lblDataCaption_);
    dataRow_ = new QHBoxLayout;
    edData_ = new QLineEdit;
    edData_->setObjectName("edData");
    dataRow_->addWidget(edData_);
    page->addLayout(dataRow_);
    page->addStretch();
    // The action supplies the label as well as the text, so one dialog serves different kinds of
    // text actions.
    if (auto action = Query<IStringAction>(Obj())) {
        lblDataCaption_->setText(Q(action->GetDataCaption()));
        edData_->setText(Q(action->GetData()));
    }
}

int TBaseStringActionConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IStringAction>(object, 2);
}

// The base fields are stored in a scope of their own, which has ended before this one begins. The
// scope is opened through Action(), which queries the same object as the IStringAction.
void TBaseStringActionConfigForm::Apply() {
    TBaseActionConfigForm::Apply();
    auto action = Query<IStringAction>(Obj());
    UpdateScope scope(*Action());
    action->SetData(edData_->text().toStdString());
    scope.End();
}

// ---- a file

TBaseFileActionConfigForm::TBaseFileActionConfigForm(QWidget* owner, IInstanceData* instance,
                                                     const Ref<IInterface>& object)
    : TBaseStringActionConfigForm(owner, instance, object) {
    auto* btnSelect = new QPushButton("...");
    btnSelect->setObjectName("btnSelect");
    // Buttons in a QDialog are auto-default, so without this Enter in a line edit could open the
    // file dialog.
    btnSelect->setAutoDefault(false);
    // The width is derived from the height hint, which keeps the button nearly square in any style
    // or font.
    btnSelect->setFixedWidth(btnSelect->sizeHint().height() + 8);
    DataRow()->addWidget(btnSelect);
    // Picking a file only changes the text in the edit; the action gets it in Apply like typed
    // text. Cancelling leaves the edit as it was.
    connect(btnSelect, &QPushButton::clicked, this, Guarded("btnSelect", [this](bool) {
                auto action = Query<IFileAction>(Obj());
                if (auto file = ChooseFile(EdData()->text().toStdString(), action->GetFileFilter())) {
                    EdData()->setText(Q(*file));
                }
            }));
}

int TBaseFileActionConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IFileAction>(object, 2);
}

std::optional<std::string> TBaseFileActionConfigForm::ChooseFile(const std::string& current,
                                                                 const std::string& filter) {
    // The dialog returns an empty string on cancel. The folder is remembered only after a real
    // choice, under the same "ActionFile" key that DialogStart is given.
    const QString file = QFileDialog::getOpenFileName(
        this, {}, Q(DialogStart(Instance(), "ActionFile", current)), Q(QtFileFilter(filter)));
    if (file.isEmpty()) {
        return std::nullopt;
    }
    RememberFolder(Instance(), "ActionFile", file.toStdString());
    return file.toStdString();
}

// ---- a serial port

TComPortActionConfigForm::TComPortActionConfigForm(QWidget* owner, IInstanceData* instance,
                                                   const Ref<IInterface>& object)
    : TBaseStringActionConfigForm(owner, instance, object) {
    auto* row = new QFormLayout;
    cbPort_ = new QComboBox;
    cbPort_->setObjectName("cbPort");
    row->addRow("Port:", cbPort_);
    // Index 2 lies between the data row (1) and the stretch (2), so the port appears right under
    // the text. The cast is unchecked and relies on the parent dialog giving this page a
    // QVBoxLayout.
    static_cast<QVBoxLayout*>(ActionPage()->layout())->insertLayout(2, row);
    std::vector<TChoice> ports;
    // A missing instance, manager or name list simply leaves no ports to offer. The port name
    // serves as both caption and value.
    if (Ref<ISerialPortManager> manager = instance ? instance->GetSerialPortManager() : nullptr) {
        const Ref<IStrings> names = manager->GetPortList();
        for (int i = 0; names && i < names->GetCount(); ++i) {
            ports.push_back({names->GetItem(i), names->GetItem(i)});
        }
    }
    // The stored port is passed along with a "not present" caption for the case that the system
    // does not list it at the moment, such as an unplugged adapter.
    if (auto action = Query<IComPortAction>(Obj())) {
        const std::string port = action->GetPort();
        FillChoices(cbPort_, BuildChoices(std::move(ports), port, NotPresentCaption(port)));
    }
}

int TComPortActionConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IComPortAction>(object, 3);
}

// The port is written here and not in Apply, so calling Apply alone does not change it. With no
// selection the action keeps its port.
void TComPortActionConfigForm::OkClicked() {
    RunGuarded("OK", [this] {
        if (cbPort_->currentIndex() >= 0) {
            Query<IComPortAction>(Obj())->SetPort(cbPort_->currentData().toString().toStdString());
        }
    });
    TBaseStringActionConfigForm::OkClicked();
}

// ---- a URL

TURLActionConfigForm::TURLActionConfigForm(QWidget* owner, IInstanceData* instance,
                                           const Ref<IInterface>& object)
    : TBaseActionConfigForm(owner, instance, object) {
    tsGeneral_ = AddFirstPage("tsGeneral", "General");
    auto* page = new QVBoxLayout(tsGeneral_);
    auto* form = new QFormLayout;
    edURL_ = new QLineEdit;
    edURL_->setObjectName("edURL");
    // This is the title of the item behind the URL, separate from the custom title of the action
    // itself on the "Options" page.
    edStreamTitle_ = new QLineEdit;
    edStreamTitle_->setObjectName("edStreamTitle");
    form->addRow("URL:", edURL_);
    form->addRow("Title:", edStreamTitle_);
    page->addLayout(form);
    page->addStretch();
    if (auto action = Query<IURLAction>(Obj())) {
        edURL_->setText(Q(action->GetURL()));
        edStreamTitle_->setText(Q(action->GetItemTitle()));
    }
}

int TURLActionConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IURLAction>(object, 3);
}

// The parent's scope is closed before this one opens, so the shared fields and the URL fields are
// stored as two successive updates.
void TURLActionConfigForm::Apply() {
    TBaseActionConfigForm::Apply();
    auto action = Query<IURLAction>(Obj());
    UpdateScope scope(*action);
    action->SetURL(edURL_->text().toStdString());
    action->SetItemTitle(edStreamTitle_->text().toStdString());
    scope.End();
}

// ---- a stream

TStreamActionConfigForm::TStreamActionConfigForm(QWidget* owner, IInstanceData* instance,
                                                 const Ref<IInterface>& object)
    : TURLActionConfigForm(owner, instance, object) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Duration:"));
    rbUnlimited_ = new QRadioButton("unlimited");
    rbUnlimited_->setObjectName("rbUnlimited");
    rbDuration_ = new QRadioButton;
    rbDuration_->setObjectName("rbDuration");
    edDuration_ = new QLineEdit;
    edDuration_->setObjectName("edDuration");
    row->addWidget(rbUnlimited_);
    row->addWidget(rbDuration_);
    row->addWidget(edDuration_);
    // The page holds the form (0) and the stretch (1), so index 1 places the duration row directly
    // below the URL and title.
    static_cast<QVBoxLayout*>(GeneralPage()->layout())->insertLayout(1, row);
    rbUnlimited_->setChecked(true);
    edDuration_->setEnabled(false);
    // A duration of zero means unlimited and keeps the defaults set above; any other value
    // switches to the typed duration and fills the edit.
    if (auto action = Query<IStreamAction>(Obj())) {
        const TTimeValue duration = action->GetDuration();
        if (duration.count() != 0) {
            rbDuration_->setChecked(true);
            edDuration_->setEnabled(true);
            edDuration_->setText(Q(StreamDurationText(duration)));
        }
    }
    // clicked comes from the user's clicks and not from setChecked, so the constructor has to set
    // the edit's enabled state itself. Both buttons share the handler because it reads the
    // resulting state of rbDuration_.
    const auto follow = [this](bool) { edDuration_->setEnabled(rbDuration_->isChecked()); };
    connect(rbUnlimited_, &QRadioButton::clicked, this, follow);
    connect(rbDuration_, &QRadioButton::clicked, this, follow);
}

int TStreamActionConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IStreamAction>(object, 4);
}

// The duration is checked only if the parent's checks passed and a duration is in use; text left
// in the edit while "unlimited" is chosen is ignored. On failure the dialog reports the text and
// puts the focus back on it.
void TStreamActionConfigForm::Validate(bool& ok) {
    TURLActionConfigForm::Validate(ok);
    if (ok && rbDuration_->isChecked() && !ParseStreamDuration(edDuration_->text().trimmed().toStdString())) {
        ok = false;
        QMessageBox::warning(this, windowTitle(),
                             Q(Format(Tr("Invalid duration: %s"), edDuration_->text().toStdString())));
        edDuration_->setFocus();
    }
}

void TStreamActionConfigForm::Apply() {
    TURLActionConfigForm::Apply();
    auto action = Query<IStreamAction>(Obj());
    // Zero is what the constructor reads as unlimited, so that choice needs no separate flag. The
    // text is trimmed just as in Validate, so both parse the same string; text that does not parse
    // would also end up as zero.
    TTimeValue duration{0};
    if (rbDuration_->isChecked()) {
        duration = ParseStreamDuration(edDuration_->text().trimmed().toStdString()).value_or(TTimeValue{0});
    }
    UpdateScope scope(*action);
    action->SetDuration(duration);
    scope.End();
}

// ---- a nested action list

TActionListActionConfigForm::TActionListActionConfigForm(QWidget* owner, IInstanceData* instance,
                                                         const Ref<IInterface>& object)
    : TBaseActionConfigForm(owner, instance, object) {
    QWidget* page = AddFirstPage("tsActionList", "Action List");
    auto* layout = new QVBoxLayout(page);
    editor_ = new TEditActionListForm(page, instance);
    editor_->setObjectName("ActionListEditor");
    layout->addWidget(editor_);
    const Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    auto action = Query<IActionListAction>(Obj());
    // Without a factory or a fitting action copy_ stays null, the editor is given no list and
    // Apply leaves the nested list alone.
    if (factory && action) {
        copy_ = factory->CreateActionList();
        // The editor works on this separate list, so its changes do not touch the action's own
        // list before Apply.
        CopyThroughXML(*factory, Ref<IPersistentList>(copy_), Ref<IPersistentList>(action->GetActions()));
        editor_->SetActionList(copy_);
    }
}

int TActionListActionConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IActionListAction>(object, 2);
}

void TActionListActionConfigForm::Apply() {
    TBaseActionConfigForm::Apply();
    // A non-null copy_ proves that the instance and its factory existed in the constructor, so
    // neither is tested again. The content is loaded into the list the action already has; the
    // list object is not replaced.
    if (copy_) {
        CopyThroughXML(*Instance()->GetFactory(),
                       Ref<IPersistentList>(Query<IActionListAction>(Obj())->GetActions()),
                       Ref<IPersistentList>(copy_));
    }
}

// ---- a database

TDatabaseActionConfigForm::TDatabaseActionConfigForm(QWidget* owner, IInstanceData* instance,
                                                     const Ref<IInterface>& object)
    : TBaseActionConfigForm(owner, instance, object) {
    tsDatabase_ = AddFirstPage("tsDatabase", "Database");
    auto* page = new QVBoxLayout(tsDatabase_);
    auto* group = new QGroupBox("Database Connection");
    auto* groupLayout = new QVBoxLayout(group);
    cbDatabase_ = new QComboBox;
    cbDatabase_->setObjectName("cbDatabase");
    groupLayout->addWidget(cbDatabase_);
    page->addWidget(group);
    page->addStretch();
    // The caption is shown and the unique ID is stored. For an ID that is not in the list no
    // caption is known, so the fallback text is made from the ID itself.
    std::vector<TChoice> databases;
    if (Ref<IDatabaseList> list = instance ? instance->GetDatabases() : nullptr) {
        for (int i = 0; i < list->GetCount(); ++i) {
            const Ref<IDatabase> database = list->GetItem(i);
            databases.push_back({database->GetCaption(), database->GetUniqueID()});
        }
    }
    if (auto action = Query<IDatabaseAction>(Obj())) {
        const std::string id = action->GetDatabaseID();
        FillChoices(cbDatabase_, BuildChoices(std::move(databases), id, NotPresentCaption(id)));
    }
}

int TDatabaseActionConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IDatabaseAction>(object, 2);
}

void TDatabaseActionConfigForm::Apply() {
    TBaseActionConfigForm::Apply();
    auto action = Query<IDatabaseAction>(Obj());
    UpdateScope scope(*action);
    // With no selection an empty ID is stored, unlike the playlist in the base dialog, which is
    // then left unchanged.
    action->SetDatabaseID(cbDatabase_->currentIndex() < 0
                              ? std::string()
                              : cbDatabase_->currentData().toString().toStdString());
    scope.End();
}

// ---- a database playlist

TDatabasePlaylistActionConfigForm::TDatabasePlaylistActionConfigForm(QWidget* owner, IInstanceData* instance,
                                                                     const Ref<IInterface>& object)
    : TDatabaseActionConfigForm(owner, instance, object) {
    auto* group = new QGroupBox("Playlist Options");
    auto* groupLayout = new QVBoxLayout(group);
    clbDatabasePlaylistOptions_ = new QListWidget;
    clbDatabasePlaylistOptions_->setObjectName("clbDatabasePlaylistOptions");
    groupLayout->addWidget(clbDatabasePlaylistOptions_);
    // Index 1 is between the connection group (0) and the stretch (1) that the parent dialog put
    // on the page.
    static_cast<QVBoxLayout*>(DatabasePage()->layout())->insertWidget(1, group);
    const auto action = Query<IDatabasePlaylistAction>(Obj());
    const TPlaylistActionOptions options = action ? action->GetPlaylistOptions() : TPlaylistActionOptions{};
    // Rows are added in enum order, and Apply uses the option's value as the row number. This
    // needs paoNextPlaylist to be 0 and the values up to paoErrorIfEmpty to have no gaps; a new
    // option outside that range would not be shown or saved.
    for (int i = paoNextPlaylist; i <= paoErrorIfEmpty; ++i) {
        const auto option = static_cast<TPlaylistActionOption>(i);
        // Passing the list to the constructor appends the entry and makes the list its owner.
        auto* entry = new QListWidgetItem(Q(PlaylistActionOptionToText(option)), clbDatabasePlaylistOptions_);
        entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
        // Setting a state is what makes the check box appear, so unchecked options need an
        // explicit Qt::Unchecked.
        entry->setCheckState(options.Contains(option) ? Qt::Checked : Qt::Unchecked);
    }
}

int TDatabasePlaylistActionConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Answer<IDatabasePlaylistAction>(object, 3);
}

void TDatabasePlaylistActionConfigForm::Apply() {
    TDatabaseActionConfigForm::Apply();
    // The set is built from empty, so options that were unchecked drop out without being removed
    // one by one.
    TPlaylistActionOptions options;
    for (int i = paoNextPlaylist; i <= paoErrorIfEmpty; ++i) {
        if (clbDatabasePlaylistOptions_->item(i)->checkState() == Qt::Checked) {
            options.Include(static_cast<TPlaylistActionOption>(i));
        }
    }
    auto action = Query<IDatabasePlaylistAction>(Obj());
    UpdateScope scope(*action);
    action->SetPlaylistOptions(options);
    scope.End();
}

} // namespace ondavera
