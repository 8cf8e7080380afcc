// The cart panels and the cart wall window on the audio engine's capture output, stepped one
// block at a time on the manual clock: captions, colours, menus, cart sets, favourites, the
// wall's commands, and carts fired by clicks.

#include "audio/audio_fixtures.h"

#include "audio/layer/capture_output.h"
#include "core/lists/factory.h"
#include "core/object/message_dispatcher.h"
#include "core/settings/configuration.h"
#include "gui/cartwall/cart_player.h"
#include "gui/cartwall/cart_stack_editor.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/framework/qt_colors.h"
#include "gui/support/gui_test.h"
#include "playlist/containers/container_item.h"
#include "playlist/core_classes.h"
#include "playlist/items/file_item.h"
#include "playout/cart_set_file.h"
#include "playout/cart_wall_control.h"
#include "support/manual_clock.h"
#include "support/message_recorder.h"
#include "support/stereo_wav.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace ondavera::test {
namespace {

constexpr int Rate = 44100;
// Frames rendered by one Step: 1024 at 44100 Hz last about 23.2 ms.
constexpr int Block = 1024;

// A file that cannot be opened gives an empty string, not an error.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match at each position and the
// loop would not end.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Runs cart walls against two capture outputs, Studio and Phones, with the window queues on the
// test's own thread. Tests act on a cart through its control or its panel, call Settle so that
// queued work reaches the other side, and call Step when a block has to sound.
class CartWallFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlaylistModel();
        RegisterCoreClasses(audio_.Instance().Factory());
        module_ = audio_.LoadModule(std::make_unique<TFakeOutputHost>(
            std::vector<TFakeOutputHost::TSpec>{{"Studio", 2}, {"Phones", 2}}));
        // Devices are numbered from 1 in the order of the specs: 1 is Studio, 2 is Phones.
        // GetOutput takes the same numbers.
        module_->InitDevice(1, 0);
        module_->InitDevice(2, 0);
        main_ = dynamic_cast<oa::CaptureOutput*>(module_->GetOutput(1));
        auto* phones = dynamic_cast<oa::CaptureOutput*>(module_->GetOutput(2));
        // A fatal failure in SetUp keeps the test body from running, so the tests use main_
        // without checking it.
        ASSERT_NE(main_, nullptr);
        ASSERT_NE(phones, nullptr);
        for (auto* output : {main_, phones}) {
            // The window queues run on this thread: the hook must run them, not wait for them.
            output->setSettleHook([this] { DrainEvents(audio_.Instance()); });
        }
        Ref<IAudioDeviceList> devices = audio_.Devices();
        // Devices are matched by display name. Studio becomes the cart players' normal output and
        // Phones their pre-listen output; devices with other names are left unassigned.
        for (int i = 0; i < devices->GetCount(); ++i) {
            const std::string name = devices->GetItem(i)->GetDisplayName();
            const bool pfl = name.find("Phones") != std::string::npos;
            if (pfl || name.find("Studio") != std::string::npos) {
                audio_.Assignment()->SetDevice(ptCartPlayer, -1, -1, -1, pfl, devices->GetItem(i));
            }
        }
        // The dialogs are shared state, and tests replace them with lambdas that refer to their
        // own locals. The saved set has to come back before another test can call them.
        saved_ = CartDialogs();
    }
    // The order matters: the form goes before the walls it shows, then Settle finishes what both
    // have queued, and only then are the devices released. The last call takes the recorded GUI
    // failures, so none is left for the next test.
    void TearDown() override {
        CartDialogs() = saved_;
        form_.reset();
        walls_.clear();
        Settle();
        module_->ReleaseDevice(2);
        module_->ReleaseDevice(1);
        TakeGuiFailures();
    }
    // The window queues run on this thread, so waiting is draining.
    void Settle() {
        DrainEvents(audio_.Instance());
        JoinActionRuns(&audio_.Instance());
        DrainEvents(audio_.Instance());
    }
    IConfiguration& Config() { return audio_.Config(); }
    // The size is written first because the control takes it from the configuration when it is
    // built. Carts are numbered from 0, so 4 by 3 gives 0 to 11. Earlier walls stay alive until
    // TearDown, so a test can use several.
    Ref<TCartWallControl> NewWall(int x, int y) {
        Config().WriteInteger("Ondavera", "Cartwall", "PlayerCountX", x);
        Config().WriteInteger("Ondavera", "Cartwall", "PlayerCountY", y);
        walls_.push_back(MakeRef<TCartWallControl>(&audio_.Instance()));
        return walls_.back();
    }
    // There is one form at a time: a second call destroys the form before, and references to that
    // one or its panels must not be used afterwards.
    TCartWallForm& NewForm(const Ref<TCartWallControl>& wall) {
        form_ = std::make_unique<TCartWallForm>(nullptr, true, wall.get(), &audio_.Instance());
        return *form_;
    }
    // A file whose every frame holds its own index (16-bit units): a cart that starts anywhere
    // but at its first frame shows in the sum.
    std::string Ramp(const std::string& name, int blocks = 20) {
        const auto path = dir_.Path() / (name + ".wav");
        if (std::filesystem::exists(path)) {
            // Carts loaded before may still be decoding it: a rewrite would cut their reads short.
            return path.string();
        }
        WriteStereoWav16(path, Rate, std::int64_t{blocks} * Block, [](std::int64_t i) {
            // Wraps at 4000, which keeps the value within 16 bits and still leaves each frame of
            // the first 1024-frame block with a value of its own.
            const auto v = static_cast<std::int16_t>(i % 4000);
            return StereoSample{v, v};
        });
        return path.string();
    }
    // The file is named after the title, so items with equal titles play the same file.
    Ref<IPlaylistItem> Item(const std::string& title) {
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio_.Instance()));
        item->SetFilename(Ramp(title));
        item->SetTitle(title);
        return Ref<IPlaylistItem>(item);
    }
    // Adds to what the stack already holds, so callers that reuse a cart close it first. It waits
    // for the load and expects psLoaded, so it suits idle carts, not playing ones.
    void Fill(TCartPlayerControl& cart, std::initializer_list<const char*> titles) {
        for (const char* title : titles) {
            cart.GetStack()->Add(Ref<IInterface>(Item(title)));
        }
        Settle();
        ASSERT_EQ(cart.GetState(), psLoaded) << cart.GetErrorMessage();
    }
    // A cart without an item gives an empty string.
    std::string Title(TCartPlayerControl& cart) {
        Ref<IPlaylistItem> item = cart.GetItem();
        return item ? item->GetTitle() : std::string();
    }
    // The left channel of one block on the studio output.
    std::vector<float> Step() {
        const std::size_t before = main_->samples().size();
        EXPECT_EQ(main_->render(Block), oa::Err::Ok);
        // 1024 * 1000000000 / 44100 gives 23219954 ns. The product does not fit 32 bits, hence the
        // 64-bit type; multiplying before dividing keeps the nanoseconds.
        clock_.clock.Advance(std::chrono::nanoseconds(std::int64_t{Block} * 1000000000 / Rate));
        Settle();
        std::vector<float> left;
        const auto& s = main_->samples();
        for (std::size_t i = before; i < s.size(); i += 2) {
            left.push_back(s[i]);
        }
        return left;
    }

    // Declared first and so destroyed last: the manual clock is in place before the audio instance
    // is built and until it is gone.
    TManualClockScope clock_;
    TTempDir dir_;
    TAudioInstance audio_;
    Ref<TBassAudioModule> module_;
    // A plain pointer to an output of module_, which owns it; not to be used once the device is
    // released.
    oa::CaptureOutput* main_ = nullptr;
    std::vector<Ref<TCartWallControl>> walls_;
    std::unique_ptr<TCartWallForm> form_;
    TCartDialogs saved_;
};

