// The text, time, clock, countdown, comment, on-air, static text and image tool windows and
// their dialogs on the offscreen platform, driven by the manual clock.

#include "core/lists/factory.h"
#include "dialogs/toolwindows/adjust_time.h"
#include "dialogs/toolwindows/core_tool_windows.h"
#include "dialogs/toolwindows/countdowns.h"
#include "dialogs/toolwindows/info_windows.h"
#include "dialogs/toolwindows/led_clock.h"
#include "dialogs/toolwindows/pfl_window.h"
#include "gui/framework/qt_colors.h"
#include "gui/support/modal_script.h"
#include "toolwindows/toolwindow_fixture.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QVBoxLayout>

namespace ondavera::test {
namespace {

// A time window showing a fixed moment.
class TFixedTimeWindow : public TBaseTimeToolWindowForm {
public:
    ONDAVERA_FORM_CLASS("FixedTime", "Fixed time")
    using TBaseTimeToolWindowForm::TBaseTimeToolWindowForm;
    // Independent of the manual clock, so ticks change the text only through the formats; the 840
    // ms show up as .8.
    TDateTime GetTime() override { return Today(9, 5, 7, 840); }
};

// The text the window shows at this moment; after a format change it is current only once a tick
// has run.
std::string PanelText(TBaseTextToolWindowForm& window) {
    return window.TextPanel()->Text();
}

TEST_F(ToolWindowTest, TimeWindowsFormatTheirTextEveryTickAndShowFormatErrorsUntilMended) {
    TFixedTimeWindow window(nullptr, &instance_);
    window.resize(360, window.GetDefaultHeight());
    window.show();
    window.TimeFormat = "hh:nn:ss";
    struct TCase {
        const char* text;
        const char* time;
        const char* expected;
    };
    for (const TCase& c : {TCase{"Now", "hh:nn:ss", "Now"}, TCase{"It is %s", "hh:nn:ss", "It is 09:05:07"},
                           TCase{"%s", "hh:nn:ss.u", "09:05:07.8"}}) {
        // The formats are plain fields that trigger nothing when set. The window's timer picks
        // them up, which is why a Tick comes before each check.
        window.TextFormat = c.text;
        window.TimeFormat = c.time;
        Tick();
        EXPECT_EQ(PanelText(window), c.expected);
    }
    SaveScreenshot(window, "tenths");
    window.TextFormat = "%s and %s";
    Tick();
    const std::string error = PanelText(window);
    EXPECT_FALSE(error.empty());
    // With two placeholders and one time the formatting fails. The missing "09:05" shows that the
    // message has replaced the earlier text instead of joining it.
    EXPECT_EQ(error.find("09:05"), std::string::npos) << error;
    SaveScreenshot(window, "format-error");
    Tick();
    EXPECT_EQ(PanelText(window), error) << "the error stays until the format is mended";
    // Only the text format is mended; the time format is still the last one from the table, hence
    // the tenths below.
    window.TextFormat = "%s";
    Tick();
    EXPECT_EQ(PanelText(window), "09:05:07.8");
    // The failures ended up in the panel and did not also escape from the timer's handler.
    EXPECT_TRUE(TakeGuiFailures().empty());
}

TEST_F(ToolWindowTest, TheTimeDialogPreviewsAsTheWindowFormatsAndOkWritesBack) {
    TFixedTimeWindow window(nullptr, &instance_);
    window.TimeFormat = "hh:nn";
    // The dialog is created without a parent, so the test owns it and must delete it.
    std::unique_ptr<QDialog> dialog(window.CreateConfigForm(nullptr));
    auto* form = dynamic_cast<TBaseTimeToolWindowConfigForm*>(dialog.get());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->TimeFormatBox()->currentText(), "hh:nn");
    EXPECT_EQ(form->TextFormatEdit()->text(), "%s");
    EXPECT_EQ(form->TimeFormatBox()->count(), 9);
    // Typing into the box updates the preview directly; no tick is needed here.
    form->TimeFormatBox()->setEditText("hh:nn:ss.u");
    EXPECT_EQ(form->Preview()->Text(), "09:05:07.8") << "the preview knows tenths as the window does";
    form->TextFormatEdit()->setText("%s %s");
    // A text format that can't be filled in leaves a literal %s in the preview.
    EXPECT_NE(form->Preview()->Text().find("%s"), std::string::npos) << form->Preview()->Text();
    form->TextFormatEdit()->setText("On air at %s");
    EXPECT_EQ(form->Preview()->Text(), "On air at 09:05:07.8");
    // Look: a colour, the alignment and a font chosen as a user would.
    form->ColorChooser = [](const QColor&) { return std::optional<QColor>(QColor(0, 0, 128)); };
    // The choosers stand in for the colour and font dialogs, which would otherwise block the test.
    // An empty optional would mean that the user cancelled.
    form->FontChooser = [](const QFont&) {
        QFont font("Arial");
        font.setPointSize(18);
        font.setBold(true);
        return std::optional<QFont>(font);
    };
    QTest::mouseClick(form->findChild<QPushButton*>("btnChangeBackgroundColor"), Qt::LeftButton);
    QTest::mouseClick(form->findChild<QPushButton*>("btnChangeFont"), Qt::LeftButton);
    form->findChild<QRadioButton*>("rbAlignmentRight")->setChecked(true);
    EXPECT_EQ(form->Preview()->Background(), QColor(0, 0, 128));
    // The window still has the palette's own background, since so far the dialog has changed only
    // its preview.
    EXPECT_EQ(window.TextPanel()->Background(), window.TextPanel()->palette().color(QPalette::Window));
    EXPECT_NE(window.TextPanel()->Background(), QColor(0, 0, 128)) << "the window waits for OK";
    form->resize(480, 520);
    SaveScreenshot(*form, "dialog");
    QTest::mouseClick(form->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    EXPECT_EQ(window.TimeFormat, "hh:nn:ss.u");
    EXPECT_EQ(window.TextFormat, "On air at %s");
    EXPECT_EQ(window.TextPanel()->Background(), QColor(0, 0, 128));
    // Alignment 1 is right; the next test shows 0 for left.
    EXPECT_EQ(window.TextPanel()->Alignment(), 1);
    EXPECT_EQ(window.TextPanel()->TextFont(), (TFont{"Arial", 18, fsBold, 0}));
}

TEST_F(ToolWindowTest, LooksAreReadUnderTheKeyPrefixAndSetTheDefaultHeight) {
    TOnAirStatusToolWindowForm window(nullptr, &instance_);
    EXPECT_EQ(window.GetDefaultHeight(), 32) << "Arial 32 pixels high, no margins";
    window.SetBorderWidth(3);
    // The border counts at the top and at the bottom: 32 + 2 * 3 = 38.
    EXPECT_EQ(window.GetDefaultHeight(), 38);
    // This window stores its two looks in one section, told apart by the prefixes OnAir and
    // OffAir. The bare FontSize of 8 belongs to neither and must not reach a panel.
    Config().WriteString(ccScreenObjects, "ScreenObject4", "OnAirFontName", "DejaVu Sans");
    Config().WriteInteger(ccScreenObjects, "ScreenObject4", "OnAirFontSize", 36);
    Config().WriteString(ccScreenObjects, "ScreenObject4", "OnAirAlignment", "Left");
    Config().WriteString(ccScreenObjects, "ScreenObject4", "OffAirAlignment", "Middle");
    Config().WriteInteger(ccScreenObjects, "ScreenObject4", "FontSize", 8);
    window.LoadConfig(ccScreenObjects, "ScreenObject4");
    EXPECT_EQ(window.TextPanel()->TextFont().Name, "DejaVu Sans");
    EXPECT_EQ(window.TextPanel()->TextFont().Size, 36);
    EXPECT_EQ(window.TextPanel()->Alignment(), 0);
    // "Middle" is no known alignment, so the panel keeps the 2 it had before loading.
    EXPECT_EQ(window.OffAirPanel()->Alignment(), 2) << "an unknown alignment keeps the current one";
    // A font of 36 points is 48 pixels high at 96 pixels per inch (36 * 96 / 72). The border is
    // asked of the window because LoadConfig has run since it was set to 3.
    EXPECT_EQ(window.GetDefaultHeight(), 48 + 2 * window.GetBorderWidth());
}

TEST_F(ToolWindowTest, EveryKindIsRegisteredInOrderAndRoundTripsThroughTheScreenObjects) {
    RegisterCoreToolWindows(instance_.Factory());
    const TFactoryClassList classes = instance_.Factory().GetClasses(FactoryCategory::IToolWindow);
    std::vector<std::string> ids;
    for (const auto& cls : classes) {
        ids.push_back(cls->GetClassID());
    }
    // The order matters below: a class's index becomes its section number, so ScreenObject4 is the
    // player countdown, 6 the on-air status and 8 the static text.
    EXPECT_EQ(ids, (std::vector<std::string>{"Time", "LEDClock", "HourCountdown", "EventCountdown",
                                             "PlayerCountdown", "CommentViewer", "OnAirStatus", "OnAirSwitch",
                                             "StaticText", "Image", "PFLPlayer"}));
    const auto picture = dir_.Path() / "logo.png";
    QImage image(200, 120, QImage::Format_RGB32);
    image.fill(QColor(0, 128, 0));
    ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));

