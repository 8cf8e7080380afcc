// The Auto Cue settings saved for the program are what every way of bringing a new file into the
// playout analyses it with: the toolbar's insert, files dropped from a file manager or the
// browser, a cart's "Load player", a playlist file, the playlist's file commands and the
// actions of a scheduled event. Commands and events read the files off the playlist's lock.

#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/services/cart_wall_intf.h"
#include "core/services/remote_intf.h"
#include "gui/cartwall/cart_player.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/lists/prepare_files.h"
#include "gui/playlist/playback_form.h"
#include "gui/playlist/playlist_view.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "gui/support/program_e2e.h"
#include "playlist/actions/core_actions.h"
#include "playlist/items/file_item.h"
#include "playout/playback_control.h"
#include "core/object/message.h"
#include "core/object/message_dispatcher.h"
#include "playlist/playlists/playback_control_intf.h"
#include "support/child_process.h"

#include <QFileDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <functional>

namespace ondavera::test {
namespace {

using AutoCuePathsTest = TProgramTest;

double FadeOutSeconds(const Ref<IInterface>& item) {
    Ref<IPlaylistItem> playlistItem = Query<IPlaylistItem>(item);
    EXPECT_TRUE(playlistItem);
    return playlistItem ? static_cast<double>(playlistItem->GetCuePosition(ptFadeOut).count()) / TimeValuesPerSecond
                        : -1;
}

// A 30 s tone at half scale fading out linearly over its last 6 s: below -12 dB from 27.0 s,
// below the default -30 dB only from 29.6 s.
TEST_F(AutoCuePathsTest, EveryWayInAnalysesANewFileWithTheSavedFadeOutThreshold) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[Cartwall]\nEnabled=on\n");
    Write("autocue.ini", "[Threshold]\nFadeOut=-12\n");
    const std::string faded = dir_.Folder() + "faded.wav";
    ASSERT_EQ(RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", faded, "synth", "30", "sine", "440", "vol",
                       "0.5", "fade", "t", "0", "30", "6"}),
              0);
    Write("show.m3u", faded + "\n");
    Open(1280, 800);
    ASSERT_TRUE(form_->CartWallForm);
    Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
    TPlaybackTreeView* view = form_->PlaylistWindows[0]->View();
    // The item the path brought in, the playlist emptied for the next one.
    auto lastInPlaylist = [&]() -> Ref<IInterface> {
        if (!DrainEvents(*instance_) || control->GetCount() == 0) {
            return nullptr;
        }
        Ref<IInterface> item = control->GetItem(control->GetCount() - 1);
        control->Clear();
        return item;
    };
    // An event holding the action, fired as the event list fires a due event.
    auto fireEvent = [&](const Ref<IAction>& action) -> Ref<IInterface> {
        Ref<IEventListItem> event = instance_->GetFactory()->CreateEventListItem();
        event->SetRunInAssist(true);
        event->GetActionList()->Add(Ref<IInterface>(action));
        control->GetEventList()->Add(Ref<IInterface>(event));
        auto* playback = dynamic_cast<TBasePlaybackControl*>(control.get());
        EXPECT_TRUE(playback);
        if (!playback) {
            return nullptr;
        }
        instance_->GetMessageDispatcher()->PostMessage(
            playback->MessageQueue()->GetHandle(),
            MakeMessage("EVENTLIST_EVENT", {TVariant(static_cast<std::int64_t>(event->GetObjectID())), TVariant(false)}));
        return lastInPlaylist();
    };
    struct TPath {
        const char* name;
        std::function<Ref<IInterface>()> bring;
    };
    const std::vector<TPath> paths = {
        {"Insert", [&] {
             // What the toolbar's "Insert" hands the playlist once a file is chosen.
             Ref<IStrings> names = TStringsAdapter::Create();
             names->Add(faded);
             view->PlaybackControl()->InsertFiles(0, names);
             return lastInPlaylist();
         }},
        {"Dropped files", [&] {
             Ref<IPlaylist> dropped = DroppedFilesToPlaylist(instance_.get(), {faded});
             return dropped && dropped->GetCount() == 1 ? dropped->GetItem(0) : nullptr;
         }},
        {"Load player", [&] {
             TCartPlayer* cart = form_->CartWallForm->Panel(0);
             TModalScript script({[&](QWidget* w) {
                 auto* dialog = qobject_cast<QFileDialog*>(w);
                 ASSERT_TRUE(dialog);
                 dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(faded));
                 static_cast<QDialog*>(dialog)->accept();
             }});
             cart->OpenFile();
             Ref<IInterface> item = DrainEvents(*instance_) ? Ref<IInterface>(cart->Cart()->GetItem()) : nullptr;
             cart->Cart()->Close();
             return item;
         }},
        {"Playlist file", [&] {
             Ref<IPlaylist> list = instance_->GetFactory()->CreatePlaylistFromFile(dir_.Folder() + "show.m3u");
             return list && list->GetCount() == 1 ? list->GetItem(0) : nullptr;
         }},
        // The playlist's file commands, as a remote control or the network sends them.
        {"PLAYLIST 1 ADDFILE", [&] {
             instance_->GetRemoteController()->ExecuteCommand("PLAYLIST 1 ADDFILE " + faded);
             return lastInPlaylist();
         }},
        {"PLAYLIST 1 INSERTFILE", [&] {
             instance_->GetRemoteController()->ExecuteCommand("PLAYLIST 1 INSERTFILE " + faded);
             return lastInPlaylist();
         }},
        {"PLAYLIST 1 INSERT", [&] {
             instance_->GetRemoteController()->ExecuteCommand("PLAYLIST 1 INSERT " + dir_.Folder() + "show.m3u");
             return lastInPlaylist();
         }},
        {"PLAYLIST 1 APPEND", [&] {
             instance_->GetRemoteController()->ExecuteCommand("PLAYLIST 1 APPEND " + dir_.Folder() + "show.m3u");
             return lastInPlaylist();
         }},
        {"PLAYLIST 1 LOAD", [&] {
             instance_->GetRemoteController()->ExecuteCommand("PLAYLIST 1 LOAD " + dir_.Folder() + "show.m3u");
             return lastInPlaylist();
         }},
        {"Event: Insert file", [&] {
             auto action = MakeRef<TInsertFileAction>(instance_.get());
             action->SetData(faded);
             return fireEvent(Ref<IAction>(action));
         }},
        {"Event: Insert playlist", [&] {
             auto action = MakeRef<TInsertPlaylistAction>(instance_.get());
             action->SetData(dir_.Folder() + "show.m3u");
             return fireEvent(Ref<IAction>(action));
         }},
    };
    for (const TPath& path : paths) {
        SCOPED_TRACE(path.name);
        Ref<IInterface> item;
        try {
            item = path.bring();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        ASSERT_TRUE(item);
        EXPECT_NEAR(FadeOutSeconds(item), 27.0, 0.05) << "-30 dB would give 29.6 s";
    }
}

} // namespace
} // namespace ondavera::test
