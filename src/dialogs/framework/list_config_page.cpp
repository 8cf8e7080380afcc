/*
 * Provides a settings page that edits a list of objects through a toolbar and a tree view, and
 * builds the action list editor on it. A derived page creates its view and passes it to Setup with
 * the classes the user may add; until then the handlers find no view and do nothing. Add creates
 * an object, has it configured and puts it in the list, while Configure and Remove work on what
 * the view holds. The editor adds loading and saving of the bound list, and UpdateActions keeps
 * the buttons in step with list and focus.
 */
#include "dialogs/framework/list_config_page.h"

#include "core/instance/instance_data.h"
#include "core/instance/instance_routines.h"
#include "core/platform/translate.h"
#include "dialogs/framework/dialog_rules.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/icon_store.h"
#include "playlist/actions/action.h"
#include "playlist/actions/action_list.h"

#include <QAction>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace ondavera {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString Tr(const char* text) {
    return Q(Translate(text));
}

// A toolbar action with the icon store's image of that name.
QAction* NewAction(QWidget* owner, const char* objectName, const std::string& image, const char* text) {
    // The list is requested with a single image, so front() is the one named here.
    const std::unique_ptr<TPNGImageList> list = CreatePNGImageList(16, nullptr, {image});
    auto* action = new QAction(QIcon(QPixmap::fromImage(list->images.front())), text, owner);
    action->setObjectName(objectName);
    // A tool button shows the icon text, which Qt derives without a trailing "...".
    action->setIconText(action->text());
    return action;
}

} // namespace

// ---- the list page

TBaseListConfigPageForm::TBaseListConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseConfigPageForm(owner, instance) {
    auto* layout = new QVBoxLayout(PnlMain());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    tbToolbar_ = new QToolBar(PnlMain());
    tbToolbar_->setObjectName("tbToolbar");
    tbToolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tbToolbar_->setIconSize(QSize(16, 16));
    layout->addWidget(tbToolbar_);
    pnlTreeView_ = new QWidget(PnlMain());
    pnlTreeView_->setObjectName("pnlTreeView");
    auto* treeLayout = new QVBoxLayout(pnlTreeView_);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pnlTreeView_, 1);

    acAdd_ = NewAction(this, "acAdd", "nuvola__16x16__actions__edit_add", "Add...");
    acRemove_ = NewAction(this, "acRemove", "nuvola__16x16__actions__edit_remove", "Remove");
    acConfigure_ = NewAction(this, "acConfigure", "nuvola__16x16__actions__edit", "Configure");
    mnuAdd_ = new QMenu(this);
    mnuAdd_->setObjectName("mnuAdd");
    tbAdd_ = new QToolButton(tbToolbar_);
    tbAdd_->setObjectName("tbAdd");
    tbAdd_->setDefaultAction(acAdd_);
    tbAdd_->setMenu(mnuAdd_);
    // Pressing the button opens the menu directly, without triggering acAdd_; the connection below
    // serves the other ways of running the action.
    tbAdd_->setPopupMode(QToolButton::InstantPopup);
    tbAdd_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tbToolbar_->addWidget(tbAdd_);
    tbToolbar_->addAction(acRemove_);
    tbToolbar_->addAction(acConfigure_);
    tbToolbar_->widgetForAction(acRemove_)->setObjectName("tbRemove");
    tbToolbar_->widgetForAction(acConfigure_)->setObjectName("tbEdit");

    // Add drops its menu down under the button, also when run by its shortcut.
    connect(acAdd_, &QAction::triggered, tbAdd_, &QToolButton::showMenu);
    connect(acRemove_, &QAction::triggered, this, Guarded("acRemove", [this](bool) { RemoveSelected(); }));
    connect(acConfigure_, &QAction::triggered, this,
            Guarded("acConfigure", [this](bool) { ConfigureFocused(); }));
}

TBaseListConfigPageForm::~TBaseListConfigPageForm() {
    // The view goes with the widget base, after this part of the page: it must not call back.
    if (view_) {
        // The selection model is an object of its own with its own signal to this page, so
        // disconnecting the view alone would leave that connection in place.
        view_->selectionModel()->disconnect(this);
        view_->disconnect(this);
    }
}