// Stack position, triggers and the pre-listen mode reach a cart's caption, buttons and colour.
TEST_F(CartWallFormTest, CaptionButtonsAndPreListenModeColour) {
    auto wall = NewWall(3, 2);
    TCartWallForm& form = NewForm(wall);
    Fill(*wall->GetPlayerControl(0), {"One", "Two", "Three"});
    // A stop moves the stack on.
    wall->GetPlayerControl(0)->Start();
    Settle();
    wall->GetPlayerControl(0)->Stop();
    // Fill also settles, which carries the stop of cart 0 through before its caption is read.
    Fill(*wall->GetPlayerControl(1), {"Solo"});
    wall->GetPlayerControl(1)->SetStopTrigger(2, true);
    Settle();

    TCartPlayer& stacked = *form.Panel(0);
    EXPECT_EQ(Title(*wall->GetPlayerControl(0)), "Two");
    // rfind from position 0 tests for a prefix. The position counts from 1, so the second of three
    // items reads "[2/3] ".
    EXPECT_EQ(stacked.StateCaption().rfind("[2/3] ", 0), 0u) << stacked.StateCaption();
    EXPECT_TRUE(stacked.GetButtons().Contains(btnPrevious));
    EXPECT_TRUE(stacked.GetButtons().Contains(btnNext));
    EXPECT_FALSE(stacked.GetButtons().Contains(btnJump));

    // The stack editor lists the stack in order and follows edits of the stack.
    stacked.PreparePopup();
    stacked.MenuAction("Edit Stack...")->trigger();
    Settle();
    TCartStackTreeView& view = *stacked.StackEditor()->View();
    EXPECT_TRUE(stacked.StackEditor()->isVisible());
    EXPECT_TRUE(view.isColumnHidden(TTextPlaylistTreeView::colTime));
    ASSERT_EQ(view.model()->rowCount(), 3);
    EXPECT_EQ(view.model()->index(1, TTextPlaylistTreeView::colTitle).data().toString().toStdString(), "Two");
    SaveScreenshot(*stacked.StackEditor(), "stack-editor");
    // Removes "Three", which lies behind the current item: the position stays 2 while the count
    // drops, giving "[2/2] ". The open editor must follow without being opened again.
    wall->GetPlayerControl(0)->GetStack()->Delete(2);
    Settle();
    EXPECT_EQ(view.model()->rowCount(), 2);
    EXPECT_EQ(stacked.StateCaption().rfind("[2/2] ", 0), 0u) << stacked.StateCaption();
    stacked.PreparePopup();
    EXPECT_TRUE(stacked.MenuAction("Edit Stack...")->isChecked());
    // The entry is a switch: triggering it while the editor is open hides the editor.
    stacked.MenuAction("Edit Stack...")->trigger();
    EXPECT_FALSE(stacked.StackEditor()->isVisible());

    TCartPlayer& single = *form.Panel(1);
    EXPECT_EQ(single.StateCaption(), "TRIGGER");
    EXPECT_FALSE(single.GetButtons().Contains(btnPrevious));
    EXPECT_FALSE(single.GetButtons().Contains(btnNext));

    // The mode belongs to the whole wall but colours only loaded carts: cart 1 takes the mode's
    // colour, the empty cart 2 does not.
    wall->SetPFLMode(true);
    Settle();
    EXPECT_TRUE(form.PFLModeAction()->isChecked());
    EXPECT_EQ(single.GetStateColor(), single.PFLModeColor);
    EXPECT_EQ(single.PFLModeColor, TColor{0x00FFFF});
    EXPECT_NE(form.Panel(2)->GetStateColor(), single.PFLModeColor) << "an empty cart keeps its colour";
    // A cart that is itself pre-listening shows the colour of that state, which goes before the
    // colour of the mode.
    wall->GetPlayerControl(1)->SetPFL(true);
    Settle();
    EXPECT_EQ(single.GetStateColor(), single.StateColors[psPFL]);
    // Text before the trigger word keeps a blank between them.
    EXPECT_GT(single.StateCaption().size(), std::string(" TRIGGER").size());
    EXPECT_EQ(single.StateCaption().substr(single.StateCaption().size() - 8), " TRIGGER") << single.StateCaption();
    SaveScreenshot(form, "pfl-mode");
}

