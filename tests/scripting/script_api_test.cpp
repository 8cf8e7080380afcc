// Script wrappers, their plug-ins and the script API on the real instance.
#include "script_instance.h"

#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/object/message.h"
#include "core/object/exceptions.h"
#include "core/services/remote_intf.h"
#include "scripting/script/core_script_plugin.h"
#include "scripting/script/db_script_plugin.h"
#include "scripting/script/sql_script_plugin.h"
#include "support/message_recorder.h"


#include <thread>

namespace ondavera::test {
namespace {

using Lines = std::vector<std::string>;

// One sequence for all journal plug-ins, whichever letter or wrapper they belong to, so that the
// order of steps across wrappers can be compared.
std::vector<std::string> journal;
std::mutex journalMutex;

void Note(const std::string& line) {
    std::lock_guard lock(journalMutex);
    journal.push_back(line);
}

// A plug-in that notes each protocol step and adds one function.
template <char Name> class TJournalPlugin final : public TInstanceObject, public virtual IScriptPlugin {
public:
    explicit TJournalPlugin(IInstanceData* instance) : TInstanceObject(instance) {}
    // Tries to add the function already here to record the refusal: the journal must say "false"
    // for this step and "true" for Compile.
    void Initialize(TScriptWrapper& iScript) override {
        Note(std::string(1, Name) + " initialize " + (AddPluginFunction(iScript) ? "true" : "false"));
    }
    void Compile(TScriptWrapper& iScript) override {
        Note(std::string(1, Name) + " compile " + (AddPluginFunction(iScript) ? "true" : "false"));
    }
    void Finalize() override { Note(std::string(1, Name) + " finalize"); }

private:
    // For 'A' this declares "function PluginA: integer;". The result is what AddMethod reports,
    // and the callers write it to the journal.
    bool AddPluginFunction(TScriptWrapper& script) {
        const std::string declaration = std::string("function Plugin") + Name + ": integer;";
        // The callback reaches the counter through a plain pointer to this object, so it must not
        // be called once the plug-in is gone.
        return script.AddMethod(Ref<IInterface>(static_cast<IScriptPlugin*>(this)),
                                [this](std::span<pascal::Value>) { return pascal::Value::MakeInt(++calls_); },
                                declaration);
    }
    // Counts the calls made through this one object: the first returns 1, the second 2. A counter
    // shared between wrappers would show up in the sums the test logs.
    int calls_ = 0;
};

TEST_F(ScriptTest, PlugInsFollowTheProtocolInOrderWithTheCorePlugInFirst) {
    int builtIn = 0;
    {
        // Without further plug-ins a script has the core functions and the scripting module's
        // plug-ins, the SQL units first.
        Ref<TScriptWrapper> alone = NewScript();
        // Counted before the journal plug-ins are registered, so builtIn is later the index of
        // plug-in A in a new wrapper.
        builtIn = alone->PluginCount();
        // Guards the fixed indexes 0 to 2 used below.
        ASSERT_GE(builtIn, 3);
        EXPECT_TRUE(Query<TCoreScriptPlugin>(alone->GetPlugin(0)));
        EXPECT_TRUE(Query<TSQLDatabasesScriptPlugin>(alone->GetPlugin(1)));
        EXPECT_TRUE(Query<TDBLiteScriptPlugin>(alone->GetPlugin(2)));
    }
    Ref<IFactory> factory = instance_->GetFactory();
    // The order of registration is the order in which a wrapper holds and calls its plug-ins: A,
    // then B.
    factory->RegisterClass(FactoryCategory::IScriptPlugin, TInstanceObject::GetFactoryClass<TJournalPlugin<'A'>>());
    factory->RegisterClass(FactoryCategory::IScriptPlugin, TInstanceObject::GetFactoryClass<TJournalPlugin<'B'>>());
    journal.clear();
    {
        // Both wrappers live in this inner block so that their release, which notes the finalize
        // steps, comes before the journal is compared. Both exist before either compiles, hence
        // four initialize lines in a row.
        Ref<TScriptWrapper> first = NewScript();
        Ref<TScriptWrapper> second = NewScript();
        ASSERT_EQ(first->PluginCount(), builtIn + 2);
        EXPECT_TRUE(Query<TCoreScriptPlugin>(first->GetPlugin(0)));
        EXPECT_FALSE(SameObject(first->GetPlugin(builtIn), second->GetPlugin(builtIn)));
        // The two calls of PluginA give 1 and 2 and the one of PluginB gives 1, so the script logs
        // 4.
        first->SetText("begin SystemLog(IntToStr(PluginA + PluginA + PluginB)); end.");
        first->Compile();
        first->Execute();
        // Each wrapper has its own plug-in objects, with their own state.
        second->SetText("begin SystemLog(IntToStr(PluginA)); end.");
        second->Compile();
        second->Execute();
    }
    // Initialize may not add functions, Compile may; each wrapper finalizes its plug-ins in order.
    EXPECT_EQ(journal, (Lines{"A initialize false", "B initialize false", "A initialize false",
                                     "B initialize false", "A compile true", "B compile true", "A compile true",
                                     "B compile true", "A finalize", "B finalize", "A finalize", "B finalize"}));
    // The second script logs 1, although PluginA was already called twice in the first: its
    // counter is its own.
    EXPECT_EQ(InfoLines(), (Lines{"4", "1"}));
}

TEST_F(ScriptTest, CompilerAndRunTimeFailuresAndRoutinesByName) {
    // One wrapper serves all the steps: each SetText replaces the source, and Compile must follow
    // before the new text can be run or searched for routines.
    Ref<TScriptWrapper> script = NewScript();
    // A warning before the error: both, in order, each ended by LF CR.
    script->SetText("procedure P;\nvar Unused: Integer;\nbegin\nend;\nbegin\n  Missing;\nend.");
    EXPECT_EQ(Failure([&] { script->Compile(); }),
              "[Warning] (2:5): Variable 'Unused' never used\n\r"
              "[Error] (6:3): Unknown identifier 'Missing'\n\r");

    // The position is row and column of the failing statement's first character: A stands in row 4
    // at column 3, whereas the division itself is further right.
    script->SetText("var A, B: Integer;\nbegin\n  B := 0;\n  A := 1 div B;\nend.");
    script->Compile();
    EXPECT_EQ(Failure([&] { script->Execute(); }), "Runtime error: (4,3) Division by zero");

    script->SetText("procedure OnStartup(iCount: Integer);\nbegin\n  SystemLog(IntToStr(iCount));\nend;\nbegin end.");
    script->Compile();
    // The name is found whatever its case, here for a procedure declared as OnStartup.
    pascal::Callable startup = script->GetProcMethod("ONSTARTUP");
    ASSERT_TRUE(startup);
    // Calls the procedure directly, without Execute; the main block is empty, so the logged 7 can
    // come from this call alone.
    startup({pascal::Value::MakeInt(7)});
    // A name the script does not declare gives an empty callable, which callers must test before
    // they call it.
    EXPECT_FALSE(script->GetProcMethod("OnShutdown"));
    EXPECT_EQ(InfoLines(), (Lines{"7"}));
}

TEST_F(ScriptTest, CoreFunctionsReachTheRunningSystem) {
    // Most steps log a line only if their condition holds, so a wrong answer shows as a missing
    // line in the list below. Time values count 10,000,000 to the second: 1.5 seconds become
    // 15000000, and 25000000 turns back into 2.5. Selecting an index out of range returns False
    // and keeps the selection.
    Run(R"(
var
  I: Integer;
  Zeros: Boolean;
begin
  SystemLog(IntToStr(SecondsToTimeValue(1.5)));
  SystemLog(FloatToStr(TimeValueToSeconds(25000000)));
  Zeros := True;
  for I := 1 to 200 do
    Zeros := Zeros and (Random(1) = 0);
  if Zeros then SystemLog('Random(1) is 0');
  if CurrentPlaylist = Playlist(0) then SystemLog('first playlist');
  if not SelectPlaylist(-1) and not SelectPlaylist(PlaylistCount) then SystemLog('3 is out');
  if SelectPlaylist(1) and (CurrentPlaylist = Playlist(1)) and (CurrentPlaybackControl = PlaybackControl(1)) then
    SystemLog('second playlist');
  if not SelectPlaylist(3) and (CurrentPlaylist = Playlist(1)) then SystemLog('selection kept');
  if (DatabaseCount = 2) and (CurrentDatabase = Database(0)) then SystemLog('first database');
  if SelectDatabase(1) and not SelectDatabase(-1) and (CurrentDatabase = Database(1)) then
    SystemLog('second database');
  if (goStartOnAir in Instance.GetOptions) = (goStartOnAir in DefaultGlobalOptions) then SystemLog('options');
  Instance.GetLogger.SystemLog(lcWarning, 'a warning');
  SystemLog(URLEncode('a b&c') + ' ' + IntToStr(ISOWeek(EncodeDate(2021, 1, 3))));
  if FileExists(Config.ReadString(ccMain, 'Nothing', 'Here', '/')) then SystemLog('a folder is no file');
  if Engine <> nil then SystemLog('engine');
end.
)");
    // The number before each text is the entry's category, 2 for the warning. The week is 53
    // because 3 January 2021 is a Sunday and still belongs to the last ISO week of 2020. The line
    // about the folder is absent on purpose: the setting does not exist, so its default "/" is
    // tested, and FileExists is False for a folder.
    EXPECT_EQ(Log(), (Lines{"0: 15000000", "0: 2.5", "0: Random(1) is 0", "0: first playlist", "0: 3 is out",
                                   "0: second playlist", "0: selection kept", "0: first database",
                                   "0: second database", "0: options", "2: a warning", "0: a%20b%26c 53"
                                   , "0: engine"}));
}

TEST_F(ScriptTest, ExecuteCommandPostsEachPartInOrder) {
    Ref<TMessageRecorder> recorder = MakeRef<TMessageRecorder>(instance_.get(), TMessageRecorder::TKind::Sync);
    instance_->GetRemoteController()->AddObserver(recorder->Handle());
    Run("begin ExecuteCommand('FIRST PART; SECOND PART'); end.");
    // The command parts are posted as messages, so the records are read only after the dispatcher
    // has run dry.
    instance_->GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1));
    std::vector<std::string> parts;
    for (const auto& record : recorder->Records()) {
        // Other messages may reach the recorder as well; the command part is the first data value
        // of an EXECUTE message.
        if (record.message->GetMessageType() == "EXECUTE") {
            parts.push_back(record.message->GetData(0).As<std::string>());
        }
    }
    // The blank after the semicolon is not part of the second command.
    EXPECT_EQ(parts, (Lines{"FIRST PART", "SECOND PART"}));
    // Taken off the controller before the recorder is released at the end of the test.
    instance_->GetRemoteController()->RemoveObserver(recorder->Handle());
}

