// The list page and the action list editor: the Add menu, adding through dialogs, removing,
// renaming in place, loading and saving.
#include "dialogs/framework/list_config_page.h"
#include "gui/dialogs/dialog_fixture.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/core_actions.h"
#include "support/message_recorder.h"
#include "support/temp_dir.h"

#include <QAbstractItemDelegate>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QToolBar>

#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

namespace ondavera {
namespace {

// Drives a list page and an action list editor through their real widgets, then checks both the
// rows shown and the action list behind them. The fixture's helpers build actions from class ids,
// collect them into a list that is handed to a view, and read the rows back out of the view's
// model. Dialogs opened by an action are answered by a TModalScript, which has to exist before the
// action is triggered. Where rows are read after a change, the tests drain the event queue first
// or let a modal dialog run, so the view has caught up with the list.
class ListPageTest : public ::testing::Test, public test::TDialogFixture {
protected:
    Ref<IAction> NewAction(const std::string& classID) {
        return Query<IAction>(Create(FactoryCategory::IAction, classID));
    }
    // Creates the actions in the given order, so item i of the list comes from classIDs[i]. They
    // carry no title yet, and an empty vector gives an empty list.
    Ref<IActionList> List(const std::vector<std::string>& classIDs) {
        Ref<IActionList> list = instance.Factory().CreateActionList();
        for (const std::string& id : classIDs) {
            list->Add(Ref<IInterface>(NewAction(id)));
        }
        return list;
    }
    // Reads column 0 of the top-level rows from the model, not from painted cells, so it works on
    // a view that is not shown.
    static std::vector<std::string> Rows(TBaseListTreeView& view) {
        std::vector<std::string> rows;
        for (int row = 0; row < view.Model().rowCount(); ++row) {
            rows.push_back(
                view.Model().data(view.Model().index(row, 0), Qt::DisplayRole).toString().toStdString());
        }
        return rows;
    }
    // Takes the caption from a fresh, untitled action, which is the text expected in a row whose
    // action has no title of its own.
    std::string Caption(const std::string& classID) { return NewAction(classID)->GetCaption(); }
};

// A page over classes of the test's choosing.
class TSamplePage final : public TBaseListConfigPageForm {
public:
    TSamplePage(QWidget* owner, IInstanceData* instance, TFactoryClassList classes)
        : TBaseListConfigPageForm(owner, instance) {
        // The position of a class in this list matters: its menu entry carries that index as data,
        // as the first test checks.
        Setup(new TActionListTreeView(this, instance), std::move(classes));
    }
};

// Wraps a class and answers with a category of the test's choosing, so menu grouping can be tested
// whatever category the class was registered under. Id, description and creation are passed on, so
// the actions made are the real ones.
class TClassAs final : public TInterfacedObject, public virtual IFactoryClass {
public:
    TClassAs(Ref<IFactoryClass> cls, std::string category)
        : cls_(std::move(cls)), category_(std::move(category)) {}
    std::string GetClassID() override { return cls_->GetClassID(); }
    std::string GetClassDescription() override { return cls_->GetClassDescription(); }
    std::string GetClassCategory() override { return category_; }
    void InitializeClass(IInstanceData*) override {}
    Ref<IInterface> CreateInstance(IInstanceData* i) override { return cls_->CreateInstance(i); }
    // The parameters are dropped, so creation with and without them gives the same result.
    Ref<IInterface> CreateInstanceWithParameters(IInstanceData* i, const TVariantArray&) override {
        return cls_->CreateInstance(i);
    }

private:
    Ref<IFactoryClass> cls_;
    std::string category_;
};

TEST_F(ListPageTest, TheAddMenuShowsGroupsThenPlainClassesAndAddingGoesThroughTheDialog) {
    // Searches the registered action classes by id and wraps the match. An unknown id gives a null
    // reference, which would end up in the page's class list, so the ids used below must be
    // registered.
    const auto actionClass = [&](const std::string& id, const std::string& category) {
        for (const Ref<IFactoryClass>& cls : instance.Factory().GetClasses(FactoryCategory::IAction)) {
            if (cls->GetClassID() == id) {
                return Ref<IFactoryClass>(MakeRef<TClassAs>(cls, category));
            }
        }
        return Ref<IFactoryClass>();
    };
    // The two Automation classes stand first and last on purpose. Four classes must still give
    // three top entries: one Automation submenu with two actions, the File submenu, and
    // DummyAction directly in the menu.
    TSamplePage page(nullptr, &instance,
                     {actionClass("AutomationOn", "Automation"), actionClass("PlayFile", "File"),
                      actionClass("DummyAction", ""), actionClass("AutomationOff", "Automation")});
    auto* add = page.findChild<QToolButton*>("tbAdd");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), "Add...");
    const QList<QAction*> top = page.AddMenu()->actions();
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[0]->text(), "Automation");
    ASSERT_NE(top[0]->menu(), nullptr);
    EXPECT_EQ(top[0]->menu()->actions().size(), 2);
    EXPECT_EQ(top[1]->text(), "File");
    EXPECT_NE(top[1]->menu(), nullptr);
    EXPECT_EQ(top[2]->menu(), nullptr);
    // DummyAction is the third class passed in, so its entry carries index 2.
    EXPECT_EQ(top[2]->data().toInt(), 2);

    Ref<IActionList> list = List({});
    page.View()->SetList(Ref<IBaseList>(list));
    page.resize(360, 240);
    page.show();

    // Cancel in the new action's dialog adds nothing; OK adds it.
    {
        // One step stands for one expected dialog. The inner scope ends the script before the
        // count is checked and before the next script starts.
        test::TModalScript script({[&](QWidget* w) { Click(w, "btnCancel"); }});
        top[0]->menu()->actions()[0]->trigger();
    }
    EXPECT_EQ(list->GetCount(), 0);
    {
        test::TModalScript script({[&](QWidget* w) {
            Child<QLineEdit>(w, "edTitle")->setText("Go");
            Click(w, "btnOk");
        }});
        top[0]->menu()->actions()[0]->trigger();
    }
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->GetItem(0)->GetTitle(), "Go");

    // A class without any dialog is appended at once.
    test::TServiceInstance bare;
    // This page works on a second service instance, separate from the fixture's, where no dialog
    // is expected for the class.
    TSamplePage barePage(nullptr, &bare, {actionClass("DummyAction", "")});
    Ref<IActionList> bareList = List({});
    barePage.View()->SetList(Ref<IBaseList>(bareList));
    {
        // An empty script says that no dialog may need an answer while the action is added.
        test::TModalScript script({});
        barePage.AddMenu()->actions()[0]->trigger();
    }
    EXPECT_EQ(bareList->GetCount(), 1);
    test::DrainEvents(instance);
    // Only "Go" is listed, which shows that the cancelled action left no row and that adding on
    // the other page did not reach this one.
    EXPECT_EQ(Rows(*page.View()), std::vector<std::string>{"Go"});
    test::SaveScreenshot(page);
}

