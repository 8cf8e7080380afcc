/*
 * Checks how a container item presents its inner playlist as one item: its duration, its start
 * next point, its XML and its copies. Most tests make a container from rows of child timings, let
 * the resulting messages settle and then read the values the container worked out. The layout test
 * also builds a source from the same children, so that item and source are held to the same
 * numbers. Two further tests cover containers made from an existing list and from the hooks of
 * songs. The last test needs no playlist and calls the cue point cleaning directly.
 */
#include "playlist_fixtures.h"

#include "playlist/containers/container_layout.h"
#include "playlist/containers/container_routines.h"
#include "playlist/containers/container_source.h"

namespace ondavera::test {
namespace {

// One child as a row of seconds. The rows are filled by position, so the order of the fields
// matters: {30, 0, 0, 20, 0, 3} is a silence of 30 s that fades out from 20 s over 3 s. A point
// left at 0 counts as not set.
struct TInnerItem {
    double seconds;
    double cueIn = 0;
    double startNext = 0;
    double fadeOut = 0;
    double cueOut = 0;
    double fade = 0;
};

class ContainerTest : public PlaylistTest {
protected:
    // Makes silences titled "Child 1", "Child 2" and so on, the titles other tests look for. The
    // inner fade of 2 s applies to a child whose own fade is 0. Settling comes last because
    // callers read the duration at once.
    Ref<IContainerPlaylistItem> Container(const std::vector<TInnerItem>& children, double innerFade = 2) {
        Ref<IContainerPlaylistItem> container = NewContainerPlaylistItem(&instance_);
        container->SetInnerFadeDuration(Sec(innerFade));
        Ref<IPlaylist> inner = container->GetPlaylist();
        int n = 0;
        for (const TInnerItem& c : children) {
            Ref<IPlaylistItem> item =
                Silence("Child " + std::to_string(++n), c.seconds, c.cueIn, c.startNext, c.fadeOut, c.cueOut);
            item->SetFadeDuration(Sec(c.fade));
            inner->Add(Ref<IInterface>(item));
        }
        Settle();
        return container;
    }
};

// The item's duration and start next and its source's layout, from the same children.
TEST_F(ContainerTest, LayoutsOfItemAndSourceAgree) {
    struct Case {
        const char* name;
        std::vector<TInnerItem> children;
        std::vector<double> offsets;
        double total;
        double startNext; // 0: none
    };
    // A stretch runs from the cue in to the point where the next child takes over: {10, 2, 8}
    // takes 8 - 2 = 6 s, so the next offset is 6. The last child plays through its fade: {30, 0,
    // 0, 20} behind 10 s ends at 10 + 20 + 2 = 32, and its fade out gives the container's start
    // next, 10 + 20 = 30. An own start next is shifted the same way: {30, 1, 25} behind 10 s gives
    // 10 + 25 - 1 = 34, while the total is 10 + 29 = 39.
    const Case cases[] = {
        {"three files end to end", {{10}, {10}, {10}}, {0, 10, 20}, 30, 0},
        {"start next ends a stretch", {{10, 2, 8}, {10}}, {0, 6}, 16, 0},
        {"the last one fades for the inner fade", {{10}, {30, 0, 0, 20}}, {0, 10}, 32, 30},
        {"an own fade length counts first", {{30, 0, 0, 20, 0, 3}}, {0}, 23, 20},
        {"the last one's start next is the container's", {{10}, {30, 1, 25}}, {0, 10}, 39, 34},
        {"start next before the cue in is ignored", {{10, 5, 3}, {10}}, {0, 5}, 15, 0},
        {"fade out at the cue out is ignored", {{10, 0, 0, 8, 8}, {10}}, {0, 8}, 18, 0},
        {"a cue in beyond the end takes no time", {{10, 12}, {10}}, {0, 0}, 10, 0},
    };
    for (const Case& c : cases) {
        Ref<IContainerPlaylistItem> container = Container(c.children);
        EXPECT_EQ(container->GetDuration(), Sec(c.total)) << c.name;
        EXPECT_EQ(container->GetCuePosition(ptStartNext), Sec(c.startNext)) << c.name;

        Ref<IAudioSource> built = container->BuildSource(nullptr, nullptr);
        auto source = Query<ICueableAudioSource>(built);
        ASSERT_TRUE(source) << c.name;
        EXPECT_EQ(source->GetDuration(), Sec(c.total)) << c.name;
        // Each stretch starts at its offset: a position there belongs to that child.
        for (std::size_t i = 0; i < c.offsets.size(); ++i) {
            // The total itself is already outside the time line, where a source ignores
            // SetPosition, so only offsets before it can be read back.
            if (Sec(c.offsets[i]) < Sec(c.total)) {
                source->SetPosition(Sec(c.offsets[i]));
                EXPECT_EQ(source->GetPosition(), Sec(c.offsets[i])) << c.name << " " << i;
            }
        }
    }
}

TEST_F(ContainerTest, OnlyPlayableCueableItemsCount) {
    Ref<IContainerPlaylistItem> container = Container({{10}});
    container->GetPlaylist()->Add(Ref<IInterface>(NewItem("Command", "Lights")));
    container->GetPlaylist()->Add(Ref<IInterface>(NewItem("InfiniteStream", "Live")));
    Settle();
    EXPECT_EQ(container->GetDuration(), Sec(10));

    // With nothing but a command inside there is no child to play, and building throws instead of
    // returning a source without length.
    Ref<IContainerPlaylistItem> commands = Container({});
    commands->GetPlaylist()->Add(Ref<IInterface>(NewItem("Command", "Lights")));
    EXPECT_EQ(Failure([&] { commands->BuildSource(nullptr, nullptr); }), "Container is empty");
}

TEST_F(ContainerTest, EditsOfTheInnerPlaylistUpdateTheContainer) {
    Ref<IContainerPlaylistItem> container = Container({{10}});
    Ref<TPlaylist> outer = NewList();
    outer->Add(Ref<IInterface>(container));
    Settle();
    // Watching starts once the container's own adding has settled, so the notices checked at the
    // end come from the edits below.
    Watch(outer);

    Ref<IPlaylist> inner = container->GetPlaylist();
    inner->Add(Ref<IInterface>(Silence("Added", 20)));
    Settle();
    EXPECT_EQ(container->GetDuration(), Sec(30));
    EXPECT_EQ(outer->GetDuration(), Sec(30));

    inner->GetItem(1)->SetCuePosition(ptStartNext, Sec(15));
    Settle();
    // The inner point is moved by the stretch before it: 10 + 15 = 25. Shortening the first child
    // to 5 s then pulls it to 5 + 15 = 20.
    EXPECT_EQ(container->GetCuePosition(ptStartNext), Sec(25));
    inner->GetItem(0)->SetDuration(Sec(5));
    Settle();
    EXPECT_EQ(container->GetDuration(), Sec(25));
    EXPECT_EQ(container->GetCuePosition(ptStartNext), Sec(20));

    // Behind a last item without one, the point the inner items gave goes; a point set on
    // the container itself stays.
    inner->Add(Ref<IInterface>(Silence("Closing", 10)));
    Settle();
    EXPECT_EQ(container->GetCuePosition(ptStartNext), Sec(0));
    // 33 s lies beyond the 32 s the container has after the next edit. The new duration shows that
    // the layout was worked out again, and the point still stays.
    container->SetCuePosition(ptStartNext, Sec(33));
    inner->GetItem(2)->SetDuration(Sec(12));
    Settle();
    EXPECT_EQ(container->GetDuration(), Sec(5 + 15 + 12));
    EXPECT_EQ(container->GetCuePosition(ptStartNext), Sec(33));

    // Each change reached the outer playlist as a change of the container.
    for (const std::string& notice : Notices({Ref<IPlaylistItem>(container)})) {
        EXPECT_EQ(notice.rfind("PLAYLIST_ITEMCHANGE Container ", 0), 0u) << notice;
    }
    EXPECT_GE(Notices({Ref<IPlaylistItem>(container)}).size(), 3u);
}

TEST_F(ContainerTest, TheItemElementHoldsTheInnerPlaylist) {
    Ref<IContainerPlaylistItem> container = Container({{10}, {20, 0, 15}}, 1.5);
    container->SetTitle("Set");
    const std::string xml = container->GetFilteredXML(TPlaylistItemDataFilter(1u << pidTitle));
    // The filter leaves out the container's own parts only.
    EXPECT_EQ(xml.find("<Title>Set</Title>"), std::string::npos);
    EXPECT_NE(xml.find("<Title>Child 2</Title>"), std::string::npos);
    // Durations are written in units of 100 ns, so 1.5 s becomes 15000000.
    EXPECT_NE(xml.find("<InnerFadeDuration>15000000</InnerFadeDuration>"), std::string::npos);

    Ref<IPlaylistItem> loaded = NewItem("Container", "");
    loaded->LoadFromXML(ParseXMLDocument(container->GetXML())->GetDocumentElement());
    Settle();
    EXPECT_EQ(loaded->GetXML(), container->GetXML());
    EXPECT_EQ(loaded->GetDuration(), Sec(30));
    EXPECT_EQ(loaded->GetCuePosition(ptStartNext), Sec(25));

    struct Case {
        const char* element;
        TTimeValue expected;
    };
    // A missing element leaves the default of 2 s, whereas text that is no number reads as 0.
    for (const Case& c : {Case{"", Sec(2)}, Case{"<InnerFadeDuration>abc</InnerFadeDuration>", Sec(0)}}) {
        Ref<IPlaylistItem> item = NewItem("Container", "");
        item->LoadFromXML(ParseXMLDocument(std::string("<PlaylistItem Class=\"Container\">") + c.element +
                                           "</PlaylistItem>")
                              ->GetDocumentElement());
        EXPECT_EQ(Query<IContainerPlaylistItem>(item)->GetInnerFadeDuration(), c.expected) << c.element;
    }
}

TEST_F(ContainerTest, AssignCopiesTheInnerItems) {
    Ref<IContainerPlaylistItem> source = Container({{10}, {20}}, 3);
    Ref<IPlaylistItem> copy = Query<IPlaylistItem>(source->Clone());
    Settle();
    Ref<IPlaylist> inner = Query<IContainerPlaylistItem>(copy)->GetPlaylist();
    EXPECT_EQ(Titles(inner), (std::vector<std::string>{"Child 1", "Child 2"}));
    // Equal titles alone would also hold for shared items; the copy must own different objects, or
    // an edit in one container would show in the other.
    EXPECT_FALSE(SameObject(inner->GetItem(0), source->GetPlaylist()->GetItem(0)));
    EXPECT_EQ(Query<IContainerPlaylistItem>(copy)->GetInnerFadeDuration(), Sec(3));
    EXPECT_EQ(copy->GetDuration(), Sec(30));

    // A plain silence has no inner playlist to copy from, so assigning it to a container throws.
    EXPECT_EQ(Failure([&] { copy->Assign(Ref<IPersistentListItem>(Silence("Plain", 1))); }),
              "Interface not supported");
}

TEST_F(ContainerTest, AContainerOfAListTakesItsItemsOrCopies) {
    Ref<TPlaylist> list = ListOf({"A", "B"});
    // The last argument decides between sharing and copying: false puts the list's own item
    // objects into the container, true puts copies there.
    Ref<IContainerPlaylistItem> shared = CreateContainerItem(instance_, list, false);
    Ref<IContainerPlaylistItem> copied = CreateContainerItem(instance_, list, true);
    EXPECT_EQ(shared->GetTitle(), "Container");
    EXPECT_TRUE(SameObject(shared->GetPlaylist()->GetItem(1), list->GetItem(1)));
    EXPECT_FALSE(SameObject(copied->GetPlaylist()->GetItem(1), list->GetItem(1)));
    EXPECT_EQ(Titles(copied->GetPlaylist()), (std::vector<std::string>{"A", "B"}));
}

TEST_F(ContainerTest, AHookContainerPlaysTheHooksBetweenTheRepositoryItems) {
    Ref<TPlaylist> songs = NewList();
    for (const char* title : {"One", "Two", "Three"}) {
        // The song's own cue in of 1 s and start next of 190 s differ from the hook points, so a
        // value carried over by mistake would show in the checks below.
        Ref<IPlaylistItem> song = Silence(title, 200, 1, 190);
        song->SetCuePosition(ptHookIn, Sec(60));
        song->SetCuePosition(ptHookFade, Sec(70));
        song->SetCuePosition(ptHookOut, Sec(72));
        songs->Add(Ref<IInterface>(song));
    }
    instance_.SetRepositoryItem(riHookOpener, Silence("Opener", 3));
    instance_.SetRepositoryItem(riHookSweeper, Silence("Sweeper", 1));
    instance_.SetRepositoryItem(riHookCloser, Silence("Closer", 3));

    Ref<IContainerPlaylistItem> hooks = CreateHookContainer(instance_, songs);
    Settle();
    Ref<IPlaylist> inner = hooks->GetPlaylist();
    EXPECT_EQ(Titles(inner),
              (std::vector<std::string>{"Opener", "One", "Sweeper", "Two", "Sweeper", "Three", "Closer"}));
    // Each sweeper is an item of its own.
    EXPECT_FALSE(SameObject(inner->GetItem(2), inner->GetItem(4)));
    // A hook plays from its hook in to its hook out, fading from the hook fade; nothing else
    // of the song's cue points stays.
    Ref<IPlaylistItem> hook = inner->GetItem(1);
    EXPECT_FALSE(SameObject(hook, songs->GetItem(0)));
    EXPECT_EQ(hook->GetCuePosition(ptCueIn), Sec(60));
    EXPECT_EQ(hook->GetCuePosition(ptFadeOut), Sec(70));
    EXPECT_EQ(hook->GetCuePosition(ptCueOut), Sec(72));
    EXPECT_EQ(hook->GetCuePosition(ptStartNext), Sec(0));
    EXPECT_EQ(hook->GetCuePosition(ptHookIn), Sec(0));
    EXPECT_EQ(songs->GetItem(0)->GetCuePosition(ptStartNext), Sec(190));
    EXPECT_EQ(hooks->GetTitle(), "One, Two, Three");
    EXPECT_EQ(hooks->GetArtistsString(), "Hook Container");
    // Opener, three hooks of 10 s up to their fade (the closer comes last), two sweepers, and
    // the closer.
    EXPECT_EQ(hooks->GetDuration(), Sec(3 + 10 + 1 + 10 + 1 + 10 + 3));

    // Without repository items the places for opener, sweeper and closer are left out, and only
    // the hooks remain.
    instance_.SetRepositoryItem(riHookOpener, nullptr);
    instance_.SetRepositoryItem(riHookSweeper, nullptr);
    instance_.SetRepositoryItem(riHookCloser, nullptr);
    EXPECT_EQ(Titles(CreateHookContainer(instance_, songs)->GetPlaylist()),
              (std::vector<std::string>{"One", "Two", "Three"}));
}

// Points before the cue in are dropped, so (5, 3, 4, 2) keeps only the 5. A fade out has to lie
// before the cue out, and a start next before both: (0, 9, 8, 8) keeps only the cue out, and (0,
// 7, 7, 0) loses its start next but keeps the fade. A start next exactly at the cue in holds, as
// (2, 2, 0, 0) shows.
TEST(ContainerLayoutTest, CleaningDropsPointsThatCannotHold) {
    struct Case {
        TContainerChildCues in;
        TContainerChildCues out;
    };
    auto cues = [](double cueIn, double startNext, double fadeOut, double cueOut) {
        TContainerChildCues c;
        c.cueIn = Sec(cueIn);
        c.startNext = Sec(startNext);
        c.fadeOut = Sec(fadeOut);
        c.cueOut = Sec(cueOut);
        return c;
    };
    const Case cases[] = {
        {cues(5, 3, 4, 2), cues(5, 0, 0, 0)},   {cues(0, 9, 8, 8), cues(0, 0, 0, 8)},
        {cues(0, 6, 7, 10), cues(0, 6, 7, 10)}, {cues(0, 7, 7, 0), cues(0, 0, 7, 0)},
        {cues(2, 2, 0, 0), cues(2, 2, 0, 0)},
    };
    for (const Case& c : cases) {
        // The cleaning changes its argument in place, so it works on a copy of the constant case.
        TContainerChildCues cleaned = c.in;
        CleanContainerCues(cleaned);
        EXPECT_EQ(cleaned.startNext, c.out.startNext);
        EXPECT_EQ(cleaned.fadeOut, c.out.fadeOut);
        EXPECT_EQ(cleaned.cueOut, c.out.cueOut);
    }
}

} // namespace
} // namespace ondavera::test
