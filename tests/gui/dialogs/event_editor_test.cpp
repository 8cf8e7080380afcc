// The event editor and the event scheduler window, driven like a user.
#include "dialogs/events/event_editor.h"
#include "dialogs/events/event_list_form.h"

#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "dialogs/framework/list_config_page.h"
#include "gui/dialogs/dialog_fixture.h"
#include "gui/lists/clipboard.h"
#include "playlist/actions/action.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/event_list.h"
#include "support/temp_dir.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace ondavera {
namespace {

// The record of runs that DoExecute fills and the test reads. Each access takes runsLock, so an
// action may run on another thread than the test's.
std::mutex runsLock;
std::vector<std::string> runs;

// Records its title and the playlist it ran for.
class TRecordAction final : public TBaseAction {
public:
    explicit TRecordAction(IInstanceData* instance) : TBaseAction(instance) {}
    ONDAVERA_CLASS_ID("TestRecord")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TRecordAction)
    static std::string GetClassDescription() { return "Record"; }

protected:
    // One line per run, made of title, playlist index and time offset: an action titled "jingle"
    // run for playlist 2 at offset 0 leaves "jingle 2 0".
    void DoExecute(int iPlaylist, int iTimeOffset) override {
        std::lock_guard<std::mutex> lock(runsLock);
        runs.push_back(Format("%s %d %d", GetTitle(), iPlaylist, iTimeOffset));
    }
};

// Builds events and lists through the instance's factory, reads the list view through its model,
// and drives widgets by their object names.
class EventEditorTest : public ::testing::Test, public test::TDialogFixture {
protected:
    // runs is a namespace variable and outlives a single test, so each test starts by emptying it.
    EventEditorTest() {
        std::lock_guard<std::mutex> lock(runsLock);
        runs.clear();
    }
    // The defaults describe an event for every day: full day, month and weekday sets, and year 0,
    // which stands for no particular year. The hour, minute and second sets are not touched and
    // stay as the factory made them.
    Ref<IEventListItem> Event(const char* description, const char* days = "1-31", const char* months = "1-12",
                              const char* weekdays = "1-7", int year = 0) {
        Ref<IEventListItem> event = instance.GetFactory()->CreateEventListItem();
        event->SetDescription(description);
        event->SetDay(ParseByteSet(days));
        event->SetMonth(ParseByteSet(months));
        event->SetWeekday(ParseByteSet(weekdays));
        event->SetYear(year);
        return event;
    }
    Ref<IEventList> List(std::initializer_list<Ref<IEventListItem>> events) {
        Ref<IEventList> list = instance.GetFactory()->CreateEventList();
        for (const Ref<IEventListItem>& event : events) {
            list->Add(Ref<IInterface>(event));
        }
        return list;
    }
    // Returns the display texts of one column from top to bottom. The rows come in the order the
    // model shows them, so a test can see the sorting and not just the content.
    static std::vector<std::string> Column(TBaseListTreeView& view, int column) {
        std::vector<std::string> rows;
        for (int row = 0; row < view.Model().rowCount(); ++row) {
            rows.push_back(view.Model().data(view.Model().index(row, column), Qt::DisplayRole).toString().toStdString());
        }
        return rows;
    }
    // click() emits clicked() as a user's press does, while setChecked() would emit only
    // toggled(). A disabled button ignores it.
    static void Check(QWidget* w, const char* name) { Child<QRadioButton>(w, name)->click(); }
    static std::string Text(QWidget* w, const char* name) { return Child<QLineEdit>(w, name)->text().toStdString(); }
    // setText() emits textChanged() but not textEdited(), so a handler connected only to
    // textEdited() would not run here.
    static void Type(QWidget* w, const char* name, const char* text) { Child<QLineEdit>(w, name)->setText(text); }
    // Has to return void, because ASSERT_NE leaves the function with a plain return. A widget that
    // is not a message box fails the test and gets no answer.
    static void Answer(QWidget* box, QMessageBox::StandardButton button) {
        auto* mb = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(mb, nullptr);
        mb->button(button)->click();
    }
};

