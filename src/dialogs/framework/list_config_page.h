#pragma once

#include "core/lists/factory.h"
#include "gui/framework/config_page.h"
#include "gui/lists/list_tree_view.h"

#include <optional>
#include <string>

class QAction;
class QMenu;
class QToolBar;
class QToolButton;

namespace ondavera {

class IActionList;

// A live list of plug-in objects on a page: a tree view bound to the list, Add (a menu of
// the classes offered, grouped by category), Remove and Configure (the object's dialog).
// Derived pages create their view and their classes and hand them to Setup from their
// constructor.
class TBaseListConfigPageForm : public TBaseConfigPageForm {
public:
    TBaseListConfigPageForm(QWidget* owner, IInstanceData* instance);
    ~TBaseListConfigPageForm() override;

    TBaseListTreeView* View() const { return view_; }
    const TFactoryClassList& Classes() const { return classes_; }
    QToolBar* Toolbar() const { return tbToolbar_; }
    QMenu* AddMenu() const { return mnuAdd_; }
    QAction* AcAdd() const { return acAdd_; }
    QAction* AcRemove() const { return acRemove_; }
    QAction* AcConfigure() const { return acConfigure_; }

    // Creates an object of class `index` and appends it once its dialog (if it has one) is
    // closed with OK.
    void AddClass(int index);
    void ConfigureFocused();
    // Asks, then takes the selected items out of the list in one change.
    void RemoveSelected();
    // Enables the actions for the view's state (the toolbar's update).
    virtual void UpdateActions();

protected:
    // The page takes the view over, places it and builds the Add menu from `classes`.
    void Setup(TBaseListTreeView* view, TFactoryClassList classes);
    // The confirmation of Remove; true on Yes.
    virtual bool ConfirmRemove();
    bool event(QEvent* e) override;

private:
    TBaseListTreeView* view_ = nullptr;
    TFactoryClassList classes_;
    QToolBar* tbToolbar_;
    QWidget* pnlTreeView_;
    QMenu* mnuAdd_;
    QToolButton* tbAdd_;
    QAction* acAdd_;
    QAction* acRemove_;
    QAction* acConfigure_;
};

// The view of an action list: one column of titles (the caption when an action has none),
// renamed in place.
class TActionListTreeView : public TPersistentListTreeView {
public:
    TActionListTreeView(QWidget* parent, IInstanceData* instance);

    Ref<IActionList> ActionList() const { return actionList_; }

    QString CellText(const Ref<IInterface>& item, int column) const override;
    bool CanEditNode(const Ref<IInterface>& item, int column) const override;
    void StoreEditedText(const Ref<IInterface>& item, int column, const QString& text) override;

protected:
    void AssignList(const Ref<IBaseList>& iList) override;

private:
    Ref<IActionList> actionList_;
};

// The editor of one action list: the list page over the registered actions, with Load and
// Save of action list files. It edits the list it is given; callers hand over a copy and
// copy it back when the user confirms.
class TEditActionListForm : public TBaseListConfigPageForm {
public:
    TEditActionListForm(QWidget* owner, IInstanceData* instance);

    // The editor is never a page of the configuration dialog by itself.
    static std::string GetPagePath();

    void SetActionList(const Ref<IActionList>& iList);
    Ref<IActionList> ActionList() const { return actionList_; }
    TActionListTreeView* ActionView() const { return actionView_; }
    QAction* AcLoad() const { return acLoad_; }
    QAction* AcSave() const { return acSave_; }

    void LoadExecute();
    void SaveExecute();
    void UpdateActions() override;

protected:
    // The file the user picks; nothing when cancelled.
    virtual std::optional<std::string> ChooseFile(bool save);

private:
    TActionListTreeView* actionView_;
    Ref<IActionList> actionList_;
    QAction* acLoad_;
    QAction* acSave_;
};

} // namespace ondavera