    // Each kind is set up, saved, loaded into a second instance and saved again under another
    // name. If loading loses or alters a stored value, the two sections differ.
    for (std::size_t i = 0; i < classes.size(); ++i) {
        const std::string section = "ScreenObject" + std::to_string(i);
        std::unique_ptr<QWidget> first(FormOf(classes[i]->CreateInstance(&instance_)));
        auto* window = dynamic_cast<TBaseToolWindowForm*>(first.get());
        ASSERT_NE(window, nullptr) << ids[i];
        window->SetAlign(twaBottom);
        window->SetBorderWidth(2);
        window->SetAutoHide(true);
        window->SetRemoteID("OBJ" + std::to_string(i));
        // The casts are separate tests, not alternatives, because a window can be several of these
        // at once: a time window gets the text look here and its formats in the next step.
        if (auto* text = dynamic_cast<TBaseTextToolWindowForm*>(window)) {
            text->TextPanel()->SetTextFont(TFont{"DejaVu Sans", 20, fsItalic, 0x00FF00});
            text->TextPanel()->SetAlignment(0);
            text->TextPanel()->SetBackground(QColor(10, 20, 30));
        }
        if (auto* time = dynamic_cast<TBaseTimeToolWindowForm*>(window)) {
            time->TimeFormat = "hh:nn";
            time->TextFormat = "[%s]";
        }
        if (auto* player = dynamic_cast<TPlayerCountdownToolWindowForm*>(window)) {
            player->CountdownType = ctOutro;
            player->CountdownOptions = TCountdownOptions{1};
        }
        if (auto* led = dynamic_cast<TLEDClockToolWindowForm*>(window)) {
            led->Clock()->SetDotColor(QColor(0, 255, 0));
        }
        if (auto* onAir = dynamic_cast<TOnAirStatusToolWindowForm*>(window)) {
            onAir->OffAirPanel()->SetText("QUIET");
        }
        // A static text window also passed the text look above; its panel's text is a setting of
        // its own, stored under "Text".
        if (auto* text = dynamic_cast<TStaticTextToolWindowForm*>(window)) {
            text->TextPanel()->SetText("Studio 2");
        }
        if (auto* img = dynamic_cast<TImageToolWindowForm*>(window)) {
            img->SetFileName(picture.string());
        }
        window->SaveConfig(ccScreenObjects, section);

        std::unique_ptr<QWidget> second(FormOf(classes[i]->CreateInstance(&instance_)));
        auto* loaded = dynamic_cast<TBaseToolWindowForm*>(second.get());
        loaded->LoadConfig(ccScreenObjects, section);
        loaded->SaveConfig(ccScreenObjects, "Copy" + std::to_string(i));
        // Reads a section as its raw lines, so names, values and their order are compared without
        // knowing the keys of each kind.
        const auto values = [&](const std::string& s) {
            std::vector<std::string> lines;
            Ref<IStrings> stored = Config().ReadSectionValues(ccScreenObjects, s);
            for (int k = 0; k < stored->GetCount(); ++k) {
                lines.push_back(stored->GetItem(k));
            }
            return lines;
        };
        EXPECT_EQ(values(section), values("Copy" + std::to_string(i))) << ids[i];
        EXPECT_EQ(loaded->GetCaption(), window->GetCaption()) << ids[i];
        EXPECT_EQ(loaded->GetBorderWidth(), 2) << ids[i];
        EXPECT_EQ(loaded->GetAlign(), twaBottom) << ids[i];
    }
    // Comparing two saves can't tell whether a key has the right name, so some are read by name.
    // The on-air font was set through TextPanel, which shows that this panel is the one stored
    // under the OnAir prefix.
    EXPECT_EQ(Config().ReadString(ccScreenObjects, "ScreenObject4", "CountdownType", ""), "Outro");
    EXPECT_EQ(Config().ReadString(ccScreenObjects, "ScreenObject6", "OnAirFontName", ""), "DejaVu Sans");
    EXPECT_EQ(Config().ReadString(ccScreenObjects, "ScreenObject6", "OffAirCaption", ""), "QUIET");
    EXPECT_EQ(Config().ReadString(ccScreenObjects, "ScreenObject8", "Text", ""), "Studio 2");
    EXPECT_EQ(Config().ReadString(ccScreenObjects, "ScreenObject8", "RemoteID", ""), "OBJ8");
}

