// Loading an event list file of 10,000 events that never fall due (dates no calendar has,
// years outside the search, weekdays beyond the week), each of which searches for its next
// execution, next to a bare libxml2 parse of the same file (the floor). The load should take
// well under a second.
#include "list_load_support.h"
#include "playlist/actions/event_list.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace ondavera {
namespace {

using bench::TBenchInstance;
using bench::Timed;

constexpr int kEvents = 10000;

TBenchInstance& Instance() {
    static TBenchInstance* instance = new TBenchInstance;
    return *instance;
}

// The children after the description that keep an event from ever falling due.
const char* const kNeverDue[] = {
    "<Month>2</Month><Day>30</Day>",
    "<Month>4, 6, 9, 11</Month><Day>31</Day>",
    "<Year>2001</Year>",
    "<Year>2030</Year><Month>2</Month><Day>29</Day>",
    "<Weekday>8-9</Weekday>",
    "<Year>2300</Year>",
};

const std::string& FileName() {
    static const std::string name = [] {
        std::string n = bench::BenchFileName("event_list_bench");
        std::ofstream out(n);
        out << "<EventList>\n";
        for (int i = 0; i < kEvents; ++i) {
            out << "  <Event><Description>Event " << i << "</Description>"
                << kNeverDue[i % std::size(kNeverDue)] << "<Hour>6</Hour><RunInAutomation/></Event>\n";
        }
        out << "</EventList>\n";
        return n;
    }();
    return name;
}

std::shared_ptr<void> BareParse() {
    return bench::BareParse(FileName());
}

std::shared_ptr<void> LoadList() {
    auto list = MakeRef<TEventList>(&Instance());
    list->LoadFromFile(FileName());
    if (list->GetCount() != kEvents || list->GetNextItem()) {
        std::abort();
    }
    return bench::Built(list);
}

void BM_LoadNeverDueEvents(benchmark::State& state) {
    FileName();
    Timed(state, LoadList);
}
BENCHMARK(BM_LoadNeverDueEvents)->Unit(benchmark::kMillisecond);

void BM_BareLibxml2Parse(benchmark::State& state) {
    FileName();
    Timed(state, BareParse);
}
BENCHMARK(BM_BareLibxml2Parse)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace ondavera

int main(int argc, char** argv) {
    return ondavera::bench::RunListLoadBench(argc, argv, ondavera::FileName(), ondavera::LoadList);
}