// One form is loaded four times in a row, so each LoadEvent() must also replace what the previous
// event left behind: the checked choice, the texts and the enabled state of the fields.
TEST_F(EventEditorTest, TheEditorOpensOnTheChoiceTheEventsSetsAllow) {
    TEditEventForm form(nullptr, &instance);
    // Weekday 1 is Monday and 7 is Sunday, so "1, 7" ticks those two boxes and leaves Friday, 5,
    // clear. Full days and months are what let the editor choose "each weekday".
    form.LoadEvent(Event("weekend", "1-31", "1-12", "1, 7"));
    form.show();
    EXPECT_TRUE(Child<QRadioButton>(&form, "rbEachWeekday")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(&form, "cbMonday")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(&form, "cbSunday")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(&form, "cbFriday")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(&form, "cbFriday")->isEnabled());
    // Under a simple choice the set texts are derived, so the days field is locked; it opens up
    // below, once the user-defined choice is active.
    EXPECT_FALSE(Child<QLineEdit>(&form, "edDays")->isEnabled());
    test::SaveScreenshot(form, "each-weekday");
    // Ticking a box rewrites the weekday text at once.
    Child<QCheckBox>(&form, "cbFriday")->click();
    // The text follows the order of the set, not of the clicks: 5 is added last but stands between
    // 1 and 7.
    EXPECT_EQ(Text(&form, "edWeekdays"), "1, 5, 7");

    // One day and one month without a year recur every year, which neither "each day" nor "each
    // weekday" can express, so the event opens as user defined.
    form.LoadEvent(Event("christmas", "24", "12", "1-7"));
    EXPECT_TRUE(Child<QRadioButton>(&form, "rbUserDate")->isChecked());
    EXPECT_EQ(Text(&form, "edDays") + "|" + Text(&form, "edMonths") + "|" + Text(&form, "edWeekdays"), "24|12|1-7");
    EXPECT_TRUE(Child<QLineEdit>(&form, "edDays")->isEnabled());
    test::SaveScreenshot(form, "user-defined");

    // The same day and month with a year name exactly one date, and the choice moves to "only
    // once, on" with that date in the picker.
    form.LoadEvent(Event("christmas 2026", "24", "12", "1-7", 2026));
    EXPECT_TRUE(Child<QRadioButton>(&form, "rbOnceOn")->isChecked());
    EXPECT_EQ(Child<QDateEdit>(&form, "dtpDate")->date(), QDate(2026, 12, 24));
    // Event() sets no time, so this choice comes from the time sets a new event starts with.
    EXPECT_TRUE(Child<QRadioButton>(&form, "rbOnceAt")->isChecked());
    test::SaveScreenshot(form, "once");

    form.LoadEvent(Event("daily"));
    EXPECT_TRUE(Child<QRadioButton>(&form, "rbEachDay")->isChecked());
    test::SaveScreenshot(form, "each-day");
}

TEST_F(EventEditorTest, EachHourStoresEveryHourAndAFaultyTextKeepsTheDialogOpen) {
    Ref<IEventListItem> event = Event("news");
    // The whole event as XML, so that the comparison after the failed apply notices a change in
    // any stored value, not just in the minutes.
    const std::string before = event->GetXML();
    TEditEventForm form(nullptr, &instance);
    form.LoadEvent(event);
    form.show();
    Check(&form, "rbEachHour");
    Type(&form, "edHourMinutes", "0, 30");
    Type(&form, "edHourSeconds", "0");
    // "Each hour" fixes the hours to 0-23 and carries its own minutes text over into the general
    // minutes field.
    EXPECT_EQ(Text(&form, "edHours") + "|" + Text(&form, "edMinutes"), "0-23|0, 30");
    test::SaveScreenshot(form, "each-hour");

    // A range that does not rise: the message, the field focused, nothing stored.
    Check(&form, "rbUserTime");
    // Typed after the switch to the user-defined time, since "each hour" derives this text itself.
    // The hours and seconds keep what "each hour" filled in, which is why 0-23 and 0 are stored at
    // the end.
    Type(&form, "edMinutes", "30-10");
    {
        // The script has to exist before the call that opens the box, because the box is up while
        // ApplyAndClose() is still running. It takes one handler per expected dialog, in order.
        test::TModalScript script({[&](QWidget* box) { Answer(box, QMessageBox::Ok); }});
        EXPECT_FALSE(form.ApplyAndClose());
        EXPECT_EQ(script.messages, (std::vector<std::string>{"Invalid value for \"minutes\"."}));
    }
    EXPECT_TRUE(form.isVisible());
    // focusWidget() names the child that has the focus within this window, so the check does not
    // need the window to be the active one.
    EXPECT_EQ(form.focusWidget(), Child<QLineEdit>(&form, "edMinutes"));
    EXPECT_EQ(event->GetXML(), before);

    // The same form is applied again with a rising text, which shows that the rejected attempt
    // left it usable.
    Type(&form, "edMinutes", "0, 30");
    EXPECT_TRUE(form.ApplyAndClose());
    EXPECT_EQ(ByteSetToStr(event->GetHour()), "0-23");
    EXPECT_EQ(ByteSetToStr(event->GetMinute()), "0, 30");
    EXPECT_EQ(ByteSetToStr(event->GetSecond()), "0");
}

