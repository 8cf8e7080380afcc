#pragma once

#include "core/object/interface.h"
#include "gui/lists/list_tree_view.h"
#include "playlist/storage/regional_format.h"

#include <QDialog>

#include <optional>
#include <string>

class QAction;
class QToolBar;

namespace ondavera {

class IEventList;
class IEventListItem;
class IInstanceData;

// The events of one list: next and last execution, description and action summary; sorted
// by the next execution at first, events never due on top. Copy and paste go through the
// persistent list view as "Ondavera EventList" (the XML text) and as plain text.
class TEventListView final : public TPersistentListTreeView {
public:
    TEventListView(QWidget* parent, IInstanceData* instance);

    QString CellText(const Ref<IInterface>& item, int column) const override;
    int CompareNodes(const Ref<IInterface>& a, const Ref<IInterface>& b, int column) const override;
    // The selected events in row order.
    std::vector<Ref<IEventListItem>> SelectedEvents();

private:
    TRegionalFormat format_;
};

// "Event Scheduler": edits a playlist's live event list; every change is in effect at once.
class TEditEventListForm : public QDialog {
public:
    TEditEventListForm(QWidget* owner, int playlistIndex, const Ref<IEventList>& eventList, IInstanceData* instance);
    ~TEditEventListForm() override;

    TEventListView* View() const { return view_; }
    QToolBar* Toolbar() const { return toolbar_; }
    QAction* AcNew() const { return acNew_; }
    QAction* AcOpen() const { return acOpen_; }
    QAction* AcSave() const { return acSave_; }
    QAction* AcAdd() const { return acAdd_; }
    QAction* AcEdit() const { return acEdit_; }
    QAction* AcDelete() const { return acDelete_; }
    QAction* AcRun() const { return acRun_; }

    void NewExecute();
    void OpenExecute();
    void SaveExecute();
    void AddExecute();
    void EditExecute();
    void DeleteExecute();
    void RunExecute();
    // Edit, Delete and Run only with a selection.
    void UpdateButtons();

protected:
    // The file picked in the load or save dialog; nothing when cancelled.
    virtual std::optional<std::string> ChooseFile(bool save);

private:
    bool Ask(const std::string& question, bool yesCancel);
    void ShowError(const std::string& text);
    // Runs the event editor on the event; true on OK.
    bool EditEvent(const Ref<IEventListItem>& event);

    IInstanceData* instance_;
    int playlistIndex_;
    Ref<IEventList> eventList_;
    TEventListView* view_;
    QToolBar* toolbar_;
    QAction* acNew_;
    QAction* acOpen_;
    QAction* acSave_;
    QAction* acAdd_;
    QAction* acEdit_;
    QAction* acDelete_;
    QAction* acRun_;
};

// What the main window's "Events" action and a playlist's control bar call: the editor of
// that playlist's event list, modal. Nothing when the playlist has no event list.
void ShowEventScheduler(QWidget* owner, IInstanceData* instance, int playlistIndex);

} // namespace ondavera
