// The control bar, the playlist window and the progress panel over real playback controls
// on fake outputs, on the manual clock.

#include "core/log/logger.h"
#include "gui/framework/qt_colors.h"
#include "gui/players/player_panel.h"
#include "gui/players/progress_panel.h"
#include "gui/playlist/control_bar.h"
#include "gui/playlist/playback_form.h"
#include "gui/playlist/playlist_view.h"
#include "gui/support/gui_test.h"
#include "playlist/actions/event_list.h"
#include "playlist/core_classes.h"
#include "playout/cart_player_control.h"
#include "playout/playback_control.h"
#include "playout/player_fixtures.h"
#include "support/stub_engine.h"

#include <QTest>
#include <QToolButton>

namespace ondavera::test {
namespace {

// The colour of an unlit button: ASSIST while automation is on, and whichever of PLAY and STOP is
// not the current state. It comes from the toolkit's colour constant, while the two below are
// fixed RGB values for a lit AUTO and for the lit one of PLAY and STOP.
const QColor ButtonFace = ToQColor(clBtnFace);
const QColor Red(0xFF, 0, 0);
const QColor ActiveBlue(0x80, 0xB0, 0xFF);

// Fixture that builds playback controls on demand, puts widgets on them and pumps the event queue
// by hand. A test typically fills a control with Item(), opens a widget with Show() or Bar(), acts
// on it, calls Sync() or Advance() and then reads state or pixels. Options and configuration that
// a widget should start with are set before it is built.
class ControlBarTest : public PlayerTest {
protected:
    ControlBarTest() {
        InstallPlaylistModel();
        RegisterCoreClasses(instance_.Factory());
        logger_ = MakeRef<TLogger>(&instance_);
        instance_.SetLogger(Ref<ILogger>(logger_.get()));
    }
    ~ControlBarTest() override {
        // Widgets go first because they were built on references to the controls. Each Sync() lets
        // work queued by the step before it finish while the instance still has its logger. The
        // logger is detached last, before the member that owns it is released.
        widgets_.clear();
        Sync();
        controls_.clear();
        Sync();
        instance_.SetLogger(nullptr);
    }
    // Creates controls up to the requested index, each numbered by its position, so Control(2) on
    // an empty fixture makes 0, 1 and 2. The returned reference is to the control itself, not to
    // the vector slot, and stays good when the vector grows.
    TPlaybackControl& Control(int index = 0) {
        while (static_cast<int>(controls_.size()) <= index) {
            controls_.push_back(MakeRef<TPlaybackControl>(&instance_, static_cast<int>(controls_.size())));
        }
        return *controls_[static_cast<std::size_t>(index)];
    }
    // Takes ownership of the widget and returns a reference that lasts until widgets_ is cleared;
    // moving the unique_ptr does not move the widget. The height the widget chose is kept and only
    // the width is set. The closing Sync() handles the events that showing it has queued, so a
    // caller can read its layout at once.
    template <typename T> T& Show(std::unique_ptr<T> widget, int width = 640) {
        widget->resize(width, widget->height());
        widget->show();
        T& result = *widget;
        widgets_.push_back(std::move(widget));
        Sync();
        return result;
    }
    TOndaveraControlBar& Bar(int index = 0) {
        return Show(std::make_unique<TOndaveraControlBar>(nullptr, Ref<IPlaybackControl>(&Control(index)),
                                                          &instance_));
    }
    // The first drain can start action runs, the join waits for them, and the second drain
    // delivers what they posted meanwhile. With a single drain a test could read state from before
    // those results arrived.
    void Sync() {
        DrainEvents(instance_);
        JoinActionRuns(&instance_);
        DrainEvents(instance_);
    }
    // Adds an item of 9000 ms whose start-next marker is at 8000 ms. An item therefore counts for
    // 8 seconds in the remaining time: one gives 0:00:08, two give 0:00:16.
    void Item(const std::string& title, int control = 0) {
        Ref<IFilePlaylistItem> item = NewItem(Ms(0), Ms(9000));
        item->SetTitle(title);
        item->SetFilename(title + ".wav");
        item->SetCuePosition(ptStartNext, Ms(8000));
        Control(control).Add(Ref<IInterface>(item));
        Sync();
    }
    // The timers run on the clock.
    void Advance(std::chrono::milliseconds ms) {
        // Moves the clock but not the audio: a test that needs a player further on also calls
        // PlayTo() on its source, and does so first, so that the timers firing here see the new
        // position.
        clock_.clock.Advance(ms);
        Sync();
    }
    // A pixel of a button away from its caption and glyph.
    static QColor Inside(const QImage& image, const QRect& rect) {
        // Uses widget coordinates directly as image pixels. The rectangle must not be null: a null
        // one has left and top 0, so pixel (4, 4) of the bar would be sampled in place of the
        // button.
        return image.pixelColor(rect.left() + 4, rect.top() + 4);
    }

