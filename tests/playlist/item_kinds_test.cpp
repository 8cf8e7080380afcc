/*
 * Tests the item kinds that the factory offers, from their defaults and XML form to copying,
 * change messages, summaries and the audio sources they build. Items are made by class ID or
 * loaded from XML, then reached through the interfaces of their kind; a Query for one that a kind
 * lacks gives a null reference. Tests of sources pass in a recording device, which logs requests,
 * keeps the last item and source, and can fail with a chosen text.
 */
#include "source_fixtures.h"

#include "core/lists/xml.h"
#include "playlist/items/break_item.h"
#include "playlist/items/command_item.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/network_file_item.h"
#include "playlist/items/silence_item.h"
#include "playlist/items/stream_item.h"

#include <functional>

namespace ondavera::test {
namespace {

using namespace std::chrono_literals;

// Converts seconds to time units, cutting off any fraction of a unit. The XML tests show the
// scale: Sec(60) is saved as 600000000, so one second is ten million units of 100 ns.
constexpr TTimeValue Sec(double s) {
    return TTimeValue{static_cast<std::int64_t>(s * TimeValuesPerSecond)};
}

std::string Saved(IPlaylistItem& item) {
    return item.SaveAsFilteredXML(CreateXMLDoc(), {})->GetXML();
}

// Names a capability set in enumerator order, so a failed comparison prints readable words: values
// 0 and 1 give "Playable Cueable", an empty set gives "". The array and the loop bound rely on
// enumerators 0 to 3; a further one would go unseen until both are extended.
std::string Caps(TPlaylistItemCapabilities caps) {
    std::string text;
    const char* names[] = {"Playable", "Cueable", "EditDuration", "AutoCue"};
    for (int i = 0; i < 4; ++i) {
        if (caps.Contains(static_cast<TPlaylistItemCapability>(i))) {
            text += std::string(text.empty() ? "" : " ") + names[i];
        }
    }
    return text;
}

class ItemKindsTest : public SourceTest {
protected:
    Ref<IPlaylistItem> Load(const std::string& xml) {
        return CreatePlaylistItemFromXML(&instance_, ParseXMLDocument(xml)->GetDocumentElement());
    }
    // A new item of the class, as the Insert menu makes it.
    Ref<IPlaylistItem> Create(const std::string& classID) {
        // An unknown class ID is recorded as a test failure, which does not stop the test, and
        // gives null.
        for (const Ref<IFactoryClass>& itemClass : instance_.Factory().GetClasses(FactoryCategory::IPlaylistItem)) {
            if (itemClass->GetClassID() == classID) {
                return Query<IPlaylistItem>(itemClass->CreateInstance(&instance_));
            }
        }
        ADD_FAILURE() << "no class " << classID;
        return nullptr;
    }
    // Returns the text of the exception that f throws, or "no failure", so one string comparison
    // checks both that it threw and why. Exceptions not derived from std::exception pass through
    // to gtest.
    std::string Failure(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    }
};

TEST_F(ItemKindsTest, NewItemsCarryTheirKindsDefaults) {
    struct Case {
        const char* classID;
        const char* description;
        const char* title;
        const char* capabilities;
        bool noBacktiming;
    };
    // Row order matters: the factory's lists are compared with it index by index, so a kind
    // registered in another place or missing from one category fails.
    const Case cases[] = {
        {"Stream", "Stream", "", "Playable Cueable EditDuration", false},
        {"InfiniteStream", "Stream (infinite)", "", "Playable", false},
        {"NetworkFile", "Network file", "", "Playable Cueable", false},
        {"Break", "Automation Break Point", "BREAK", "", false},
        {"Command", "Command", "COMMAND", "", true},
        {"Dummy", "Dummy", "Dummy", "EditDuration", false},
        {"Silence", "Silence", "Silence", "Playable Cueable EditDuration", false},
    };
    // Every kind is offered in the three item categories, in this order.
    for (const TGUID& category : {FactoryCategory::IPlaylistItem, FactoryCategory::IAddablePlaylistItem,
                                  FactoryCategory::IDBAddablePlaylistItem}) {
        TFactoryClassList classes = instance_.Factory().GetClasses(category);
        ASSERT_EQ(classes.size(), std::size(cases));
        for (std::size_t i = 0; i < classes.size(); ++i) {
            EXPECT_EQ(classes[i]->GetClassID(), cases[i].classID);
            EXPECT_EQ(classes[i]->GetClassDescription(), cases[i].description);
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classID);
        Ref<IPlaylistItem> item = Create(c.classID);
        EXPECT_EQ(item->GetTitle(), c.title);
        EXPECT_EQ(Caps(item->GetCapabilities()), c.capabilities);
        EXPECT_EQ(item->GetOptions().Contains(pioNoBacktiming), c.noBacktiming);
        EXPECT_EQ(item->GetDuration(), Sec(0));
    }
    // Code tells the kinds apart by their interfaces: a network file is no stream.
    EXPECT_TRUE(Query<IStreamPlaylistItem>(Create("Stream")));
    EXPECT_TRUE(Query<IStreamPlaylistItem>(Create("InfiniteStream")));
    EXPECT_FALSE(Query<IStreamPlaylistItem>(Create("NetworkFile")));
    EXPECT_TRUE(Query<INetworkFilePlaylistItem>(Create("NetworkFile")));
    EXPECT_TRUE(Query<IBreakPlaylistItem>(Create("Break")));
    EXPECT_TRUE(Query<ICommandPlaylistItem>(Create("Command")));
    EXPECT_TRUE(Query<IDummyPlaylistItem>(Create("Dummy")));
    EXPECT_TRUE(Query<ISilencePlaylistItem>(Create("Silence")));
    EXPECT_FALSE(Query<IDummyPlaylistItem>(Create("Silence")));
}

TEST_F(ItemKindsTest, EachKindRoundTripsItsXML) {
    struct Case {
        const char* classID;
        std::function<void(IPlaylistItem&)> fill;
        // A fragment that the saved text must contain, not the whole of it; the second Command row
        // checks just its empty element.
        const char* expected;
    };
    // The rows also show what is left out: a new Stream saves neither its empty title nor its zero
    // duration, yet writes an empty URL element, while Break saves the title it was created with.
    const Case cases[] = {
        {"Stream",
         [](IPlaylistItem& item) {
             item.SetTitle("Live");
             item.SetDuration(Sec(60));
             Query<IURLPlaylistItem>(&item)->SetURL("http://radio.example/live?a=1&b=2");
         },
         "<PlaylistItem Class=\"Stream\"><Title>Live</Title><Duration>600000000</Duration>"
         "<URL>http://radio.example/live?a=1&amp;b=2</URL></PlaylistItem>"},
        {"Stream", [](IPlaylistItem&) {}, "<PlaylistItem Class=\"Stream\"><URL/></PlaylistItem>"},
        {"InfiniteStream",
         [](IPlaylistItem& item) { Query<IURLPlaylistItem>(&item)->SetURL("http://radio.example/ogg"); },
         "<PlaylistItem Class=\"InfiniteStream\"><URL>http://radio.example/ogg</URL></PlaylistItem>"},
        {"NetworkFile",
         [](IPlaylistItem& item) { Query<IURLPlaylistItem>(&item)->SetURL("http://files.example/a.mp3"); },
         "<PlaylistItem Class=\"NetworkFile\"><URL>http://files.example/a.mp3</URL></PlaylistItem>"},
        {"Break", [](IPlaylistItem&) {}, "<PlaylistItem Class=\"Break\"><Title>BREAK</Title></PlaylistItem>"},
        {"Command",
         [](IPlaylistItem& item) { Query<ICommandPlaylistItem>(&item)->SetCommand("PLAY;AUTOMATION 1 ON"); },
         "<PlaylistItem Class=\"Command\"><Title>COMMAND</Title><Options><NoBacktiming/></Options>"
         "<Command>PLAY;AUTOMATION 1 ON</Command></PlaylistItem>"},
        {"Command", [](IPlaylistItem&) {}, "<Command/>"},
        {"Dummy", [](IPlaylistItem& item) { item.SetDuration(Sec(30)); },
         "<PlaylistItem Class=\"Dummy\"><Title>Dummy</Title><Duration>300000000</Duration></PlaylistItem>"},
        {"Silence", [](IPlaylistItem& item) { item.SetDuration(Sec(2)); },
         "<PlaylistItem Class=\"Silence\"><Title>Silence</Title><Duration>20000000</Duration></PlaylistItem>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Ref<IPlaylistItem> item = Create(c.classID);
        c.fill(*item);
        const std::string xml = Saved(*item);
        EXPECT_NE(xml.find(c.expected), std::string::npos) << xml;
        Ref<IPlaylistItem> loaded = Load(xml);
        EXPECT_EQ(loaded->GetXMLNodeName(), item->GetXMLNodeName());
        // Saving the loaded copy must give identical text, which also covers whatever the expected
        // fragment leaves out.
        EXPECT_EQ(Saved(*loaded), xml);
        if (auto url = Query<IURLPlaylistItem>(item)) {
            EXPECT_EQ(Query<IURLPlaylistItem>(loaded)->GetURL(), url->GetURL());
        }
        if (auto command = Query<ICommandPlaylistItem>(item)) {
            EXPECT_EQ(Query<ICommandPlaylistItem>(loaded)->GetCommand(), command->GetCommand());
        }
    }
}

// Loading changes only what the element contains: a repeated child overwrites the earlier value
// and an absent one leaves the present value alone, so LoadFromXML on a used item is no reset.
TEST_F(ItemKindsTest, TheLastElementWinsAndAMissingOneKeepsTheValue) {
    EXPECT_EQ(Query<IURLPlaylistItem>(Load("<PlaylistItem Class=\"Stream\"><URL>http://a/</URL><URL>http://b/</URL>"
                                           "</PlaylistItem>"))
                  ->GetURL(),
              "http://b/");
    EXPECT_EQ(Query<ICommandPlaylistItem>(Load("<PlaylistItem Class=\"Command\"><Command>NEXT</Command>"
                                               "<Command>PLAY</Command></PlaylistItem>"))
                  ->GetCommand(),
              "PLAY");
    // Element names are case-sensitive.
    EXPECT_EQ(Query<IURLPlaylistItem>(Load("<PlaylistItem Class=\"NetworkFile\"><url>http://x/</url></PlaylistItem>"))
                  ->GetURL(),
              "");

    Ref<IPlaylistItem> stream = Create("InfiniteStream");
    Query<IURLPlaylistItem>(stream)->SetURL("http://kept/");
    stream->LoadFromXML(ParseXMLDocument("<PlaylistItem Class=\"InfiniteStream\"><Title>T</Title></PlaylistItem>")
                            ->GetDocumentElement());
    EXPECT_EQ(Query<IURLPlaylistItem>(stream)->GetURL(), "http://kept/");
    Ref<IPlaylistItem> command = Create("Command");
    Query<ICommandPlaylistItem>(command)->SetCommand("NEXT");
    command->LoadFromXML(ParseXMLDocument("<PlaylistItem Class=\"Command\"/>")->GetDocumentElement());
    EXPECT_EQ(Query<ICommandPlaylistItem>(command)->GetCommand(), "NEXT");
}

// Assign needs a source with the interface that the target kind asks for: Stream accepts a network
// file because it has a URL, while InfiniteStream insists on a stream.
TEST_F(ItemKindsTest, AssignCopiesBetweenKindsThatShareTheInterface) {
    Ref<IPlaylistItem> file = Create("NetworkFile");
    file->SetTitle("Remote song");
    Query<IURLPlaylistItem>(file)->SetURL("http://files.example/song.mp3");

    Ref<IPlaylistItem> stream = Create("Stream");
    stream->Assign(Ref<IPersistentListItem>(file));
    EXPECT_EQ(stream->GetTitle(), "Remote song");
    EXPECT_EQ(Query<IURLPlaylistItem>(stream)->GetURL(), "http://files.example/song.mp3");

    // A network file is no stream: nothing of it is taken.
    Ref<IPlaylistItem> infinite = Create("InfiniteStream");
    infinite->SetTitle("Radio");
    EXPECT_EQ(Failure([&] { infinite->Assign(Ref<IPersistentListItem>(file)); }), "Interface not supported");
    // The old title must survive, so the interface check has to come before the common fields are
    // copied. In the opposite order the item would end up titled "Remote song" without its URL.
    EXPECT_EQ(infinite->GetTitle(), "Radio");
    EXPECT_EQ(Query<IURLPlaylistItem>(infinite)->GetURL(), "");
    infinite->Assign(Ref<IPersistentListItem>(stream));
    EXPECT_EQ(Query<IURLPlaylistItem>(infinite)->GetURL(), "http://files.example/song.mp3");

    Ref<IPlaylistItem> command = Create("Command");
    Ref<IPlaylistItem> other = Create("Command");
    Query<ICommandPlaylistItem>(other)->SetCommand("NEXT");
    command->Assign(Ref<IPersistentListItem>(other));
    EXPECT_EQ(Query<ICommandPlaylistItem>(command)->GetCommand(), "NEXT");
    EXPECT_EQ(Failure([&] { command->Assign(Ref<IPersistentListItem>(Create("Break"))); }),
              "Interface not supported");
    // The refused item is titled BREAK, so COMMAND here shows that nothing was copied before the
    // throw.
    EXPECT_EQ(command->GetTitle(), "COMMAND");
}

TEST_F(ItemKindsTest, TheURLPublishesNoChangeAndIsTheSummary) {
    Ref<IPlaylistItem> stream = Create("Stream");
    stream->AddObserver(recorder_->Handle());
    Query<IURLPlaylistItem>(stream)->SetURL("http://radio.example/live");
    // Changes can still be on their way when a setter returns, so messages are read after
    // settling; an empty list read earlier would prove nothing.
    Settle();
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(stream->GetSummary(), "http://radio.example/live");

    Ref<IPlaylistItem> command = Create("Command");
    command->AddObserver(recorder_->Handle());
    Query<ICommandPlaylistItem>(command)->SetCommand("PLAY");
    Query<ICommandPlaylistItem>(command)->SetCommand("PLAY");
    Settle();
    // Two identical SetCommand calls give one pair of messages, so setting the same command again
    // counts as no change.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"LISTITEM_CHANGE", "PLAYLISTITEM_CHANGE 8"}));

    Ref<IPlaylistItem> infinite = Create("InfiniteStream");
    infinite->SetTitle("Radio");
    Query<IURLPlaylistItem>(infinite)->SetURL("http://radio.example/ogg");
    // The infinite stream differs from Stream here: its summary joins the class description and
    // the title and leaves out the URL.
    EXPECT_EQ(infinite->GetSummary(), "Stream (infinite) (Radio)");
}

TEST_F(ItemKindsTest, ItemsWithoutAudioRefuseToBuildASource) {
    auto device = MakeRef<TRecordingDevice>(&instance_);
    for (const char* classID : {"Break", "Command", "Dummy"}) {
        SCOPED_TRACE(classID);
        Ref<IPlaylistItem> item = Create(classID);
        EXPECT_EQ(Failure([&] { item->BuildSource(Ref<IAudioDevice>(device), nullptr); }), "Item is not playable");
    }
    // The refusal has to come before the device is asked for anything, so no sound source is
    // opened for an item that cannot play.
    EXPECT_TRUE(device->calls.empty());
}

// Both arguments are null because building silence needs no device. The source refers back to its
// item and starts out stopped at position zero.
TEST_F(ItemKindsTest, ASilenceItemBuildsASilenceOfItsDuration) {
    Ref<IPlaylistItem> item = Create("Silence");
    item->SetDuration(Sec(2));
    Ref<ICueableAudioSource> source = Query<ICueableAudioSource>(item->BuildSource(nullptr, nullptr));
    ASSERT_TRUE(source);
    EXPECT_TRUE(SameObject(source->GetItem(), item));
    EXPECT_EQ(source->GetDuration(), Sec(2));
    EXPECT_EQ(source->GetPosition(), Sec(0));
    EXPECT_FALSE(source->GetIsPlaying());
}

TEST_F(ItemKindsTest, URLItemsAskTheDeviceForTheirSources) {
    auto device = MakeRef<TRecordingDevice>(&instance_);

    // A stream plays inside a slave source that keeps the item's duration.
    Ref<IPlaylistItem> stream = Create("Stream");
    stream->SetDuration(Sec(60));
    Query<IURLPlaylistItem>(stream)->SetURL("http://radio.example/live");
    Ref<IAudioSource> built = stream->BuildSource(Ref<IAudioDevice>(device), nullptr);
    EXPECT_EQ(device->calls, (std::vector<std::string>{"url http://radio.example/live"}));
    EXPECT_TRUE(SameObject(device->lastItem, stream));
    Ref<ICueableAudioSource> slave = Query<ICueableAudioSource>(built);
    ASSERT_TRUE(slave);
    // The device's source is wrapped, so the object handed out must be a different one, with the
    // item's 60 seconds as its duration.
    EXPECT_FALSE(SameObject(slave, device->lastSource));
    EXPECT_TRUE(SameObject(slave->GetItem(), stream));
    EXPECT_EQ(slave->GetDuration(), Sec(60));
    slave->Start();
    // Start and Stop on the wrapper must reach the inner source. The second list holds DoStop
    // alone, so Calls returns what was logged since the previous read.
    EXPECT_EQ(device->lastSource->Calls(), (std::vector<std::string>{"DoStart"}));
    slave->Stop();
    EXPECT_EQ(device->lastSource->Calls(), (std::vector<std::string>{"DoStop"}));

    // An infinite stream and a network file get the device's source as it comes.
    device->calls.clear();
    Ref<IPlaylistItem> infinite = Create("InfiniteStream");
    Query<IURLPlaylistItem>(infinite)->SetURL("http://radio.example/ogg");
    EXPECT_TRUE(SameObject(infinite->BuildSource(Ref<IAudioDevice>(device), nullptr), device->lastSource));
    Ref<IPlaylistItem> file = Create("NetworkFile");
    Query<IURLPlaylistItem>(file)->SetURL("http://files.example/a.mp3");
    EXPECT_TRUE(SameObject(file->BuildSource(Ref<IAudioDevice>(device), nullptr), device->lastSource));
    EXPECT_EQ(device->calls,
              (std::vector<std::string>{"url http://radio.example/ogg", "network file http://files.example/a.mp3"}));
}

// A new Stream has duration zero, so its wrapper ends as soon as the clock moves: 5 ms are enough
// for one end message, and the device's source must be stopped with it.
TEST_F(ItemKindsTest, AStreamWithoutDurationEndsAtOnce) {
    auto device = MakeRef<TRecordingDevice>(&instance_);
    Ref<IPlaylistItem> stream = Create("Stream");
    Ref<IAudioSource> source = Watch(stream->BuildSource(Ref<IAudioDevice>(device), nullptr));
    AwaitClocks(1);
    source->Start();
    Advance(5ms);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"AUDIOSOURCE_EOF"}));
    EXPECT_FALSE(device->lastSource->GetIsPlaying());
}

// The device's message has to reach the caller unchanged. No URL is set on these items, so getting
// that message also shows that an empty address is not turned down earlier.
TEST_F(ItemKindsTest, URLItemsPassOnWhyNoSourceCanBeBuilt) {
    auto device = MakeRef<TRecordingDevice>(&instance_);
    device->failure = "no internet connection could be opened";
    for (const char* classID : {"Stream", "InfiniteStream", "NetworkFile"}) {
        SCOPED_TRACE(classID);
        Ref<IPlaylistItem> item = Create(classID);
        EXPECT_EQ(Failure([&] { item->BuildSource(Ref<IAudioDevice>(device), nullptr); }), device->failure);
        // No sound output at all: the error of opening an item on an empty device list.
        EXPECT_EQ(Failure([&] { item->BuildSource(nullptr, nullptr); }), "List index out of bounds (0)");
    }
}

} // namespace
} // namespace ondavera::test
