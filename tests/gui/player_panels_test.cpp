// The player panels over a real playback control on fake outputs: the test moves each
// source's time line, waits until the engine is idle, then lets the panel handle its
// messages. Clicks land on the rectangles the panel last painted.

#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/text/enum_texts.h"
#include "gui/framework/item_dialogs.h"
#include "gui/framework/qt_colors.h"
#include "gui/players/interactive_players.h"
#include "gui/players/player_panel_rules.h"
#include "gui/support/gui_test.h"
#include "playlist/containers/container_item.h"
#include "playlist/core_classes.h"
#include "playout/playback_control.h"
#include "playout/player_fixtures.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QTest>

namespace ondavera::test {
namespace {

// ---- the rules, headless ----

TPlayerFacts Facts(TPlayerState state, bool pfl = false, bool next = false) {
    // An item is present in every state but psEmpty, and cueable is set throughout. The other
    // facts keep the struct's defaults, so a case sets just what it is about.
    TPlayerFacts f;
    f.state = state;
    f.pfl = pfl;
    f.isNext = next;
    f.hasItem = state != psEmpty;
    f.cueable = true;
    return f;
}

// The trailing space in captions such as "NEXT " and "PFL " belongs to the expected text, since
// the parts are joined: a next player in hook mode reads "NEXT HOOK ". The comparison is exact, so
// dropping a space fails the case.
TEST(PlayerPanelRules, StateCaptions) {
    TPlayerFacts hook = Facts(psLoaded, false, true);
    hook.controlOptions.Include(poHookMode);
    TPlayerFacts cue = Facts(psLoaded);
    cue.cueIn = Ms(1500);
    TPlayerFacts cueAtZero = Facts(psLoaded, false, true);
    // On air the hook caption comes from hookActive, while a loaded player takes it from
    // poHookMode in the control options. The two facts are set separately here to keep both
    // sources covered.
    TPlayerFacts hookOnAir = Facts(psPlaying);
    hookOnAir.hookActive = true;
    const std::vector<std::pair<TPlayerFacts, std::string>> cases{
        {hook, "NEXT HOOK "},
        {cue, "CUE "},
        {cueAtZero, "NEXT "},
        {Facts(psPaused, true), "PFL PAUSE"},
        {Facts(psLoaded, true), "PFL "},
        {Facts(psPlaying), "ON AIR"},
        {hookOnAir, "HOOK ON AIR"},
        {Facts(psFading), "FADE"},
        {Facts(psEOF), "EOF"},
        {Facts(psError), "ERROR"},
        {Facts(psLoading), "LOADING"},
        {Facts(psEmpty), ""},
        {Facts(psStopped), ""},
    };
    for (const auto& [facts, caption] : cases) {
        EXPECT_EQ(PlayerStateCaption(facts), caption) << PlayerStateToStr(facts.state);
    }
}

TEST(PlayerPanelRules, StateColoursAndFonts) {
    // The array is indexed by state up to and including psNext. Each slot gets its own value,
    // 0x100 plus the index, so a wrong colour in a failure tells which state was looked up
    // instead.
    std::array<TColor, psNext + 1> colors{};
    for (int s = 0; s <= psNext; ++s) {
        colors[s] = static_cast<TColor>(0x100 + s);
    }
    TPlayerFacts colored = Facts(psPaused);
    colored.itemColored = true;
    colored.itemColor = 0xABCDEF;
    TPlayerOptions itemColor;
    itemColor.Include(poItemColor);
    EXPECT_EQ(PlayerStateColor(Facts(psLoaded, false, true), colors, {}), colors[psNext]);
    // The item has a colour of its own, but with no options passed the paused state's colour is
    // expected. The next line adds poItemColor and the same facts give 0xABCDEF.
    EXPECT_EQ(PlayerStateColor(colored, colors, {}), colors[psPaused]);
    EXPECT_EQ(PlayerStateColor(colored, colors, itemColor), 0xABCDEFu);
    EXPECT_EQ(PlayerStateColor(Facts(psPaused, true), colors, itemColor), colors[psPFL]) << "pre-listen wins";
    // The order of precedence for fonts: pre-listen comes before next on a loaded player, but a
    // playing player keeps the playing font even with the pre-listen flag set.
    EXPECT_EQ(PlayerFontState(Facts(psLoaded, true, true)), psPFL);
    EXPECT_EQ(PlayerFontState(Facts(psLoaded, false, true)), psNext);
    EXPECT_EQ(PlayerFontState(Facts(psPlaying, true)), psPlaying);
}

TEST(PlayerPanelRules, ButtonTable) {
    // Each row: state, pre-listen, independent pre-listen; then the buttons active and enabled.
    struct TRow {
        TPlayerState state;
        bool pfl;
        bool independent;
        std::vector<TPlayerButton> active;
        std::vector<TPlayerButton> enabled;
    };
    // The second and third loaded rows differ only in independent pre-listen. Without it,
    // pre-listen takes start, stop, pause and fade-out away from the on-air side and stop is no
    // longer lit; with it, those four stay enabled and stop stays lit beside PFL.
    const std::vector<TRow> rows{
        {psEmpty, false, false, {}, {}},
        {psLoaded,
         false,
         false,
         {btnStop},
         {btnStart, btnStop, btnPause, btnFadeOut, btnClose, btnPFL, btnLoop, btnHook, btnPrevious, btnNext}},
        {psLoaded, true, false, {btnPFL}, {btnClose, btnPFL, btnLoop, btnHook, btnPrevious, btnNext}},
        {psLoaded,
         true,
         true,
         {btnStop, btnPFL},
         {btnStart, btnStop, btnPause, btnFadeOut, btnClose, btnPFL, btnLoop, btnHook, btnPrevious, btnNext}},
        {psPlaying, false, false, {btnStart}, {btnStart, btnStop, btnPause, btnFadeOut, btnLoop, btnHook}},
        {psPaused, true, false, {btnPFL}, {btnClose, btnPFL, btnLoop, btnHook}},
        {psFading, false, false, {btnFadeOut}, {btnStart, btnStop, btnPause, btnFadeOut, btnLoop, btnHook}},
        {psError, false, false, {}, {btnClose, btnPrevious, btnNext}},
        {psStopped,
         false,
         false,
         {},
         {btnStart, btnStop, btnPause, btnFadeOut, btnClose, btnLoop, btnHook, btnPrevious, btnNext}},
    };
    for (const TRow& row : rows) {
        TPlayerFacts f = Facts(row.state, row.pfl);
        if (row.independent) {
            f.controlOptions.Include(poIndependentPFL);
        }
        // The loop runs over the whole enum range up to btnNext, so a button left out of a row's
        // list is checked to be inactive or disabled. A new button in that range therefore needs
        // its place in the rows.
        for (int b = 0; b <= btnNext; ++b) {
            const auto button = static_cast<TPlayerButton>(b);
            const bool active = std::find(row.active.begin(), row.active.end(), button) != row.active.end();
            const bool enabled =
                std::find(row.enabled.begin(), row.enabled.end(), button) != row.enabled.end();
            EXPECT_EQ(PlayerButtonActive(button, f), active)
                << PlayerStateToStr(row.state) << (row.pfl ? " pfl " : " ") << PlayerButtonName(button);
            EXPECT_EQ(PlayerButtonEnabled(button, f), enabled)
                << PlayerStateToStr(row.state) << (row.pfl ? " pfl " : " ") << PlayerButtonName(button);
        }
    }
    // Loop and hook light up from the player's options, never on an empty player.
    TPlayerFacts looped = Facts(psLoaded);
    // The same facts are used twice with the option still included. Only the state changes to
    // psEmpty, hasItem even stays true, so it is the state that puts the light out.
    looped.controlOptions.Include(poLoopAudio);
    EXPECT_TRUE(PlayerButtonActive(btnLoop, looped));
    looped.state = psEmpty;
    EXPECT_FALSE(PlayerButtonActive(btnLoop, looped));
}

TEST(PlayerPanelRules, DisplayModesFlashAndBaseLine) {
    // Clicks go round remain, elapsed and both. Backtime is outside that ring: no step leads to
    // it, and the step out of it goes back to remain.
    EXPECT_EQ(NextDisplayMode(dmRemain), dmElapsed);
    EXPECT_EQ(NextDisplayMode(dmElapsed), dmBoth);
    EXPECT_EQ(NextDisplayMode(dmBoth), dmRemain);
    EXPECT_EQ(NextDisplayMode(dmBacktime), dmRemain);
    // At 3 s of 10 s, 7 s remain. The single displays carry a sign, minus for remaining and plus
    // for elapsed, while the combined one shows elapsed before remaining with no signs.
    EXPECT_EQ(PlayerTimeText(dmRemain, Ms(3000), Ms(10000), "nn:ss", "nn:ss", false), "-00:07");
    EXPECT_EQ(PlayerTimeText(dmElapsed, Ms(3000), Ms(10000), "nn:ss", "nn:ss", false), "+00:03");
    EXPECT_EQ(PlayerTimeText(dmBoth, Ms(3000), Ms(10000), "nn:ss", "nn:ss", false), "00:03 / 00:07");
    // A 10 s warning before an end at 20 s: the first half of every remaining second.
    const std::vector<std::pair<int, bool>> flash{{9000, false},  {10000, false}, {10001, false},
                                                  {10400, false}, {10600, true},  {15499, false},
                                                  {15501, true},  {19999, true}};
    // What counts is the part of a second left over in the remaining time. At 10400 ms 9600 ms
    // remain, and 600 is past the half, so the flash is off; at 10600 ms 9400 ms remain, and 400
    // turns it on. Positions 15499 and 15501 leave 4501 and 4499 ms, which pins the switch to the
    // half second.
    for (const auto& [position, on] : flash) {
        EXPECT_EQ(EOFFlashOn(Ms(20000), Ms(position), Ms(10000)), on) << position;
    }
    EXPECT_FALSE(EOFFlashOn(Ms(20000), Ms(19999), Ms(0))) << "no warning time, no flash";
    // The value of 6 s lies before the 10 s end and becomes the displayed end. In the second case
    // the 12 s value lies past the end, and the result stays at 10 s instead of growing.
    EXPECT_EQ(HookDisplayEnd(Ms(10000), Ms(6000), Ms(0)), Ms(6000));
    EXPECT_EQ(HookDisplayEnd(Ms(10000), Ms(0), Ms(12000)), Ms(10000));
    // With both flags set the result is 80: 150 less 8, less 24, less the 36 pixel button and 2
    // pixels of spacing. With both flags cleared the 24 and the 38 stay in, and only the 8 is
    // taken off, giving 142.
    EXPECT_EQ(PlayerBaseLine(150, 8, 24, true, true, 36), 150 - 8 - 24 - 38);
    EXPECT_EQ(PlayerBaseLine(150, 8, 24, false, false, 36), 142);
}

TEST(PlayerPanelRules, OptionCommands) {
    const std::string id = "PLAYER 1-2";
    struct TCase {
        std::string text;
        std::optional<std::string> name;
        int mode;
    };
    // Only the option name is free in its case, and it comes back in capitals. The player's id,
    // the command word and the ON or OFF must match exactly, the name must be there, and a space
    // must part it from the word. Extra spaces are skipped. Mode 1 is on, 0 is off and -1 toggles.
    const std::vector<TCase> cases{
        {"PLAYER 1-2 GUIOPTION TruncateTime ON", "TRUNCATETIME", 1},
        {"PLAYER 1-2 GUIOPTION truncatetime OFF", "TRUNCATETIME", 0},
        {"PLAYER 1-2 GUIOPTION   Dragging   ON/OFF", "DRAGGING", -1},
        {"PLAYER 1-2 GUIOPTION Dragging on", std::nullopt, 0},
        {"player 1-2 GUIOPTION Dragging ON", std::nullopt, 0},
        {"PLAYER 1-2 guioption Dragging ON", std::nullopt, 0},
        {"PLAYER 1-3 GUIOPTION Dragging ON", std::nullopt, 0},
        {"PLAYER 1-2 GUIOPTION ON", std::nullopt, 0},
        {"PLAYER 1-2 GUIOPTIONDragging ON", std::nullopt, 0},
    };
    for (const TCase& c : cases) {
        const auto parsed = ParseOptionCommand(id, "GUIOPTION", c.text);
        // An assertion, not an expectation: once both sides agree on having a value, the name
        // below can be dereferenced without a check of its own.
        ASSERT_EQ(parsed.has_value(), c.name.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->name, *c.name) << c.text;
            EXPECT_EQ(parsed->mode, c.mode) << c.text;
        }
    }
    // The set starts empty and is changed in place. ON puts the option in, the toggle takes it out
    // again, and both calls return true. An unknown name returns false and must leave the bits at
    // 0.
    TPlayerOptions options;
    EXPECT_TRUE(
        ApplyOptionCommand(options, TOptionCommand{"TRUNCATETIME", 1}, poDragging + 1, &PlayerOptionName));
    EXPECT_TRUE(options.Contains(poTruncateTime));
    EXPECT_TRUE(
        ApplyOptionCommand(options, TOptionCommand{"TRUNCATETIME", -1}, poDragging + 1, &PlayerOptionName));
    EXPECT_FALSE(options.Contains(poTruncateTime));
    EXPECT_FALSE(ApplyOptionCommand(options, TOptionCommand{"NOSUCH", 1}, poDragging + 1, &PlayerOptionName));
    EXPECT_EQ(options.Bits(), 0u);
}

// ---- the panels on a playback control ----

// The dialogs the panels open, recorded instead of shown.
class TDialogRecorder {
public:
    // Swaps entries in the program-wide dialog tables. The originals are copied first, as the
    // entries are then overwritten through references. The new functions hold a pointer to this
    // recorder, so they may be called only while it lives.
    TDialogRecorder() {
        saved_ = ItemDialogs();
        savedPanels_ = PanelDialogs();
        auto& d = ItemDialogs();
        d.ShowEditItemForm = [this](QWidget*, IInstanceData*, const Ref<IPlaylistItem>& item) {
            calls.push_back("Properties " + item->GetTitle());
        };
        d.ShowEditItemFormPFL = [this](QWidget*, IInstanceData*, const Ref<IPlaylistItem>& item,
                                       bool playing) {
            // The suffix appears only when the caller says the item is playing, so a test can tell
            // the two ways of opening the dialog apart by the text alone.
            calls.push_back("PFL " + item->GetTitle() + (playing ? " playing" : ""));
        };
        d.CloseEditItemForm = [this](const Ref<IPlaylistItem>& item) {
            calls.push_back("Close " + item->GetTitle());
        };
        d.ToggleEditItemForm = [this](QWidget*, IInstanceData*, const Ref<IPlaylistItem>& item, bool) {
            calls.push_back("Toggle " + item->GetTitle());
        };
        // A message is stored as it comes, without a prefix, so tests can match how its text
        // begins.
        d.ShowMessage = [this](QWidget*, const std::string& text) { calls.push_back(text); };
        PanelDialogs().OpenAdvancedPFL = [this](QWidget* owner, QWidget*, IInstanceData*, IPlayerControl*,
                                                const std::string& caption) {
            calls.push_back("Advanced " + caption);
            // A real widget is returned because the panel reports it through AdvancedPFL, which
            // the tests compare with null. The owner is its Qt parent, so it is deleted with the
            // owner at the latest.
            return new QWidget(owner);
        };
    }
    // A test's locals go before the fixture destroys its panels. The tables must hold their former
    // functions by then, or a panel closing late would call into a recorder that is gone.
    ~TDialogRecorder() {
        ItemDialogs() = saved_;
        PanelDialogs() = savedPanels_;
    }
    // Entries stand in the order of the calls. Tests compare the whole vector, so a repeated or
    // unexpected dialog fails as surely as a lacking one.
    std::vector<std::string> calls;

private:
    TItemDialogs saved_;
    TPanelDialogs savedPanels_;
};

// A drag source of the program holding a list of its own.
class TListSource final : public QObject, public IDragDataSource {
public:
    explicit TListSource(Ref<IPlaylist> list) : list_(std::move(list)) {}
    bool SupportsData(const TGUID& iGUID) override { return iGUID == InterfaceTraits<IPlaylist>::iid; }
    // The requested interface is not looked at here, so a caller asks SupportsData first. The
    // result is another interface on the same list and not a copy, so changes made through it
    // would show in the test's own list.
    Ref<IPersistentList> GetData(const TGUID&) override { return Query<IPersistentList>(list_); }

private:
    Ref<IPlaylist> list_;
};

// A panel that records where a drag would begin instead of running the window system's.
class TRecordingPanel final : public TOrdinaryPlayer {
public:
    using TOrdinaryPlayer::TOrdinaryPlayer;
    int drags = 0;

protected:
    // Nothing blocks here, so a test can go on sending mouse events after the drag would have
    // begun and then check the count.
    void StartDrag() override { ++drags; }
};

// A test first writes the settings and failures it needs, then calls Create, adds items and opens
// panels, with Sync between an action and the check of its outcome. Create must come before Item,
// Player and Panel, which all use the control. Sources move through PlayTo, and panel timers run
// on the fixture's manual clock.
class PlayerPanelTest : public PlayerTest {
protected:
    PlayerPanelTest() {
        InstallPlaylistModel();
        RegisterCoreClasses(instance_.Factory());
        logger_ = MakeRef<TLogger>(&instance_);
        instance_.SetLogger(Ref<ILogger>(logger_.get()));
        // The colours differ clearly from each other, so one pixel of a screenshot tells which
        // state was painted: green for next, red for playing, blue for pre-listen. They are
        // written before any panel exists.
        for (const auto& [key, value] :
             std::vector<std::pair<const char*, const char*>>{{"NextColor", "#00C000"},
                                                              {"PlayingColor", "#FF0000"},
                                                              {"PFLColor", "#0000FF"},
                                                              {"LoadedColor", "#C0C0C0"},
                                                              {"PausedColor", "#FFFF00"},
                                                              {"FlashEOFColor", "#FF00FF"},
                                                              {"EmptyColor", "#808080"}}) {
            config_->WriteString("skin", "Player", key, value);
        }
    }
    // The order matters. Panels refer to the control and its players, so they go first, and their
    // pending messages are handled while the control still exists. Then the control goes and what
    // it left behind is drained. The logger is taken from the instance last, so that it is there
    // for all these steps.
    ~PlayerPanelTest() override {
        panels_.clear();
        Sync();
        control_ = nullptr;
        Sync();
        instance_.SetLogger(nullptr);
    }
    void Create() {
        // Made on demand and not in the constructor, so a test can set up its configuration
        // beforehand.
        control_ = MakeRef<TPlaybackControl>(&instance_, 0);
        Sync();
    }
    // Returns a reference to a panel owned by panels_. It stays valid when more panels are added,
    // because the vector moves the owning pointers and not the panels. The panel is sized to the
    // height it asks for and shown, so that its button rectangles come from a real layout.
    template <typename T = TOrdinaryPlayer> T& Panel(int player) {
        auto panel = std::make_unique<T>(nullptr, Ref<IPlaybackControl>(control_),
                                         control_->GetPlayer(player), &instance_);
        panel->resize(520, panel->GetRequiredHeight());
        panel->show();
        T& result = *panel;
        panels_.push_back(std::move(panel));
        Sync();
        return result;
    }
    // Handling messages can start action runs, and those runs can post messages in turn. Hence one
    // drain before the join and another after it; without the second, a check could see the panel
    // as it was before the runs reported back.
    void Sync() {
        DrainEvents(instance_);
        JoinActionRuns(&instance_);
        DrainEvents(instance_);
    }
    Ref<IPlaylistItem> Item(const std::string& title, TTimeValue fadeOut = Ms(9000)) {
        // The item is complete before it is added, since adding it lets the playlist load it into
        // a player. The fade-out of 9 s is what the remaining time counts to by default; passing
        // zero leaves the item's own end.
        Ref<IFilePlaylistItem> item = NewItem(Ms(0), fadeOut);
        item->SetTitle(title);
        item->SetFilename(title + ".wav");
        item->SetCuePosition(ptStartNext, Ms(8000));
        control_->Add(Ref<IInterface>(item));
        return Ref<IPlaylistItem>(item);
    }
    TPlayerControl& Player(int index) { return *control_->GetPlayer(index); }
    // A playlist of one item whose player the panel has started.
    TOrdinaryPlayer& PlayingPanel(const std::string& title) {
        // The start goes through a click on the painted button, so this also relies on the button
        // being offered. With a single item there is no next one to load into another player.
        Create();
        Item(title);
        Sync();
        TOrdinaryPlayer& panel = Panel(0);
        Click(panel, panel.ButtonRect(btnStart));
        Sync();
        return panel;
    }
    // The panels' timers run on the clock: one tick after the move.
    void PlayTo(int player, TTimeValue position) {
        // The position comes from the fake source, and the 100 ms only make the timers fire. That
        // is why PlayTo with 2000 ms and an end at 9 s shows exactly 7 s left. The source moves
        // first, so the tick already finds the new position.
        SourceOf(Player(player))->PlayTo(position);
        clock_.clock.Advance(std::chrono::milliseconds(100));
        Sync();
    }
    // The panel's fill, away from texts and buttons.
    static QColor Fill(const QImage& image) { return image.pixelColor(image.width() / 2, 3); }
    // Needs a rectangle that has been painted. A null QRect still yields a centre, at the widget's
    // corner, so the click would land on the panel and not on a button.
    static void Click(QWidget& widget, const QRect& rect, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(&widget, Qt::LeftButton, modifiers, rect.center());
    }

