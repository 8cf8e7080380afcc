/*
 * Builds and runs the properties window of one playlist item, on a clone rather than on the item
 * itself. The constructor clones the item, builds the pages its features and type call for, and
 * fills the widgets; Apply later carries the widgets back into the clone. OK then assigns the
 * clone to the item, while the export buttons write the clone to a tag, metadata file or database.
 * Open windows register in a shared list, which the hooks set at the end use to find, cascade and
 * close editors. Remote commands arrive through a window queue and take the same save paths as the
 * buttons.
 */
#include "dialogs/itemeditor/item_editor.h"

#include "core/instance/database.h"
#include "core/instance/database_list.h"
#include "core/instance/instance_data.h"
#include "core/instance/instance_routines.h"
#include "core/lists/factory.h"
#include "core/settings/configuration.h"
#include "core/text/datetime.h"
#include "core/lists/strings.h"
#include "core/object/exceptions.h"
#include "core/object/message.h"
#include "core/object/observable.h"
#include "core/services/engine_intf.h"
#include "core/services/remote_intf.h"
#include "core/text/enum_texts.h"
#include "dialogs/framework/list_config_page.h"
#include "dialogs/itemeditor/item_editor_rules.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/icon_store.h"
#include "gui/framework/item_dialogs.h"
#include "gui/framework/qt_colors.h"
#include "gui/lists/text_playlist_view.h"
#include "gui/players/interactive_players.h"
#include "gui/framework/window_queue.h"
#include "playlist/actions/action_list.h"
#include "playlist/containers/region_container.h"
#include "playlist/files/file_type_handler.h"
#include "playlist/items/command_item.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/file_item.h"
#include "playlist/items/item_picture.h"
#include "playlist/items/playlist_item.h"
#include "playlist/items/stream_item.h"
#include "playlist/playlists/playback_control_intf.h"
#include "playout/ordinary_player_control.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QPixmap>
#include <QShortcut>
#include <QTabBar>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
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
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace ondavera {

namespace {

// The list holds plain pointers and owns none of them: an editor adds itself at the end of its
// constructor and takes itself out in its destructor. Being a local static, the list comes into
// being at the first call, whichever code asks first.
std::vector<TEditItemForm*>& Editors() {
    static std::vector<TEditItemForm*> editors;
    return editors;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Converts between the day fractions of the stored start times and the seconds of the time picker:
// half a day, 0.5, is 43200 seconds or 12:00:00.
constexpr double SecondsPerDay = 86400.0;

} // namespace

const std::vector<TEditItemForm*>& TEditItemForm::OpenEditors() { return Editors(); }

// A sortable list of the clone's cue entries, with one row per entry. The column order set here is
// the one CellText and CompareNodes rely on: 0 is the time, 1 the type and 2 the parameter.
TCueDataTreeView::TCueDataTreeView(QWidget* parent, IInstanceData* instance)
    : TPersistentListTreeView(parent, instance) {
    Columns() = QStringList{"Time", "Type", "Parameter"};
    QHeaderView* h = header();
    h->setStretchLastSection(true);
    // Wide enough for its clock time in any font.
    h->resizeSection(0, std::max(80, fontMetrics().horizontalAdvance("00:00:00.000") + 12));
    h->resizeSection(1, 100);
    h->setSortIndicatorShown(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    SetAutoSort(true);
    HeaderClicked(0);
    // The selection shows only while the view has the focus.
    QPalette colors = palette();
    colors.setColor(QPalette::Inactive, QPalette::Highlight, colors.color(QPalette::Inactive, QPalette::Base));
    colors.setColor(QPalette::Inactive, QPalette::HighlightedText, colors.color(QPalette::Inactive, QPalette::Text));
    setPalette(colors);
}

// An entry that does not offer ICueDataItem gives an empty cell instead of a failure. The default
// branch serves the Parameter column and would also serve any column added later without a case of
// its own.
QString TCueDataTreeView::CellText(const Ref<IInterface>& item, int column) const {
    Ref<ICueDataItem> cue = Query<ICueDataItem>(item);
    if (!cue) {
        return {};
    }
    switch (column) {
    case 0:
        return Q(FormatTimeValue("hh:nn:ss.zzz", false, cue->GetPosition()));
    case 1:
        return Q(cue->GetDescription());
    default:
        return Q(cue->GetParameters());
    }
}

// The Time column compares the positions themselves, not their formatted text, so two cues that
// differ by less than the shown milliseconds still sort apart. Equal positions give 0. Other
// columns, and entries without cue data, fall back to the base class's order.
int TCueDataTreeView::CompareNodes(const Ref<IInterface>& a, const Ref<IInterface>& b, int column) const {
    Ref<ICueDataItem> left = Query<ICueDataItem>(a);
    Ref<ICueDataItem> right = Query<ICueDataItem>(b);
    if (column == 0 && left && right) {
        const TTimeValue l = left->GetPosition();
        const TTimeValue r = right->GetPosition();
        return l < r ? -1 : (r < l ? 1 : 0);
    }
    return TPersistentListTreeView::CompareNodes(a, b, column);
}

// The order of the steps matters. The clone comes first because each page reads it, and the
// attribute choices are loaded before the Attributes page needs them. The pages are built before
// the fill, which writes to widgets they create. The event filters go in once the child widgets
// exist, and the window enters the editor list last.
TEditItemForm::TEditItemForm(QWidget* owner, const Ref<IPlaylistItem>& item, IInstanceData* instance, bool playing,
                             bool withPFL)
    : QDialog(owner), instance_(instance), playing_(playing), item_(item) {
    // Only this window ever locks the copy, so cloning (copy, then item) and OK (item, then
    // copy) cannot meet on two threads.
    copy_ = Ref<IPlaylistItem>(dynamic_cast<IPlaylistItem*>(item_->Clone().get()));
    setWindowTitle("Properties");
    const TOndaveraFeatures features = instance_->GetFeatures();
    const bool playable = copy_->IsPlayable();
    // The caller's wish for pre-listening is weighed against the features and whether the item is
    // playable. The result is kept because showEvent needs it later to decide whether PFL starts
    // by itself.
    withPFL_ = ItemEditorWithPFL(withPFL, features, playable);
    const bool container = Query<IContainerPlaylistItem>(copy_) != nullptr;
    const bool regions = Query<IRegionContainerPlaylistItem>(copy_) != nullptr;
    const TItemEditorPages shown =
        ItemEditorPages(features, {playable, copy_->IsCueable(), container, regions});

    // Each configured line is split at its first equals sign into an attribute name and its
    // choices. "Mood=Calm" gives "Mood" and "Calm", and "a=b=c" gives "a" and "b=c". A line
    // without the sign becomes a name with no choices, since substr(0, npos) takes the whole line.
    // Without a configuration the list stays empty and attributes are free text.
    if (Ref<IConfiguration> config = instance_->GetConfig()) {
        if (Ref<IStrings> lines = config->ReadSectionValues("gui", "Attributes")) {
            for (int i = 0; i < lines->GetCount(); ++i) {
                const std::string line = lines->GetItem(i);
                const auto equals = line.find('=');
                attributeChoices_.emplace_back(line.substr(0, equals),
                                               equals == std::string::npos ? std::string{} : line.substr(equals + 1));
            }
        }
    }

    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    layout->addWidget(pages_);

    BuildGeneralPage(shown.general);
    BuildAudioFilePage();
    BuildContainerPages(shown);

    auto* options = new QWidget(pages_);
    auto* optionsLayout = new QVBoxLayout(options);
    auto* starts = new QGroupBox("Start Times", options);
    auto* startsLayout = new QFormLayout(starts);
    cbFixedTime_ = new QCheckBox("Fixed time:", starts);
    dtpFixedTime_ = new QTimeEdit(starts);
    dtpFixedTime_->setDisplayFormat("HH:mm:ss");
    startsLayout->addRow(cbFixedTime_, dtpFixedTime_);
    lblLastPlayed_ = new QLabel(starts);
    lblPlanned_ = new QLabel(starts);
    startsLayout->addRow("Last played:", lblLastPlayed_);
    startsLayout->addRow("Planned:", lblPlanned_);
    optionsLayout->addWidget(starts);
    gbPlayback_ = new QGroupBox("Playback", options);
    auto* playbackLayout = new QHBoxLayout(gbPlayback_);
    edFade_ = new QSpinBox(gbPlayback_);
    // QSpinBox pulls a value outside this range to the nearer end, so a fade of 45000 ms would
    // show as 30000, and Apply reads back what the box shows.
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

    BuildAttributesPage(shown.attributes);
    if (shown.actions) {
        // The copy's own lists: edits reach the item only with OK.
        auto* actions = new QWidget(pages_);
        auto* actionsLayout = new QVBoxLayout(actions);
        const std::pair<const char*, Ref<IActionList>> lists[] = {
            {"Actions on Start", copy_->GetStartActions()}, {"Actions on Stop", copy_->GetStopActions()}};
        // Each list gets its own embedded editor working directly on the clone's list, so Apply
        // has nothing to collect from this page.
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
    BuildCueDataPage(shown.cueData);
    BuildPFLPage(shown.pfl);

    gbExport_ = new QGroupBox("Export data to...", this);
    auto* exportLayout = new QHBoxLayout(gbExport_);
    btnTag_ = new QPushButton("File Tag", gbExport_);
    btnVQM_ = new QPushButton("Metadata File", gbExport_);
    btnDatabase_ = new QPushButton("Database", gbExport_);
    exportLayout->addWidget(btnTag_);
    exportLayout->addWidget(btnVQM_);
    exportLayout->addWidget(btnDatabase_);
    // Visibility follows the features and the item's type as decided in the page rules. Whether a
    // visible button can be pressed is settled separately further down, once the file handler and
    // the database are known.
    btnTag_->setVisible(shown.fileTag);
    btnVQM_->setVisible(shown.metadataFile);
    btnDatabase_->setVisible(shown.database);
    gbExport_->setVisible(shown.exportGroup);
    layout->addWidget(gbExport_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);

    // Fill from the copy.
    edTitle_->setText(Q(copy_->GetTitle()));
    memArtists_->setPlainText(Q(copy_->GetArtists()->GetText()).trimmed());
    edEnding_->setText(Q(copy_->GetEndType()));
    edDuration_->setText(Q(DurationText(copy_->GetDuration())));
    // Apply tests this same capability before it stores a duration. Both places must agree, or
    // text the user could not edit would be parsed and written back.
    edDuration_->setEnabled(copy_->GetCapabilities().Contains(picEditDuration));
    // The item type's number is used directly as the combo index, and Apply casts the index back.
    // That holds as long as the combo is filled without gaps from a first type whose value is 0.
    cbType_->setCurrentIndex(static_cast<int>(copy_->GetItemType()));
    memComment_->setPlainText(Q(copy_->GetComment()));
    setWindowTitle(Q(copy_->GetTitle()));
    // A negative fixed time means that none is set: the box stays unchecked and the picker keeps
    // its own default.
    const double fixed = copy_->GetStartTime(sttFixed).Value;
    cbFixedTime_->setChecked(fixed >= 0.0);
    if (fixed >= 0.0) {
        // Only the fraction of the day is shown; the whole days are cut off. For 45000.75 the
        // fraction is 0.75, which times 86400 gives 64800 seconds, or 18:00:00. Rounding instead
        // of truncating keeps a tiny floating point shortfall from showing 17:59:59. A fraction
        // that rounds up to 86400 wraps to 00:00:00, because QTime counts within one day.
        const double dayPart = fixed - std::floor(fixed);
        dtpFixedTime_->setTime(QTime(0, 0).addSecs(static_cast<int>(std::lround(dayPart * SecondsPerDay))));
    }
    lblLastPlayed_->setText(Q(StartTimeText(copy_->GetStartTime(sttReal).Value, LastPlayedPattern)));
    lblPlanned_->setText(Q(StartTimeText(copy_->GetStartTime(sttPlanned).Value, PlannedPattern)));
    if (copy_->GetColored()) {
        SetSwatchColor(ToQColor(copy_->GetColor()));
    } else {
        SetSwatchColor({});
    }
    PaintIcon();
    // One checkable row per option, in enum order and without gaps. Apply turns the row number
    // back into the option, so a row inserted, skipped or sorted here would shift the options that
    // get stored.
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

    // Finds the database the item came from by its unique ID. If the item names none, or the list
    // holds no match, database_ stays null; the export button is then disabled and SaveDatabase
    // has nothing to write to.
    if (Ref<IDatabaseList> databases = instance_->GetDatabases(); databases && !copy_->GetDatabase().empty()) {
        for (int i = 0; i < databases->GetCount(); ++i) {
            if (Ref<IDatabase> database = databases->GetItem(i);
                database && database->GetUniqueID() == copy_->GetDatabase()) {
                database_ = database;
            }
        }
    }
    auto* file = dynamic_cast<IFilePlaylistItem*>(copy_.get());
    bool writesTags = false;
    if (file) {
        Ref<IFileTypeHandler> handler = file->GetFileTypeHandler();
        // Tag writing depends on the handler for this file's type, so a file item without a
        // handler, or with one that lacks the capability, counts as unable to write tags.
        writesTags = handler && handler->GetCapabilities().Contains(fthcWriteTags);
    }
    const TItemEditorExports exports = ItemEditorExports(
        file != nullptr, writesTags, database_ && database_->GetCapabilities().Contains(dcUpdateItem));
    btnTag_->setEnabled(exports.fileTag);
    btnVQM_->setEnabled(exports.metadataFile);
    btnDatabase_->setEnabled(exports.database);

    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Save(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(btnTag_, &QPushButton::clicked, this, [this] { SaveTag(); });
    connect(btnVQM_, &QPushButton::clicked, this, [this] { SaveVQM(); });
    connect(btnDatabase_, &QPushButton::clicked, this, [this] { SaveDatabase(); });
    btnTag_->setShortcut(QKeySequence("Ctrl+Shift+E"));
    btnDatabase_->setShortcut(QKeySequence("Ctrl+Alt+E"));
    // Two more keys for OK. They belong to the window, so they work from whichever page has the
    // focus.
    for (const char* keys : {"Ctrl+E", "Ctrl+P"}) {
        connect(new QShortcut(QKeySequence(keys), this), &QShortcut::activated, this, [this] { Save(); });
    }

    // The toggled signal fires on changes alone, so the picker's first state is set by hand from
    // the check box filled above.
    dtpFixedTime_->setEnabled(cbFixedTime_->isChecked());
    connect(cbFixedTime_, &QCheckBox::toggled, dtpFixedTime_, &QWidget::setEnabled);
    queue_ = CreateWindowQueue(instance_, "EditItem", [this](const Ref<IBaseMessage>& m) { HandleMessage(m); });
    // A missing remote controller, or one that cannot be observed, means that no remote commands
    // reach this window. The destructor repeats the same two tests to unsubscribe.
    if (Ref<IRemoteController> remote = instance_->GetRemoteController()) {
        if (auto* observable = dynamic_cast<IObservable*>(remote.get())) {
            queue_->Subscribe(observable);
        }
    }
    // Every key press in the window passes here first: the icon's Shift state is the latest
    // press's.
    installEventFilter(this);
    // findChildren sees just the widgets that exist at this moment, so this has to follow the
    // building of the pages. The swatch already has the filter; Qt moves a filter installed twice
    // instead of calling it twice.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
    pages_->setCurrentIndex(0);
    Editors().push_back(this);
    // An item taken out of every playlist has nothing left for OK to change: the editor of an
    // item that was in one closes once it is gone.
    if (InAnyPlaylist()) {
        auto* watch = new QTimer(this);
        watch->setInterval(250);
        connect(watch, &QTimer::timeout, this, [this, watch] {
            if (!InAnyPlaylist()) {
                // The timer stops before the dialog is rejected, so no further tick can reject it
                // again while it waits to be deleted. As a child of the dialog, the timer goes
                // away with it.
                watch->stop();
                reject();
            }
        });
        watch->start();
    }
}

// Searches the playlist of each playback control the engine has. Without an engine the answer is
// false, in which case the constructor sets up no watch timer and the editor stays open until it
// is closed.
bool TEditItemForm::InAnyPlaylist() const {
    Ref<IEngine> engine = instance_->GetEngine();
    if (!engine) {
        return false;
    }
    // The search uses the original item, since playlists hold that object and would not know the
    // clone.
    const Ref<IInterface> item(item_);
    for (int i = 0; i < engine->GetPlaybackControlCount(); ++i) {
        if (Ref<IPlaybackControl> control = engine->GetPlaybackControl(i); control && control->IndexOf(item) >= 0) {
            return true;
        }
    }
    return false;
}

// Leaving the editor list and unsubscribing from the remote controller end the ways by which
// others reach this window. The panel is deleted by hand because Qt would delete it as a child
// only after the members, and with them the reference to the control, are gone. The instance is
// used here too, so it must outlive every open editor.
TEditItemForm::~TEditItemForm() {
    auto& editors = Editors();
    editors.erase(std::remove(editors.begin(), editors.end(), this), editors.end());
    if (Ref<IRemoteController> remote = instance_->GetRemoteController()) {
        if (auto* observable = dynamic_cast<IObservable*>(remote.get())) {
            queue_->Unsubscribe(observable);
        }
    }
    // The panel watches the control: it goes first.
    delete pflPanel_;
    pflPanel_ = nullptr;
    if (pflControl_) {
        pflControl_->Close();
    }
}

// Creates the page's widgets even when the page is not shown. The constructor fills them and Apply
// reads them back without checking, so leaving them out would need guards in both.
void TEditItemForm::BuildGeneralPage(bool shown) {
    auto* general = new QWidget(pages_);
    auto* pageLayout = new QVBoxLayout(general);
    auto* group = new QGroupBox("General", general);
    auto* form = new QFormLayout(group);
    edTitle_ = new QLineEdit(group);
    memArtists_ = new QPlainTextEdit(group);
    memArtists_->setMaximumHeight(60);
    edEnding_ = new QLineEdit(group);
    edDuration_ = new QLineEdit(group);
    cbType_ = new QComboBox(group);
    for (int type = pitUnknown; type <= pitCustom4; ++type) {
        cbType_->addItem(Q(PlaylistItemTypeToText(static_cast<TPlaylistItemType>(type))));
    }
    form->addRow("Title:", edTitle_);
    form->addRow("Artists:", memArtists_);
    form->addRow("Ending:", edEnding_);
    form->addRow("Duration:", edDuration_);
    form->addRow("Type:", cbType_);
    pageLayout->addWidget(group);
    // Leaving the edit shows what will be stored.
    connect(edDuration_, &QLineEdit::editingFinished, this, [this] {
        // A locked duration is left as it is. An editable one is parsed and formatted again, so
        // the field shows the value Apply will get from the same text.
        if (edDuration_->isEnabled()) {
            edDuration_->setText(Q(DurationText(ParseDuration(edDuration_->text().toStdString()))));
        }
    });

    gbURL_ = new QGroupBox("Network URL", general);
    edURL_ = new QLineEdit(gbURL_);
    (new QVBoxLayout(gbURL_))->addWidget(edURL_);
    pageLayout->addWidget(gbURL_);
    gbCommand_ = new QGroupBox("Command", general);
    cbCommand_ = new QComboBox(gbCommand_);
    cbCommand_->setEditable(true);
    cbCommand_->setMaxVisibleItems(20);
    (new QVBoxLayout(gbCommand_))->addWidget(cbCommand_);
    pageLayout->addWidget(gbCommand_);
    // The URL and command fields exist for every item but are filled and shown only if the clone
    // has the matching interface. Apply makes the same test, so a hidden field is not written
    // anywhere.
    if (auto* url = dynamic_cast<IURLPlaylistItem*>(copy_.get())) {
        edURL_->setText(Q(url->GetURL()));
    } else {
        gbURL_->hide();
    }
    if (auto* command = dynamic_cast<ICommandPlaylistItem*>(copy_.get())) {
        if (Ref<IStrings> commands = instance_->GetCommandList()) {
            for (int i = 0; i < commands->GetCount(); ++i) {
                cbCommand_->addItem(Q(commands->GetItem(i)));
            }
        }
        // Set after the choices are added, because a combo box selects its first entry when it
        // goes from empty to filled, which would replace the item's own command. A command that is
        // not among the choices is kept as typed text.
        cbCommand_->setCurrentText(Q(command->GetCommand()));
    } else {
        gbCommand_->hide();
    }

    auto* colorGroup = new QGroupBox("Color", general);
    auto* colorLayout = new QHBoxLayout(colorGroup);
    swatch_ = new QLabel(colorGroup);
    swatch_->setFixedSize(40, 20);
    swatch_->setAutoFillBackground(true);
    swatch_->setFrameShape(QFrame::Box);
    swatch_->installEventFilter(this);
    auto* colorSelect = new QPushButton("Select...", colorGroup);
    btnColorReset_ = new QPushButton("Reset", colorGroup);
    colorLayout->addWidget(swatch_);
    colorLayout->addWidget(colorSelect);
    colorLayout->addWidget(btnColorReset_);
    colorLayout->addStretch();
    connect(colorSelect, &QPushButton::clicked, this, [this] { SelectColor(); });
    // An invalid colour stands for "no colour of its own" and is what disables this button again.
    connect(btnColorReset_, &QPushButton::clicked, this, [this] { SetSwatchColor({}); });

    auto* iconGroup = new QGroupBox("Icon", general);
    auto* iconLayout = new QHBoxLayout(iconGroup);
    icon_ = new QLabel(iconGroup);
    icon_->setFixedSize(48, 48);
    icon_->setFrameShape(QFrame::Box);
    auto* iconSelect = new QPushButton("Select...", iconGroup);
    auto* iconReset = new QPushButton("Reset", iconGroup);
    iconLayout->addWidget(icon_);
    iconLayout->addWidget(iconSelect);
    iconLayout->addWidget(iconReset);
    iconLayout->addStretch();
    connect(iconSelect, &QPushButton::clicked, this, [this] { SelectIcon(); });
    connect(iconReset, &QPushButton::clicked, this, [this] {
        // Clears the picture of the clone, so Cancel still leaves the item's icon untouched.
        copy_->GetPicture()->Clear();
        PaintIcon();
    });
    auto* row = new QHBoxLayout;
    row->addWidget(colorGroup);
    row->addWidget(iconGroup);
    pageLayout->addLayout(row);

    auto* commentGroup = new QGroupBox("Comment/Description", general);
    memComment_ = new QPlainTextEdit(commentGroup);
    (new QVBoxLayout(commentGroup))->addWidget(memComment_);
    pageLayout->addWidget(commentGroup);
    if (shown) {
        pages_->addTab(general, "General");
    } else {
        general->hide();
    }
}

// The filename edit is created for all items, but for one that is not a file it stays a hidden
// child of the dialog and no page is added. ReplaceFile changes just the text in this edit; the
// clone gets the new name in Apply.
void TEditItemForm::BuildAudioFilePage() {
    edFilename_ = new QLineEdit(this);
    edFilename_->setObjectName("edFilename");
    auto* file = dynamic_cast<IFilePlaylistItem*>(copy_.get());
    if (!file) {
        edFilename_->hide();
        return;
    }
    auto* page = new QWidget(pages_);
    auto* pageLayout = new QVBoxLayout(page);
    auto* nameGroup = new QGroupBox("Filename", page);
    edFilename_->setParent(nameGroup);
    // Changing a widget's parent hides it in Qt, so it has to be shown again.
    edFilename_->show();
    (new QVBoxLayout(nameGroup))->addWidget(edFilename_);
    pageLayout->addWidget(nameGroup);
    auto* actions = new QGroupBox("Actions", page);
    auto* actionsLayout = new QHBoxLayout(actions);
    auto* replace = new QPushButton("Replace file", actions);
    replace->setObjectName("btnReplaceFile");
    auto* editor = new QPushButton("Open in audio editor", actions);
    auto* player = new QPushButton("Open in external player", actions);
    editor->setEnabled(false);
    player->setEnabled(false);
    actionsLayout->addWidget(replace);
    actionsLayout->addWidget(editor);
    actionsLayout->addWidget(player);
    pageLayout->addWidget(actions);
    pageLayout->addStretch();
    connect(replace, &QPushButton::clicked, this, [this] { ReplaceFile(); });
    edFilename_->setText(Q(file->GetFilename()));
    pages_->addTab(page, "Audio File");
}

// A region container holds one container per region, and one shared list view shows whichever
// region's tab is selected. A plain container needs no tabs and gets its view directly. The views
// work on the clone's playlists.
void TEditItemForm::BuildContainerPages(const TItemEditorPages& shown) {
    auto setUp = [](TTextPlaylistTreeView* view) {
        view->setColumnHidden(TTextPlaylistTreeView::colTime, true);
        view->header()->resizeSection(TTextPlaylistTreeView::colIndex, 30);
        view->header()->setSectionResizeMode(TTextPlaylistTreeView::colTitle, QHeaderView::Stretch);
    };
    if (shown.regionContainer) {
        auto* page = new QWidget(pages_);
        auto* pageLayout = new QVBoxLayout(page);
        tsRegions_ = new QTabBar(page);
        tvRegion_ = new TTextPlaylistTreeView(page, instance_);
        setUp(tvRegion_);
        pageLayout->addWidget(tsRegions_);
        pageLayout->addWidget(tvRegion_);
        std::vector<std::string> names;
        if (Ref<IStrings> regions = instance_->GetRegions()) {
            for (int i = 0; i < regions->GetCount(); ++i) {
                names.push_back(regions->GetItem(i));
            }
        }
        // The tabs follow the entries of the clone's list, not the configured region names; the
        // names only supply captions. Tab index and list index are therefore the same number,
        // which ShowRegion depends on.
        Ref<IPlaylist> list = Query<IContainerPlaylistItem>(copy_)->GetPlaylist();
        for (int i = 0; i < list->GetCount(); ++i) {
            tsRegions_->addTab(Q(RegionTabCaption(names, i)));
        }
        connect(tsRegions_, &QTabBar::currentChanged, this, [this](int index) { ShowRegion(index); });
        // The tabs were added before the signal was connected, so the selection of the first one
        // went unnoticed and is shown by hand here. With no regions the current index is -1 and
        // the view is hidden.
        ShowRegion(tsRegions_->currentIndex());
        pages_->addTab(page, "Region Container");
    }
    if (shown.container) {
        tvContainer_ = new TTextPlaylistTreeView(pages_, instance_, Query<IContainerPlaylistItem>(copy_)->GetPlaylist());
        setUp(tvContainer_);
        pages_->addTab(tvContainer_, "Container");
    }
}

// An index outside the list hides the view and leaves its content alone. An entry that is not
// itself a container clears the view as well as hiding it, so the previous region's items do not
// remain in it.
void TEditItemForm::ShowRegion(int index) {
    Ref<IPlaylist> list = Query<IContainerPlaylistItem>(copy_)->GetPlaylist();
    if (index < 0 || index >= list->GetCount()) {
        tvRegion_->hide();
        return;
    }
    Ref<IContainerPlaylistItem> region = Query<IContainerPlaylistItem>(list->GetItem(index));
    tvRegion_->SetList(region ? Ref<IBaseList>(region->GetPlaylist()) : nullptr);
    tvRegion_->setVisible(region != nullptr);
}

// Builds the table even if the page is hidden, because Apply rebuilds the clone's attributes from
// its rows. Without the table, storing an unrelated change would have no attributes to write back.
void TEditItemForm::BuildAttributesPage(bool shown) {
    auto* page = new QWidget(pages_);
    auto* pageLayout = new QVBoxLayout(page);
    sgAttributes_ = new QTableWidget(0, 2, page);
    sgAttributes_->setHorizontalHeaderLabels({"Name", "Value"});
    sgAttributes_->horizontalHeader()->setStretchLastSection(true);
    pageLayout->addWidget(sgAttributes_);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton("Add", page);
    auto* remove = new QPushButton("Delete", page);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    pageLayout->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, [this] { AddAttributeRow(); });
    connect(remove, &QPushButton::clicked, this, [this] {
        // The current row is -1 when no cell is current, and then nothing is deleted.
        if (sgAttributes_->currentRow() >= 0) {
            sgAttributes_->removeRow(sgAttributes_->currentRow());
        }
    });
    // A changed name brings the pick list of its choices.
    connect(sgAttributes_, &QTableWidget::cellChanged, this, [this](int row, int column) {
        // Acts on the name column alone. SetAttributeValue writes to the value column, which fires
        // this signal again, and without the test the handler would call itself endlessly.
        if (column == 0) {
            SetAttributeValue(row, AttributeValue(row));
        }
    });

    TAttributeRows own;
    Ref<IStrings> attributes = copy_->GetAttributes();
    for (int i = 0; i < attributes->GetCount(); ++i) {
        const std::string line = attributes->GetItem(i);
        const auto equals = line.find('=');
        own.emplace_back(line.substr(0, equals), equals == std::string::npos ? std::string{} : line.substr(equals + 1));
    }
    for (const auto& [name, value] : AttributeRowsOf(own, attributeChoices_)) {
        const int row = sgAttributes_->rowCount();
        sgAttributes_->insertRow(row);
        // The name goes in before the value because SetAttributeValue reads it to find the
        // choices. Setting it already fires the handler above with a still empty value; the next
        // line then puts in the real one.
        sgAttributes_->setItem(row, 0, new QTableWidgetItem(Q(name)));
        SetAttributeValue(row, Q(value));
    }
    if (shown) {
        pages_->addTab(page, "Attributes");
    } else {
        page->hide();
    }
}

void TEditItemForm::AddAttributeRow() {
    const int row = sgAttributes_->rowCount();
    sgAttributes_->insertRow(row);
    sgAttributes_->setItem(row, 0, new QTableWidgetItem);
    SetAttributeValue(row, {});
}

// A value lives in one of two places: in the combo box if the name has configured choices, else in
// the cell's text. The combo box is asked first, since the cell behind it is kept empty.
QString TEditItemForm::AttributeValue(int row) const {
    if (auto* pick = qobject_cast<QComboBox*>(sgAttributes_->cellWidget(row, 1))) {
        return pick->currentText();
    }
    QTableWidgetItem* cell = sgAttributes_->item(row, 1);
    return cell ? cell->text() : QString{};
}

// Rebuilds the value cell to suit the current name, as a combo box when there are choices and as
// plain text otherwise, and carries the value over. If a name is configured twice, the later
// entry's choices win.
void TEditItemForm::SetAttributeValue(int row, const QString& value) {
    QTableWidgetItem* nameCell = sgAttributes_->item(row, 0);
    const std::string name = nameCell ? nameCell->text().toStdString() : std::string{};
    std::vector<std::string> picks;
    for (const auto& [choice, values] : attributeChoices_) {
        if (choice == name) {
            picks = AttributePickList(values);
        }
    }
    // An old combo box has to go first. If the new name has no choices, AttributeValue would
    // otherwise keep reading the leftover box instead of the new cell.
    sgAttributes_->removeCellWidget(row, 1);
    if (picks.empty()) {
        sgAttributes_->setItem(row, 1, new QTableWidgetItem(value));
        return;
    }
    sgAttributes_->setItem(row, 1, new QTableWidgetItem);
    auto* pick = new QComboBox(sgAttributes_);
    // Editable, so a stored value that is not among the choices is still shown and kept.
    pick->setEditable(true);
    for (const std::string& text : picks) {
        pick->addItem(Q(text));
    }
    pick->setCurrentText(value);
    sgAttributes_->setCellWidget(row, 1, pick);
}

// Unlike the General and Attributes pages, this one can be left out entirely: its edits go
// straight into the clone's cue data and Apply reads none of its widgets.
void TEditItemForm::BuildCueDataPage(bool shown) {
    if (!shown) {
        return;
    }
    auto* page = new QWidget(pages_);
    auto* pageLayout = new QVBoxLayout(page);
    auto* toolbar = new QToolBar(page);
    auto* add = new QToolButton(toolbar);
    add->setText("Add...");
    SetSpeedButtonPNG(add, "nuvola__16x16__actions__edit_add");
    add->setPopupMode(QToolButton::InstantPopup);
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    mnuAddCue_ = new QMenu(add);
    add->setMenu(mnuAddCue_);
    btnCueDelete_ = new QToolButton(toolbar);
    btnCueDelete_->setText("Delete");
    SetSpeedButtonPNG(btnCueDelete_, "nuvola__16x16__actions__editdelete");
    btnCueDelete_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnCueEdit_ = new QToolButton(toolbar);
    btnCueEdit_->setText("Edit...");
    SetSpeedButtonPNG(btnCueEdit_, "nuvola__16x16__actions__pencil");
    btnCueEdit_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* import = new QToolButton(toolbar);
    import->setText("Import...");
    SetSpeedButtonPNG(import, "nuvola__16x16__actions__fileopen");
    import->setPopupMode(QToolButton::InstantPopup);
    import->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* importMenu = new QMenu(import);
    import->setMenu(importMenu);
    for (QToolButton* button : {add, btnCueDelete_, btnCueEdit_, import}) {
        toolbar->addWidget(button);
    }
    tvCueData_ = new TCueDataTreeView(page, instance_);
    tvCueData_->SetList(Ref<IBaseList>(copy_->GetCueData()));
    pageLayout->addWidget(toolbar);
    pageLayout->addWidget(tvCueData_);

    if (Ref<IFactory> factory = instance_->GetFactory()) {
        cueClasses_ = factory->GetClasses(FactoryCategory::IAddableCueDataItem);
    }
    // Each menu entry remembers its position in cueClasses_, so that list must keep its order for
    // as long as the menu exists.
    for (std::size_t i = 0; i < cueClasses_.size(); ++i) {
        connect(mnuAddCue_->addAction(Q(cueClasses_[i]->GetClassDescription())), &QAction::triggered, this,
                [this, i] { AddCueItem(static_cast<int>(i)); });
    }
    connect(importMenu->addAction("Cue Sheet..."), &QAction::triggered, this, [this] {
        const QString file = QFileDialog::getOpenFileName(
            this, "Import", Q(DialogStart(instance_, "CueSheet")), "Cue Sheet (*.cue);;All Files (*)");
        if (!file.isEmpty()) {
            RememberFolder(instance_, "CueSheet", file.toStdString());
            ImportCueSheet(file.toStdString());
        }
    });
    // Opens the settings of the focused entry, which is an object in the clone's cue data. The
    // toolbar button and a double click share this; without a focused entry nothing happens.
    auto edit = [this] {
        if (Ref<IInterface> focused = tvCueData_->GetFocusedItem()) {
            ConfigureObject(instance_, focused);
        }
    };
    connect(btnCueEdit_, &QToolButton::clicked, this, edit);
    connect(tvCueData_, &QAbstractItemView::doubleClicked, this, edit);
    connect(btnCueDelete_, &QToolButton::clicked, this, [this] {
        Ref<ICueData> data = copy_->GetCueData();
        std::vector<Ref<IInterface>> selected;
        // The entries are collected before the first removal. Row numbers shift as entries
        // disappear, so removing while walking the selected rows could hit the wrong cue.
        for (const QModelIndex& index : tvCueData_->selectionModel()->selectedRows()) {
            selected.push_back(tvCueData_->Model().Item(index.row()));
        }
        // Groups the removals into one update of the cue data, closed by End.
        UpdateScope update(*data);
        for (const Ref<IInterface>& entry : selected) {
            data->Remove(entry);
        }
        update.End();
    });
    auto enable = [this] {
        const bool focused = tvCueData_->GetFocusedItem() != nullptr;
        btnCueDelete_->setEnabled(focused);
        btnCueEdit_->setEnabled(focused);
    };
    connect(tvCueData_->selectionModel(), &QItemSelectionModel::currentChanged, this, enable);
    // currentChanged reports later changes only, so the buttons' first state is set by this call.
    enable();
    pages_->addTab(page, "Cue Data");
}

// The new entry is configured before it is added: if its settings are cancelled, the cue data
// never sees it. An index outside the class list is ignored.
void TEditItemForm::AddCueItem(int index) {
    if (index < 0 || index >= static_cast<int>(cueClasses_.size())) {
        return;
    }
    Ref<IInterface> entry = cueClasses_[static_cast<std::size_t>(index)]->CreateInstance(instance_);
    if (ConfigureObject(instance_, entry)) {
        copy_->GetCueData()->Add(entry);
    }
}

// Reads the sheet into a cue list of its own first, so a sheet that fails to load leaves the
// clone's cues as they were. The question about existing track markers is handed over as a
// callback, to be asked if the merge calls for it.
bool TEditItemForm::ImportCueSheet(const std::string& fileName) {
    auto sheet = Ref<ICueData>(MakeRef<TCueData>(instance_));
    sheet->LoadFromCueSheet(fileName);
    return AppendCueSheet(copy_->GetCueData(), sheet, [this] {
        switch (QMessageBox::question(this, windowTitle(), "Replace existing track markers?",
                                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
        case QMessageBox::Yes:
            return TReplaceTracks::Yes;
        case QMessageBox::No:
            return TReplaceTracks::No;
        // Also covers closing the box without choosing, which Qt reports as Cancel here.
        default:
            return TReplaceTracks::Cancel;
        }
    });
}

// When the page is not shown no control is created, and the other PFL methods take a null
// pflControl_ as the sign that there is nothing to play.
void TEditItemForm::BuildPFLPage(bool shown) {
    if (!shown) {
        return;
    }
    auto* page = new QWidget(pages_);
    auto* pageLayout = new QVBoxLayout(page);
    pflControl_ = MakeOwned<TPFLPlayerControl>(instance_);
    pflPanel_ = new TPFLPlayer(page, pflControl_.get(), instance_);
    try {
        pflPanel_->LoadSkin({"Player", "ExtraPFL"});
    } catch (const std::exception& e) {
        QMessageBox::warning(this, windowTitle(), Q("Error loading skin: " + std::string(e.what())));
    }
    pflPanel_->setFixedHeight(pflPanel_->GetRequiredHeight());
    pflHost_ = new QWidget(page);
    pflHost_->setMinimumHeight(320);
    pflPanel_->PFLHostPanel = pflHost_;
    btnStartPFL_ = new QPushButton("Start PFL", page);
    pageLayout->addWidget(pflPanel_);
    pageLayout->addWidget(pflHost_, 1);
    pageLayout->addWidget(btnStartPFL_);
    connect(btnStartPFL_, &QPushButton::clicked, this, [this] { TogglePFL(); });
    pages_->addTab(page, "PFL");
}

// Opens the clone, not the item, so pre-listening runs on the data being edited. The item is
// opened before PFL is switched on because the switch needs something loaded. Callers must make
// sure that the control exists.
void TEditItemForm::StartPFL() {
    // One update: the panel hears of the loaded, pre-listening player once.
    UpdateScope update(*pflControl_);
    pflControl_->Open(copy_);
    pflControl_->SetPFL(true);
    update.End();
}

// Closes the advanced view before the control it belongs to. Both are tested, so SaveTag can call
// this for an item without a PFL page.
void TEditItemForm::ClosePFL() {
    if (pflPanel_) {
        pflPanel_->CloseAdvancedPFL();
    }
    if (pflControl_) {
        pflControl_->Close();
    }
}

void TEditItemForm::TogglePFL() {
    if (!pflControl_) {
        return;
    }
    // The control's own state decides, not the button's text, so the button acts correctly even if
    // PFL was switched by other means, such as the player panel.
    if (pflControl_->GetPFL()) {
        ClosePFL();
        btnStartPFL_->setText("Start PFL");
    } else {
        StartPFL();
        btnStartPFL_->setText("Stop PFL");
    }
}

// Starts PFL on its own when the editor was opened for it. This waits for the first show instead
// of running in the constructor, and pflStarted_ keeps it to once, since a window gets a show
// event each time it reappears.
void TEditItemForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!withPFL_ || pflStarted_ || !pflControl_) {
        return;
    }
    pflStarted_ = true;
    StartPFL();
    // For an item that is on air, listening begins at a position worked out from its effective end
    // and the end monitor's duration instead of at the start. The source is asked for after
    // StartPFL has opened the item; one that cannot be positioned plays from where it stands.
    if (playing_) {
        if (Ref<ICueableAudioSource> source = Query<ICueableAudioSource>(pflControl_->GetPFLSource())) {
            source->SetPosition(PFLOnAirStart(copy_->GetEffectivePlaybackEnd(), pflControl_->GetEndMonDuration()));
        }
    }
    btnStartPFL_->hide();
    // Looks the page up by caption, so this text must match the one given to addTab. The page
    // surely exists here, because a control is created only together with it.
    pages_->setCurrentWidget(Page("PFL"));
}

// Watches without consuming: after noting the modifiers or opening the colour dialog, the event
// goes on to the base class, so typing and shortcuts work as usual.
bool TEditItemForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        shiftState_ = static_cast<QKeyEvent*>(event)->modifiers();
    }
    if (watched == swatch_ && event->type() == QEvent::MouseButtonRelease && isEnabled()) {
        SelectColor();
    }
    return QDialog::eventFilter(watched, event);
}

// An invalid colour means none: the swatch then takes on the button colour, which is also where
// the colour dialog starts. The Reset button's enabled state doubles as the record of whether a
// colour is set, and Apply reads it from there, so it must not be changed for other reasons.
void TEditItemForm::SetSwatchColor(const QColor& color) {
    swatchColor_ = color.isValid() ? color : palette().color(QPalette::Button);
    QPalette colors = swatch_->palette();
    colors.setColor(QPalette::Window, swatchColor_);
    swatch_->setPalette(colors);
    btnColorReset_->setEnabled(color.isValid());
}

void TEditItemForm::SelectColor() {
    const QColor color = QColorDialog::getColor(swatchColor_, this);
    // Cancelling the colour dialog returns an invalid colour. Passing that on would reset the
    // swatch, so it is dropped here.
    if (color.isValid()) {
        SetSwatchColor(color);
    }
}

void TEditItemForm::SelectIcon() {
    QString folder;
    if (Ref<IConfiguration> config = instance_->GetConfig()) {
        folder = Q(ReadDefaultDirectories(*config, "SelectIcon", ""));
    }
    QStringList patterns;
    // Builds the filter from the formats this Qt installation can read: "png" and "bmp" become
    // "Pictures (*.png *.bmp)".
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        patterns << "*." + QString::fromLatin1(format);
    }
    // Read before the file dialog opens, so that keys pressed while choosing a file cannot alter
    // the decision.
    const bool embed = shiftState_.testFlag(Qt::ShiftModifier);
    const QString file =
        QFileDialog::getOpenFileName(this, "Icon", folder, "Pictures (" + patterns.join(' ') + ")");
    if (file.isEmpty()) {
        return;
    }
    RememberFolder(instance_, "SelectIcon", file.toStdString());
    // Shift embeds the picture's data; else the item only refers to the file.
    if (embed) {
        copy_->GetPicture()->LoadFromFile(file.toStdString());
    } else {
        copy_->GetPicture()->SetFilename(file.toStdString());
    }
    PaintIcon();
}

