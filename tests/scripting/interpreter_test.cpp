// The interpreter as its host uses it: routines called by name, and the ways a host stops or
// refuses a script (abort flag, step budget, a second entry, a stale callable), threads.
#include "fixture_files.h"
#include "host_declarations.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <pthread.h>
#include <thread>

namespace ondavera::pascal::testing {
namespace {

struct Compiled {
    Script script;
    TestHost host;
    explicit Compiled(const std::string& source) {
        host.Install(script);
        if (!script.Compile(source)) {
            ADD_FAILURE() << script.compiler().MessageText();
        }
    }
};

std::string ErrorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const RunError& error) {
        return error.Format();
    }
    return "no error";
}

TEST(Callables, FoundInAnyCaseTakeArgumentsAndKeepGlobals) {
    Compiled c(R"(var Calls: Integer;
function OnStartup(iCount: Integer; iBig: Int64; iFlag: Boolean; const iName: string): string;
begin
  Inc(Calls);
  Result := iName + ':' + IntToStr(iCount + iBig) + ':' + IntToStr(Ord(iFlag)) + ':' + IntToStr(Calls);
end;
procedure Swap(var a, b: Integer); var t: Integer; begin t := a; a := b; b := t; end;
begin Calls := 10; end.)");
    c.script.Execute();
    Callable startup = c.script.GetProcMethod("ONSTARTUP");
    ASSERT_TRUE(startup);
    EXPECT_EQ(startup({Value::MakeInt(2), Value::MakeInt(5000000000), Value::MakeBool(true),
                       Value::MakeString("x")}).str(),
              "x:5000000002:1:11");
    EXPECT_EQ(startup({Value::MakeInt(0), Value::MakeInt(0), Value::MakeBool(false),
                       Value::MakeString("")}).str(),
              ":0:0:12");
    EXPECT_FALSE(c.script.GetProcMethod("NoSuchRoutine"));
    EXPECT_EQ(ErrorOf([&] { startup({Value::MakeInt(1)}); }),
              "(0,0) Wrong number of arguments for 'OnStartup': 4 expected, 1 given");
    Callable swap = c.script.GetProcMethod("swap");
    ASSERT_TRUE(swap);
    EXPECT_NO_THROW(swap({Value::MakeInt(1), Value::MakeInt(2)}));
}

TEST(Callables, TakenBeforeARecompileRaiseInsteadOfRunningOldCode) {
    Compiled c("procedure Hello; begin Emit('old'); end; begin end.");
    Callable hello = c.script.GetProcMethod("Hello");
    ASSERT_TRUE(c.script.Compile("procedure Hello; begin Emit('new'); end; begin end."));
    EXPECT_EQ(ErrorOf([&] { hello(); }),
              "(0,0) 'Hello' belongs to an earlier compilation of the script");
    c.script.GetProcMethod("Hello")();
    EXPECT_EQ(c.host.lines, std::vector<std::string>{"new"});
}

// Shut-down ends a script that never returns: the flag is read at every loop turn and call.
TEST(Mends, AbortFlagStopsAnEndlessLoopFromAnotherThread) {
    for (const char* loop : {"while True do Inc(n);", "repeat Tick until False;",
                             "for n := 0 to 2000000000 do Tick;"}) {
        SCOPED_TRACE(loop);
        Compiled c(std::string("var n: Integer; procedure Tick; begin end;\nbegin\n  Emit('started');\n  ") +
                   loop + "\nend.");
        std::atomic<bool> abort{false};
        c.script.SetAbortFlag(&abort);
        std::promise<void> started;
        c.script.Bind("Emit", [&](std::span<Value>) {
            started.set_value();
            return Value();
        });
        std::thread stopper([&] {
            started.get_future().wait();
            abort = true;
        });
        const std::string error = ErrorOf([&] { c.script.Execute(); });
        stopper.join();
        EXPECT_EQ(error.substr(0, 3), "(4,");
        EXPECT_NE(error.find("Script aborted"), std::string::npos) << error;
    }
}

// An event handler that loops for ever ends with an error instead of freezing its caller; the
// end is immediate: neither except nor finally parts run (they may be what loops).
TEST(Mends, StepBudgetEndsACallFromTheHost) {
    Compiled c(R"(procedure Spin;
begin
  try
    try
      while True do ;
    except
      Emit('caught');
    end;
  finally
    Emit('finally');
  end;
end;
procedure Short; var i: Integer; begin for i := 1 to 50 do ; Emit('short'); end;
begin end.)");
    c.script.SetCallBudget(1000);
    EXPECT_EQ(ErrorOf([&] { c.script.GetProcMethod("Spin")(); }),
              "(5,7) Script exceeded its budget of 1000 steps");
    EXPECT_TRUE(c.host.lines.empty());
    c.host.lines.clear();
    // the budget is per call
    for (int i = 0; i < 30; ++i) {
        c.script.GetProcMethod("Short")();
    }
    EXPECT_EQ(c.host.lines.size(), 30u);
}