    Ref<TLogger> logger_;
    Ref<TPlaybackControl> control_;
    std::vector<std::unique_ptr<TPlayer>> panels_;
};

TEST_F(PlayerPanelTest, AssistCaptionsColoursAndButtonsFollowThePlayer) {
    Create();
    Item("Alpha");
    Item("Beta");
    Sync();
    TOrdinaryPlayer& panel = Panel(0);
    ASSERT_EQ(Player(0).GetState(), psLoaded);
    EXPECT_EQ(panel.StateCaption(), "NEXT ");
    EXPECT_EQ(panel.TimeText(), "-00:09") << "counts to the display end, the fade-out";
    QImage image = SaveScreenshot(panel, "next");
    // The loaded player is also the next one, and next takes precedence over loaded: the fill is
    // the green of NextColor and not the grey of LoadedColor.
    EXPECT_TRUE(ColorNear(Fill(image), QColor(0, 0xC0, 0)));
    for (TPlayerButton b : {btnStart, btnStop, btnPause, btnClose, btnPFL, btnLoop, btnHook, btnFadeOut}) {
        EXPECT_FALSE(panel.ButtonRect(b).isNull()) << PlayerButtonName(b);
    }
    EXPECT_TRUE(panel.ButtonRect(btnJump).isNull());
    EXPECT_TRUE(panel.ButtonRect(btnClose).right() < panel.ButtonRect(btnStart).left())
        << "right group runs leftwards";

    Click(panel, panel.ButtonRect(btnStart));
    Sync();
    ASSERT_EQ(Player(0).GetState(), psPlaying);
    PlayTo(0, Ms(2000));
    EXPECT_EQ(panel.StateCaption(), "ON AIR");
    EXPECT_EQ(panel.TimeText(), "-00:07");
    image = SaveScreenshot(panel, "on-air");
    EXPECT_TRUE(ColorNear(Fill(image), QColor(0xFF, 0, 0)));
    // Playing: close is not offered, so its place takes no click.
    EXPECT_TRUE(panel.ButtonRect(btnClose).isNull());

    // Pause, then pre-listen (the playlist releases the pause): the pre-listen colour and caption.
    Click(panel, panel.ButtonRect(btnPause));
    Sync();
    ASSERT_EQ(Player(0).GetState(), psPaused);
    Click(panel, panel.ButtonRect(btnPFL));
    Sync();
    ASSERT_TRUE(Player(0).GetPFL());
    // NEXT in the caption shows that the pause was really released. A player still paused in
    // pre-listen would read "PFL PAUSE".
    EXPECT_EQ(panel.StateCaption(), "PFL NEXT ");
    image = SaveScreenshot(panel, "pfl");
    EXPECT_TRUE(ColorNear(Fill(image), QColor(0, 0, 0xFF)));

    // The loop button switches the player's option.
    Click(panel, panel.ButtonRect(btnLoop));
    Sync();
    EXPECT_TRUE(Player(0).GetOptions().Contains(poLoopAudio));
    // Checked at the end, so that it covers the painting and message handling of the whole test.
    EXPECT_TRUE(TakeGuiFailures().empty());
}

TEST_F(PlayerPanelTest, AFileThatCannotBeOpenedShowsWhyAndOffersNoStart) {
    Create();
    // Set before the item is added, because adding already opens the file. The name matches the
    // title with ".wav" appended, as Item builds it.
    playback_->failingFile = "Missing.wav";
    Item("Missing");
    Sync();
    TOrdinaryPlayer& panel = Panel(0);
    ASSERT_EQ(Player(0).GetState(), psError);
    EXPECT_EQ(panel.StateCaption(), "ERROR");
    EXPECT_EQ(panel.TitleText(), Player(0).GetErrorMessage());
    EXPECT_NE(panel.TitleText().find("No such file"), std::string::npos) << panel.TitleText();
    SaveScreenshot(panel, "error");
    // This is the error row of the button table seen on a real panel: start is not offered, close
    // is. The click on close then has to bring the player out of the error state, whatever state
    // follows.
    EXPECT_TRUE(panel.ButtonRect(btnStart).isNull());
    EXPECT_FALSE(panel.ButtonRect(btnClose).isNull());
    Click(panel, panel.ButtonRect(btnClose));
    Sync();
    EXPECT_NE(Player(0).GetState(), psError);
}

TEST_F(PlayerPanelTest, ClicksOnTheTimeCycleTheDisplayAndBacktimeKeepsRunningWhilePaused) {
    TOrdinaryPlayer& panel = PlayingPanel("Alpha");
    PlayTo(0, Ms(3000));
    ASSERT_FALSE(panel.TimeRect().isNull());
    // The panel begins with the remaining time, so the first click leads to elapsed. At 3 s with
    // the end at 9 s, 3 s have elapsed and 6 s remain.
    const std::vector<std::pair<TPlayerDisplayMode, std::string>> cycle{
        {dmElapsed, "+00:03"}, {dmBoth, "00:03 / 00:06"}, {dmRemain, "-00:06"}};
    for (const auto& [mode, text] : cycle) {
        // The time's rectangle is set by painting, and its text changes with each mode. Without
        // the repaint the click would aim at where the former text stood.
        panel.repaint();
        Click(panel, panel.TimeRect());
        EXPECT_EQ(panel.DisplayMode, mode);
        EXPECT_EQ(panel.TimeText(), text);
    }
    SaveScreenshot(panel, "remain");
    // A click on a button does not switch the display.
    Click(panel, panel.ButtonRect(btnPause));
    Sync();
    EXPECT_EQ(panel.DisplayMode, dmRemain);

    panel.repaint();
    // The double click is the way to backtime, which single clicks do not reach.
    QTest::mouseDClick(&panel, Qt::LeftButton, {}, panel.TimeRect().center());
    EXPECT_EQ(panel.DisplayMode, dmBacktime);
    const std::string first = panel.TimeText();
    EXPECT_EQ(first.size(), 8u) << first;
    // The source is not moved, so a text made from the position alone would stay as it is. Two
    // seconds are more than the display's smallest step, so the text must differ wherever within a
    // second the clock stood.
    clock_.clock.Advance(std::chrono::seconds(2));
    Sync();
    EXPECT_NE(panel.TimeText(), first) << "the timer refreshes the backtime while paused";
    SaveScreenshot(panel, "backtime");
}

TEST_F(PlayerPanelTest, EmptyButtonSetsAndAutomation) {
    Create();
    Item("Alpha");
    Item("Beta");
    Sync();
    TOrdinaryPlayer& ordinary = Panel(0);
    // No buttons configured: the row goes and the base line moves down by its height.
    for (int b = 0; b <= btnNext; ++b) {
        // The settings belong to the second panel's own section and are written after the first
        // panel was made, so the first keeps its buttons and serves as the measure.
        config_->WriteOnOff("gui", "Player0_1", PlayerButtonConfigKey(static_cast<TPlayerButton>(b)), false);
    }
    TOrdinaryPlayer& bare = Panel(1);
    // Base lines are measured from the top, so they can be compared only at equal heights. The
    // panels may ask for different heights by themselves.
    bare.resize(ordinary.size());
    EXPECT_EQ(bare.ShownButtons.Bits(), 0u);
    EXPECT_EQ(bare.BaseLine() - ordinary.BaseLine(), ordinary.ButtonSize + 2);
    SaveScreenshot(bare, "no-buttons");

    // Automation hides the buttons of a panel with the option but keeps the row's space.
    const int base = ordinary.BaseLine();
    control_->SetAutomation(true);
    Sync();
    ordinary.repaint();
    // The set now on offer is empty, while the base line stays as it was. This differs from the
    // bare panel above, where no buttons were configured and the row itself was gone.
    EXPECT_TRUE(ordinary.GetButtons().Bits() == 0);
    EXPECT_EQ(ordinary.BaseLine(), base);
    EXPECT_TRUE(ordinary.ButtonRect(btnStart).isNull());
    SaveScreenshot(ordinary, "automation");
    // A press where Start was runs nothing.
    QTest::mouseClick(&ordinary, Qt::LeftButton, {},
                      QPoint(ordinary.width() - 2 - ordinary.ButtonSize / 2,
                             ordinary.height() - 2 - ordinary.ButtonSize / 2));
    Sync();
    EXPECT_EQ(Player(0).GetState(), psLoaded);
}

TEST_F(PlayerPanelTest, EOFWarningBlinksInTheLastSeconds) {
    Create();
    Item("Alpha", Ms(0));
    Sync();
    // With no fade-out the display end is the item's end at 10 s. At 6200 ms 3800 remain, over the
    // half second, so it is off; at 6700 ms 3300 remain and it is on. At 8300 and 9600 ms the 1700
    // and 400 left give off and on again.
    Player(0).SetEOFWarning(Ms(4000));
    TOrdinaryPlayer& panel = Panel(0);
    Click(panel, panel.ButtonRect(btnStart));
    Sync();
    const TColor flash = panel.StateColors[psFlashEOF];
    // The item ends at 10 s; the warning starts at 6 s.
    const std::vector<std::pair<int, bool>> steps{
        {5000, false}, {6200, false}, {6700, true}, {8300, false}, {9600, true}};
    for (const auto& [position, on] : steps) {
        PlayTo(0, Ms(position));
        panel.UpdateTime();
        EXPECT_EQ(panel.DisplayColor() == flash, on) << position;
        if (on) {
            SaveScreenshot(panel, "eof-flash");
        }
    }
}

// Notes the rectangles of the paints a widget gets.
class TPaintRecorder final : public QObject {
public:
    explicit TPaintRecorder(QWidget& widget) : widget_(widget) { widget_.installEventFilter(this); }
    // The filter is removed before the recorder's members go. The recorder keeps a reference, so
    // the widget has to outlive it.
    ~TPaintRecorder() override { widget_.removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        }
        // Returning false passes the event on, so the widget still paints and is only watched.
        return false;
    }
    std::vector<QRect> rects;

private:
    QWidget& widget_;
};