TEST_F(ScriptTest, FailuresOfTheSystemBecomeRunTimeErrors) {
    const std::string broken = WriteFile("broken.vqs", "begin\n  Nothing;\nend.");
    // The script must contain its own path, so the path is put together before the file is
    // written.
    const std::string self = dir_.Folder() + "self.vqs";
    WriteFile("self.vqs", "begin RunScript('" + self + "'); end.");
    // Each failure is a part of the expected message, not the whole. An error in a script started
    // by RunScript is reported at the outer call, column 7 right after "begin ", followed by the
    // inner script's own text.
    const struct {
        std::string script;
        std::string failure;
    } cases[] = {
        {"begin Playlist(5); end.", "Runtime error: (1,7) Range check error"},
        {"begin Instance.Finalize; end.",
         "'Finalize' of IInstanceData is not available to scripts: the instance's own start-up and shut-down "
         "steps; a script could end the system under itself"},
        {"begin RunScript('" + broken + "'); end.",
         "Runtime error: (1,7) [Error] (2:3): Unknown identifier 'Nothing'\n\r"},
        // a script that starts itself ends at the depth limit instead of the stack's
        {"begin RunScript('" + self + "'); end.", "Scripts nested too deep"},
        {"begin if (Factory.CreateBreakPlaylistItem as IFilePlaylistItem) = nil then SystemLog('nil'); end.",
         "Interface not supported: the object has no 'IFilePlaylistItem'"},
        {"var S: IStrings; begin S.Clear; end.", "method 'Clear' called on nil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // The script runs a second time only if the check fails, to show the message it really
        // gave.
        EXPECT_NE(Failure([&] { Run(c.script); }).find(c.failure), std::string::npos) << Failure([&] { Run(c.script); });
    }
    // No case may get as far as logging: the failed cast, for one, raises an error instead of
    // yielding nil, so its SystemLog is not reached.
    EXPECT_EQ(InfoLines(), (Lines{}));
}

TEST_F(ScriptTest, ItemsCastBetweenTheirInterfaces) {
    // The file is empty, as the script asks for the item's name and interfaces, not for its
    // content.
    const std::string song = WriteFile("song.mp3", "");
    // Where "as" raises an error for an interface the object lacks, "is" just answers False, which
    // the last line relies on.
    Run(R"(
var
  Item: IPlaylistItem;
begin
  Item := Factory.CreateFilePlaylistItem(')" + song + R"(', []) as IPlaylistItem;
  SystemLog((Item as IFilePlaylistItem).GetFilename);
  if Item is IFilePlaylistItem then SystemLog('a file item');
  if not (Factory.CreateBreakPlaylistItem is IFilePlaylistItem) then SystemLog('a break is no file');
end.
)");
    EXPECT_EQ(InfoLines(), (Lines{song, "a file item", "a break is no file"}));
}

// A script brackets its steps with the list's own lock: it waits while the program writes, and
// its own write steps go in under one lock.
TEST_F(ScriptTest, AScriptLocksAStringListAcrossSteps) {
    Ref<IStrings> regions = instance_->GetRegions();
    // Taken before the thread starts, so the script cannot read the list until this thread lets
    // go.
    ASSERT_TRUE(regions->BeginWrite());
    std::thread script([&] {
        Run(R"(
var
  L: IStrings;
  N: Integer;
begin
  L := Instance.GetRegions;
  L.BeginRead;
  N := L.GetCount;
  L.EndRead;
  if L.BeginWrite then begin
    L.Add('first of script');
    L.Add('second of script');
    L.EndWrite;
  end;
  SystemLog(IntToStr(N));
end.
)");
    });
    // Gives the script time to arrive at BeginRead and wait there. The expected result does not
    // depend on it: a script that comes later finds the lock free and counts the same one entry.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    regions->Add("from test");
    regions->EndWrite();
    script.join();
    // The count is 1, not 0: the script's read waited until "from test" was in the list.
    EXPECT_EQ(InfoLines(), (Lines{"1"}));
    // The script's two entries follow each other because they went in under one write lock;
    // GetText ends each entry with CR LF.
    EXPECT_EQ(regions->GetText(), "from test\r\nfirst of script\r\nsecond of script\r\n");
}

TEST_F(ScriptTest, ScriptsReadXmlFilesAndSeeParseErrors) {
    const std::string good = WriteFile("good.xml", "<Playlist><Item>a</Item><Item>b</Item></Playlist>");
    const std::string bad = WriteFile("bad.xml", "<Playlist>\n<Item>a</Playlist>");
    // A file that does not parse makes Load return False rather than stop the script, and the
    // details are then read from the document's parse error.
    Run(R"(
var
  Doc: IXMLDocument;
  Items: IXMLNodeList;
  I: Integer;
begin
  Doc := CreateXMLDoc;
  if Doc.Load(')" + good + R"(') then begin
    SystemLog(Doc.GetDocumentElement.GetNodeName);
    Items := Doc.GetDocumentElement.GetChildNodes;
    for I := 0 to Items.GetLength - 1 do
      SystemLog(Items.GetItem(I).GetText);
  end;
  Doc := CreateXMLDoc;
  if not Doc.Load(')" + bad + R"(') then
    SystemLog(Format('line %d: %s', [Doc.GetParseError.GetLine, Doc.GetParseError.GetReason]));
end.
)");
    const std::vector<std::string> lines = InfoLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3), (Lines{"Playlist", "a", "b"}));
    // The wording of the reason is the parser's own, so only the line number and, below, the
    // presence of some text are checked.
    EXPECT_TRUE(lines[3].starts_with("line 2: ")) << lines[3];
    EXPECT_GT(lines[3].size(), std::string("line 2: ").size());
}