TEST(Mends, ASecondRunOfARunningScriptIsRefused) {
    Compiled c(R"(procedure Handler; begin Emit('handler'); end;
begin Emit('main'); end.)");
    Script& script = c.script;
    std::vector<std::string> seen;
    script.Bind("Emit", [&](std::span<Value> args) {
        seen.emplace_back(args[0].str());
        if (seen.size() == 1) {
            seen.push_back(ErrorOf([&] { script.Execute(); }));
            seen.push_back(ErrorOf([&] { script.GetProcMethod("Handler")(); }));
            seen.push_back(script.Compile("begin end.") ? "recompiled" : "compile refused");
        }
        return Value();
    });
    script.Execute();
    script.GetProcMethod("Handler")(); // once ended, it runs again
    EXPECT_EQ(seen, (std::vector<std::string>{"main", "(0,0) The script is already running",
                                              "(0,0) The script is already running",
                                              "compile refused", "handler"}));
}

// Deep recursion ends with an error, not a crash, also on a host thread with a small stack.
TEST(Mends, RecursionEndsWithAnErrorOnASmallThreadStack) {
    struct Run {
        std::string error;
        static void* Start(void* self) {
            static_cast<Run*>(self)->error = ErrorOf([] {
                Compiled c("function Down(n: Integer): Integer;\nbegin\n  Result := Down(n + 1) + 1;\nend;\n"
                           "begin\n  Down(0);\nend.");
                c.script.SetMaxDepth(1 << 30); // only the stack's room can stop it
                c.script.Execute();
            });
            return nullptr;
        }
    } run;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 4u << 20); // less room than the 4 MB a run may take
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, &Run::Start, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.error, "(3,3) Stack overflow: too many nested calls");
}