    Ref<TLogger> logger_;
    std::vector<Ref<TPlaybackControl>> controls_;
    std::vector<std::unique_ptr<QWidget>> widgets_;
};

TEST_F(ControlBarTest, WithoutAutomationAllowedOnlyTheBoxesShowAndClicksDoNothing) {
    // The set is changed in a local variable and takes effect through SetOptions().
    TPlaybackControlOptions options = Control().GetOptions();
    options.Exclude(plcoAllowAutomation);
    Control().SetOptions(options);
    Item("Alpha");
    TOndaveraControlBar& bar = Bar();
    SaveScreenshot(bar, "no-automation");
    for (auto hit :
         {TOndaveraControlBar::hitAssist, TOndaveraControlBar::hitAuto, TOndaveraControlBar::hitPlay,
          TOndaveraControlBar::hitStop, TOndaveraControlBar::hitNext, TOndaveraControlBar::hitAssistNext}) {
        EXPECT_TRUE(bar.HitRect(hit).isNull()) << hit;
    }
    for (auto hit :
         {TOndaveraControlBar::hitClock, TOndaveraControlBar::hitCount, TOndaveraControlBar::hitEvent}) {
        EXPECT_FALSE(bar.HitRect(hit).isNull()) << hit;
    }
    EXPECT_EQ(bar.ClockText(), "0:00:08") << "to the start-next marker";
    // Where AUTO would be.
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(40, bar.height() / 2));
    Sync();
    EXPECT_FALSE(Control().GetAutomation());
}

TEST_F(ControlBarTest, AutomationColoursFlashAndTransport) {
    // Live backtiming: the remaining time follows the clock.
    TPlaybackControlOptions options = Control().GetOptions();
    options.Include(plcoLiveBacktiming);
    Control().SetOptions(options);
    Item("Alpha");
    Item("Beta");
    TOndaveraControlBar& bar = Bar();
    ASSERT_FALSE(bar.HitRect(TOndaveraControlBar::hitAssistNext).isNull()) << "assist shows its NEXT";
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.HitRect(TOndaveraControlBar::hitAuto).center());
    Sync();
    ASSERT_TRUE(Control().GetAutomation());
    QImage image = SaveScreenshot(bar, "automation-stopped");
    EXPECT_TRUE(ColorNear(Inside(image, bar.HitRect(TOndaveraControlBar::hitAssist)), ButtonFace));
    EXPECT_TRUE(ColorNear(Inside(image, bar.HitRect(TOndaveraControlBar::hitAuto)), Red));
    EXPECT_TRUE(ColorNear(Inside(image, bar.HitRect(TOndaveraControlBar::hitStop)), ActiveBlue));
    EXPECT_TRUE(ColorNear(Inside(image, bar.HitRect(TOndaveraControlBar::hitPlay)), ButtonFace));
    // Both NEXT buttons are gone here: the assist one belongs to automation being off, the other
    // appears once automation plays.
    EXPECT_TRUE(bar.HitRect(TOndaveraControlBar::hitNext).isNull());
    EXPECT_TRUE(bar.HitRect(TOndaveraControlBar::hitAssistNext).isNull());
    // Steady while not playing.
    Advance(std::chrono::milliseconds(500));
    // 500 ms is one whole flash phase, so a flashing button would have changed colour by now.
    EXPECT_TRUE(ColorNear(Inside(SaveScreenshot(bar), bar.HitRect(TOndaveraControlBar::hitAuto)), Red));

    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.HitRect(TOndaveraControlBar::hitPlay).center());
    Sync();
    ASSERT_TRUE(Control().GetAutomationPlaying());
    image = SaveScreenshot(bar, "automation-playing");
    EXPECT_TRUE(ColorNear(Inside(image, bar.HitRect(TOndaveraControlBar::hitPlay)), ActiveBlue));
    EXPECT_TRUE(ColorNear(Inside(image, bar.HitRect(TOndaveraControlBar::hitStop)), ButtonFace));
    ASSERT_FALSE(bar.HitRect(TOndaveraControlBar::hitNext).isNull());
    // AUTO flashes in half-second phases of the clock.
    std::set<TColor> seen;
    // Four samples 250 ms apart span 750 ms, which crosses a phase boundary wherever in a phase
    // the loop starts. The set drops repeats, so it ends up with exactly the two colours.
    for (int i = 0; i < 4; ++i) {
        seen.insert(bar.AutoColor());
        Advance(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(seen, (std::set<TColor>{bar.AutoButtonColor, bar.AutoButtonActiveColor}));
    // The clock box follows the remaining duration.
    const std::string before = bar.ClockText();
    SourceOf(*Control().GetPlayer(0))->PlayTo(Ms(3000));
    Advance(std::chrono::milliseconds(3000));
    SaveScreenshot(bar, "playing-later");
    EXPECT_EQ(before, "0:00:16");
    EXPECT_EQ(bar.ClockText(), "0:00:13");

    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.HitRect(TOndaveraControlBar::hitNext).center());
    Sync();
    EXPECT_EQ(Control().GetPlayer(1)->GetState(), psPlaying) << "NEXT starts the next item";
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.HitRect(TOndaveraControlBar::hitStop).center());
    Sync();
    EXPECT_FALSE(Control().GetAutomationPlaying());
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.HitRect(TOndaveraControlBar::hitAssist).center());
    Sync();
    EXPECT_FALSE(Control().GetAutomation());
}