// A script's own queue: its procedure runs while the script sleeps, through the dispatcher's
// thread or directly in the poster's, and the queue goes when the script ends.
TEST_F(ScriptTest, AScriptReceivesMessagesOnItsOwnQueueWhileItWaits) {
    // The value is spliced into the script as the last argument of CreateQueue; both kinds of
    // delivery must give the same log.
    for (const char* direct : {"False", "True"}) {
        SCOPED_TRACE(direct);
        // InfoLines then sees this round's entries alone, which the wait for the first line below
        // depends on.
        logStart_ = instance_->GetLogger()->GetEntries()->GetCount();
        // Run does not return until the script has received its message, so the script needs a
        // thread of its own while this one posts.
        std::thread script([&] {
            Run(std::string(R"(
var
  D: IMessageDispatcher;
  H: TMessageHandle;
  Got: Integer;
procedure OnMessage(iMessage: IBaseMessage);
var
  Text: string;
begin
  if iMessage.GetMessageType = 'PING' then begin
    Text := iMessage.GetData(0);
    SystemLog('got ' + Text);
    Got := Got + 1;
  end;
end;
begin
  D := Instance.GetMessageDispatcher;
  H := D.CreateQueue(@OnMessage, )") + direct + R"();
  D.SetCatchAll(H, True);
  SystemLog('listening');
  while Got = 0 do
    Sleep(5);
  SystemLog('done');
end.
)");
        });
        // The script logs "listening" once its queue exists and takes all messages. A PING sent
        // earlier could be missed, and the script would wait for it without end.
        while (InfoLines().empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        instance_->GetMessageDispatcher()->BroadcastMessage(MakeMessage("PING", {TVariant(std::string("one"))}, 0));
        script.join();
        // Sent when the script has ended: a queue left behind would still receive it and add "got
        // two".
        instance_->GetMessageDispatcher()->BroadcastMessage(MakeMessage("PING", {TVariant(std::string("two"))}, 0));
        // Lets any delivery finish first, so that the missing "got two" proves the queue is gone
        // and not just slow.
        ASSERT_TRUE(instance_->GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1)));
        // "got one" always comes before "done", as the procedure logs before it raises Got, the
        // value that the script's loop waits for.
        EXPECT_EQ(InfoLines(), (Lines{"listening", "got one", "done"}));
    }
    // Queues of others are not the script's to delete.
    EXPECT_NE(Failure([&] { Run("begin Instance.GetMessageDispatcher.DeleteQueue(1); end."); })
                  .find("is not one of the script's own"),
              std::string::npos);
}

} // namespace
} // namespace ondavera::test