TEST_F(ToolWindowTest, TheLEDClockShowsTheCorrectedTimeAndRepaintsOncePerSecond) {
    // Starting 50 ms into the second keeps the next 200 ms inside it, so one repaint is expected.
    clock_.clock.SetNow(Today(9, 5, 0, 50));
    TLEDClockToolWindowForm window(nullptr, &instance_);
    EXPECT_EQ(window.GetDefaultHeight(), 150);
    // The size used in the layout tests, so the dot positions checked there give the pixels probed
    // here.
    window.Clock()->setFixedSize(220, 220);
    window.adjustSize();
    window.show();
    Tick(std::chrono::milliseconds(200));
    EXPECT_EQ(window.Clock()->TimedRepaints(), 1);
    QImage shot = SaveScreenshot(*window.Clock(), "0905-00");
    // One second dot at the top, none to its right; the hour dot at three o'clock.
    EXPECT_TRUE(ColorNear(shot.pixelColor(110, 16), QColor(255, 0, 0)));
    // Probes hit the middle of a dot, its corner plus 3: the hour dot at (207, 107) is read at
    // (210, 110). The place of second 15, corner (201, 107), is read at (204, 110) and must still
    // be dark.
    EXPECT_TRUE(ColorNear(shot.pixelColor(210, 110), QColor(255, 0, 0)));
    EXPECT_TRUE(ColorNear(shot.pixelColor(204, 110), QColor(0, 0, 0)));
    EXPECT_TRUE(ColorNear(shot.pixelColor(60, 60), QColor(0, 0, 0)));
    // Ten checks in two seconds make two more repaints, one per new second.
    Tick(std::chrono::milliseconds(2000));
    // The clock went from 0.25 s to 2.25 s and so entered seconds 1 and 2: two repaints on top of
    // the first.
    EXPECT_EQ(window.Clock()->TimedRepaints(), 3);
    clock_.clock.SetNow(Today(9, 5, 59, 50));
    Tick(std::chrono::milliseconds(200));
    shot = SaveScreenshot(*window.Clock(), "0905-59");
    EXPECT_TRUE(ColorNear(shot.pixelColor(204, 110), QColor(255, 0, 0))) << "the ring is full at second 59";
    // Second 45 has its corner at (13, 107), so its middle is at (16, 110).
    EXPECT_TRUE(ColorNear(shot.pixelColor(16, 110), QColor(255, 0, 0)));

    // A tiny control paints its background only.
    const QImage tiny = TLEDClockPainter::Render(QSize(15, 15), Today(9, 5, 0), Qt::red, Qt::black);
    for (int y = 0; y < 15; ++y) {
        for (int x = 0; x < 15; ++x) {
            // ASSERT stops at the first wrong pixel instead of reporting up to 225 of them.
            ASSERT_EQ(tiny.pixelColor(x, y), QColor(Qt::black)) << x << "," << y;
        }
    }
    EXPECT_TRUE(TakeGuiFailures().empty());
}