// Without live backtiming the list's times are not redone each second, yet the clock box
// counts down while an item plays, and stops counting when it stops.
TEST_F(ControlBarTest, RemainingTimeCountsDownWithoutLiveBacktiming) {
    // Guards the premise of the test: if the default options ever included live backtiming, the
    // countdown below would prove nothing.
    ASSERT_FALSE(Control().GetOptions().Contains(plcoLiveBacktiming));
    Item("Alpha");
    Item("Beta");
    TOndaveraControlBar& bar = Bar();
    EXPECT_EQ(bar.ClockText(), "0:00:16");
    Control().AssistNext();
    Sync();
    TPlayerControl& player = *Control().GetPlayer(0);
    ASSERT_EQ(player.GetState(), psPlaying);
    // Positions are absolute, not steps: at 3000 ms played, 16000 - 3000 leaves 13000 ms, shown as
    // 0:00:13. The clock moves just 400 ms per round while the position jumps by up to 4000 ms, so
    // the text has to follow the position and not the elapsed clock time.
    for (const auto& [played, shown] : std::vector<std::pair<int, std::string>>{
             {1000, "0:00:15"}, {3000, "0:00:13"}, {7000, "0:00:09"}}) {
        SourceOf(player)->PlayTo(Ms(played));
        Advance(std::chrono::milliseconds(400));
        EXPECT_EQ(bar.ClockText(), shown) << played;
        EXPECT_EQ(Control().GetRemainingDuration(), Ms(16000 - played)) << played;
    }
    SaveScreenshot(bar, "counting-down");
    player.ExecutePlayerCommand(pcStop);
    Sync();
    // Gives the bar time for a last refresh after the stop, so that the reference text is the
    // settled one. The 2000 ms that follow are more than a full second, the smallest step the text
    // can show.
    Advance(std::chrono::milliseconds(400));
    const std::string stopped = bar.ClockText();
    Advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(bar.ClockText(), stopped) << "nothing plays, nothing counts";
}