// Draws the clone's picture as it is now, so each change to the picture has to be followed by a
// call. A missing or empty image clears the label instead of leaving the old icon.
void TEditItemForm::PaintIcon() {
    std::shared_ptr<const TDecodedImage> image = copy_->GetPicture()->GetImage(icon_->width(), icon_->height());
    if (!image || image->Width <= 0 || image->Height <= 0) {
        icon_->setPixmap({});
        return;
    }
    // This QImage only wraps the decoded bytes, so the shared pointer must stay alive until the
    // scaled pixmap has been made. A row takes four bytes per pixel, for example 192 bytes at a
    // width of 48. Scaling fills the square label and does not keep the proportions.
    const QImage picture(image->Pixels.data(), image->Width, image->Height, image->Width * 4,
                         QImage::Format_RGBA8888);
    icon_->setPixmap(QPixmap::fromImage(picture.scaled(icon_->size())));
}

void TEditItemForm::ReplaceFile() {
    // An audio file, as inserted ones are.
    const QString file = QFileDialog::getOpenFileName(
        this, "Replace File", Q(DialogStart(instance_, "InsertFiles", edFilename_->text().toStdString())),
        Q(GetAudioFileFilter(*instance_)));
    if (!file.isEmpty()) {
        RememberFolder(instance_, "InsertFiles", file.toStdString());
        edFilename_->setText(file);
    }
}