TEST_F(ToolWindowTest, LEDClockColoursChangeThePreviewAtOnceAndTheWindowOnOk) {
    TLEDClockToolWindowForm window(nullptr, &instance_);
    std::unique_ptr<QDialog> dialog(window.CreateConfigForm(nullptr));
    auto* form = dynamic_cast<TLEDClockToolWindowConfigForm*>(dialog.get());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Preview()->GetDotColor(), QColor(255, 0, 0));
    form->ColorChooser = [](const QColor&) { return std::optional<QColor>(QColor(0, 160, 255)); };
    QTest::mouseClick(form->findChild<QPushButton*>("btnSelectDotColor"), Qt::LeftButton);
    EXPECT_EQ(form->Preview()->GetDotColor(), QColor(0, 160, 255));
    // The colour has reached the preview alone; the window gets it when OK is pressed.
    EXPECT_EQ(window.Clock()->GetDotColor(), QColor(255, 0, 0));
    // An empty optional is the answer of a cancelled colour dialog and must leave the colour as it
    // was.
    form->ColorChooser = [](const QColor&) { return std::optional<QColor>(); };
    QTest::mouseClick(form->findChild<QPushButton*>("btnSelectBackgroundColor"), Qt::LeftButton);
    EXPECT_EQ(form->Preview()->GetBackgroundColor(), QColor(0, 0, 0)) << "cancelled";
    form->resize(420, 480);
    form->show();
    SaveScreenshot(*form, "dialog");
    QTest::mouseClick(form->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    EXPECT_EQ(window.Clock()->GetDotColor(), QColor(0, 160, 255));
}