TEST_F(ControlBarTest, AssistNextStartsTheNextPlayer) {
    Item("Alpha");
    Item("Beta");
    TOndaveraControlBar& bar = Bar();
    // Adding the items has already loaded the first one into player 0, which is what NEXT then
    // starts.
    ASSERT_EQ(Control().GetPlayer(0)->GetState(), psLoaded);
    SaveScreenshot(bar, "assist");
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.HitRect(TOndaveraControlBar::hitAssistNext).center());
    Sync();
    EXPECT_EQ(Control().GetPlayer(0)->GetState(), psPlaying);

    // The event box opens the playlist's event scheduler.
    const TPanelDialogs saved = PanelDialogs();
    std::vector<int> opened;
    PanelDialogs().ShowEventScheduler = [&](QWidget* owner, int index, const Ref<IInterface>& events,
                                            IInstanceData*) {
        EXPECT_EQ(owner, &bar);
        EXPECT_EQ(ItemIdentity(events), ItemIdentity(Ref<IInterface>(Control().GetEventList())));
        opened.push_back(index);
    };
    // No Sync() is needed before the check, as the hook is called while the click is being
    // handled.
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.HitRect(TOndaveraControlBar::hitEvent).center());
    PanelDialogs() = saved;
    // Comparing the whole vector checks both the playlist index and that the scheduler was opened
    // exactly once.
    EXPECT_EQ(opened, std::vector<int>{0});
}

TEST_F(ControlBarTest, LayoutOptionsAndSingleToggle) {
    // The digit in the section name is the index of the playback control, and the values are
    // written before Bar() builds the widget that uses them.
    config_->WriteOnOff("gui", "ControlBar0", "ShowDuration", false);
    config_->WriteOnOff("gui", "ControlBar0", "SeparateAutomationButtons", false);
    TOndaveraControlBar& bar = Bar();
    SaveScreenshot(bar, "no-duration");
    EXPECT_TRUE(bar.HitRect(TOndaveraControlBar::hitClock).isNull());
    // QRect::right() is left + width - 1, so a box flush with the edge ends at width() - 1.
    EXPECT_EQ(bar.HitRect(TOndaveraControlBar::hitEvent).right(), bar.width() - 1)
        << "the event box moves right";
    EXPECT_TRUE(bar.HitRect(TOndaveraControlBar::hitAssist).isNull());
    // One button switches both ways.
    const QPoint toggle = bar.HitRect(TOndaveraControlBar::hitAuto).center();
    QTest::mouseClick(&bar, Qt::LeftButton, {}, toggle);
    Sync();
    EXPECT_TRUE(Control().GetAutomation());
    QTest::mouseClick(&bar, Qt::LeftButton, {}, toggle);
    Sync();
    EXPECT_FALSE(Control().GetAutomation());
}

TEST_F(ControlBarTest, SkinSectionOfOnePlaylistOverridesTheGeneralOne) {
    // Playlist 1 has a section of its own and gets 0x010101; playlist 0 has none and falls back to
    // the general 0x020202. Equal red, green and blue parts keep the expected numbers independent
    // of the byte order of a TColor.
    config_->WriteString("skin", "Playlist1", "AutoButtonActiveColor", "#010101");
    config_->WriteString("skin", "Playlist", "AutoButtonActiveColor", "#020202");
    TOndaveraControlBar& first = Bar(0);
    TOndaveraControlBar& second = Bar(1);
    EXPECT_EQ(first.AutoButtonActiveColor, 0x020202u);
    EXPECT_EQ(second.AutoButtonActiveColor, 0x010101u);
    // With automation on but not playing, AUTO shows its active colour steadily, so the configured
    // value can be checked in the pixels without regard to the flash phase.
    Control(1).SetAutomation(true);
    Sync();
    EXPECT_TRUE(ColorNear(Inside(SaveScreenshot(second), second.HitRect(TOndaveraControlBar::hitAuto)),
                          QColor(1, 1, 1), 2));
}

// ---- the playlist window ----