TEST_F(PlayerPanelTest, TicksRepaintOnlyWhatTheyChange) {
    TOrdinaryPlayer& panel = PlayingPanel("Alpha");
    TPaintRecorder paints(panel);
    // Clears the record, moves the item and lets Qt deliver the repaints asked for. The rectangles
    // are returned as a copy, so a result is not lost when the next call clears the record.
    auto paintsAfter = [&](int position) {
        paints.rects.clear();
        PlayTo(0, Ms(position));
        panel.UpdateTime();
        QApplication::processEvents();
        return paints.rects;
    };
    // The time text changes: the whole panel.
    std::vector<QRect> rects = paintsAfter(2400);
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ(rects.back(), panel.rect());
    // Nothing moved: nothing painted.
    EXPECT_TRUE(paintsAfter(2400).empty());
    // The bar moved by a few pixels within the same second: only its strip.
    rects = paintsAfter(2440);
    ASSERT_FALSE(rects.empty());
    for (const QRect& r : rects) {
        // The strip may not be higher than the bar and has to lie in the lower half, so a repaint
        // of the title or time fails here.
        EXPECT_LE(r.height(), panel.ProgressBarHeight) << r.y();
        EXPECT_GE(r.top(), panel.height() / 2) << r.y();
    }
    SaveScreenshot(panel, "bar-only-repaint");
    // The next second: the whole panel again.
    rects = paintsAfter(3400);
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ(rects.back(), panel.rect());
}

