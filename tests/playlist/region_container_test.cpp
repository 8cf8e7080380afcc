/*
 * Tests a playlist item that holds one container per region and plays them side by side, each on
 * its own output. Most tests set the region names on the instance, build the item with one child
 * per region, and then check its duration or play it under the manual clock. The names must be set
 * before the item is asked for a region, since its containers follow the instance's list. The
 * remaining tests cover saving and reading the names, and a full instance started from an ini
 * file.
 */
#include "playlist_fixtures.h"

#include "core/instance/instance.h"
#include "core/instance/module_registry.h"
#include "core/services/recycle_bin_intf.h"
#include "core/settings/ini_configuration.h"
#include "playlist/containers/region_container.h"
#include "playlist/containers/regions_module.h"

#include <fstream>

namespace ondavera::test {
namespace {

using namespace std::chrono_literals;

class RegionContainerTest : public PlaylistTest {
protected:
    RegionContainerTest() {
        // Lets the class be made by its ID, as the test that saves and loads an item does.
        instance_.Factory().RegisterClass(FactoryCategory::IPlaylistItem,
                                          TInstanceObject::GetFactoryClass<TRegionContainerPlaylistItem>());
    }
    // Replaces the whole list, so a shorter set of names takes regions away.
    void SetRegions(std::initializer_list<std::string> names) {
        Ref<IStrings> regions = TStringsAdapter::Create();
        for (const std::string& name : names) {
            regions->Add(name);
        }
        // The instance reads its regions once; here they change only while no handler runs.
        Settle();
        instance_.SetRegions(regions);
    }
    // Drops the devices of an earlier call. Entry i of `devices_` is the output of region i,
    // through which a test sees what that region played.
    Ref<IAudioDeviceList> Outputs(int count) {
        auto list = MakeRef<TTestDeviceList>(&instance_);
        devices_.clear();
        for (int i = 0; i < count; ++i) {
            devices_.push_back(MakeRef<TRecordingDevice>(&instance_));
            list->Add(Ref<IInterface>(devices_.back()));
        }
        return Ref<IAudioDeviceList>(list);
    }
    // A region container whose regions hold one item each, of the given lengths (0: the
    // region stays empty): a silence, or a stream played on the region's output.
    Ref<IRegionContainerPlaylistItem> Regions(std::initializer_list<double> seconds,
                                              const char* kind = "Silence") {
        // The region names must be set beforehand and be no fewer than the lengths: GetPlaylist
        // adds missing containers by itself but throws EListError for an index past the last
        // region.
        Ref<IRegionContainerPlaylistItem> item = NewRegionContainerPlaylistItem(&instance_);
        int region = 0;
        for (double s : seconds) {
            if (s > 0) {
                Ref<IPlaylistItem> child = NewItem(kind, "Region " + std::to_string(region));
                child->SetDuration(Sec(s));
                item->GetPlaylist(region)->Add(Ref<IInterface>(child));
            }
            // An empty region is counted too, so the lengths after it stay with their own regions.
            ++region;
        }
        Settle();
        return item;
    }