// Meant to be called once, at the end of a derived constructor: it appends to the Add menu without
// clearing it, and it finishes with UpdateActions, which needs the page's actions to exist.
void TBaseListConfigPageForm::Setup(TBaseListTreeView* view, TFactoryClassList classes) {
    view_ = view;
    classes_ = std::move(classes);
    view_->setParent(pnlTreeView_);
    pnlTreeView_->layout()->addWidget(view_);
    connect(view_, &QAbstractItemView::doubleClicked, this,
            Guarded("TBaseListConfigPageForm.DblClick", [this](const QModelIndex&) {
                // Refreshing first makes a double click obey the same condition as the Configure
                // button, so it does nothing when no item has the focus.
                UpdateActions();
                if (acConfigure_->isEnabled()) {
                    ConfigureFocused();
                }
            }));
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex&, const QModelIndex&) { UpdateActions(); });

    // Built in step with classes_, without leaving any out, because the tags that come back are
    // indexes into classes_. Reordering classes_ later would make menu entries create the wrong
    // class.
    std::vector<TAddMenuClass> menuClasses;
    for (const Ref<IFactoryClass>& cls : classes_) {
        menuClasses.push_back({cls->GetClassCategory(), cls->GetClassDescription()});
    }
    const auto addEntry = [this](QMenu* menu, const TAddMenuEntry& entry) {
        QAction* action = menu->addAction(Q(entry.caption));
        action->setData(entry.tag);
        // The lambda needs its own copy: the entries belong to a temporary menu that is gone by
        // the time the user picks one.
        const int tag = entry.tag;
        connect(action, &QAction::triggered, this, Guarded("mnuAdd", [this, tag](bool) { AddClass(tag); }));
    };
    for (const TAddMenuEntry& entry : BuildAddMenu(menuClasses)) {
        if (entry.tag == -1) {
            QMenu* group = mnuAdd_->addMenu(Q(entry.caption));
            // Marks a group rather than a class; AddClass would refuse this index.
            group->menuAction()->setData(-1);
            // One level is enough, as BuildAddMenu puts no groups inside groups.
            for (const TAddMenuEntry& child : entry.children) {
                addEntry(group, child);
            }
        } else {
            addEntry(mnuAdd_, entry);
        }
    }
    UpdateActions();
}

bool TBaseListConfigPageForm::event(QEvent* e) {
    if (e->type() == QEvent::Show) {
        // The focus or the list may have changed while the page was hidden.
        UpdateActions();
    }
    return TBaseConfigPageForm::event(e);
}

void TBaseListConfigPageForm::UpdateActions() {
    // Without a view, a bound list or a focused item, both actions are disabled.
    const bool focused = view_ && view_->List() && view_->GetFocusedItem();
    acConfigure_->setEnabled(focused);
    acRemove_->setEnabled(focused);
}

void TBaseListConfigPageForm::AddClass(int index) {
    // Checked before anything is created, so that without a list the user is not asked to
    // configure an object that has nowhere to go.
    if (index < 0 || index >= static_cast<int>(classes_.size()) || !view_ || !view_->List()) {
        return;
    }
    const Ref<IInterface> object = classes_[static_cast<std::size_t>(index)]->CreateInstance(Instance());
    // No dialog counts as configured.
    if (ConfigureObject(Instance(), object)) {
        // The object joins the list after its dialog was accepted. On Cancel the local reference
        // is dropped and the list stays untouched.
        view_->List()->Add(object);
    }
    UpdateActions();
}

void TBaseListConfigPageForm::ConfigureFocused() {
    if (!view_) {
        return;
    }
    // The reference is held while the modal dialog runs, so the object outlives a change of focus
    // or list in the meantime.
    if (const Ref<IInterface> object = view_->GetFocusedItem()) {
        ConfigureObject(Instance(), object);
        // The dialog changes the object in place, so the view repaints to show a new title. The
        // result is not needed: after Cancel the repaint shows the same text.
        view_->viewport()->update();
    }
}