TEST_F(PlayerPanelTest, ClickCommandAndDraggingPastTheThreshold) {
    config_->WriteString("gui", "Player0_0", "ClickCommand", "StartStop");
    config_->WriteOnOff("gui", "Player0_0", "Dragging", true);
    Create();
    Item("Alpha");
    Sync();
    auto& panel = Panel<TRecordingPanel>(0);
    // The later checks depend on this setting having been read when the panel was made; without a
    // click command the final clicks would show nothing.
    ASSERT_EQ(panel.ClickCommand, pcStartStop);
    const QPoint middle(panel.width() / 2, 10);
    // Shift drags instead, once the pointer moved past the window system's threshold.
    const TPlayerState before = Player(0).GetState();
    QTest::mousePress(&panel, Qt::LeftButton, Qt::ShiftModifier, middle);
    // One pixel is under the threshold and must not start a drag. As Qt does for real moves, the
    // event names no button as its cause but lists the left one as held.
    QMouseEvent small(QEvent::MouseMove, QPointF(middle + QPoint(1, 0)), QPointF(panel.mapToGlobal(middle)),
                      Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(&panel, &small);
    EXPECT_EQ(panel.drags, 0);
    const QPoint far = middle + QPoint(QApplication::startDragDistance() + 2, 0);
    QMouseEvent move(QEvent::MouseMove, QPointF(far), QPointF(panel.mapToGlobal(far)), Qt::NoButton,
                     Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(&panel, &move);
    EXPECT_EQ(panel.drags, 1);
    QTest::mouseRelease(&panel, Qt::LeftButton, Qt::ShiftModifier, far);
    Sync();
    // The release after a drag must not count as a click, or the click command would have started
    // the player.
    EXPECT_EQ(Player(0).GetState(), before);
    // What a drag carries: a list holding the loaded item.
    Ref<IPlaylist> data = Query<IPlaylist>(panel.GetData(InterfaceTraits<IPlaylist>::iid));
    ASSERT_EQ(data->GetCount(), 1);
    EXPECT_EQ(data->GetItem(0)->GetTitle(), "Alpha");
    EXPECT_NE(ItemIdentity(Ref<IInterface>(data->GetItem(0))),
              ItemIdentity(Ref<IInterface>(Player(0).GetItem())))
        << "a copy: the player's item stays under its playlist's lock";
    // Asking for an interface that a panel does not drag throws instead of returning null.
    EXPECT_THROW(panel.GetData(InterfaceTraits<IPlaybackControl>::iid), EOndavera);

    QTest::mouseClick(&panel, Qt::LeftButton, {}, middle);
    Sync();
    EXPECT_EQ(Player(0).GetState(), psPlaying) << "a click anywhere but on a button starts";
    QTest::mouseClick(&panel, Qt::LeftButton, {}, middle);
    Sync();
    // Only the end of playing is checked, since the state after the stop is up to the playlist.
    EXPECT_NE(Player(0).GetState(), psPlaying);
}

// The parameter says whether Shift is held during the drop. Both runs share one test, so the way
// to the drop is the same and only the expected container differs.
class PanelDropTest : public PlayerPanelTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PanelDropTest, ThreeItemsDroppedMakeOneContainer) {
    const bool shift = GetParam();
    Create();
    TDialogRecorder dialogs;
    TOrdinaryPlayer& panel = Panel(1);
    Ref<IPlaylist> dropped = instance_.GetFactory()->CreateTemporaryPlaylist();
    for (const char* title : {"One", "Two", "Three"}) {
        Ref<IFilePlaylistItem> item = NewItem(Ms(0), Ms(9000));
        item->SetTitle(title);
        item->SetFilename(std::string(title) + ".wav");
        dropped->Add(Ref<IInterface>(item));
    }
    TListSource source(dropped);
    // The events only borrow the drag data, so the test deletes it itself, after the Sync that
    // lets the drop finish. The source is declared before it and outlives it.
    auto* mime = new TListDragData(&source);
    const Qt::KeyboardModifiers modifiers = shift ? Qt::ShiftModifier : Qt::NoModifier;
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, modifiers);
    // sendEvent returns once the panel has handled the event, so its acceptance can be read
    // straight away.
    QApplication::sendEvent(&panel, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, modifiers);
    QApplication::sendEvent(&panel, &drop);
    Sync();
    delete mime;
    Ref<IContainerPlaylistItem> container = Query<IContainerPlaylistItem>(Player(1).GetItem());
    ASSERT_TRUE(container) << "one item in the player";
    const Ref<IPlaylist> inner = container->GetPlaylist();
    std::vector<std::string> titles;
    for (int i = 0; i < inner->GetCount(); ++i) {
        titles.push_back(inner->GetItem(i)->GetTitle());
    }
    if (shift) {
        // The hook container: the items cut to their hooks, in order (no opener or closer here).
        ASSERT_GE(titles.size(), 3u);
        EXPECT_NE(std::find(titles.begin(), titles.end(), "Two"), titles.end());
    } else {
        EXPECT_EQ(titles, (std::vector<std::string>{"One", "Two", "Three"}));
    }
    SaveScreenshot(panel, shift ? "hook-container" : "container");
    // An empty record means the drop went through without an error message or any dialog.
    EXPECT_TRUE(dialogs.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Shift, PanelDropTest, ::testing::Bool());

TEST_F(PlayerPanelTest, DropsThePlayerRefusesAreNotAccepted) {
    TOrdinaryPlayer& panel = PlayingPanel("Alpha");
    ASSERT_EQ(Player(0).GetState(), psPlaying);
    Ref<IPlaylist> dropped = instance_.GetFactory()->CreateTemporaryPlaylist();
    Ref<IFilePlaylistItem> item = NewItem(Ms(0), Ms(9000));
    item->SetFilename("Other.wav");
    dropped->Add(Ref<IInterface>(item));
    // The two refusals have different reasons: the first list is fine but the player is busy, the
    // second has nothing in it to load.
    EXPECT_FALSE(panel.AcceptsPlaylist(dropped)) << "a playing player opens nothing";
    EXPECT_FALSE(panel.AcceptsPlaylist(instance_.GetFactory()->CreateTemporaryPlaylist())) << "an empty list";
    TListSource source(dropped);
    TListDragData mime(&source);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &enter);
    EXPECT_FALSE(enter.isAccepted());
    // The player's own item dragged onto itself is no drop either.
    TListDragData own(&panel);
    QDragEnterEvent self(QPoint(10, 10), Qt::CopyAction, &own, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &self);
    EXPECT_FALSE(self.isAccepted());

    // Opening anyway is refused and said so.
    TDialogRecorder dialogs;
    // Called directly, this goes past the check made on entering, so the player itself has to
    // refuse. Exactly one message is expected, and only its beginning is compared, since the rest
    // gives the reason.
    panel.DropPlaylist(dropped, false);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].rfind("Error loading player: ", 0), 0u) << dialogs.calls[0];
}

