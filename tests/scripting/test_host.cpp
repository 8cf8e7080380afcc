/*
 * Gives scripts under test a few host routines and one host object, and turns a whole run into a
 * list of lines that a test can compare. Install must come before Compile, since the compile
 * handler declares the routines whose names are bound to C++ lambdas. A script's calls then reach
 * those lambdas, and calls on an object from NewThing reach Thing::Invoke. RunScriptText puts
 * these steps together with a new script and host for each call.
 */
#include "test_host.h"

#include <memory>
#include <stdexcept>

namespace ondavera::pascal::testing {

namespace {

constexpr const char* kThingGuid = "{5D1F08A2-3C4B-4E59-9A6E-0B7C2D3E4F51}";
// Query compares these texts exactly, so they must match the GUIDs written in the unit below.
constexpr const char* kOtherGuid = "{5D1F08A2-3C4B-4E59-9A6E-0B7C2D3E4F52}";

// No object here answers to ITestMissing, so a cast to it has nothing to find.
constexpr const char* kTestUnit = R"(
type
  ITestThing = interface(IUnknown) ['{5D1F08A2-3C4B-4E59-9A6E-0B7C2D3E4F51}']
    function GetName: string;
    procedure SetValue(iValue: Integer);
    function GetValue: Integer;
  end;
  ITestOther = interface(IUnknown) ['{5D1F08A2-3C4B-4E59-9A6E-0B7C2D3E4F52}']
    function Twice(iValue: Integer): Integer;
  end;
  ITestMissing = interface(IUnknown) ['{5D1F08A2-3C4B-4E59-9A6E-0B7C2D3E4F53}']
  end;
  ETestError = class(Exception)
  end;
)";

// One object behind ITestThing and, when asked, ITestOther.
class Thing : public HostObject, public std::enable_shared_from_this<Thing> {
public:
    explicit Thing(std::string name, bool other) : name_(std::move(name)), other_(other) {}
    // Methods are told apart by name alone, whichever interface the script called through, so the
    // two interfaces must not share a method name with different meanings.
    Value Invoke(const Method& method, std::span<Value> args) override {
        if (method.name == "GetName") {
            return Value::MakeString(name_);
        }
        if (method.name == "SetValue") {
            value_ = args[0].i();
            return Value();
        }
        if (method.name == "GetValue") {
            return Value::MakeInt(value_);
        }
        if (method.name == "Twice") {
            return Value::MakeInt(2 * args[0].i());
        }
        return HostObject::Invoke(method, args);
    }
    std::shared_ptr<HostObject> Query(const std::string& guid) override {
        if (guid == kThingGuid || (other_ && guid == kOtherGuid)) {
            // Both interfaces lead to the same object and so to the same value_. This needs the
            // object to be owned by a shared_ptr, as NewThing makes it.
            return shared_from_this();
        }
        return nullptr;
    }

private:
    std::string name_;
    bool other_;
    std::int64_t value_ = 0;
};

} // namespace

void TestHost::Install(Script& script) {
    script.compiler().AddUnit("TestHost", kTestUnit);
    script.compiler().SetCompileHandler([](Compiler& compiler) {
        compiler.AddFunction("procedure Emit(const iText: string);");
        compiler.AddFunction("procedure HostFail(const iMessage: string);");
        compiler.AddFunction("function NewThing(const iName: string; iOther: Boolean): ITestThing;");
    });
    // The lambda keeps a pointer to this host, so the host must stay at its address for as long as
    // the script may call Emit.
    script.Bind("Emit", [this](std::span<Value> args) {
        lines.emplace_back(args[0].str());
        return Value();
    });
    script.Bind("HostFail", [](std::span<Value> args) -> Value {
        throw std::runtime_error(std::string(args[0].str()));
    });
    script.Bind("NewThing", [](std::span<Value> args) {
        return Value::MakeInterface(std::make_shared<Thing>(std::string(args[0].str()), args[1].i() != 0));
    });
}

std::vector<std::string> RunScriptText(const std::string& source) {
    Script script;
    TestHost host;
    host.Install(script);
    if (!script.Compile(source)) {
        std::vector<std::string> messages;
        for (const Message& message : script.Messages()) {
            messages.push_back("compile: " + message.Format());
        }
        return messages;
    }
    try {
        script.Execute();
    } catch (const RunError& error) {
        // Lines emitted before the error stay in front of this one. Exceptions of other types pass
        // on to the caller.
        host.lines.push_back("raises " + error.Format());
    }
    return host.lines;
}

} // namespace ondavera::pascal::testing