// Returns null if no tab has this caption, as for a page that was built but not added.
QWidget* TEditItemForm::Page(const char* caption) const {
    for (int i = 0; i < pages_->count(); ++i) {
        if (pages_->tabText(i) == caption) {
            return pages_->widget(i);
        }
    }
    return nullptr;
}

// Carries the widgets into the clone and touches neither the item nor a file. It writes field by
// field, so an exception midway leaves the clone partly updated; Guarded is there to catch that.
// Cues, actions, containers and the icon are missing here because their pages edit the clone
// directly.
void TEditItemForm::Apply() {
    copy_->SetTitle(edTitle_->text().toStdString());
    copy_->GetArtists()->SetText(memArtists_->toPlainText().toStdString());
    copy_->SetEndType(edEnding_->text().toStdString());
    // A combo box with nothing selected has the index -1, which is raised to 0, the first type.
    copy_->SetItemType(static_cast<TPlaylistItemType>(std::max(0, cbType_->currentIndex())));
    TAttributeRows rows;
    for (int row = 0; row < sgAttributes_->rowCount(); ++row) {
        QTableWidgetItem* name = sgAttributes_->item(row, 0);
        rows.emplace_back(name ? name->text().toStdString() : std::string{}, AttributeValue(row).toStdString());
    }
    // What is stored is decided from the full set of rows, before the loop below thins out the
    // table.
    const TAttributeRows stored = AttributesToStore(rows, attributeChoices_);
    // Takes rows with a configured name but no value out of the table, while an empty row with a
    // name of the user's own stays. The loop runs from the bottom up because removing a row
    // renumbers those below it, and a forward loop would skip the next one.
    for (int row = sgAttributes_->rowCount() - 1; row >= 0; --row) {
        QTableWidgetItem* name = sgAttributes_->item(row, 0);
        if (AttributeValue(row).isEmpty() && name) {
            const std::string key = name->text().toStdString();
            if (std::any_of(attributeChoices_.begin(), attributeChoices_.end(),
                            [&](const auto& choice) { return choice.first == key; })) {
                sgAttributes_->removeRow(row);
            }
        }
    }
    Ref<IStrings> attributes = copy_->GetAttributes();
    std::string text;
    for (const auto& [name, value] : stored) {
        text += name + "=" + value + "\n";
    }
    attributes->SetText(text);
    copy_->SetComment(memComment_->toPlainText().toStdString());
    // The reverse of the fill: 18:00:00 is 64800000 ms, divided by 1000 and by 86400 gives 0.75.
    // The check box goes along, so the rule can tell a switched-off time from midnight, which is
    // 0.
    const double pickerTime = dtpFixedTime_->time().msecsSinceStartOfDay() / 1000.0 / SecondsPerDay;
    copy_->SetStartTime(sttFixed, TDateTime(FixedStartTimeToStore(cbFixedTime_->isChecked(), pickerTime)));
    const bool colored = btnColorReset_->isEnabled();
    copy_->SetColored(colored);
    if (colored) {
        copy_->SetColor(FromQColor(swatchColor_));
    }
    TPlaylistItemOptions options;
    for (int i = 0; i < lbOptions_->count(); ++i) {
        if (lbOptions_->item(i)->checkState() == Qt::Checked) {
            options.Include(static_cast<TPlaylistItemOption>(i));
        }
    }
    copy_->SetOptions(options);
    // The optional fields are written under the same interface and capability tests that decided
    // whether they were filled, so an item without a filename, URL, command or fade keeps out of
    // those calls.
    if (auto* file = dynamic_cast<IFilePlaylistItem*>(copy_.get())) {
        file->SetFilename(edFilename_->text().toStdString());
    }
    if (copy_->GetCapabilities().Contains(picEditDuration)) {
        copy_->SetDuration(ParseDuration(edDuration_->text().toStdString()));
    }
    if (auto* url = dynamic_cast<IURLPlaylistItem*>(copy_.get())) {
        url->SetURL(edURL_->text().toStdString());
    }
    if (auto* command = dynamic_cast<ICommandPlaylistItem*>(copy_.get())) {
        command->SetCommand(cbCommand_->currentText().toStdString());
    }
    if (copy_->IsPlayable()) {
        copy_->SetFadeDuration(FadeDurationFromMilliseconds(edFade_->value()));
    }
}

