// An event added through the scheduler window fires on the event list's own thread at its time,
// its command reaches the remote controller, and the window shows the next execution.
#include "dialogs/events/event_editor.h"
#include "dialogs/events/event_list_form.h"
#include "dialogs/framework/list_config_page.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/core_actions.h"
#include "playlist/actions/event_list.h"
#include "playlist/core_classes.h"
#include "playlist/files/file_import.h"
#include "playout/playback_control.h"
#include "playout/player_fixtures.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

#include <gtest/gtest.h>

namespace ondavera::test {
namespace {

class EventLiveTest : public PlayerTest {
protected:
    EventLiveTest() {
        RegisterCoreClasses(instance_.Factory());
        InstallModelObjects();
    }
    // Counts over everything recorded so far and never resets, so the 1 after the run is a total
    // and would also reveal a second run. Other messages and other commands are skipped.
    int Hellos() {
        int count = 0;
        for (const auto& record : recorder_->Records()) {
            if (record.message->GetMessageType() == "EXECUTE" && record.message->GetData(0).AsString() == "HELLO") {
                ++count;
            }
        }
        return count;
    }
};

TEST_F(EventLiveTest, AnEventAddedThroughTheWindowRunsAtItsTime) {
    auto control = MakeRef<TPlaybackControl>(&instance_, 0);
    // Observed before the event exists, so no command can pass unrecorded.
    remote_->AddObserver(recorder_->Handle());
    const TDateTime start = GetClock().Now();
    int h = 0;
    int n = 0;
    int s = 0;
    int ms = 0;
    DecodeTime(start, h, n, s, ms);
    {
        TEditEventListForm window(nullptr, 0, control->GetEventList(), &instance_);
        window.resize(700, 300);
        window.show();
        {
            TModalScript script({[&](QWidget* w) {
                w->findChild<QLineEdit*>("edDescription")->setText("Hello");
                w->findChild<QRadioButton*>("rbEachDay")->click();
                w->findChild<QRadioButton*>("rbOnceAt")->click();
                // Ten seconds from now, with the milliseconds dropped. addSecs() wraps at
                // midnight: 23:59:55 becomes 00:00:05, which for a daily event is still ten
                // seconds ahead.
                w->findChild<QTimeEdit*>("dtpTime")->setTime(QTime(h, n, s).addSecs(10));
                w->findChild<QCheckBox*>("cbAssist")->setChecked(true);
                auto action = MakeRef<TExecuteCommandAction>(&instance_);
                action->SetData("HELLO");
                dynamic_cast<TEditEventForm*>(w)->ActionEditor()->ActionList()->Add(
                    Ref<IInterface>(Ref<IAction>(action)));
                w->findChild<QPushButton*>("btnOk")->click();
            }});
            window.AcAdd()->trigger();
        }
        ASSERT_EQ(control->GetEventList()->GetCount(), 1);
        Ref<IEventListItem> event = control->GetEventList()->GetItem(0);
        const TDateTime due = event->GetNextExecution();
        // TDateTime counts in days, so seconds are divided by 86400. The half second of tolerance
        // takes up the dropped milliseconds.
        EXPECT_NEAR(due.Value, start.Value + 10.0 / 86400, 0.5 / 86400);
        DrainEvents(instance_);
        // Kept as text, to show after the run that the window itself has moved on and not just the
        // event.
        const std::string nextBefore =
            window.View()->Model().data(window.View()->Model().index(0, ecNextExecution), Qt::DisplayRole)
                .toString()
                .toStdString();

        // Just before its time nothing runs; just after, it has run once.
        clock_.clock.Advance(std::chrono::milliseconds(9500));
        DrainEvents(instance_);
        JoinActionRuns(&instance_);
        EXPECT_EQ(Hellos(), 0);
        clock_.clock.Advance(std::chrono::milliseconds(1000));
        // The order matters: the first drain lets the due event start its actions, the join waits
        // for them to finish, and the second drain delivers what they sent to the recorder.
        DrainEvents(instance_);
        JoinActionRuns(&instance_);
        DrainEvents(instance_);
        EXPECT_EQ(Hellos(), 1);

        // The scheduler keeps no record of runs: the last execution is the user's to set.
        EXPECT_EQ(event->GetLastExecution().Value, 0);
        // A daily event is next due one day later, which is 1 in TDateTime.
        EXPECT_NEAR(event->GetNextExecution().Value, due.Value + 1, 0.5 / 86400);
        auto cell = [&](int column) {
            return window.View()->Model().data(window.View()->Model().index(0, column), Qt::DisplayRole)
                .toString()
                .toStdString();
        };
        // A last execution of 0 means none, and the cell stays blank.
        EXPECT_EQ(cell(ecLastExecution), "");
        EXPECT_NE(cell(ecNextExecution), nextBefore);
        SaveScreenshot(window, "after-run");
    }
    // The window went with the block above, so it no longer uses the event list when the control
    // is released. The recorder is detached first, and the last drain handles what is still
    // queued.
    remote_->RemoveObserver(recorder_->Handle());
    control = nullptr;
    DrainEvents(instance_);
}

} // namespace
} // namespace ondavera::test