// The trigger menus are rebuilt on every popup; an entry switches its trigger; an empty cart
// answers a click with the file chooser.
TEST_F(CartWallFormTest, PopupTriggersAndClickOnEmptyCart) {
    auto wall = NewWall(3, 2);
    TCartWallForm& form = NewForm(wall);
    Fill(*wall->GetPlayerControl(1), {"Solo"});
    wall->GetPlayerControl(1)->SetStopTrigger(2, true);
    TCartPlayer& panel = *form.Panel(1);
    QMenu* popup = panel.PreparePopup();
    QAction* triggers = panel.MenuAction("Triggers");
    ASSERT_NE(triggers, nullptr);
    EXPECT_TRUE(triggers->isChecked());
    // Holds the three submenus in menu order: start, stop and fade.
    std::vector<QMenu*> kinds;
    for (QAction* action : triggers->menu()->actions()) {
        kinds.push_back(action->menu());
    }
    ASSERT_EQ(kinds.size(), 3u);
    const std::vector<std::string> words{"START", "STOP", "FADE"};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(kinds[k]->title().toStdString(), words[k]);
        ASSERT_EQ(kinds[k]->actions().size(), 6);
        // Triggers count from 0 in the control and from 1 in the menu: index 5 reads "START 6",
        // and the stop trigger 2 set above is the entry "STOP 3".
        EXPECT_EQ(kinds[k]->actions()[5]->text().toStdString(), words[k] + " 6");
        // A submenu is checked when one of its triggers is set, which here holds only for the stop
        // triggers at k = 1.
        EXPECT_EQ(kinds[k]->menuAction()->isChecked(), k == 1);
    }
    EXPECT_TRUE(kinds[1]->actions()[2]->isChecked());
    kinds[0]->actions()[3]->trigger();
    EXPECT_TRUE(wall->GetPlayerControl(1)->GetStartTrigger(3));
    // The submenu pointers taken earlier are used again after this call, so a popup must refill
    // the same submenus and not replace them.
    panel.PreparePopup();
    EXPECT_TRUE(kinds[0]->actions()[3]->isChecked()) << "rebuilt from the cart when shown";
    EXPECT_TRUE(panel.MenuAction("Close")->isEnabled());
    (void)popup;

    // A cart's popup is made on the first right click, not with the wall.
    TCartPlayer& fresh = *form.Panel(2);
    EXPECT_EQ(fresh.MenuAction("Open..."), nullptr);
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), fresh.mapToGlobal(QPoint(5, 5)));
    // sendEvent returns after the handler, and the menu must still be open then, so the popup
    // cannot be run as a blocking menu.
    QApplication::sendEvent(&fresh, &click);
    ASSERT_NE(fresh.MenuAction("Open..."), nullptr);
    auto* shown = fresh.MenuAction("Open...")->parent();
    ASSERT_TRUE(qobject_cast<QMenu*>(shown));
    EXPECT_TRUE(static_cast<QMenu*>(shown)->isVisible());
    test::SaveScreenshot(*static_cast<QMenu*>(shown), "cart-popup");
    // Closed by hand, or the open popup could take the mouse click sent further down.
    static_cast<QMenu*>(shown)->close();

    TCartPlayer& empty = *form.Panel(4);
    empty.PreparePopup();
    EXPECT_FALSE(empty.MenuAction("Close")->isEnabled());
    const std::string file = Ramp("chosen");
    std::vector<std::string> titles;
    // Stands in for the file chooser: it notes the title and answers at once, so no dialog waits
    // for input.
    CartDialogs().OpenFile = [&](QWidget*, const std::string& title, const std::string&, const std::string&) {
        titles.push_back(title);
        return file;
    };
    // With Start as the click command, a filled cart would play. The empty one must load the
    // chosen file and stop there.
    Config().WriteString("gui", "Cartwall", "ClickCommand", "Start");
    // The form gets its size and is shown first, because the click point is worked out from the
    // panel's width.
    form.resize(750, 300);
    form.show();
    Settle();
    QTest::mouseClick(&empty, Qt::LeftButton, {}, QPoint(empty.width() / 2, 10));
    Settle();
    EXPECT_EQ(titles, std::vector<std::string>{"Load player"});
    EXPECT_EQ(wall->GetPlayerControl(4)->GetState(), psLoaded) << "loaded, not started";
    EXPECT_EQ(Query<IFilePlaylistItem>(wall->GetPlayerControl(4)->GetItem())->GetFilename(), file);
}