// The shared frame of saving and exporting: first Apply, then the action, each with its own error
// text. The result is true only if both went through. The message is kept in lastError_ before the
// box opens, so it can be read while the box still waits.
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

// Assigning the clone is the one step that changes the real item. If it fails, the dialog stays
// open with the input intact; otherwise the desktop is told of the edit before the dialog closes.
bool TEditItemForm::Save() {
    if (!Guarded("Update failed: ", [this] { item_->Assign(copy_); })) {
        return false;
    }
    // The item belongs to a playlist or cart the desktop keeps.
    DesktopEdited();
    accept();
    return true;
}

bool TEditItemForm::SaveTag() {
    // The file must not be in use while its tag is rewritten.
    ClosePFL();
    // Playback has just been closed, so the button returns to its starting text. It is also shown,
    // because an editor that started PFL by itself had hidden it, and listening could not be
    // resumed otherwise.
    if (btnStartPFL_) {
        btnStartPFL_->setText("Start PFL");
        btnStartPFL_->show();
    }
    return Guarded("Error saving file tag: ", [this] {
        auto* file = dynamic_cast<IFilePlaylistItem*>(copy_.get());
        // The handler is fetched inside the action, that is after Apply, so it belongs to the
        // filename now in the edit. Throwing when there is none makes Guarded report it like any
        // other failed write.
        Ref<IFileTypeHandler> handler = file ? file->GetFileTypeHandler() : nullptr;
        if (!handler) {
            throw EOndavera("No file type handler");
        }
        handler->WriteTags();
    });
}