    std::vector<Ref<TRecordingDevice>> devices_;
};

TEST_F(RegionContainerTest, OneContainerPerRegionOnTheFirstUpdate) {
    SetRegions({"North", "East", "South"});
    Ref<IRegionContainerPlaylistItem> item = NewRegionContainerPlaylistItem(&instance_);
    Ref<IPlaylist> inner = Query<IContainerPlaylistItem>(item)->GetPlaylist();
    // A new item has no containers yet; ForceUpdate or GetPlaylist brings them in.
    EXPECT_EQ(inner->GetCount(), 0);
    EXPECT_EQ(item->GetTitle(), "Container");
    item->ForceUpdate();
    ASSERT_EQ(inner->GetCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(inner->GetItem(i)->GetObjectClassID(), "Container");
    }
    EXPECT_THROW(item->GetPlaylist(3), EListError);

    // A region added later adds a container; a region removed leaves them all.
    SetRegions({"North", "East", "South", "West"});
    // Asking for the fourth region is enough to add its container, without ForceUpdate.
    item->GetPlaylist(3);
    EXPECT_EQ(inner->GetCount(), 4);
    SetRegions({"North"});
    item->ForceUpdate();
    EXPECT_EQ(inner->GetCount(), 4);
}

TEST_F(RegionContainerTest, TheLongestRegionSetsTheDurationAndEndsTheItem) {
    SetRegions({"North", "South"});
    Ref<IRegionContainerPlaylistItem> item = Regions({30, 45});
    EXPECT_EQ(item->GetDuration(), Sec(45));

    // Saved and loaded, it is the same item.
    Ref<IPlaylistItem> loaded = NewItem("RegionContainer", "");
    loaded->LoadFromXML(ParseXMLDocument(item->GetXML())->GetDocumentElement());
    Settle();
    // Saving the loaded item has to give the same text again, so a value that is written but not
    // read back would show here.
    EXPECT_EQ(loaded->GetXML(), item->GetXML());
    EXPECT_EQ(loaded->GetDuration(), Sec(45));
}

TEST_F(RegionContainerTest, EveryRegionPlaysOnItsOutputAndTheItemEndsOnce) {
    SetRegions({"North", "South"});
    Ref<IRegionContainerPlaylistItem> item = Regions({30, 45}, "Stream");
    EXPECT_EQ(item->GetDuration(), Sec(45));
    Ref<IAudioSource> source = Watch(item->BuildSource(nullptr, Outputs(2)));
    // The slave's clock and the clock of each region's stream.
    AwaitClocks(3);
    source->Start();
    Settle();
    for (const auto& device : devices_) {
        ASSERT_TRUE(device->lastSource);
        EXPECT_EQ(device->lastSource->Calls(), std::vector<std::string>{"DoStart"});
    }
    // Calls() gives what came in since it was last read, so DoStart does not appear again. At 30.1
    // s the 30 s region has stopped, the 45 s region goes on, and the item has not reported its
    // end.
    Advance(30100ms);
    EXPECT_EQ(devices_[0]->lastSource->Calls(), std::vector<std::string>{"DoStop"});
    EXPECT_TRUE(devices_[1]->lastSource->Calls().empty());
    EXPECT_TRUE(Messages().empty());
    // 30.1 + 14.9 = 45.0 s: at exactly its length the item still plays. By 45.1 s it has stopped
    // and sent a single end message, although two regions have ended.
    Advance(14900ms);
    EXPECT_TRUE(source->GetIsPlaying());
    Advance(100ms);
    EXPECT_FALSE(source->GetIsPlaying());
    EXPECT_EQ(devices_[1]->lastSource->Calls(), std::vector<std::string>{"DoStop"});
    EXPECT_EQ(Messages(), std::vector<std::string>{"AUDIOSOURCE_EOF"});
}

TEST_F(RegionContainerTest, OnlyRegionsWithAnOutputArePlayed) {
    SetRegions({"North", "East", "South"});
    // The third region is empty, and would fail the build if it were built.
    Ref<IRegionContainerPlaylistItem> item = Regions({10, 20, 0});
    EXPECT_EQ(item->GetDuration(), Sec(20));
    // The number of outputs decides which regions are built. Two outputs stop short of the empty
    // third region; a third output takes it in, and the whole build fails.
    EXPECT_TRUE(item->BuildSource(nullptr, Outputs(2)));
    EXPECT_EQ(Failure([&] { item->BuildSource(nullptr, Outputs(3)); }), "Container is empty");
}

TEST_F(RegionContainerTest, WithoutRegionOutputsItPlaysSilenceForItsDuration) {
    SetRegions({"North"});
    Ref<IRegionContainerPlaylistItem> item = Regions({5});
    // A player without region outputs: a slave over no sources.
    Ref<IAudioSource> source = Watch(item->BuildSource(nullptr, nullptr));
    // One clock, the slave's own, because no region is played. It measures the 5 s by itself: no
    // message at 5.000 s, the end message by 5.010 s.
    AwaitClocks(1);
    source->Start();
    Advance(5000ms);
    EXPECT_TRUE(Messages().empty());
    Advance(10ms);
    EXPECT_EQ(Messages(), std::vector<std::string>{"AUDIOSOURCE_EOF"});
}

TEST_F(RegionContainerTest, RegionNamesAreSavedWithoutBlankLines) {
    auto config = MakeRef<TIniFileConfiguration>(dir_.Folder());
    // Stands for an entry left over from a longer list; saving has to clear it.
    config->WriteString(ccMain, "Regions", "Item7", "Stale");
    SaveRegionNames(*config, {"North", "", "  ", "South"});
    // The blank names are dropped and the rest numbered without gaps, so South moves from place 3
    // to Item1. A missing key gives the default, so "none" below means that the entry is not
    // there.
    EXPECT_EQ(config->ReadString(ccMain, "Regions", "Item0", ""), "North");
    // A blank line would end the list the instance reads at the next start.
    EXPECT_EQ(config->ReadString(ccMain, "Regions", "Item1", ""), "South");
    EXPECT_EQ(config->ReadString(ccMain, "Regions", "Item2", "none"), "none");
    EXPECT_EQ(config->ReadString(ccMain, "Regions", "Item7", "none"), "none");

    SetRegions({"North", "South"});
    EXPECT_EQ(LoadRegionNames(instance_), (std::vector<std::string>{"North", "South"}));
}

// The program's instance with the regions module and the recycle bin of the playlist model.
TEST(RegionsModuleTest, TheInstanceLoadsTheModuleAndMakesItsRecycleBin) {
    TTempDir dir;
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the instance reads it.
    std::ofstream(dir.Path() / "Ondavera.ini")
        << "[Options]\r\nRecycleBinSize=7\r\n[Regions]\r\nItem0=North\r\n"
           "Item1=South\r\n";
    TModuleRegistry registry;
    // Both registrations have to come before the instance is made, because it takes its modules
    // from the registry and its recycle bin from the creator.
    RegisterRegionsModule(registry);
    RegisterRecycleBinCreator();
    Ref<IOndaveraInstance> instance =
        Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir.Folder(), registry));
    // The creator is set for the whole process, so it is withdrawn to keep it out of other tests.
    // The instance can do without it from here on.
    SetRecycleBinCreator(nullptr);