// A drop replaces the cart's stack with a copy of the dropped items; with Ctrl they become one
// container, which the dropped list then holds too.
TEST_F(CartWallFormTest, DropsReplaceTheStack) {
    auto wall = NewWall(3, 2);
    TCartWallForm& form = NewForm(wall);
    Fill(*wall->GetPlayerControl(0), {"Old"});
    // Makes a new list on each call, since the drop with Ctrl changes the list that was dropped.
    auto dropped = [&] {
        Ref<IPlaylist> list = audio_.Instance().GetFactory()->CreatePlaylist();
        list->Add(Ref<IInterface>(Item("First")));
        list->Add(Ref<IInterface>(Item("Second")));
        return list;
    };
    TCartPlayer& panel = *form.Panel(0);
    Ref<IPlaylist> plain = dropped();
    panel.DropPlaylistWith(plain, false, false);
    Settle();
    // Fetched once and read again after the second drop, so a drop must change the cart's stack in
    // place and not put another in its stead.
    Ref<IPlaylist> stack = wall->GetPlayerControl(0)->GetStack();
    ASSERT_EQ(stack->GetCount(), 2);
    EXPECT_EQ(stack->GetItem(0)->GetTitle(), "First");
    EXPECT_NE(ItemIdentity(Ref<IInterface>(stack->GetItem(0))), ItemIdentity(Ref<IInterface>(plain->GetItem(0))))
        << "the stack holds copies";
    EXPECT_EQ(Title(*wall->GetPlayerControl(0)), "First");

    Ref<IPlaylist> packed = dropped();
    panel.DropPlaylistWith(packed, false, true);
    Settle();
    ASSERT_EQ(stack->GetCount(), 1);
    ASSERT_EQ(packed->GetCount(), 1);
    auto container = Query<IContainerPlaylistItem>(stack->GetItem(0));
    ASSERT_TRUE(container);
    EXPECT_EQ(container->GetPlaylist()->GetCount(), 2);
    // Neither drop may have recorded a failure on the way.
    EXPECT_TRUE(TakeGuiFailures().empty());
}

