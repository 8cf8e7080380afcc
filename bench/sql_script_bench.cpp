// Runs script files in the script wrapper the program uses, with the SQL plug-in's units and
// ZeosDriverManager, and one host routine, "Print", that writes its text and a line feed to
// standard output (bench/compare-sql-script runs it). Exits 1 when a script fails.
#include "scripting/script/host_binding.h"
#include "scripting/script/script_wrapper.h"
#include "scripting/script/sql_script_plugin.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using namespace ondavera;

class TBenchScript final : public TScriptWrapper {
public:
    TBenchScript() : TScriptWrapper(nullptr), sql_(MakeRef<TSQLDatabasesScriptPlugin>(nullptr)) { sql_->Initialize(*this); }

protected:
    void ScriptCompile() override {
        TScriptWrapper::ScriptCompile();
        sql_->Compile(*this);
        AddFunction(
            [](std::span<pascal::Value> args) {
                const std::string line = scripting::ArgString(args[0]);
                std::fwrite(line.data(), 1, line.size(), stdout);
                std::fputc('\n', stdout);
                return pascal::Value();
            },
            "procedure Print(const iText: string);");
    }

private:
    Ref<TSQLDatabasesScriptPlugin> sql_;
};

} // namespace

int main(int argc, char** argv) {
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        try {
            Ref<TBenchScript> script(MakeRef<TBenchScript>());
            script->SetText(text.str());
            script->Compile();
            script->Execute();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