bool TBaseListConfigPageForm::ConfirmRemove() {
    // Cancel is the default button, so a hasty Enter removes nothing, and dismissing the box with
    // Escape counts as Cancel too.
    return QMessageBox::question(this, Tr("Confirmation"), Tr("Remove selected items?"),
                                 QMessageBox::Yes | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Yes;
}

void TBaseListConfigPageForm::RemoveSelected() {
    if (!view_ || !view_->List()) {
        return;
    }
    if (ConfirmRemove()) {
        view_->ExtractSelection();
    }
    UpdateActions();
}

// ---- the action list view

TActionListTreeView::TActionListTreeView(QWidget* parent, IInstanceData* instance)
    : TPersistentListTreeView(parent, instance) {
    // Replaces the inherited columns with a single one, which is why the methods below ignore
    // their column argument.
    Columns().clear();
    Columns() << Tr("Action");
    header()->setStretchLastSection(true);
    header()->resizeSection(0, 120);
    header()->setSortIndicatorShown(false);
    setHeaderHidden(true);
    // Editing starts with the edit key or a click on a selected item. Double click is left out
    // because the page uses it to open the configuration dialog.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
}

QString TActionListTreeView::CellText(const Ref<IInterface>& item, int) const {
    auto action = Query<IAction>(item);
    if (!action) {
        return {};
    }
    const std::string title = action->GetTitle();
    // An action without a title shows its caption, so clearing the title in the editor brings the
    // caption back.
    return Q(title.empty() ? action->GetCaption() : title);
}

// Allows editing for the same items that StoreEditedText can write to.
bool TActionListTreeView::CanEditNode(const Ref<IInterface>& item, int) const {
    return static_cast<bool>(Query<IAction>(item));
}

void TActionListTreeView::StoreEditedText(const Ref<IInterface>& item, int, const QString& text) {
    if (auto action = Query<IAction>(item)) {
        action->SetTitle(text.toStdString());
    }
}

void TActionListTreeView::AssignList(const Ref<IBaseList>& iList) {
    TPersistentListTreeView::AssignList(iList);
    actionList_ = Query<IActionList>(iList);
}

// ---- the action list editor

TEditActionListForm::TEditActionListForm(QWidget* owner, IInstanceData* instance)
    : TBaseListConfigPageForm(owner, instance), actionView_(new TActionListTreeView(this, instance)) {
    actionView_->setObjectName("View");
    TFactoryClassList classes;
    // Without a factory the class list stays empty, and so does the Add menu.
    if (Ref<IFactory> factory = instance->GetFactory()) {
        classes = factory->GetClasses(FactoryCategory::IAction);
    }
    Toolbar()->addSeparator();
    acLoad_ = NewAction(this, "acLoad", "nuvola__16x16__actions__fileopen", "Load");
    acSave_ = NewAction(this, "acSave", "nuvola__16x16__actions__filesave", "Save");
    Toolbar()->addAction(acLoad_);
    Toolbar()->addAction(acSave_);
    Toolbar()->widgetForAction(acLoad_)->setObjectName("btnLoad");
    Toolbar()->widgetForAction(acSave_)->setObjectName("btnSave");
    connect(acLoad_, &QAction::triggered, this, Guarded("acLoad", [this](bool) { LoadExecute(); }));
    connect(acSave_, &QAction::triggered, this, Guarded("acSave", [this](bool) { SaveExecute(); }));
    // Comes last because it runs UpdateActions, which in this form also touches the load and save
    // actions created above. It also moves the view from the form into the tree panel.
    Setup(actionView_, std::move(classes));
}

std::string TEditActionListForm::GetPagePath() {
    throw EOndavera("Invalid call");
}

void TEditActionListForm::SetActionList(const Ref<IActionList>& iList) {
    // The form's reference serves loading and saving, the view's serves display and editing. Both
    // must name the same list, so they are set together.
    actionList_ = iList;
    actionView_->SetList(Ref<IBaseList>(iList));
    UpdateActions();
}

void TEditActionListForm::UpdateActions() {
    TBaseListConfigPageForm::UpdateActions();
    // Load and Save need a bound list but no focused item, so they also work while the list is
    // empty.
    const bool bound = actionView_ && actionView_->List();
    acLoad_->setEnabled(bound);
    acSave_->setEnabled(bound);
}

std::optional<std::string> TEditActionListForm::ChooseFile(bool save) {
    const QString filter = Q(QtFileFilter(GetActionListFilter()));
    const QString start = Q(DialogStart(Instance(), "ActionList"));
    const QString file = save ? QFileDialog::getSaveFileName(this, Tr("Save Action List"), start, filter)
                              : QFileDialog::getOpenFileName(this, Tr("Load Action List"), start, filter);
    // An empty name means the user cancelled; returning here leaves the remembered folder as it
    // was.
    if (file.isEmpty()) {
        return std::nullopt;
    }
    // Uses the same key as DialogStart above, so loading and saving share one folder.
    RememberFolder(Instance(), "ActionList", file.toStdString());
    return file.toStdString();
}

void TEditActionListForm::LoadExecute() {
    if (!actionList_) {
        return;
    }
    if (const auto file = ChooseFile(false)) {
        // Reads into the bound list object itself, so the references held by the form and the view
        // stay valid.
        actionList_->LoadFromFile(*file);
    }
}

void TEditActionListForm::SaveExecute() {
    if (!actionList_) {
        return;
    }
    if (const auto file = ChooseFile(true)) {
        // A name typed as "show" is saved as "show.vqa", while "show.txt" keeps its own extension.
        actionList_->SaveToFile(WithDefaultExtension(*file, "vqa"));
    }
}

} // namespace ondavera