// A set saved from 3 x 2 carts fills the first six of a 4 x 2 wall and closes the idle rest; a
// different root holding "Cartwall" loads too; a failed save is reported.
TEST_F(CartWallFormTest, CartSetsBetweenWallSizes) {
    auto small = NewWall(3, 2);
    const char* titles[] = {"A", "B", "C", "D", "E", "F"};
    for (int i = 0; i < 6; ++i) {
        Fill(*small->GetPlayerControl(i), {titles[i]});
    }
    const auto set = dir_.Path() / "six.vqc";
    SaveCartSetToFile(*small, set.string());

    auto wide = NewWall(4, 2);
    TCartWallForm& form = NewForm(wide);
    // Carts 6 and 7 lie beyond the six in the set. One is idle and one plays, because loading
    // closes the first but must not cut off the second.
    Fill(*wide->GetPlayerControl(6), {"Idle"});
    Fill(*wide->GetPlayerControl(7), {"Playing"});
    wide->GetPlayerControl(7)->Start();
    Settle();
    form.LoadFromFile(set.string());
    Settle();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Title(*wide->GetPlayerControl(i)), titles[i]) << i;
    }
    EXPECT_EQ(wide->GetPlayerControl(6)->GetState(), psEmpty);
    EXPECT_EQ(wide->GetPlayerControl(7)->GetState(), psPlaying);

    std::string text = ReadText(set);
    // Replace is case-sensitive, so the root's "Cartwall" and the "CartWall" spelling are changed
    // separately. The title A is replaced both as an attribute value and as element text; a form
    // that does not occur is left alone.
    Replace(text, "OndaveraCartwall", "SomethingElse");
    Replace(text, "CartWall", "Cartwall");
    Replace(text, "\"A\"", "\"Z\"");
    Replace(text, ">A<", ">Z<");
    const auto other = dir_.Path() / "other.vqc";
    WriteText(other, text);
    // Closed first, so that psLoaded below can come only from the second set.
    wide->GetPlayerControl(0)->Close();
    form.ExecuteCommand("CARTWALL LOAD SET " + other.string());
    Settle();
    EXPECT_EQ(wide->GetPlayerControl(0)->GetState(), psLoaded) << "the root's name is not checked";

    const std::string broken = (dir_.Path() / "broken.vqc").string();
    // The text breaks off inside a tag, so parsing fails and the carts must keep the items of the
    // set before.
    WriteText(broken, "<OndaveraCartwall><Cart");
    EXPECT_ANY_THROW(form.LoadFromFile(broken));
    EXPECT_EQ(Title(*wide->GetPlayerControl(1)), "B") << "a failed load changes no cart";

    CartDialogs().SaveFile = [&](QWidget*, const std::string&, const std::string&, const std::string&) {
        // The directory "missing" is not created, so the file cannot be written and the error has
        // to reach the caller.
        return (dir_.Path() / "missing" / "x.vqc").string();
    };
    EXPECT_ANY_THROW(form.SaveSet());
}

