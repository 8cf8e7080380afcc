/*
 * Builds the service instance that the source tests run on, and holds the helpers that move its
 * clock, wait for its threads and turn what was posted into plain strings. Advance settles the
 * queued work after moving the clock, so results can be compared as soon as it returns.
 */
#include "source_fixtures.h"

#include "core/lists/xml.h"
#include "playlist/items/playlist_item.h"

namespace ondavera::test {

void TPlayLog::StartLog(const Ref<IPlaylistItem>& iItem) {
    const std::string artists = iItem->GetArtistsString();
    lines.Add("start " + iItem->GetTitle() + (artists.empty() ? "" : " by " + artists));
}

// The duration is written in raw time units, so 3.005 s reads 30050000.
void TPlayLog::StopLog(const Ref<IPlaylistItem>& iItem, TTimeValue iDuration) {
    lines.Add("stop " + iItem->GetTitle() + " " + std::to_string(iDuration.count()));
}

SourceTest::SourceTest() {
    // Registered before the test body runs, because NewItem creates its items by class name.
    RegisterCueDataClasses(instance_.Factory());
    RegisterNonFileItemClasses(instance_.Factory());
    instance_.Factory().RegisterClass(FactoryCategory::IAction, TInstanceObject::GetFactoryClass<TJournalAction>());
    logger_ = MakeRef<TLogger>(&instance_);
    instance_.SetLogger(Ref<ILogger>(logger_));
    playLog_ = MakeRef<TPlayLog>(&instance_);
    logger_->GetLogInterfaces()->Add(Ref<IInterface>(playLog_));
    instance_.SetOnAir(true);
    recorder_ = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
    // The constructor runs on the test's own thread, which the journal then calls "caller".
    actionCaller = std::this_thread::get_id();
    // The journal is shared by the whole process, so lines left by an earlier test are dropped.
    actionJournal.Take();
}

SourceTest::~SourceTest() {
    // Lets pending work finish while the logger is still in place.
    Settle();
    instance_.SetLogger(nullptr);
    logger_ = nullptr;
}

void SourceTest::AwaitClocks(int count) {
    // Polled in real time: a new clock thread gives no signal of its own when it waits.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The dispatcher's dispatch and delay threads wait on the clock too.
    constexpr int DispatcherClockThreads = 2;
    // With one source this waits for 2 + 1 = 3 waiters.
    while (clock_.clock.WaiterCount() < DispatcherClockThreads + count) {
        if (std::chrono::steady_clock::now() > giveUp) {
            // Leaves only this function; the calling test goes on with the failure recorded.
            FAIL() << "clock threads did not start";
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void SourceTest::Advance(std::chrono::milliseconds step) {
    clock_.clock.Advance(step);
    Settle();
}

void SourceTest::Settle() {
    // Queued work may start action runs, and those may post messages.
    instance_.WaitUntilIdle();
    JoinActionRuns(&instance_);
    instance_.WaitUntilIdle();
}

// A message without data gives its type alone. The records stay in the recorder, so the list grows
// over a test.
std::vector<std::string> SourceTest::Messages() {
    std::vector<std::string> texts;
    for (const auto& record : recorder_->Records()) {
        std::string text = record.message->GetMessageType();
        for (int i = 0; i < record.message->GetDataCount(); ++i) {
            text += " " + std::to_string(record.message->GetData(i).AsInt64());
        }
        texts.push_back(text);
    }
    return texts;
}

Ref<IPlaylistItem> SourceTest::NewItem(const std::string& classID, const std::string& title) {
    // The class name goes into the XML unescaped and must be plain text; the title is set
    // afterwards and needs no escaping.
    Ref<IPlaylistItem> item = CreatePlaylistItemFromXML(
        &instance_, ParseXMLDocument("<PlaylistItem Class=\"" + classID + "\"/>")->GetDocumentElement());
    item->SetTitle(title);
    return item;
}

Ref<IActionList> SourceTest::JournalActions(const std::string& title) {
    auto action = MakeRef<TJournalAction>(&instance_);
    action->SetTitle(title);
    auto list = MakeRef<TActionList>(&instance_);
    list->Add(Ref<IInterface>(action));
    return Ref<IActionList>(list);
}

} // namespace ondavera::test