TEST_F(EventEditorTest, AddEditAndCancelThroughTheListWindow) {
    Ref<IEventList> list = List({});
    // The 2 is the playlist index; it comes back in the recorded run further down. The window
    // works on the list passed in, so the test can follow every change through its own reference.
    TEditEventListForm window(nullptr, 2, list, &instance);
    window.show();
    // Edit and Run need a selected event, and an empty list has none.
    EXPECT_FALSE(window.AcEdit()->isEnabled());
    EXPECT_FALSE(window.AcRun()->isEnabled());
    // The window closes by its own button too.
    QPushButton* close = Child<QPushButton>(&window, "btnClose");
    EXPECT_EQ(close->text().toStdString(), "Close");
    // The window lives on the stack, so closing may only hide it; the same object is shown again
    // right after.
    close->click();
    EXPECT_FALSE(window.isVisible());
    window.show();

    // New on an empty list asks nothing; Delete without a selection does nothing.
    {
        // An empty script has no handler for a dialog, so neither trigger may open one.
        test::TModalScript script({});
        window.AcNew()->trigger();
        window.AcDelete()->trigger();
    }
    // Add, then Cancel: nothing added.
    {
        test::TModalScript script({[&](QWidget* w) { Click(w, "btnCancel"); }});
        window.AcAdd()->trigger();
    }
    EXPECT_EQ(list->GetCount(), 0);
    // Add, then OK with a description and an action.
    {
        // Runs while the editor is open inside AcAdd()->trigger(). Everything has to be entered
        // before btnOk, which ends the dialog and lets the trigger return.
        test::TModalScript script({[&](QWidget* w) {
            Type(w, "edDescription", "Top of the hour");
            Check(w, "rbEachHour");
            Type(w, "edHourMinutes", "0");
            auto* form = dynamic_cast<TEditEventForm*>(w);
            Ref<IAction> action(MakeRef<TRecordAction>(&instance));
            action->SetTitle("jingle");
            // Puts the action straight into the editor's own list instead of going through the
            // controls for picking one. It reaches the event only through OK.
            form->ActionEditor()->ActionList()->Add(Ref<IInterface>(action));
            test::SaveScreenshot(*w, "add");
            Click(w, "btnOk");
        }});
        window.AcAdd()->trigger();
    }
    ASSERT_EQ(list->GetCount(), 1);
    Ref<IEventListItem> added = list->GetItem(0);
    EXPECT_EQ(added->GetDescription(), "Top of the hour");
    EXPECT_EQ(added->GetActionList()->GetCount(), 1);
    // Lets queued work run first, so the view has caught up with the list before its cells are
    // read.
    test::DrainEvents(instance);
    EXPECT_EQ(Column(*window.View(), ecActions), (std::vector<std::string>{"jingle"}));

    // Edit, then Cancel: the event stays as it was, its actions too.
    window.View()->selectAll();
    // Selecting the row is what turns Edit on; Run and Delete below work on the same selection.
    EXPECT_TRUE(window.AcEdit()->isEnabled());
    const std::string before = added->GetXML();
    {
        test::TModalScript script({[&](QWidget* w) {
            Type(w, "edDescription", "changed");
            // Empties the editor's actions before Cancel, so the XML comparison also catches an
            // editor that works directly on the event's own action list.
            dynamic_cast<TEditEventForm*>(w)->ActionEditor()->ActionList()->Clear();
            Click(w, "btnCancel");
        }});
        window.AcEdit()->trigger();
    }
    EXPECT_EQ(added->GetXML(), before);

    // Run asks, then runs the actions with the window's playlist index.
    {
        // The handlers answer in order: Cancel for the first trigger, Yes for the second.
        test::TModalScript script({[&](QWidget* box) { Answer(box, QMessageBox::Cancel); },
                                   [&](QWidget* box) { Answer(box, QMessageBox::Yes); }});
        window.AcRun()->trigger();
        window.AcRun()->trigger();
        EXPECT_EQ(script.messages, (std::vector<std::string>{"Run event 'Top of the hour'?", "Run event 'Top of the hour'?"}));
    }
    {
        std::lock_guard<std::mutex> lock(runsLock);
        // One entry after two triggers: the cancelled one ran nothing. The 2 is the window's
        // playlist index and the 0 is the time offset.
        EXPECT_EQ(runs, (std::vector<std::string>{"jingle 2 0"}));
    }
    test::SaveScreenshot(window, "one-event");

    // Delete asks; No keeps, Yes removes.
    {
        test::TModalScript script({[&](QWidget* box) { Answer(box, QMessageBox::No); },
                                   [&](QWidget* box) { Answer(box, QMessageBox::Yes); }});
        // The event stays selected after No, so the second trigger asks again without a new
        // selection.
        window.AcDelete()->trigger();
        EXPECT_EQ(list->GetCount(), 1);
        window.AcDelete()->trigger();
        EXPECT_EQ(script.messages, (std::vector<std::string>{"Delete selected events?", "Delete selected events?"}));
    }
    EXPECT_EQ(list->GetCount(), 0);
    test::DrainEvents(instance);
    // With the row gone nothing is selected any more, and Delete goes off with it.
    EXPECT_FALSE(window.AcDelete()->isEnabled());
}