TEST_F(ControlBarTest, PlaylistWindowPlacesItsBarAndFollowsAutomation) {
    Item("Alpha");
    Item("Beta");
    config_->WriteOnOff("gui", "ControlBar1", "Bottom", true);
    config_->WriteOnOff("gui", "ControlBar2", "Visible", false);
    // Makes sure all three controls exist before the first window is built.
    Control(2);
    TPlaybackForm& top =
        Show(std::make_unique<TPlaybackForm>(nullptr, Ref<IPlaybackControl>(&Control(0)), &instance_));
    TPlaybackForm& bottom =
        Show(std::make_unique<TPlaybackForm>(nullptr, Ref<IPlaybackControl>(&Control(1)), &instance_));
    TPlaybackForm& hidden =
        Show(std::make_unique<TPlaybackForm>(nullptr, Ref<IPlaybackControl>(&Control(2)), &instance_));
    SaveScreenshot(top, "top");
    SaveScreenshot(bottom, "bottom");
    SaveScreenshot(hidden, "hidden");
    // Y grows downwards, so a bar above the view has its bottom edge at the smaller value.
    EXPECT_LT(top.ControlBar()->geometry().bottom(), top.View()->geometry().top());
    EXPECT_GT(bottom.ControlBar()->geometry().top(), bottom.View()->geometry().bottom());
    EXPECT_FALSE(hidden.ControlBar()->isVisible());
    EXPECT_EQ(hidden.View()->geometry(), hidden.rect()) << "the view fills the window";
    EXPECT_FALSE(top.TopPanel()->isVisible());

    // The hidden top panel's buttons follow the playlist and drive it.
    EXPECT_TRUE(top.btnAssist->isChecked());
    // isVisibleTo() tells whether the buttons would show if the top panel did. Plain isVisible()
    // is false for every child of a hidden panel and could not tell the two states apart.
    EXPECT_FALSE(top.AutomationButtons()->isVisibleTo(top.TopPanel()));
    // click() works on a button that is not on screen, though it does nothing on a disabled one.
    top.btnAuto->click();
    Sync();
    ASSERT_TRUE(Control(0).GetAutomation());
    EXPECT_TRUE(top.btnAuto->isChecked());
    EXPECT_TRUE(top.AutomationButtons()->isVisibleTo(top.TopPanel()));
    EXPECT_TRUE(top.btnStop->isChecked());
    EXPECT_FALSE(top.btnNext->isEnabled());
    top.btnPlay->click();
    Sync();
    EXPECT_TRUE(Control(0).GetAutomationPlaying());
    EXPECT_TRUE(top.btnPlay->isChecked());
    EXPECT_TRUE(top.btnNext->isEnabled());
    SaveScreenshot(top, "playing");
    top.btnStop->click();
    Sync();
    EXPECT_FALSE(Control(0).GetAutomationPlaying());
}

// ---- the progress panel ----

class TListEngine final : public TStubEngine {
public:
    int GetPlaybackControlCount() override { return 0; }
    Ref<IPlaybackControl> GetPlaybackControl(int) override { return nullptr; }
    void Initialize() override {}
    void Finalize() override {}
    IActivePlayerList& GetActivePlayers() override { return list; }
    struct TList final : IActivePlayerList {
        int GetCount() override { return static_cast<int>(players.size()); }
        // at() throws on an index out of range, a negative one included, since the cast turns it
        // into a huge value.
        IPlayerControl* GetItem(int i) override { return players.at(static_cast<std::size_t>(i)); }
        int IndexOf(const IPlayerControl* p) override {
            const auto at = std::find(players.begin(), players.end(), p);
            return at == players.end() ? -1 : static_cast<int>(at - players.begin());
        }
        std::vector<IPlayerControl*> GetPlayers() override { return players; }
        std::vector<IPlayerControl*> players;
    } list;
};

TEST_F(ControlBarTest, ProgressPanelSkipsCartsAndHidesWhenIdle) {
    config_->WriteString("skin", "ProgressBar", "ProgressBarIdleColor", "#123456");
    Item("Alpha");
    Ref<TListEngine> engine = MakeRef<TListEngine>();
    auto cart = MakeOwned<TCartPlayerControl>(&instance_, playlistLock_, 0, 1, TPlayerControlOptions{});
    engine->list.players = {cart.get()};
    TProgressPanel& panel = Show(std::make_unique<TProgressPanel>(nullptr, Ref<IEngine>(engine), &instance_));
    // The panel reads the list on its timer, so each change of list or options is followed by an
    // Advance() before the result is checked.
    Advance(std::chrono::milliseconds(100));
    EXPECT_EQ(panel.Shown(), nullptr) << "carts are left out by default";
    QImage image = SaveScreenshot(panel, "cart-only");
    EXPECT_TRUE(ColorNear(image.pixelColor(panel.width() / 2, 16), QColor(0x12, 0x34, 0x56)));

    TPlayerControl& player = *Control().GetPlayer(0);
    player.ExecutePlayerCommand(pcStart);
    Sync();
    // 5000 of 9000 ms is about 56 %, just past halfway, and the pixel sampled below lies at half
    // the panel's width.
    SourceOf(player)->PlayTo(Ms(5000));
    // The cart stays first in the list, so showing the player proves that the cart was skipped and
    // not merely outranked by order. Once the ignore option is removed, the same list yields the
    // cart.
    engine->list.players = {cart.get(), &player};
    Advance(std::chrono::milliseconds(100));
    EXPECT_EQ(panel.Shown(), &player);
    image = SaveScreenshot(panel, "playing");
    EXPECT_FALSE(ColorNear(image.pixelColor(panel.width() / 2, 16), QColor(0x12, 0x34, 0x56)));

    panel.Options.Exclude(pboIgnoreCartwall);
    Advance(std::chrono::milliseconds(100));
    EXPECT_EQ(panel.Shown(), cart.get());

    // Auto-hide: gone while nothing plays, back with the first player.
    panel.Options.Include(pboAutoHide);
    engine->list.players.clear();
    Advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(panel.isVisible());
    // The timer has to keep running while the panel is hidden, otherwise it would not notice the
    // new player and come back.
    engine->list.players = {&player};
    Advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(panel.isVisible());
    // The panel would otherwise live until the fixture is destroyed, after the local cart it has
    // shown is gone. It is also removed before the player is stopped.
    widgets_.clear();
    Sync();
    player.ExecutePlayerCommand(pcStop);
    Sync();
}