TEST_F(ToolWindowTest, AdjustingTheTimeMovesEveryClockAndResetBringsThemBack) {
    TTimeToolWindowForm time(nullptr, &instance_);
    TLEDClockToolWindowForm led(nullptr, &instance_);
    EXPECT_EQ(time.GetCaption(), "Date or time (hh:nn:ss)");
    time.show();
    led.show();
    // This moves the computer clock to 09:05:00.100, the base of the sums below.
    Tick();
    EXPECT_EQ(PanelText(time), "09:05:00");

    // Set at once keeps the corrected time.
    instance_.SetTimeCorrection(TDateTime(0.25 / 86400));
    {
        TAdjustTimeForm form(nullptr, &instance_);
        // 0.100 s on the computer clock plus the correction of 0.250 s.
        EXPECT_EQ(form.TimePicker()->time(), QTime(9, 5, 0, 350)) << "the corrected time, ticked once";
        EXPECT_EQ(form.DatePicker()->date(), QDate(2026, 12, 13));
        SaveScreenshot(form, "dialog");
        QTest::mouseClick(form.findChild<QPushButton*>("btnSet"), Qt::LeftButton);
        EXPECT_EQ(form.result(), QDialog::Accepted);
    }
    // Set recomputes the correction from the pickers: 0.350 - 0.100 = 0.250 s. The pickers hold
    // whole milliseconds, so the check allows 2 ms.
    EXPECT_NEAR(instance_.GetTimeCorrection().Value * 86400, 0.25, 0.002);

    // An hour ahead: the time window and the LED clock follow at their next tick.
    {
        TAdjustTimeForm form(nullptr, &instance_);
        form.TimePicker()->setTime(QTime(10, 5, 0));
        QTest::mouseClick(form.findChild<QPushButton*>("btnSet"), Qt::LeftButton);
    }
    // The pickers hold whole moments; the computer clock stands at 09:05:00.1.
    EXPECT_NEAR(instance_.GetTimeCorrection().Value * 86400, 3600 - 0.1, 0.002);
    // Taken before the tick because earlier ticks may have repainted already. Both 100 ms steps
    // fall within the corrected second 10:05:00, so just one more repaint is due.
    const int repaints = led.Clock()->TimedRepaints();
    Tick(std::chrono::milliseconds(200));
    EXPECT_EQ(PanelText(time), "10:05:00");
    EXPECT_EQ(led.Clock()->TimedRepaints(), repaints + 1);
    SaveScreenshot(time, "hour-ahead");

    {
        TAdjustTimeForm form(nullptr, &instance_);
        QTest::mouseClick(form.findChild<QPushButton*>("btnReset"), Qt::LeftButton);
    }
    // Exactly zero, with no tolerance: Reset clears the correction instead of working it out from
    // the pickers.
    EXPECT_EQ(instance_.GetTimeCorrection().Value, 0);
    Tick();
    EXPECT_EQ(PanelText(time), "09:05:00");

    // Three days back, earlier in the day: a negative correction over days. Cancel keeps it.
    {
        TAdjustTimeForm form(nullptr, &instance_);
        form.DatePicker()->setDate(QDate(2026, 12, 10));
        form.TimePicker()->setTime(QTime(8, 5, 0));
        QTest::mouseClick(form.findChild<QPushButton*>("btnSet"), Qt::LeftButton);
    }
    // The computer clock has reached 09:05:00.4 on the 13th. Picking 08:05:00 on the 10th gives
    // minus three days, minus one hour, minus 0.4 s.
    const double threeDaysBack = -3 * 86400 - 3600 - 0.4;
    EXPECT_NEAR(instance_.GetTimeCorrection().Value * 86400, threeDaysBack, 0.002);
    {
        TAdjustTimeForm form(nullptr, &instance_);
        form.TimePicker()->setTime(QTime(1, 0, 0));
        QTest::mouseClick(form.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
        EXPECT_EQ(form.result(), QDialog::Rejected);
    }
    // The time picked before Cancel, 01:00, must leave no trace.
    EXPECT_NEAR(instance_.GetTimeCorrection().Value * 86400, threeDaysBack, 0.002);

    // A double-click on the time window opens the dialog modally.
    bool opened = false;
    // The script has to be ready before the double-click: a modal dialog runs its own event loop,
    // and the click returns only once it has closed.
    TModalScript script({[&](QWidget* modal) {
        opened = dynamic_cast<TAdjustTimeForm*>(modal) != nullptr;
        QTest::mouseClick(modal->findChild<QPushButton*>("btnReset"), Qt::LeftButton);
    }});
    QTest::mouseDClick(&time, Qt::LeftButton);
    EXPECT_TRUE(opened);
    // The correction was still three days back, so zero proves that the dialog opened by the
    // window works on the same instance.
    EXPECT_EQ(instance_.GetTimeCorrection().Value, 0);
}

// An event list whose next execution the test sets.
class TFixedEventList final : public TEventList {
public:
    // Pass TDateTime(-1) for a list with nothing pending.
    TFixedEventList(IInstanceData* instance, TDateTime next) : TEventList(instance), next_(next) {}
    TDateTime GetNextExecution() override { return next_; }

private:
    TDateTime next_;
};

class TEventPlaylist final : public TStubPlaybackControl {
public:
    // The playback control keeps its own reference to the list, and GetEventList hands out that
    // same list on each call.
    TEventPlaylist(IInstanceData* instance, TDateTime next)
        : TStubPlaybackControl(instance), events_(MakeRef<TFixedEventList>(instance, next)) {}
    Ref<IEventList> GetEventList() override { return Ref<IEventList>(events_.get()); }

private:
    Ref<TFixedEventList> events_;
};

TEST_F(ToolWindowTest, CountdownsCountToTheHourAndToTheNextEventAndHideWithoutOne) {
    // The Tick adds 100 ms before the text is read: 10:59:59.300, with 0.7 s left, and further
    // down 10:45:30.500.
    clock_.clock.SetNow(Today(10, 59, 59, 200));
    THourCountdownToolWindowForm hour(nullptr, &instance_);
    hour.show();
    Tick();
    EXPECT_EQ(PanelText(hour), "- 00:01");
    EXPECT_FALSE(hour.GetCapabilities().Contains(twcAutoHide));
    clock_.clock.SetNow(Today(10, 45, 30, 400));
    Tick();
    EXPECT_EQ(PanelText(hour), "- 14:30");
    SaveScreenshot(hour);

    TEventCountdownToolWindowForm events(nullptr, &instance_);
    EXPECT_TRUE(events.GetCapabilities().Contains(twcAutoHide));
    // Visibility depends on this flag as well as on AutoHide, so without it the visible checks
    // below would fail.
    events.SetPlaced(true);
    events.show();
    Tick();
    // The instance's engine is still null here. The window must cope with that, and with AutoHide
    // off it stays visible with its dashes.
    EXPECT_EQ(PanelText(events), "----") << "no engine";
    EXPECT_TRUE(events.isVisible());
    auto engine = MakeRef<TCountdownEngine>();
    instance_.engine = Ref<IEngine>(engine.get());
    // The instance and the test share one engine, so controls added later are seen at the next
    // tick without handing it over again.
    engine->controls.push_back(Ref<IPlaybackControl>(MakeRef<TEventPlaylist>(&instance_, TDateTime(-1))));
    events.SetAutoHide(true);
    Tick();
    EXPECT_EQ(PanelText(events), "----");
    EXPECT_FALSE(events.isVisible()) << "nothing pending hides with AutoHide";
    SaveScreenshot(events, "none");
    // The later event is added first, so taking the first pending one instead of the earliest
    // would show up as a wrong time.
    engine->controls.push_back(Ref<IPlaybackControl>(MakeRef<TEventPlaylist>(&instance_, Today(12, 0, 0))));
    engine->controls.push_back(Ref<IPlaybackControl>(MakeRef<TEventPlaylist>(&instance_, Today(11, 45, 0))));
    // After the tick it is 11:44:30.050, which leaves 29.95 s and rounds up to 00:30.
    clock_.clock.SetNow(Today(11, 44, 29, 950));
    Tick();
    EXPECT_EQ(PanelText(events), "- 00:30") << "to 11:45, the earlier one";
    // The window comes back by itself once an event is pending; the test does not call show again.
    EXPECT_TRUE(events.isVisible());
    SaveScreenshot(events, "pending");
    // A window the main window has not placed stays hidden.
    events.SetPlaced(false);
    Tick();
    // An event is still pending, so it is the cleared flag alone that hides the window.
    EXPECT_FALSE(events.isVisible());
    // The playlists were built on a pointer to the instance. Dropping the instance's reference
    // lets the engine and its controls go with the test's local one, while the instance still
    // stands.
    instance_.engine = nullptr;
}

} // namespace
} // namespace ondavera::test