// For an item that is not a file the action does nothing and the result is still true, though the
// edits have been applied to the clone.
bool TEditItemForm::SaveVQM() {
    return Guarded("Error saving to metadata file: ", [this] {
        if (auto* file = dynamic_cast<IFilePlaylistItem*>(copy_.get())) {
            file->SaveVQM();
        }
    });
}

// Writes the clone to the database found in the constructor; the item itself changes with OK.
// Without a database this applies the edits to the clone and returns true.
bool TEditItemForm::SaveDatabase() {
    return Guarded("Error saving to database: ", [this] {
        if (database_) {
            database_->SavePlaylistItem(copy_);
        }
    });
}

// Remote commands come in here without passing the buttons, so a disabled button does not hold
// them back. That is why the save methods test for a handler, file or database themselves. Unknown
// text is ignored.
void TEditItemForm::ExecuteCommand(const std::string& text) {
    switch (ParseEditorCommand(text)) {
    case TEditorCommand::Close:
        reject();
        break;
    case TEditorCommand::Save:
        Save();
        break;
    case TEditorCommand::SaveTag:
        SaveTag();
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
    // The count is tested before the first value is read, so an EXECUTE message without data is
    // dropped.
    if (message->GetMessageType() == "EXECUTE" && message->GetDataCount() > 0) {
        ExecuteCommand(message->GetData(0).AsString());
    }
}

namespace {

// Opens the editor without blocking. Nobody keeps the pointer: the window deletes itself when
// closed, and until then it can be found through the editor list.
void ShowEditor(QWidget* owner, IInstanceData* instance, const Ref<IPlaylistItem>& item, bool playing = false,
                bool withPFL = false) {
    auto* form = new TEditItemForm(owner, item, instance, playing, withPFL);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowFlag(Qt::WindowStaysOnTopHint);
    form->show();
    // Each further editor a step down and right of one already there, never hiding it whole.
    const QPoint step(32, 32);
    // Repeats until no visible editor shares the position, since a step may land on another one.
    // With editors at (100,100) and (132,132), a new one at (100,100) moves to (132,132) and then
    // to (164,164). It ends because each step goes further down and right and the number of
    // editors is finite.
    for (bool moved = true; moved;) {
        moved = false;
        for (TEditItemForm* other : Editors()) {
            if (other != form && other->isVisible() && other->pos() == form->pos()) {
                form->move(form->pos() + step);
                moved = true;
            }
        }
    }
}

// Compares the original items by object identity, so an equal copy does not match. The editor is
// deleted at once, without asking and without saving its input.
bool CloseEditor(const Ref<IPlaylistItem>& item) {
    for (TEditItemForm* editor : Editors()) {
        if (editor->Item().get() == item.get()) {
            delete editor;
            // Must return right after the delete: the destructor has taken the editor out of the
            // list this loop runs over, so going on would use invalid iterators.
            return true;
        }
    }
    return false;
}

} // namespace

// Fills the dialog hooks through which other code opens and closes editors without depending on
// this class, so it has to run before the hooks are first called.
void InstallItemEditor() {
    TItemDialogs& dialogs = ItemDialogs();
    dialogs.ShowEditItemForm = [](QWidget* owner, IInstanceData* instance, const Ref<IPlaylistItem>& item) {
        ShowEditor(owner, instance, item);
    };
    dialogs.ShowEditItemFormPFL = [](QWidget* owner, IInstanceData* instance, const Ref<IPlaylistItem>& item,
                                     bool playing) { ShowEditor(owner, instance, item, playing, true); };
    dialogs.CloseEditItemForm = [](const Ref<IPlaylistItem>& item) { CloseEditor(item); };
    dialogs.ToggleEditItemForm = [](QWidget* owner, IInstanceData* instance, const Ref<IPlaylistItem>& item,
                                    bool playing) {
        // A second call for the same item closes its editor; only if there was none does a new one
        // open, with PFL requested.
        if (!CloseEditor(item)) {
            ShowEditor(owner, instance, item, playing, true);
        }
    };
}

} // namespace ondavera