TEST_F(PlayerPanelTest, RemoteCommandsSwitchOptionsAndOpenThePreListenDialog) {
    Create();
    Item("Alpha");
    Sync();
    TDialogRecorder dialogs;
    TOrdinaryPlayer& panel = Panel(0);
    int layouts = 0;
    panel.OnLayoutChange = [&] { ++layouts; };
    const std::string id = Player(0).GetCommandID();
    // The command id counts from one, while the settings section of the same player, Player0_0,
    // counts from zero.
    ASSERT_EQ(id, "PLAYER 1-1");
    remote_->ExecuteCommand(id + " GUIOPTION truncatetime ON");
    Sync();
    EXPECT_TRUE(panel.PlayerOptions.Contains(poTruncateTime));
    EXPECT_EQ(layouts, 1);
    // Neither command may change anything: the first fails on the lower case "on", the second on
    // its unknown name. The layout count staying at 1 shows that a refused command causes no new
    // layout.
    remote_->ExecuteCommand(id + " GUIOPTION TruncateTime on");
    remote_->ExecuteCommand(id + " GUIOPTION NoSuchOption OFF");
    Sync();
    EXPECT_TRUE(panel.PlayerOptions.Contains(poTruncateTime));
    EXPECT_EQ(layouts, 1);
    remote_->ExecuteCommand(id + " PROGRESSBAR Enabled ON/OFF");
    Sync();
    EXPECT_FALSE(panel.ProgressBarOptions.Contains(pboEnabled));
    EXPECT_GT(panel.BaseLine(), 0);
    SaveScreenshot(panel, "no-bar");

    // The three commands are sent before a single Sync, so the comparison also covers that they
    // are carried out in the order sent. The first entry has no " playing" because the item is
    // only loaded.
    for (const char* word : {" EXTRAPFL ON", " EXTRAPFL OFF", " EXTRAPFL ON/OFF"}) {
        remote_->ExecuteCommand(id + word);
    }
    Sync();
    EXPECT_EQ(dialogs.calls, (std::vector<std::string>{"PFL Alpha", "Close Alpha", "Toggle Alpha"}));

    // Pre-listen on opens the advanced dialog once, off closes it.
    dialogs.calls.clear();
    Player(0).ExecutePlayerCommand(pcPFLOn);
    Sync();
    // Comparing the whole list shows that the dialog opened once, although switching pre-listen on
    // may bring the panel several messages.
    EXPECT_EQ(dialogs.calls, (std::vector<std::string>{"Advanced PFL " + Player(0).GetCaption()}));
    EXPECT_NE(panel.AdvancedPFL(), nullptr);
    Player(0).ExecutePlayerCommand(pcPFLOff);
    Sync();
    EXPECT_EQ(panel.AdvancedPFL(), nullptr);
}