    Ref<IModule> module = instance->GetModules()->GetItem(0);
    EXPECT_EQ(module->GetID(), "Regions");
    EXPECT_EQ(module->GetDescription(), "Regionalization support");
    // The module enters the same class in both categories. The size is asserted first because the
    // checks read element 0.
    for (const TGUID& category : {FactoryCategory::IPlaylistItem, FactoryCategory::IAddablePlaylistItem}) {
        const auto classes = instance->GetFactory()->GetClasses(category);
        ASSERT_EQ(classes.size(), 1u);
        EXPECT_EQ(classes[0]->GetClassID(), "RegionContainer");
        EXPECT_EQ(classes[0]->GetClassDescription(), "Region Container");
    }
    auto* bin = dynamic_cast<TRecycleBinPlaylist*>(instance->GetRecycleBin().get());
    ASSERT_TRUE(bin);
    // The 7 comes from RecycleBinSize in the ini file, and the two regions below from Item0 and
    // Item1.
    EXPECT_EQ(bin->GetRecycleBinSize(), 7);
    EXPECT_EQ(instance->GetRegions()->GetCount(), 2);
    // Finalize makes the instance let go of its bin while the instance itself is still referenced
    // here. `bin` is a plain pointer that keeps nothing alive, so it must not be used after this.
    instance->Finalize();
    EXPECT_FALSE(instance->GetRecycleBin());
}

} // namespace
} // namespace ondavera::test
