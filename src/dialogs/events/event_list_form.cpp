/*
 * Shows the events of one playlist in a modal window and lets the user change them in place.
 * ShowEventScheduler gets the list from the playlist's playback control, and the window, its view
 * and its commands work on that same object. The view fills and sorts its rows through
 * EventCellText and CompareEvents, while Edit, Delete and Run take their events from
 * SelectedEvents. Errors while loading, saving or running a list are shown in a message box and
 * leave the window open.
 */
#include "dialogs/events/event_list_form.h"

#include "core/instance/instance_data.h"
#include "core/instance/instance_routines.h"
#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "core/services/engine_intf.h"
#include "core/object/update_object.h"
#include "core/text/format.h"
#include "dialogs/events/event_editor.h"
#include "dialogs/events/event_editor_rules.h"
#include "dialogs/framework/dialog_rules.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/icon_store.h"
#include "playlist/actions/event_list.h"
#include "playlist/playlists/playback_control_intf.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace ondavera {

namespace {

QString Tr(const char* text) {
    return QString::fromStdString(Translate(text));
}

QAction* NewAction(QWidget* owner, const char* objectName, const std::string& image, const char* text) {
    // The image list lives only until the return, but the pixmap is made from its first image
    // before that, so the action keeps its icon. The list must hold at least one image, as front()
    // requires.
    const std::unique_ptr<TPNGImageList> list = CreatePNGImageList(16, nullptr, {image});
    auto* action = new QAction(QIcon(QPixmap::fromImage(list->images.front())), Tr(text), owner);
    action->setObjectName(objectName);
    return action;
}

constexpr const char* kFilter = "Ondavera Event List (*.vqe)|*.vqe|All files|*.*";

} // namespace

// ---- the view

TEventListView::TEventListView(QWidget* parent, IInstanceData* instance)
    : TPersistentListTreeView(parent, instance), format_(GetRegionalFormat(instance)) {
    // The captions must stand in the order of TEventColumn, because the column number is passed
    // unchanged to EventCellText and CompareEvents.
    QStringList columns;
    for (const char* caption : {"Next Execution", "Last Execution", "Description", "Actions"}) {
        columns << Tr(caption);
    }
    Columns() = columns;
    QHeaderView* h = header();
    h->setStretchLastSection(true);
    h->setSortIndicatorShown(true);
    // The time columns show a whole date and time in the window's font.
    const int timeWidth = std::max(120, fontMetrics().horizontalAdvance(QStringLiteral("8888-88-88, 88:88:88")) + 16);
    h->resizeSection(ecNextExecution, timeWidth);
    h->resizeSection(ecLastExecution, timeWidth);
    h->resizeSection(ecDescription, 150);
    SetAutoSort(true);
    // Next execution is the first sort column, chosen by the same route as a click on its header.
    HeaderClicked(ecNextExecution);
}

QString TEventListView::CellText(const Ref<IInterface>& item, int column) const {
    // An item that is not an event gives an empty cell here and counts as equal to any other in
    // CompareNodes.
    auto event = Query<IEventListItem>(item);
    return event ? QString::fromStdString(EventCellText(format_, *event, column)) : QString();
}

int TEventListView::CompareNodes(const Ref<IInterface>& a, const Ref<IInterface>& b, int column) const {
    auto ea = Query<IEventListItem>(a);
    auto eb = Query<IEventListItem>(b);
    return ea && eb ? CompareEvents(*ea, *eb, column) : 0;
}

std::vector<Ref<IEventListItem>> TEventListView::SelectedEvents() {
    // Rows are turned into references at once, so callers can go on using the events after rows
    // move or vanish. Rows that hold no event are left out.
    std::vector<Ref<IEventListItem>> events;
    for (const int row : SelectedRows()) {
        if (auto event = Query<IEventListItem>(Model().Item(row))) {
            events.push_back(event);
        }
    }
    return events;
}

// ---- the window