TEST_F(PlayerPanelTest, PopupShowsTheSetsAndTogglesThem) {
    Create();
    Item("Alpha");
    Sync();
    TDialogRecorder dialogs;
    TOrdinaryPlayer& panel = Panel(0);
    // The first right click opens the whole menu, set for the loaded item.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), panel.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&panel, &click);
    // The menu has to open without waiting for a choice, otherwise sendEvent would not have
    // returned. It is then found as Qt's active popup.
    auto* opened = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(opened, nullptr);
    std::vector<std::string> entries;
    for (QAction* action : opened->actions()) {
        if (!action->isSeparator() && action->isVisible()) {
            entries.push_back(action->text().toStdString());
        }
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"Options", "GUI Options", "Progress Bar", "Properties"}));
    SaveScreenshot(*opened, "player-popup");
    opened->close();
    QMenu* menu = panel.PreparePopup();
    ASSERT_NE(menu, nullptr);
    QAction* properties = panel.MenuAction("Properties");
    ASSERT_NE(properties, nullptr);
    EXPECT_TRUE(properties->isVisible());
    QAction* dragging = panel.MenuAction(PlayerOptionCaption(poDragging));
    ASSERT_NE(dragging, nullptr);
    EXPECT_FALSE(dragging->isChecked());
    dragging->trigger();
    EXPECT_TRUE(panel.PlayerOptions.Contains(poDragging));
    // Preparing again brings the check marks up to date from the options. The action pointer
    // fetched earlier is still used, so the menu must keep its actions and not rebuild them.
    panel.PreparePopup();
    EXPECT_TRUE(dragging->isChecked());
    QAction* loop = panel.MenuAction(PlayerControlOptionToText(poLoopAudio));
    ASSERT_NE(loop, nullptr);
    loop->trigger();
    // Unlike dragging, which is an option of the panel, loop belongs to the player, so the menu
    // entry has to reach the control.
    EXPECT_TRUE(Player(0).GetOptions().Contains(poLoopAudio));
    properties->trigger();
    EXPECT_EQ(dialogs.calls, (std::vector<std::string>{"Properties Alpha"}));
    // An empty player offers no properties.
    TOrdinaryPlayer& empty = Panel(1);
    ASSERT_EQ(Player(1).GetState(), psEmpty);
    empty.PreparePopup();
    EXPECT_FALSE(empty.MenuAction("Properties")->isVisible());
}