TEST_F(ControlBarTest, ProgressPanelIntervalHasAFloor) {
    Ref<TListEngine> engine = MakeRef<TListEngine>();
    // Each case is the stored value, then the expected UpdateInterval() and the expected timer
    // period in milliseconds. They have separate floors: 0 and -5 become 1 and 10, while 40 is
    // above both and passes unchanged.
    const std::vector<std::pair<int, std::pair<int, int>>> cases{{0, {1, 10}}, {-5, {1, 10}}, {40, {40, 40}}};
    for (const auto& [stored, expected] : cases) {
        config_->WriteInteger("gui", "ProgressBar", "UpdateInterval", stored);
        // Built anew for each case, because the stored interval is written before construction. It
        // is never shown.
        TProgressPanel panel(nullptr, Ref<IEngine>(engine), &instance_);
        EXPECT_EQ(panel.UpdateInterval(), expected.first) << stored;
        EXPECT_EQ(panel.TimerInterval().count(), expected.second) << stored;
    }
}


// Where automation is not allowed the whole bar ignores clicks, the boxes it still shows too,
// even while hit rectangles of an earlier paint with automation allowed are still about.
TEST_F(ControlBarTest, WithoutAutomationAllowedNoClickReachesTheControlOrTheScheduler) {
    Item("Alpha");
    TOndaveraControlBar& bar = Bar();
    // Both points are taken while automation is allowed; afterwards the AUTO rectangle is null and
    // would give no useful centre. The assertions below confirm that they come from real
    // rectangles.
    const QPoint autoButton = bar.HitRect(TOndaveraControlBar::hitAuto).center();
    const QPoint eventBox = bar.HitRect(TOndaveraControlBar::hitEvent).center();
    ASSERT_FALSE(bar.HitRect(TOndaveraControlBar::hitAuto).isNull());
    ASSERT_FALSE(bar.HitRect(TOndaveraControlBar::hitEvent).isNull());
    SaveScreenshot(bar, "allowed-before");

    TPlaybackControlOptions options = Control().GetOptions();
    options.Exclude(plcoAllowAutomation);
    Control().SetOptions(options);
    Sync();
    SaveScreenshot(bar, "not-allowed");
    const TPanelDialogs saved = PanelDialogs();
    // Counts calls instead of opening a dialog. The hook refers to this local, so the saved hooks
    // are restored before the test ends.
    int opened = 0;
    PanelDialogs().ShowEventScheduler = [&](QWidget*, int, const Ref<IInterface>&, IInstanceData*) { ++opened; };
    QTest::mouseClick(&bar, Qt::LeftButton, {}, eventBox);
    Sync();
    QTest::mouseClick(&bar, Qt::LeftButton, {}, autoButton);
    Sync();
    PanelDialogs() = saved;
    EXPECT_EQ(opened, 0) << "the event box opens nothing";
    EXPECT_FALSE(Control().GetAutomation());
    // Still loaded, so neither click started the item.
    EXPECT_EQ(Control().GetPlayer(0)->GetState(), psLoaded);
}

} // namespace
} // namespace ondavera::test