TEditEventListForm::TEditEventListForm(QWidget* owner, int playlistIndex, const Ref<IEventList>& eventList,
                                       IInstanceData* instance)
    : QDialog(owner), instance_(instance), playlistIndex_(playlistIndex), eventList_(eventList) {
    setWindowTitle(Tr("Event Scheduler"));
    resize(640, 400);
    auto* layout = new QVBoxLayout(this);
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName("tbToolbar");
    toolbar_->setIconSize(QSize(16, 16));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout->addWidget(toolbar_);
    acNew_ = NewAction(this, "acNew", "nuvola__16x16__actions__filenew", "New");
    acOpen_ = NewAction(this, "acOpen", "nuvola__16x16__actions__fileopen", "Open");
    acSave_ = NewAction(this, "acSave", "nuvola__16x16__actions__filesave", "Save");
    acAdd_ = NewAction(this, "acAdd", "nuvola__16x16__actions__edit_add", "Add");
    acEdit_ = NewAction(this, "acEdit", "nuvola__16x16__apps__kate", "Edit");
    acDelete_ = NewAction(this, "acDelete", "nuvola__16x16__actions__editdelete", "Delete");
    acRun_ = NewAction(this, "acRun", "nuvola__16x16__actions__misc", "Run");
    toolbar_->addActions({acNew_, acOpen_, acSave_});
    toolbar_->addSeparator();
    toolbar_->addActions({acAdd_, acEdit_, acDelete_});
    toolbar_->addSeparator();
    toolbar_->addAction(acRun_);
    connect(acNew_, &QAction::triggered, this, Guarded("acNew", [this](bool) { NewExecute(); }));
    connect(acOpen_, &QAction::triggered, this, Guarded("acOpen", [this](bool) { OpenExecute(); }));
    connect(acSave_, &QAction::triggered, this, Guarded("acSave", [this](bool) { SaveExecute(); }));
    connect(acAdd_, &QAction::triggered, this, Guarded("acAdd", [this](bool) { AddExecute(); }));
    connect(acEdit_, &QAction::triggered, this, Guarded("acEdit", [this](bool) { EditExecute(); }));
    connect(acDelete_, &QAction::triggered, this, Guarded("acDelete", [this](bool) { DeleteExecute(); }));
    connect(acRun_, &QAction::triggered, this, Guarded("acRun", [this](bool) { RunExecute(); }));

    view_ = new TEventListView(this, instance);
    view_->setObjectName("lvEvents");
    view_->SetList(Ref<IBaseList>(eventList));
    layout->addWidget(view_, 1);
    connect(view_, &QAbstractItemView::doubleClicked, this,
            Guarded("TEditEventListForm.DblClick", [this](const QModelIndex&) { EditExecute(); }));
    // The connection belongs to the selection model the view has now. Qt creates a new one when a
    // view is given another model, and that one would have to be connected again.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection&, const QItemSelection&) { UpdateButtons(); });
    // The window edits the live list: closing keeps every change, so one button is enough.
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(Tr("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName("btnClose");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    UpdateButtons();
}

TEditEventListForm::~TEditEventListForm() {
    // The view is a child widget, deleted by the QWidget destructor after this class's own part is
    // gone. A selection signal sent at that point would run UpdateButtons on a half-destroyed
    // window, so the connections are cut first.
    view_->selectionModel()->disconnect(this);
    view_->disconnect(this);
}

void TEditEventListForm::UpdateButtons() {
    // One selected event is enough for all three; with several selected, Delete takes them all,
    // while Edit and Run take the first.
    const bool selected = !view_->SelectedEvents().empty();
    acEdit_->setEnabled(selected);
    acDelete_->setEnabled(selected);
    acRun_->setEnabled(selected);
}

bool TEditEventListForm::Ask(const std::string& question, bool yesCancel) {
    // The declining button is also the default, so Enter does not confirm, and any answer other
    // than Yes counts as a refusal.
    const auto no = yesCancel ? QMessageBox::Cancel : QMessageBox::No;
    return QMessageBox::question(this, windowTitle(), QString::fromStdString(question), QMessageBox::Yes | no, no) ==
           QMessageBox::Yes;
}

void TEditEventListForm::ShowError(const std::string& text) {
    QMessageBox::critical(this, windowTitle(), QString::fromStdString(text));
}

std::optional<std::string> TEditEventListForm::ChooseFile(bool save) {
    std::string folder;
    // Loading and saving keep their folders under separate names; the name read here must match
    // the one given to RememberFolder below.
    if (Ref<IConfiguration> config = instance_->GetConfig()) {
        folder = ReadDefaultDirectories(*config, save ? "SchedulerSaveList" : "SchedulerLoadList", "");
    }
    const QString filter = QString::fromStdString(QtFileFilter(kFilter));
    QFileDialog dialog(this, save ? Tr("Save Event List") : Tr("Load Event List"), QString::fromStdString(folder),
                       filter);
    dialog.setDefaultSuffix("vqe");
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving needs AnyFile to accept a name that does not exist yet; ExistingFile limits loading
    // to a file that is there.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const std::string file = dialog.selectedFiles().front().toStdString();
    RememberFolder(instance_, save ? "SchedulerSaveList" : "SchedulerLoadList", file);
    return file;
}

void TEditEventListForm::NewExecute() {
    // An empty list skips the question, since there is nothing to lose.
    if (eventList_->GetCount() > 0 && Ask(Translate("Clear event list?"), false)) {
        eventList_->Clear();
    }
    UpdateButtons();
}

void TEditEventListForm::OpenExecute() {
    if (const auto file = ChooseFile(false)) {
        try {
            // The file is loaded into the existing list object, so the view needs no new list
            // afterwards.
            eventList_->LoadFromFile(*file);
        } catch (const std::exception& e) {
            ShowError(Format(Translate("Error loading event list: %s"), std::string(e.what())));
        }
    }
    setWindowTitle(Tr("Event Scheduler"));
}

void TEditEventListForm::SaveExecute() {
    if (const auto file = ChooseFile(true)) {
        try {
            eventList_->SaveToFile(WithDefaultExtension(*file, "vqe"));
        } catch (const std::exception& e) {
            ShowError(Format(Translate("Error writing event list: %s"), std::string(e.what())));
        }
    }
    setWindowTitle(Tr("Event Scheduler"));
}

bool TEditEventListForm::EditEvent(const Ref<IEventListItem>& event) {
    // Blocks until the editor is closed. On OK the editor has already written into the event, so
    // the result only tells the caller whether it was accepted.
    TEditEventForm form(this, instance_);
    form.LoadEvent(event);
    return form.exec() == QDialog::Accepted;
}

void TEditEventListForm::AddExecute() {
    // The event is created outside the list and added only after OK, so a cancelled editor leaves
    // the list unchanged.
    Ref<IEventListItem> event = instance_->GetFactory()->CreateEventListItem();
    if (EditEvent(event)) {
        eventList_->Add(Ref<IInterface>(event));
    }
}

void TEditEventListForm::EditExecute() {
    const std::vector<Ref<IEventListItem>> selected = view_->SelectedEvents();
    if (!selected.empty()) {
        // The result is not needed here: the event is already in the list, and a cancelled editor
        // has changed nothing.
        EditEvent(selected.front());
    }
}

void TEditEventListForm::DeleteExecute() {
    const std::vector<Ref<IEventListItem>> selected = view_->SelectedEvents();
    if (!selected.empty() && Ask(Translate("Delete selected events?"), false)) {
        // The events were collected before the first removal, so shifting rows do no harm: with
        // rows 1 and 2 selected, removing the first moves the other up to row 1, yet its reference
        // still identifies it. The scope groups the removals into one update.
        UpdateScope update(*eventList_);
        for (const Ref<IEventListItem>& event : selected) {
            eventList_->Remove(Ref<IInterface>(event));
        }
        update.End();
    }
    UpdateButtons();
}

void TEditEventListForm::RunExecute() {
    const std::vector<Ref<IEventListItem>> selected = view_->SelectedEvents();
    if (selected.empty()) {
        return;
    }
    const Ref<IEventListItem>& event = selected.front();
    if (!Ask(Format(Translate("Run event '%s'?"), event->GetDescription()), true)) {
        return;
    }
    try {
        // Runs the actions at once, without consulting the event's date, time or expiration here.
        // They get the playlist index that the window was opened with.
        event->GetActionList()->Execute(playlistIndex_, 0);
    } catch (const std::exception& e) {
        ShowError(Format(Translate("Error executing event: %s"), std::string(e.what())));
    }
}

void ShowEventScheduler(QWidget* owner, IInstanceData* instance, int playlistIndex) {
    // Engine, playback control and list may each be missing; the chain then ends in a null list
    // and no window opens.
    Ref<IEngine> engine = instance->GetEngine();
    Ref<IPlaybackControl> control = engine ? engine->GetPlaybackControl(playlistIndex) : nullptr;
    Ref<IEventList> list = control ? control->GetEventList() : nullptr;
    if (!list) {
        return;
    }
    // The form lives on the stack, and exec returns only after it is closed, so the list reference
    // above is held for as long as the window is in use.
    TEditEventListForm form(owner, playlistIndex, list, instance);
    form.exec();
}

} // namespace ondavera