TEST_F(ListPageTest, ConfigureAndRemoveFollowTheFocusAndRemovingIsOneChange) {
    TEditActionListForm editor(nullptr, &instance);
    editor.resize(440, 260);
    editor.show();
    // Before a list is set there is nothing to load into, save or remove from, so the actions
    // start out disabled.
    EXPECT_FALSE(editor.AcLoad()->isEnabled());
    EXPECT_FALSE(editor.AcSave()->isEnabled());
    EXPECT_FALSE(editor.AcRemove()->isEnabled());
    test::SaveScreenshot(editor, "unbound");
    // The toolbar's images come from the icon store, not the style's stand-ins.
    EXPECT_TRUE(test::ColorNear(editor.AcAdd()->icon().pixmap(16, 16).toImage().pixelColor(4, 4),
                                QColor(0x38, 0x8e, 0x3c), 24));

    Ref<IActionList> list = List({"AutomationOn", "AutomationOff", "AutomationPlay", "AutomationStop"});
    editor.SetActionList(list);
    test::DrainEvents(instance);
    // Loading and saving need only a list. Configure and Remove also need a row to work on, and
    // none is selected yet.
    EXPECT_TRUE(editor.AcLoad()->isEnabled());
    EXPECT_TRUE(editor.AcSave()->isEnabled());
    EXPECT_FALSE(editor.AcConfigure()->isEnabled());
    EXPECT_FALSE(editor.AcRemove()->isEnabled());

    TBaseListTreeView& view = *editor.View();
    // Selects rows 0 to 2 of the four, leaving the last one out.
    view.selectionModel()->select(QItemSelection(view.Model().index(0, 0), view.Model().index(2, 0)),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the current row without touching the selection. With a selecting flag the
    // three selected rows could shrink to one, and the removal below would test something else.
    view.selectionModel()->setCurrentIndex(view.Model().index(2, 0), QItemSelectionModel::NoUpdate);
    EXPECT_TRUE(editor.AcConfigure()->isEnabled());
    EXPECT_TRUE(editor.AcRemove()->isEnabled());
    test::SaveScreenshot(editor, "selected");

    // Attached only after the list has been filled and bound, so the recorded messages come from
    // the removal steps alone.
    auto recorder = MakeRef<test::TMessageRecorder>(&instance, test::TMessageRecorder::TKind::Sync);
    list->AddObserver(recorder->Handle());
    {
        test::TModalScript script({[&](QWidget* box) {
            test::SaveScreenshot(*box, "confirm");
            static_cast<QMessageBox*>(box)->button(QMessageBox::Cancel)->click();
        }});
        editor.AcRemove()->trigger();
        // The script collects the text of the message box, so the wording of the question is
        // checked as well as the answer.
        EXPECT_EQ(script.messages, std::vector<std::string>{"Remove selected items?"});
    }
    // Cancel must leave the four items in place.
    EXPECT_EQ(list->GetCount(), 4);
    {
        test::TModalScript script(
            {[&](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click(); }});
        editor.AcRemove()->trigger();
    }
    test::DrainEvents(instance);
    ASSERT_EQ(list->GetCount(), 1);
    // Rows 0 to 2 are gone, so the item left is the fourth one, AutomationStop.
    EXPECT_EQ(list->GetItem(0)->GetCaption(), Caption("AutomationStop"));
    const auto types = recorder->Types();
    // Three items were removed, yet the observer may see just one LIST_CHANGE: the removal has to
    // be grouped into a single change instead of notifying per item.
    EXPECT_EQ(std::count(types.begin(), types.end(), "LIST_CHANGE"), 1);
    // The recorder is detached while both it and the list are still alive.
    list->RemoveObserver(recorder->Handle());

    // Configure opens the focused action's dialog.
    view.selectionModel()->setCurrentIndex(view.Model().index(0, 0), QItemSelectionModel::ClearAndSelect);
    {
        test::TModalScript script({[&](QWidget* w) {
            Child<QLineEdit>(w, "edTitle")->setText("Stop all");
            Click(w, "btnOk");
        }});
        editor.AcConfigure()->trigger();
    }
    // The title typed in the dialog replaces the caption in the row.
    EXPECT_EQ(Rows(view), std::vector<std::string>{"Stop all"});
}

TEST_F(ListPageTest, RenamingInPlaceSetsTheTitleAndAnEmptyTitleShowsTheCaption) {
    TEditActionListForm editor(nullptr, &instance);
    Ref<IActionList> list = List({"AutomationOn"});
    editor.SetActionList(list);
    editor.resize(300, 200);
    editor.show();
    test::DrainEvents(instance);
    TBaseListTreeView& view = *editor.View();
    EXPECT_EQ(Rows(view), std::vector<std::string>{Caption("AutomationOn")});

    // The same index serves both edits below. That holds because renaming changes the row's text
    // but does not move or replace the row.
    const QModelIndex index = view.Model().index(0, 0);
    view.setCurrentIndex(index);
    view.edit(index);
    // The item view creates its editor as a child widget, so a recursive search by type finds it.
    // No other line edit is expected inside the view.
    auto* edit = view.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setText("Start the day");
    QTest::keyClick(edit, Qt::Key_Return);
    // The delegate commits from the event loop.
    test::DrainEvents(instance);
    EXPECT_EQ(list->GetItem(0)->GetTitle(), "Start the day");
    EXPECT_EQ(Rows(view), std::vector<std::string>{"Start the day"});
    test::SaveScreenshot(editor, "renamed");

    view.edit(index);
    // Looked up again because the first editor was closed and deleted once its edit was committed.
    // The old pointer must not be used, and the drain above keeps the search from finding a
    // leftover editor.
    edit = view.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->clear();
    QTest::keyClick(edit, Qt::Key_Return);
    test::DrainEvents(instance);
    // The stored title is really empty. The caption is only what the row falls back to and is not
    // written into the action.
    EXPECT_EQ(list->GetItem(0)->GetTitle(), "");
    EXPECT_EQ(Rows(view), std::vector<std::string>{Caption("AutomationOn")});
}

// Answers the file question from a field instead of opening a file dialog, and notes each request,
// so loading and saving run without a window.
class TFilePickingEditor final : public TEditActionListForm {
public:
    using TEditActionListForm::TEditActionListForm;
    // An empty optional plays the part of a cancelled dialog.
    std::optional<std::string> answer;
    // One entry per request in order: true for saving, false for loading.
    std::vector<bool> asked;

protected:
    std::optional<std::string> ChooseFile(bool save) override {
        asked.push_back(save);
        return answer;
    }
};

TEST_F(ListPageTest, SaveAddsTheExtensionAndTheFileLoadsBackEqual) {
    test::TTempDir dir;
    TFilePickingEditor editor(nullptr, &instance);
    // No list is set yet, so the action is disabled and triggering it does nothing: the file
    // question is never reached.
    editor.AcSave()->trigger();
    EXPECT_TRUE(editor.asked.empty());

    Ref<IActionList> list = List({"AutomationOn", "PlayFile"});
    list->GetItem(0)->SetTitle("Morning");
    Query<IStringAction>(list->GetItem(1))->SetData("/music/jingle.mp3");
    editor.SetActionList(list);
    // Given without an extension; the save has to produce "morning.vqa" and must not leave a plain
    // "morning" beside it.
    editor.answer = (dir.Path() / "morning").string();
    editor.AcSave()->trigger();
    const std::filesystem::path saved = dir.Path() / "morning.vqa";
    ASSERT_TRUE(std::filesystem::exists(saved));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "morning"));

    // Cancelling the file dialog changes nothing; a chosen file replaces the list.
    Ref<IActionList> other = List({"AutomationStop"});
    editor.SetActionList(other);
    editor.answer = std::nullopt;
    editor.AcLoad()->trigger();
    EXPECT_EQ(other->GetCount(), 1);
    editor.answer = saved.string();
    editor.AcLoad()->trigger();
    // The list held one item and now holds the two from the file. Comparing the XML covers titles
    // and action data together.
    EXPECT_EQ(other->GetXML(), list->GetXML());
    // One save, then a cancelled load and a real one. The early trigger without a list left no
    // entry.
    EXPECT_EQ(editor.asked, (std::vector<bool>{true, false, false}));
    test::DrainEvents(instance);
    // The first action was saved with a title and shows it. The second has none, so its row shows
    // the caption, which names the file to play.
    EXPECT_EQ(Rows(*editor.View()), (std::vector<std::string>{"Morning", other->GetItem(1)->GetCaption()}));
    EXPECT_NE(other->GetItem(1)->GetCaption().find("jingle.mp3"), std::string::npos);

    try {
        // The editor has no page path of its own, so the call must throw. ADD_FAILURE is reached
        // only if it returns, and without it a missing exception would pass unnoticed.
        TEditActionListForm::GetPagePath();
        ADD_FAILURE() << "no exception";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "Invalid call");
    }
}

} // namespace
} // namespace ondavera