// Replaces the choice of a file by a preset answer, so Save and Open run to the end without a file
// dialog.
class TFilePickingWindow final : public TEditEventListForm {
public:
    using TEditEventListForm::TEditEventListForm;
    // Returned for both saving and opening, since the override ignores its argument. Set it before
    // each trigger; until then it holds no path.
    std::optional<std::string> answer;

protected:
    std::optional<std::string> ChooseFile(bool) override { return answer; }
};

TEST_F(EventEditorTest, NeverDueSortsFirstFilesRoundTripAndTheClipboardCarriesEvents) {
    // February 2000 is past: that event is never due again.
    Ref<IEventList> list = List({Event("daily"), Event("past", "1-31", "2", "1-7", 2000), Event("weekend", "1-31", "1-12", "6, 7")});
    TFilePickingWindow window(nullptr, 0, list, &instance);
    window.resize(700, 300);
    window.show();
    test::DrainEvents(instance);
    const std::vector<std::string> order = Column(*window.View(), ecDescription);
    ASSERT_EQ(order.size(), 3u);
    // The list was built with "past" in second place, so its first row is the result of the
    // window's sorting.
    EXPECT_EQ(order[0], "past");
    // An event that is never due has a blank cell, while the next row, which is due again, has a
    // text.
    EXPECT_EQ(Column(*window.View(), ecNextExecution)[0], "");
    EXPECT_NE(Column(*window.View(), ecNextExecution)[1], "");
    test::SaveScreenshot(window, "events");

    // Save, clear with New, open again.
    test::TTempDir dir;
    // The name has no extension; the check below expects the window to add ".vqe" on saving.
    window.answer = (dir.Path() / "week").string();
    window.AcSave()->trigger();
    ASSERT_TRUE(std::filesystem::exists(dir.Path() / "week.vqe"));
    const std::string xml = list->GetXML();
    {
        // New asks this time because the list holds events; on an empty list it clears without a
        // question.
        test::TModalScript script({[&](QWidget* box) { Answer(box, QMessageBox::Yes); }});
        window.AcNew()->trigger();
        EXPECT_EQ(script.messages, (std::vector<std::string>{"Clear event list?"}));
    }
    EXPECT_EQ(list->GetCount(), 0);
    window.answer = (dir.Path() / "week.vqe").string();
    window.AcOpen()->trigger();
    // The file is read back into the same list object, so the test's reference sees the three
    // events again, in their old order.
    EXPECT_EQ(list->GetXML(), xml);

    // A file that does not load shows the error and keeps the list.
    std::ofstream(dir.Path() / "bad.vqe") << "<EventList><Event";
    // The stream that wrote the file was a temporary, so the broken XML is flushed and closed
    // before Open reads it.
    window.answer = (dir.Path() / "bad.vqe").string();
    {
        test::TModalScript script({[&](QWidget* box) { Answer(box, QMessageBox::Ok); }});
        window.AcOpen()->trigger();
        ASSERT_EQ(script.messages.size(), 1u);
        // rfind() with position 0 matches only at the start, so this tests the prefix. The rest of
        // the message is left open and printed on failure.
        EXPECT_EQ(script.messages[0].rfind("Error loading event list: ", 0), 0u) << script.messages[0];
    }
    // The three events loaded before are still there, so a failed load must not leave the list
    // emptied or half filled.
    EXPECT_EQ(list->GetXML(), xml);
    EXPECT_EQ(window.windowTitle(), "Event Scheduler");

    // Three events copied and pasted into another list arrive equal.
    test::DrainEvents(instance);
    window.View()->selectAll();
    window.View()->Copy();
    EXPECT_TRUE(ClipboardHasFormat("Ondavera EventList"));
    // The events go out twice with the same text, once under their own format and once as plain
    // text, so they can also be pasted into a text field.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), ClipboardGetText("Ondavera EventList"));
    Ref<IEventList> other = List({});
    TEditEventListForm second(nullptr, 1, other, &instance);
    // The second window is never shown; pasting works on its list alone.
    second.View()->Paste();
    ASSERT_EQ(other->GetCount(), 3);
    // Each copy is looked up among all originals, because the copies need not arrive in list
    // order. The three events differ from each other, so equal XML identifies one of them.
    for (int i = 0; i < 3; ++i) {
        Ref<IEventListItem> copy = other->GetItem(i);
        bool found = false;
        for (int j = 0; j < 3; ++j) {
            found = found || list->GetItem(j)->GetXML() == copy->GetXML();
        }
        EXPECT_TRUE(found) << copy->GetDescription();
    }

    // Something else on the clipboard: Paste is off.
    QApplication::clipboard()->setText("just text");
    // The clipboard was changed outside the window, so the state of Paste is read only after the
    // steps of opening the context menu.
    second.View()->PopupMenu();
    second.View()->PopupMenuPopup();
    EXPECT_FALSE(second.View()->PasteAction()->isEnabled());
}