// Favourites: a folder adds its sets sorted, NEXT/PREVIOUS wrap, CLOSE ALL and LOAD SET clear
// the selection; without favourites NEXT SET does nothing. Showing and hiding broadcast.
TEST_F(CartWallFormTest, FavouritesCommandsAndShowHide) {
    auto small = NewWall(3, 2);
    const auto folder = dir_.Path() / "sets";
    std::filesystem::create_directories(folder);
    // Saved out of alphabetical order, so the sorted favourites cannot come from the order of
    // creation.
    for (const char* name : {"c_morning", "a_news", "b_sports"}) {
        // Without closing, each set would also hold the items of the ones before.
        small->GetPlayerControl(0)->Close();
        Fill(*small->GetPlayerControl(0), {name});
        SaveCartSetToFile(*small, (folder / (std::string(name) + ".vqc")).string());
    }
    WriteText(folder / "notes.txt", "not a set");
    const auto single = dir_.Path() / "late.vqc";
    small->GetPlayerControl(0)->Close();
    Fill(*small->GetPlayerControl(0), {"late"});
    SaveCartSetToFile(*small, single.string());

    {
        auto wall = NewWall(3, 2);
        TCartWallForm& plain = NewForm(wall);
        plain.ExecuteCommand("CARTWALL NEXT SET");
        EXPECT_EQ(plain.FavoriteIndex(), -1);
        EXPECT_EQ(wall->GetPlayerControl(0)->GetState(), psEmpty);
    }

    // Written before the form is built, which reads its favourites from there. The folder gives
    // three sets at 0 to 2 and the single file follows at 3; notes.txt is not counted.
    Config().WriteString("gui", "Cartwall", "Favorite0", folder.string());
    Config().WriteString("gui", "Cartwall", "Favorite1", single.string());
    auto wall = NewWall(3, 2);
    TCartWallForm& form = NewForm(wall);
    ASSERT_EQ(form.Favorites().size(), 4u);
    EXPECT_EQ(std::filesystem::path(form.Favorites()[0]).filename(), "a_news.vqc");
    EXPECT_EQ(std::filesystem::path(form.Favorites()[2]).filename(), "c_morning.vqc");
    struct TStep {
        const char* command;
        int index;
        const char* title;
    };
    // With four favourites, PREVIOUS from 0 wraps to 3 and NEXT from 3 wraps to 0. CLOSE ALL sets
    // the index to -1, though the cart still answers with its last title, and PREVIOUS from -1
    // goes to 3. The lower-case command must change nothing.
    for (const TStep& step : {TStep{"CARTWALL NEXT SET", 0, "a_news"}, TStep{"CARTWALL NEXT SET", 1, "b_sports"},
                              TStep{"CARTWALL PREVIOUS SET", 0, "a_news"},
                              TStep{"CARTWALL PREVIOUS SET", 3, "late"}, TStep{"CARTWALL NEXT SET", 0, "a_news"},
                              TStep{"CARTWALL CLOSE ALL", -1, "a_news"}, TStep{"CARTWALL PREVIOUS SET", 3, "late"},
                              TStep{"cartwall next set", 3, "late"}}) {
        form.ExecuteCommand(step.command);
        Settle();
        EXPECT_EQ(form.FavoriteIndex(), step.index) << step.command;
        EXPECT_EQ(Title(*wall->GetPlayerControl(0)), step.title) << step.command;
    }
    // This file is also favourite 1, yet loading it by path leaves none selected.
    form.ExecuteCommand("CARTWALL LOAD SET " + (folder / "b_sports.vqc").string());
    Settle();
    EXPECT_EQ(form.FavoriteIndex(), -1);
    EXPECT_EQ(Title(*wall->GetPlayerControl(0)), "b_sports");

    auto recorder = MakeRef<TMessageRecorder>(&audio_.Instance(), TMessageRecorder::TKind::Sync);
    // The recorder gets other messages too, so the list is filtered by prefix below.
    audio_.Instance().GetMessageDispatcher()->SetCatchAll(recorder->Handle(), true);
    // The form starts hidden, so the first SHOW/HIDE hides it and the second shows it again. Each
    // of the four commands changes the visibility and so gives one message.
    for (const char* command : {"CARTWALL SHOW", "CARTWALL SHOW/HIDE", "CARTWALL SHOW/HIDE", "CARTWALL HIDE"}) {
        form.ExecuteCommand(command);
        Settle();
    }
    EXPECT_FALSE(form.isVisible());
    std::vector<std::string> shown;
    for (const std::string& type : recorder->Types()) {
        if (type.rfind("CARTWALL_", 0) == 0) {
            shown.push_back(type);
        }
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"CARTWALL_SHOW", "CARTWALL_HIDE", "CARTWALL_SHOW", "CARTWALL_HIDE"}));
}

