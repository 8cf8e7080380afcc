// Saving and loading a persistent list of 10,000 small items, next to a bare libxml2 parse
// of the same file (the floor). Loading should stay within 3 times the floor in time and
// peak memory.
#include "core/lists/persistent_list.h"
#include "list_load_support.h"

#include <filesystem>
#include <string>

namespace ondavera {
namespace {

using bench::TBenchInstance;
using bench::Timed;
using bench::PeakGrowthKiB;

constexpr int kItems = 10000;
// One category for the registration in Instance() and for both GUIDs of TBenchList; the three must
// agree for loading to find TSmallItem.
constexpr TGUID kCategory = MakeGUID("{5A1E0000-0000-4000-8000-00000000BE7C}");

// A small item: a title, a duration and a flag, as a playlist entry would carry.
class TSmallItem final : public TPersistentListItem {
public:
    explicit TSmallItem(IInstanceData* instance) : TPersistentListItem(instance, TLockRank::Playlist) {}
    ONDAVERA_CLASS_ID("Small")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TSmallItem)

    std::string title;
    // Kept as text and stored as it is, so no number conversion enters the load or save time.
    std::string duration;
    bool flag = false;

protected:
    // Walks the children once, in any order. Other element names are skipped, an absent element
    // leaves its field as it was, and of repeated ones the last wins.
    void DoLoadFromXML(const Ref<IXMLNode>& node) override {
        for (Ref<IXMLNode> c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
            std::string name = c->GetNodeName();
            if (name == "Title") {
                title = c->GetText();
            } else if (name == "Duration") {
                duration = c->GetText();
            }
        }
        // Only the exact text "1" sets the flag; any other value clears it.
        flag = GetNodeAttribute(node, "Flag") == "1";
    }
    // The counterpart of DoLoadFromXML: the element names and the "Flag" attribute must match
    // there, or the values are lost on loading.
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override {
        Ref<IXMLElement> element = CreateItemElement(document, "Item");
        element->SetAttribute("Flag", flag ? "1" : "0");
        AppendTextElement(element, "Title", title);
        AppendTextElement(element, "Duration", duration);
        return element;
    }
};

class TBenchList final : public TPersistentList {
public:
    explicit TBenchList(IInstanceData* instance) : TPersistentList(instance, TLockRank::Playlist) {}
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TBenchList)

protected:
    std::string GetListNodeName() override { return "Playlist"; }
    TGUID GetListGUID() override { return kCategory; }
    TGUID GetItemGUID() override { return kCategory; }
};

// Registers TSmallItem before anyone can use the factory. The instance is kept for the life of the
// process.
TBenchInstance& Instance() {
    static TBenchInstance* instance = [] {
        auto* i = new TBenchInstance;
        i->Factory().RegisterClass(kCategory, TInstanceObject::GetFactoryClass<TSmallItem>());
        return i;
    }();
    return *instance;
}

Ref<TBenchList> MakeList() {
    auto list = MakeRef<TBenchList>(&Instance());
    list->BeginUpdate();
    for (int i = 0; i < kItems; ++i) {
        auto item = MakeRef<TSmallItem>(&Instance());
        // Item 100 becomes "Artist 3 - Title 100", as 100 % 97 is 3: artists repeat, titles do
        // not.
        item->title = "Artist " + std::to_string(i % 97) + " - Title " + std::to_string(i);
        // The largest value, 1800009999, still fits a 32-bit int, and every duration has ten
        // digits.
        item->duration = std::to_string(1800000000 + i);
        // True for items 0, 3, 6 and so on, 3,334 of them.
        item->flag = i % 3 == 0;
        list->Add(item);
    }
    list->EndUpdate();
    return list;
}

// Saved once for the whole process, so the list load and the bare parse read the same bytes.
const std::string& FileName() {
    static const std::string name = [] {
        std::string n = bench::BenchFileName("list_bench");
        MakeList()->SaveToFile(n);
        return n;
    }();
    return name;
}

std::shared_ptr<void> BareParse() { return bench::BareParse(FileName()); }

std::shared_ptr<void> LoadList() {
    auto list = MakeRef<TBenchList>(&Instance());
    list->LoadFromFile(FileName());
    // Stops the run on a wrong count, so that an incomplete load cannot pass as a fast one.
    if (list->GetCount() != kItems) {
        std::abort();
    }
    return bench::Built(list);
}

void BM_SaveList(benchmark::State& state) {
    // Built outside the loop, so only saving is timed.
    auto list = MakeList();
    const std::string name = FileName() + ".save";
    for (auto _ : state) {
        list->SaveToFile(name);
    }
    // The forked child starts with the list already in memory, so the growth comes from the save
    // alone. PeakGrowthKiB waits for the child, so the file can be removed right after.
    state.counters["peak_KiB"] = static_cast<double>(PeakGrowthKiB([&] { list->SaveToFile(name); }));
    std::filesystem::remove(name);
}
BENCHMARK(BM_SaveList)->Unit(benchmark::kMillisecond);

void BM_LoadList(benchmark::State& state) {
    // Needed before both measurements: a child that had to build the file first would count that
    // memory as part of the load.
    FileName();
    Timed(state, LoadList);
    // The result is dropped inside the child, which does not lower the peak already reached.
    state.counters["peak_KiB"] = static_cast<double>(PeakGrowthKiB([] { LoadList(); }));
}
BENCHMARK(BM_LoadList)->Unit(benchmark::kMillisecond);

void BM_BareLibxml2Parse(benchmark::State& state) {
    FileName();
    Timed(state, BareParse);
    // The memory floor for BM_LoadList, measured the same way in a child of its own.
    state.counters["peak_KiB"] = static_cast<double>(PeakGrowthKiB([] { BareParse(); }));
}
BENCHMARK(BM_BareLibxml2Parse)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace ondavera

int main(int argc, char** argv) {
    // After the registered benchmarks, LoadList is run again there for the closing ratios of time
    // and peak memory against the bare parse.
    return ondavera::bench::RunListLoadBench(argc, argv, ondavera::FileName(), ondavera::LoadList);
}