// Scripts share nothing: several run on several threads at once (TSan checks the claim).
TEST(Mends, ScriptsRunOnSeveralThreadsAtOnce) {
    const std::string source = R"(
var i, Total: Integer; s: string; a: array of Integer; r: record x: Integer; t: string; end;
begin
  SetLength(a, 100);
  for i := 0 to 99 do a[i] := i * i;
  for i := 0 to 99 do Total := Total + a[i] mod 7;
  for i := 1 to 200 do s := s + IntToStr(i mod 10);
  r.x := Length(s); r.t := Copy(s, 1, 5);
  try
    i := Total div (Total - Total);
  except
    on E: Exception do s := E.Message;
  end;
  Emit(Format('%d %d %s %s %s', [Total, r.x, r.t, s, FormatDateTime('yyyy-mm-dd', EncodeDate(2026, 12, 13))]));
end.)";
    const std::vector<std::string> expected = RunScriptText(source);
    ASSERT_EQ(expected, std::vector<std::string>{"197 200 12345 Division by zero 2026-12-13"});
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int run = 0; run < 20; ++run) {
                if (RunScriptText(source) == expected) {
                    ++good;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(good.load(), 80);
}

// The compiler's fixtures that compile (no error expected) also run against the host's full
// declarations, every host routine answering with its result type's empty value: nothing may crash
// or hang on the way.
class Runs : public ::testing::TestWithParam<int> {};

TEST_P(Runs, EveryCompilingFixtureRunsToAnEndOrAnError) {
    const HostDeclarations host = LoadHostDeclarations();
    std::vector<Fixture> compiling;
    for (Fixture& fixture : ReadFixtures("compile")) {
        if (std::none_of(fixture.expected.begin(), fixture.expected.end(),
                         [](const std::string& line) { return line.rfind("[Error]", 0) == 0; })) {
            compiling.push_back(std::move(fixture));
        }
    }
    ASSERT_GT(compiling.size(), 40u);
    for (const Fixture& fixture : Shard(std::move(compiling), GetParam())) {
        SCOPED_TRACE(fixture.name);
        Script script;
        InstallHostDeclarations(script.compiler(), host);
        for (const std::string& routine : host.routines) {
            const std::size_t start = routine.find(' ') + 1;
            const std::size_t end = routine.find_first_of("(:;", start);
            script.Bind(TrimLine(routine.substr(start, end - start)), [](std::span<Value>) { return Value(); });
        }
        ASSERT_TRUE(script.Compile(fixture.source));
        script.SetExecuteBudget(1'000'000);
        try {
            script.Execute();
        } catch (const RunError& error) {
            EXPECT_GT(error.pos.row, 0) << error.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Part, Runs, ::testing::Range(0, kShards));

// s := s + e1 + ... + en appends in place, yet reads like the plain concatenation: operands
// see s as it was, one that changes s (a call) does not leak into the result, a copy of s
// taken before stays as it was.
TEST(Mends, AChainAppendedToItsTargetKeepsItsMeaning) {
    EXPECT_EQ(RunScriptText(R"(var s, t: string; n: Integer; c: Char;
function Grow: string; begin s := s + '!'; Result := '?'; end;
function Reset: string; begin s := 'new'; Result := '-'; end;
procedure AddTo(var v: string); begin v := v + '<' + 'v' + '>'; end;
begin
  s := 'a'; s := s + 'b' + #13#10 + 'c'; Emit(IntToStr(Length(s)) + s);
  s := 'x'; s := s + Grow + 'y'; Emit(s);
  s := 'x'; s := s + Reset + s; Emit(s);
  s := 'ab'; s := s + s + s; Emit(s);
  s := 'k'; t := s; s := s + 'l' + 'm'; Emit(t + ' ' + s);
  s := ''; c := 'z'; s := s + c + 'q' + c; Emit(s);
  s := 'p'; AddTo(s); Emit(s);
  s := ''; for n := 1 to 12 do s := s + IntToStr(n mod 10) + ','; Emit(s);
end.)"),
              (std::vector<std::string>{"5ab\r\nc", "x?y", "x-new", "ababab", "k klm", "zqz", "p<v>",
                                        "1,2,3,4,5,6,7,8,9,0,1,2,"}));
}

// A script's strings and arrays together are bounded: past the bound it stops with "Out of
// memory" before the memory is taken, and the same script runs again afterwards.
TEST(Mends, AScriptsStringsAndArraysAreBounded) {
    const struct {
        const char* what;
        const char* body;
    } cases[] = {
        {"a doubling string", "s := 'x'; while True do s := s + s;"},
        {"a doubling string by copies", "s := 'x'; while True do begin t := s; s := t + t; end;"},
        {"a growing string", "while True do s := s + StringOfChar('y', 1000);"},
        {"one large array", "SetLength(a, 10000000);"},
        {"strings in an array", "SetLength(a, 100); for i := 0 to 99 do a[i] := StringOfChar('z', 100000);"},
        {"a string padded by SetLength", "SetLength(s, 5000000);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Compiled script(std::string("var s, t: string; a: array of string; i: Integer;\nbegin\n  Emit('run');\n  ") +
                        c.body + "\nend.");
        script.script.SetMemoryLimit(2u << 20);
        for (int run = 0; run < 2; ++run) {
            const std::string error = ErrorOf([&] { script.script.Execute(); });
            EXPECT_NE(error.find("Out of memory"), std::string::npos) << error;
        }
        EXPECT_EQ(script.host.lines, (std::vector<std::string>{"run", "run"}));
    }
    // The whole bound is there for a script that stays under it.
    EXPECT_EQ(RunScriptText("var s: string; i: Integer;\nbegin\n  s := 'x';\n  for i := 1 to 26 do s := s + s;\n"
                            "  Emit(IntToStr(Length(s)));\nend."),
              std::vector<std::string>{"67108864"});
}

// Values are reference counted: a thousand runs over every kind of value leave nothing behind
// (the address sanitizer's leak check ends the test process with an error otherwise).
TEST(Mends, AThousandRunsOfOneScript) {
    Compiled c(R"(type TRec = record Name: string; List: array of string; Inner: record V: Variant; end; end;
var Keep: array of TRec; Thing: ITestThing;
procedure Fill(var r: TRec; out n: Integer);
begin
  r.Name := r.Name + 'x'; SetLength(r.List, 3); r.List[2] := r.Name; r.Inner.V := r.Name; n := 1;
end;
var r: TRec; n: Integer; p: procedure(var r: TRec; out n: Integer); s: set of Byte; e: Exception;
begin
  p := @Fill;
  p(r, n);
  SetLength(Keep, Length(Keep) + 1);
  Keep[High(Keep)] := r;
  Thing := NewThing('t', True);
  s := [1, 200];
  e := Exception.Create('kept');
  try
    raise Exception.Create('x' + r.Name);
  except
    on E: Exception do r.Name := E.Message;
  end;
end.)");
    for (int run = 0; run < 1000; ++run) {
        c.script.Execute();
    }
    SUCCEED();
}

} // namespace
} // namespace ondavera::pascal::testing