// Twelve clicks between two blocks: every cart sounds in the next block, each from its first
// frame (all play the same ramp, so the block is twelve times the ramp).
TEST_F(CartWallFormTest, TwelveClicksWithinOneBlockAllSoundFromTheirStart) {
    Config().WriteString("gui", "Cartwall", "ClickCommand", "Start");
    auto wall = NewWall(4, 3);
    TCartWallForm& form = NewForm(wall);
    for (int i = 0; i < 12; ++i) {
        // The equal titles make all twelve carts play one file.
        Fill(*wall->GetPlayerControl(i), {"ramp"});
    }
    form.resize(1000, 600);
    form.show();
    Settle();
    // A silent block before the clicks shows that no cart is sounding yet.
    for (float v : Step()) {
        ASSERT_EQ(v, 0.0f);
    }
    for (int i = 0; i < 12; ++i) {
        TCartPlayer& panel = *form.Panel(i);
        // No block is rendered between the clicks, so all twelve starts have to meet in the next
        // one.
        QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(panel.width() / 2, 10));
    }
    Settle();
    const std::vector<float> block = Step();
    ASSERT_EQ(block.size(), static_cast<std::size_t>(Block));
    for (int j = 0; j < Block; ++j) {
        // Frame j of one cart is j / 32768, so twelve carts give 12 * j / 32768: about 0.037 at
        // frame 100 and 0.375 at frame 1023, well below full scale. A missing cart would lower the
        // last value by 0.031, far more than the tolerance of 0.001.
        ASSERT_NEAR(block[static_cast<std::size_t>(j)], 12.0f * static_cast<float>(j) / 32768.0f, 1e-3f)
            << "frame " << j;
    }
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(wall->GetPlayerControl(i)->GetState(), psPlaying) << i;
    }
}

// A 4 x 8 wall with playing, pre-listening, pre-listen-mode and empty carts.
TEST_F(CartWallFormTest, ScreenshotOfAFullWall) {
    auto wall = NewWall(4, 8);
    TCartWallForm& form = NewForm(wall);
    for (int i = 0; i < 6; ++i) {
        Fill(*wall->GetPlayerControl(i), {"Jingle"});
    }
    wall->GetPlayerControl(0)->Start();
    wall->GetPlayerControl(1)->Start();
    wall->GetPlayerControl(2)->SetPFL(true);
    // Of the six filled carts, 0 and 1 play and 2 pre-listens, so these keep the colours of their
    // states. Carts 3 to 5 are idle and take the mode's colour; the other 26 are empty.
    wall->SetPFLMode(true);
    Settle();
    form.resize(form.DefaultWidth(), form.DefaultHeight());
    form.show();
    Settle();
    EXPECT_EQ(form.Panel(0)->GetStateColor(), form.Panel(0)->StateColors[psPlaying]);
    EXPECT_EQ(form.Panel(2)->GetStateColor(), form.Panel(2)->StateColors[psPFL]);
    EXPECT_EQ(form.Panel(3)->GetStateColor(), form.Panel(3)->PFLModeColor);
    // The default width is 250 pixels for each column of carts.
    EXPECT_EQ(form.DefaultWidth(), 4 * 250);
    const QImage image = SaveScreenshot(form);
    TCartPlayer& yellow = *form.Panel(3);
    // A point 4 pixels inside the panel's right edge at half its height, mapped to the form's
    // coordinates because the image shows the whole form.
    const QPoint inside = yellow.mapTo(&form, QPoint(yellow.width() - 4, yellow.height() / 2));
    EXPECT_TRUE(ColorNear(image.pixelColor(inside), ToQColor(yellow.PFLModeColor)))
        << image.pixelColor(inside).name().toStdString();
}

} // namespace
} // namespace ondavera::test
