// What a script pays to call a program object: 1,000,000 calls of IStrings.GetCount from a script
// beside 1,000,000 calls of an empty script procedure, each loop run whole in the script wrapper
// the program uses. Prints the median of several runs of each and the host call's time over the
// empty call's (at most 3 is the goal; the program exits 1 above it).
#include "core/lists/strings.h"
#include "scripting/script/host_binding.h"
#include "scripting/script/script_wrapper.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using namespace ondavera;

// A wrapper without an instance that hands scripts one string list.
class TBenchScript final : public TScriptWrapper {
public:
    explicit TBenchScript(Ref<IStrings> strings) : TScriptWrapper(nullptr), strings_(std::move(strings)) {}

protected:
    void ScriptCompile() override {
        TScriptWrapper::ScriptCompile();
        AddFunction([this](std::span<pascal::Value>) { return scripting::InterfaceValue(strings_, "IStrings"); },
                    "function Strings: IStrings;");
    }

private:
    Ref<IStrings> strings_;
};

double MedianMs(const Ref<IStrings>& strings, const char* text) {
    Ref<TBenchScript> script(MakeRef<TBenchScript>(strings));
    script->SetText(text);
    script->Compile();
    std::vector<double> runs;
    for (int i = 0; i < 7; ++i) {
        const auto start = std::chrono::steady_clock::now();
        script->Execute();
        runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace

int main() {
    Ref<IStrings> strings = TStringsAdapter::Create();
    for (const char* line : {"Morning", "Noon", "Evening"}) {
        strings->Add(line);
    }
    const double host = MedianMs(strings, R"(
var S: IStrings; I, N: Integer;
begin
  S := Strings;
  for I := 1 to 1000000 do N := S.GetCount;
  if N <> 3 then raise Exception.Create('wrong count');
end.)");
    const double empty = MedianMs(strings, R"(
var I: Integer;
procedure Nothing; begin end;
begin
  for I := 1 to 1000000 do Nothing;
end.)");
    std::printf("istrings_getcount_1e6_ms: %.1f\n", host);
    std::printf("empty_procedure_1e6_ms: %.1f\n", empty);
    std::printf("host_call_over_empty_call: %.2f\n", host / empty);
    return host <= 3 * empty ? 0 : 1;
}