TEST_F(PlayerPanelTest, PreListenPanelHasNoButtonsWhateverTheSettings) {
    config_->WriteOnOff("gui", "ExtraPFL", "PFLSaveButtons", true);
    config_->WriteOnOff("gui", "ExtraPFL", "AdvancedPFL", false);
    config_->WriteOnOff("gui", "ExtraPFL", "ShowStartButton", true);
    Create();
    Item("Alpha");
    Sync();
    // Built on the stack and outside panels_, as this panel takes a player without the playback
    // control. It is gone before the fixture releases the control.
    TPFLPlayer panel(nullptr, control_->GetPlayer(0), &instance_);
    panel.LoadSkin({"Player", "ExtraPFL"});
    panel.resize(420, panel.GetRequiredHeight());
    Sync();
    EXPECT_EQ(panel.ShownButtons.Bits(), 0u);
    // Each of these is the opposite of what was written to the settings above, so the panel's own
    // rules must be applied after the settings are read.
    EXPECT_TRUE(panel.PlayerOptions.Contains(poAdvancedPFL));
    EXPECT_FALSE(panel.PlayerOptions.Contains(poPFLSaveButtons));
    panel.repaint();
    for (int b = 0; b <= btnNext; ++b) {
        EXPECT_TRUE(panel.ButtonRect(static_cast<TPlayerButton>(b)).isNull());
    }
    SaveScreenshot(panel, "pfl-panel");
}

} // namespace
} // namespace ondavera::test