// An event made to repeat is stored without a year, so it still fires after New Year; only
// "only once, on" keeps its year.
TEST_F(EventEditorTest, RepeatingChoicesStoreNoYearAndOnceOnKeepsItsYear) {
    struct Case {
        const char* radio;
        const char* days; // typed for the user-defined choice
        const char* sets; // days | months | weekdays stored
        int year;
        // The radio button a fresh editor must show for the stored event.
        const char* reloaded;
    };
    // In the weekday row Monday and Friday give "1, 5". In the user-defined row only the days are
    // typed, and month 12 remains from the date the event was loaded with.
    const Case cases[] = {
        {"rbEachDay", nullptr, "1-31|1-12|1-7", 0, "rbEachDay"},
        {"rbEachWeekday", nullptr, "1-31|1-12|1, 5", 0, "rbEachWeekday"},
        {"rbUserDate", "24, 31", "24, 31|12|1-7", 0, "rbUserDate"},
        {"rbOnceOn", nullptr, "24|12|1-7", 2026, "rbOnceOn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radio);
        // Each starts from a one-off event with its year set.
        Ref<IEventListItem> event = Event("christmas 2026", "24", "12", "1-7", 2026);
        TEditEventForm form(nullptr, &instance);
        form.LoadEvent(event);
        form.show();
        // Makes sure the case really starts from "only once, on". Without that, a stored year of 0
        // would not prove that the choice removed 2026.
        ASSERT_TRUE(Child<QRadioButton>(&form, "rbOnceOn")->isChecked());
        Check(&form, c.radio);
        if (std::string(c.radio) == "rbEachWeekday") {
            for (const char* box :
                 {"cbMonday", "cbTuesday", "cbWednesday", "cbThursday", "cbFriday", "cbSaturday", "cbSunday"}) {
                // Compared as a string, because == on two char pointers would compare addresses.
                const std::string name = box;
                // Sets all seven boxes, ticked or not, so the result does not depend on what they
                // showed after the switch.
                Child<QCheckBox>(&form, box)->setChecked(name == "cbMonday" || name == "cbFriday");
            }
        }
        // Typed after the radio click, because the simple choices write the days text themselves.
        if (c.days) {
            Type(&form, "edDays", c.days);
        }
        test::SaveScreenshot(form, std::string("year-") + c.radio);
        ASSERT_TRUE(form.ApplyAndClose());
        EXPECT_EQ(event->GetYear(), c.year);
        EXPECT_EQ(ByteSetToStr(event->GetDay()) + "|" + ByteSetToStr(event->GetMonth()) + "|" +
                      ByteSetToStr(event->GetWeekday()),
                  c.sets);
        // Opened again, the editor shows the choice it was stored with.
        TEditEventForm again(nullptr, &instance);
        // A fresh form has no widget state from the first one, so its choice can come only from
        // what the event stores.
        again.LoadEvent(event);
        EXPECT_TRUE(Child<QRadioButton>(&again, c.reloaded)->isChecked());
    }
}

} // namespace
} // namespace ondavera
