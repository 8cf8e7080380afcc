// The action dialogs opened the way the list pages open them, each field written back.
#include "dialogs/framework/action_dialogs.h"
#include "dialogs/framework/list_config_page.h"
#include "gui/dialogs/dialog_fixture.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/core_actions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace ondavera {
namespace {

using test::TDialogFixture;

// Each test builds an action through the factory, opens its dialog with a scripted step and then
// reads the action back. Expectations placed after the dialog call look at the action and not at
// widgets, so they see only what the form stored.
class ActionDialogTest : public ::testing::Test, public TDialogFixture {
protected:
    // The class ID is the same string that a factory class returns from GetClassID, which lets the
    // first test pass registered IDs straight in.
    Ref<IAction> NewAction(const std::string& classID) {
        return Query<IAction>(Create(FactoryCategory::IAction, classID));
    }
    // Opens the action's dialog through ConfigureObject and runs `step` on it.
    bool Configure(const Ref<IAction>& action, std::function<void(QWidget*)> step) {
        // The script has to exist before ConfigureObject runs, because that call returns only once
        // the dialog has been closed. Each step must therefore end by clicking btnOk or btnCancel.
        test::TModalScript script({std::move(step)});
        // The result tells how the dialog ended: true after OK, false after Cancel.
        return ConfigureObject(&instance, Ref<IInterface>(action));
    }
    // Reads the tab that is current, not the one at index 0. Called on a dialog that has just
    // opened, it tells which tab the user meets first.
    static QString FirstTab(QWidget* w) {
        auto* tabs = Child<QTabWidget>(w, "pcMain");
        return tabs->tabText(tabs->currentIndex());
    }
};

TEST_F(ActionDialogTest, EveryActionKindOpensTheDialogOfItsMostSpecificInterface) {
    // Maps a class ID to the exact form type and the tab shown on opening. The forms are kept as
    // typeid names, so a plain table can hold them and a mismatch prints something readable.
    const std::map<std::string, std::pair<const char*, const char*>> expected{
        {"ComPortSend", {typeid(TComPortActionConfigForm).name(), "Action"}},
        {"ExecuteCommand", {typeid(TBaseStringActionConfigForm).name(), "Action"}},
        {"ActionContainer", {typeid(TActionListActionConfigForm).name(), "Action List"}},
        {"EmergencyActionContainer", {typeid(TActionListActionConfigForm).name(), "Action List"}},
        {"DummyAction", {typeid(TBaseActionConfigForm).name(), "Options"}},
        {"PlayFile", {typeid(TBaseFileActionConfigForm).name(), "Action"}},
        {"InsertFile", {typeid(TBaseFileActionConfigForm).name(), "Action"}},
        {"PlayNetworkFile", {typeid(TURLActionConfigForm).name(), "General"}},
        {"InsertNetworkFile", {typeid(TURLActionConfigForm).name(), "General"}},
        {"PlayStream", {typeid(TStreamActionConfigForm).name(), "General"}},
        {"InsertStream", {typeid(TStreamActionConfigForm).name(), "General"}},
        {"LoadPlaylist", {typeid(TBaseFileActionConfigForm).name(), "Action"}},
        {"LoadAndPlayPlaylist", {typeid(TBaseFileActionConfigForm).name(), "Action"}},
        {"InsertPlaylist", {typeid(TBaseFileActionConfigForm).name(), "Action"}},
        {"InsertAndPlayPlaylist", {typeid(TBaseFileActionConfigForm).name(), "Action"}},
        {"AppendPlaylist", {typeid(TBaseFileActionConfigForm).name(), "Action"}},
        {"AutomationOn", {typeid(TBaseActionConfigForm).name(), "Options"}},
        {"AutomationOff", {typeid(TBaseActionConfigForm).name(), "Options"}},
        {"AutomationPlay", {typeid(TBaseActionConfigForm).name(), "Options"}},
        {"AutomationNext", {typeid(TBaseActionConfigForm).name(), "Options"}},
        {"AutomationStop", {typeid(TBaseActionConfigForm).name(), "Options"}},
        {"DatabaseLoadPlaylist", {typeid(TDatabasePlaylistActionConfigForm).name(), "Database"}},
        {"DatabaseLoadAndPlayPlaylist", {typeid(TDatabasePlaylistActionConfigForm).name(), "Database"}},
        {"DatabaseInsertPlaylist", {typeid(TDatabasePlaylistActionConfigForm).name(), "Database"}},
        {"DatabaseInsertAndPlayPlaylist", {typeid(TDatabasePlaylistActionConfigForm).name(), "Database"}},
        {"DatabaseAppendPlaylist", {typeid(TDatabasePlaylistActionConfigForm).name(), "Database"}},
    };
    // Form types already photographed. The 26 action kinds share eight forms, so this leaves one
    // screenshot per form, named after the first kind that opened it.
    std::set<std::string> shot;
    int seen = 0;
    for (const Ref<IFactoryClass>& cls : instance.Factory().GetClasses(FactoryCategory::IAction)) {
        const std::string id = cls->GetClassID();
        // A registered class without a row in the table stops the test here, before expected.at
        // would throw.
        ASSERT_EQ(expected.count(id), 1u) << id;
        const auto [dialog, tab] = expected.at(id);
        // One side becomes a std::string so that the characters are compared; == on two const char
        // pointers would compare addresses.
        const bool file = std::string(dialog) == typeid(TBaseFileActionConfigForm).name();
        const bool ok = Configure(NewAction(id), [&](QWidget* w) {
            // typeid on the dereferenced widget gives its dynamic type, so this asks for exactly
            // that form. A dynamic_cast would also accept a form derived from it.
            EXPECT_STREQ(typeid(*w).name(), dialog) << id;
            EXPECT_EQ(FirstTab(w), tab) << id;
            // Checked in both directions: forms of the file type must have the "..." button and
            // the others, the URL and stream forms included, must not.
            EXPECT_EQ(w->findChild<QPushButton*>("btnSelect") != nullptr, file) << id;
            EXPECT_TRUE(w->windowTitle().startsWith("Configure Action - ")) << id;
            // insert reports true in second only when the form type was not in the set yet.
            if (shot.insert(dialog).second) {
                test::SaveScreenshot(*w, id);
            }
            Click(w, "btnCancel");
        });
        EXPECT_FALSE(ok) << id;
        ++seen;
    }
    // The other half of the table check: a row whose class is no longer registered leaves seen
    // below the table's size.
    EXPECT_EQ(seen, static_cast<int>(expected.size()));
}

TEST_F(ActionDialogTest, TheCommonFieldsRoundTrip) {
    Ref<IAction> action = NewAction("AutomationOn");
    // The offset is signed seconds, but the dialog splits it: -90 appears as the time 0:01:30 plus
    // the "backward" radio button, and OK has to join the two again.
    action->SetTimeOffset(-90);
    action->SetTitle("Morning");
    action->SetUseVariables(true);
    EXPECT_TRUE(Configure(action, [&](QWidget* w) {
        EXPECT_EQ(Child<QTimeEdit>(w, "dtkTimeOffset")->time(), QTime(0, 1, 30));
        EXPECT_TRUE(Child<QRadioButton>(w, "rbTimeOffsetBackward")->isChecked());
        EXPECT_EQ(Child<QLineEdit>(w, "edTitle")->text(), "Morning");
        EXPECT_TRUE(Child<QCheckBox>(w, "cbUseVariables")->isChecked());
        auto* playlist = Child<QComboBox>(w, "cbPlaylist");
        // One entry for the default playlist plus the two the engine has. Row 0 stands for the
        // stored value -1, and row n for playlist n - 1.
        EXPECT_EQ(playlist->count(), 3);
        EXPECT_EQ(playlist->currentText(), "Default playlist");
        EXPECT_EQ(playlist->itemText(2), "Playlist 2");
        // OK without touching anything must write back the same values, so this run proves that
        // loading and storing mirror each other.
        Click(w, "btnOk");
    }));
    EXPECT_EQ(action->GetTimeOffset(), -90);
    EXPECT_EQ(action->GetPlaylist(), -1);
    EXPECT_EQ(action->GetTitle(), "Morning");

    // A zero time stays zero, whatever the direction; the second playlist is index 1.
    EXPECT_TRUE(Configure(action, [&](QWidget* w) {
        // The dialog opens on the stored -90, so the direction starts as backward when the time is
        // cleared.
        Child<QTimeEdit>(w, "dtkTimeOffset")->setTime(QTime(0, 0, 0));
        // Row 2 is "Playlist 2", stored as index 1 because the default entry takes row 0.
        Child<QComboBox>(w, "cbPlaylist")->setCurrentIndex(2);
        Child<QCheckBox>(w, "cbUseVariables")->setChecked(false);
        Click(w, "btnOk");
    }));
    EXPECT_EQ(action->GetTimeOffset(), 0);
    EXPECT_EQ(action->GetPlaylist(), 1);
    EXPECT_FALSE(action->GetUseVariables());

    // A playlist the engine no longer has is shown as such and kept.
    action->SetPlaylist(5);
    EXPECT_TRUE(Configure(action, [&](QWidget* w) {
        // The caption counts from one, so the stored index 5 reads "Playlist 6".
        EXPECT_EQ(Child<QComboBox>(w, "cbPlaylist")->currentText(), "Playlist 6 (not present)");
        test::SaveScreenshot(*w, "missing-playlist");
        Click(w, "btnOk");
    }));
    // OK must neither fall back to the default, -1, nor move the action to a playlist that exists.
    EXPECT_EQ(action->GetPlaylist(), 5);
}

TEST_F(ActionDialogTest, TextFileAndPortFieldsRoundTrip) {
    Ref<IAction> command = NewAction("ExecuteCommand");
    Query<IStringAction>(command)->SetData("PLAYER 1 START");
    EXPECT_TRUE(Configure(command, [&](QWidget* w) {
        // The label text comes from the action itself, which lets one form serve different string
        // actions.
        EXPECT_EQ(Child<QLabel>(w, "lblDataCaption")->text(),
                  QString::fromStdString(Query<IStringAction>(command)->GetDataCaption()));
        auto* data = Child<QLineEdit>(w, "edData");
        EXPECT_EQ(data->text(), "PLAYER 1 START");
        data->setText("PLAYER 2 START");
        Click(w, "btnOk");
    }));
    EXPECT_EQ(Query<IStringAction>(command)->GetData(), "PLAYER 2 START");

    // "..." replaces the text with the chosen file; cancelling keeps it.
    class TPickingForm final : public TBaseFileActionConfigForm {
    public:
        using TBaseFileActionConfigForm::TBaseFileActionConfigForm;
        // What the replaced picker returns. An empty optional stands for a cancelled choice, and
        // that is its state at the first click on btnSelect.
        std::optional<std::string> answer;
        // The filter the form passed to its latest ChooseFile call, kept so the test can compare
        // it with the one the action offers.
        std::string filter;

    protected:
        // Takes the place of the file picker, so a click on btnSelect gets its answer at once and
        // no further window needs a script.
        std::optional<std::string> ChooseFile(const std::string&, const std::string& iFilter) override {
            filter = iFilter;
            return answer;
        }
    };
    Ref<IAction> file = NewAction("PlayFile");
    Query<IStringAction>(file)->SetData("/music/a.mp3");
    {
        // Built and shown directly, not through Configure: ConfigureObject creates the form itself
        // and would not use this subclass.
        TPickingForm form(nullptr, &instance, file);
        form.show();
        Click(&form, "btnSelect");
        EXPECT_EQ(Child<QLineEdit>(&form, "edData")->text(), "/music/a.mp3");
        // From here on the picker answers with a file, so the next click has to replace the text.
        form.answer = "/music/b.mp3";
        Click(&form, "btnSelect");
        EXPECT_EQ(form.filter, Query<IFileAction>(file)->GetFileFilter());
        EXPECT_EQ(Child<QLineEdit>(&form, "edData")->text(), "/music/b.mp3");
        Click(&form, "btnOk");
    }
    EXPECT_EQ(Query<IStringAction>(file)->GetData(), "/music/b.mp3");

    // A port that is gone stays bound unless another is picked.
    Ref<IAction> send = NewAction("ComPortSend");
    auto port = Query<IComPortAction>(send);
    // COM7 is not among the fixture's two ports, so the box should list those two and one extra
    // entry for the bound port.
    port->SetPort("COM7");
    EXPECT_TRUE(Configure(send, [&](QWidget* w) {
        auto* ports = Child<QComboBox>(w, "cbPort");
        EXPECT_EQ(ports->count(), 3);
        EXPECT_EQ(ports->currentText(), "COM7 (not present)");
        test::SaveScreenshot(*w, "missing-port");
        Click(w, "btnOk");
    }));
    EXPECT_EQ(port->GetPort(), "COM7");
    EXPECT_TRUE(Configure(send, [&](QWidget* w) {
        // Row 1 is COM2, one of the ports that exist.
        Child<QComboBox>(w, "cbPort")->setCurrentIndex(1);
        Click(w, "btnOk");
    }));
    EXPECT_EQ(port->GetPort(), "COM2");
    EXPECT_TRUE(Configure(send, [&](QWidget* w) {
        auto* ports = Child<QComboBox>(w, "cbPort");
        // With an existing port bound, the "not present" entry is gone and the count falls from
        // three to two.
        EXPECT_EQ(ports->count(), 2);
        EXPECT_EQ(ports->currentText(), "COM2");
        Click(w, "btnOk");
    }));
}

TEST_F(ActionDialogTest, StreamDurationIsUnlimitedATimeOrRefused) {
    Ref<IAction> action = NewAction("PlayStream");
    auto stream = Query<IStreamAction>(action);
    stream->SetURL("http://radio.example/live");
    EXPECT_TRUE(Configure(action, [&](QWidget* w) {
        EXPECT_EQ(Child<QLineEdit>(w, "edURL")->text(), "http://radio.example/live");
        // A new stream action has no duration set, which the dialog shows as unlimited with the
        // duration field disabled.
        EXPECT_TRUE(Child<QRadioButton>(w, "rbUnlimited")->isChecked());
        EXPECT_FALSE(Child<QLineEdit>(w, "edDuration")->isEnabled());
        // A real click, so the field is enabled through the same signals as for a user.
        QTest::mouseClick(Child<QRadioButton>(w, "rbDuration"), Qt::LeftButton);
        EXPECT_TRUE(Child<QLineEdit>(w, "edDuration")->isEnabled());
        // Two minutes and thirty seconds are 150 s, stored as 150 * TimeValuesPerSecond. The next
        // opening shows the same value in full form as "0:02:30".
        Child<QLineEdit>(w, "edDuration")->setText("2:30");
        Child<QLineEdit>(w, "edStreamTitle")->setText("Live");
        Click(w, "btnOk");
    }));
    EXPECT_EQ(stream->GetDuration(), TTimeValue(150 * TimeValuesPerSecond));
    EXPECT_EQ(stream->GetItemTitle(), "Live");

    // A typing error is refused with a message and the dialog stays; nothing is stored.
    std::vector<std::string> messages;
    {
        // Three steps for three turns of control: the dialog, the message box opened by its OK
        // button, and the dialog again once the box is closed. Configure takes a single step, so
        // ConfigureObject is called directly here.
        test::TModalScript script({[&](QWidget* w) {
                                       EXPECT_EQ(Child<QLineEdit>(w, "edDuration")->text(), "0:02:30");
                                       Child<QLineEdit>(w, "edDuration")->setText("2 min");
                                       // Pressed from the dialog's own loop, so the script can
                                       // answer the message box it opens.
                                       QTimer::singleShot(0, w, [w] { Click(w, "btnOk"); });
                                   },
                                   [&](QWidget* box) {
                                       test::SaveScreenshot(*box, "refused");
                                       QTest::keyClick(box, Qt::Key_Return);
                                   },
                                   [&](QWidget* w) {
                                       // The dialog is still open after the refused OK, so the
                                       // user can correct the entry.
                                       EXPECT_TRUE(w->isVisible());
                                       // Nobody corrects the text "2 min", so the accepted OK also
                                       // shows that the duration field is not parsed while
                                       // unlimited is chosen.
                                       QTest::mouseClick(Child<QRadioButton>(w, "rbUnlimited"),
                                                         Qt::LeftButton);
                                       Click(w, "btnOk");
                                   }});
        EXPECT_TRUE(ConfigureObject(&instance, Ref<IInterface>(action)));
        // Copied out because the script ends with this block.
        messages = script.messages;
    }
    // ASSERT, since messages[0] below needs an element.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Invalid duration: 2 min");
    // Unlimited is stored as zero, replacing the 150 s from the first run.
    EXPECT_EQ(stream->GetDuration().count(), 0);
}

TEST_F(ActionDialogTest, DatabaseAndOptionsRoundTripAndAMissingDatabaseIsKept) {
    Ref<IAction> action = NewAction("DatabaseLoadPlaylist");
    auto database = Query<IDatabasePlaylistAction>(action);
    // An ID that none of the fixture's databases has, so it must appear as an extra entry after
    // opening.
    database->SetDatabaseID("db-gone");
    TPlaylistActionOptions options;
    options.Include(paoFixedTime);
    database->SetPlaylistOptions(options);
    EXPECT_TRUE(Configure(action, [&](QWidget* w) {
        auto* databases = Child<QComboBox>(w, "cbDatabase");
        // Two known databases plus the missing one that the action still names.
        EXPECT_EQ(databases->count(), 3);
        EXPECT_EQ(databases->itemText(0), "Music");
        EXPECT_EQ(databases->currentText(), "db-gone (not present)");
        auto* list = Child<QListWidget>(w, "clbDatabasePlaylistOptions");
        ASSERT_EQ(list->count(), 5);
        EXPECT_EQ(list->item(4)->text(), "Report an error if the playlist is empty");
        // Row 1 belongs to paoFixedTime, the only option set above; row 0 is checked as a
        // counterexample.
        EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
        EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
        test::SaveScreenshot(*w, "missing-database");
        Click(w, "btnOk");
    }));
    EXPECT_EQ(database->GetDatabaseID(), "db-gone");
    EXPECT_EQ(database->GetPlaylistOptions(), options);

    EXPECT_TRUE(Configure(action, [&](QWidget* w) {
        Child<QComboBox>(w, "cbDatabase")->setCurrentIndex(1);
        auto* list = Child<QListWidget>(w, "clbDatabasePlaylistOptions");
        // Clearing row 1 and ticking row 4 must leave a set holding paoErrorIfEmpty alone, so
        // options are removed as well as added.
        list->item(1)->setCheckState(Qt::Unchecked);
        list->item(4)->setCheckState(Qt::Checked);
        Click(w, "btnOk");
    }));
    EXPECT_EQ(database->GetDatabaseID(), "db-ads");
    TPlaylistActionOptions changed;
    changed.Include(paoErrorIfEmpty);
    EXPECT_EQ(database->GetPlaylistOptions(), changed);
}

TEST_F(ActionDialogTest, TheNestedListIsEditedOnACopyThatOnlyOkCopiesBack) {
    Ref<IAction> action = NewAction("ActionContainer");
    // This is the action's own list, held across both dialogs so that later checks see whether the
    // form wrote into it.
    Ref<IActionList> nested = Query<IActionListAction>(action)->GetActions();
    nested->Add(Ref<IInterface>(NewAction("AutomationOn")));
    // The XML captures the content, so a changed or swapped entry would show even if the count
    // stayed at one.
    const std::string before = nested->GetXML();

    // Shared by the Cancel and the OK run, so both make the same edit and only the closing button
    // differs.
    const auto addTwo = [&](QWidget* w) {
        auto* editor = w->findChild<TEditActionListForm*>("ActionListEditor");
        ASSERT_NE(editor, nullptr);
        // Casting to const void yields the address of the complete object, so two interface
        // pointers into one object would compare equal. Differing addresses prove that the editor
        // works on a separate list.
        EXPECT_NE(dynamic_cast<const void*>(editor->ActionList().get()),
                  dynamic_cast<const void*>(nested.get()));
        // The copy starts from the action's single entry. In the second run this also shows that
        // the cancelled additions did not survive.
        EXPECT_EQ(editor->ActionList()->GetCount(), 1);
        editor->ActionList()->Add(Ref<IInterface>(NewAction("AutomationOff")));
        editor->ActionList()->Add(Ref<IInterface>(NewAction("AutomationStop")));
        // The view follows the list through queued events, so they are delivered before its rows
        // are counted: one original plus two added make three.
        test::DrainEvents(instance);
        EXPECT_EQ(editor->View()->Model().rowCount(), 3);
    };
    EXPECT_FALSE(Configure(action, [&](QWidget* w) {
        addTwo(w);
        test::SaveScreenshot(*w, "edited");
        Click(w, "btnCancel");
    }));
    EXPECT_EQ(nested->GetCount(), 1);
    EXPECT_EQ(nested->GetXML(), before);

    EXPECT_TRUE(Configure(action, [&](QWidget* w) {
        addTwo(w);
        Click(w, "btnOk");
    }));
    // ASSERT, because GetItem(2) below needs the third entry.
    ASSERT_EQ(nested->GetCount(), 3);
    // Index 2 is the last one added, so the order was copied too. Its caption is compared with
    // that of a fresh action, which avoids a literal text.
    EXPECT_EQ(nested->GetItem(2)->GetCaption(), NewAction("AutomationStop")->GetCaption());
}

} // namespace
} // namespace ondavera
