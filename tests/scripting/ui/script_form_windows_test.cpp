// Forms and controls scripts make: Qt widgets on the window thread, driven by scripts on the
// window thread and on a thread of their own, with their events called back into the script.
#include "scripting/ui/script_windows.h"

#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "scripting/script/script_wrapper.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace ondavera {

namespace {

// The script's form: an edit, a label, a button that reads the edit and an OK button.
constexpr const char* kFormScript = R"(
var
  F: TForm; Ed: TEdit; Lbl: TLabel; ReadButton, OkButton: TButton;
  Answer: string; Changes, R: Integer; Log: TStringList;

procedure ReadClick(Sender: TObject);
begin
  Answer := Ed.Text;
  Lbl.Caption := 'Read: ' + Answer;
  if Sender <> ReadButton then raise Exception.Create('wrong sender');
end;

procedure EdChange(Sender: TObject);
begin
  Changes := Changes + 1;
end;

begin
  F := TForm.Create(nil);
  F.Caption := 'Script form';
  F.Width := 320;
  F.Height := 140;
  Ed := TEdit.Create(F);
  Ed.Parent := F;
  Ed.SetBounds(10, 10, 200, 24);
  Ed.Text := 'Morning';
  Ed.OnChange := @EdChange;
  Lbl := TLabel.Create(F);
  Lbl.Parent := F;
  Lbl.Left := 10;
  Lbl.Top := 44;
  Lbl.Caption := 'Type and read';
  ReadButton := TButton.Create(F);
  ReadButton.Parent := F;
  ReadButton.SetBounds(220, 10, 90, 25);
  ReadButton.Caption := 'Read';
  ReadButton.OnClick := @ReadClick;
  OkButton := TButton.Create(F);
  OkButton.Parent := F;
  OkButton.SetBounds(220, 100, 90, 25);
  OkButton.Caption := 'OK';
  OkButton.ModalResult := mrOk;
  R := F.ShowModal;
  Log := TStringList.Create;
  Log.Add(IntToStr(R));
  Log.Add(Answer);
  Log.Add(IntToStr(Changes));
  Log.SaveToFile(OutFile);
end.
)";

// Finds the first child of type T at any depth under the form. An empty text takes the first of
// its type; otherwise the widget's "text" property must match exactly, so a widget without that
// property never matches a non-empty text. A miss is recorded as a test failure and answers null.
template <class T> T* Child(QWidget* form, const QString& text = {}) {
    for (T* widget : form->findChildren<T*>()) {
        if (text.isEmpty() || widget->property("text").toString() == text) {
            return widget;
        }
    }
    ADD_FAILURE() << "no such control: " << text.toStdString();
    return nullptr;
}

// A trailing CR is cut, so files with CRLF and LF line ends compare alike. Blank lines stay as
// empty strings, a final line end adds no extra entry, and a file that can't be opened gives an
// empty list.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// Counts every top-level QDialog, hidden ones included, so a form that was merely closed but not
// deleted still shows up in the number. It doesn't ask who made the dialog, which is why some
// tests take a count before the script runs and compare with that.
int ScriptDialogs() {
    int count = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        count += qobject_cast<QDialog*>(window) != nullptr;
    }
    return count;
}

// Scripts compile on the window thread and run either there, by calling Execute directly, or on a
// worker through RunOnWorker. They hold the address of instance_, so no script may still run when
// the fixture goes; RunOnWorker joins its thread before it returns.
class ScriptFormWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { InstallScriptWindows(); }
    // Work still queued for the window thread runs here, while instance_ exists: the members are
    // destroyed only after TearDown.
    void TearDown() override { test::DrainEvents(instance_); }

    Ref<TScriptWrapper> Compiled(const std::string& text) {
        Ref<TScriptWrapper> script = MakeRef<TScriptWrapper>(&instance_);
        script->SetText(text);
        script->Compile();
        return script;
    }
    // Runs the script on a thread of its own, as a RUNSCRIPT command does, while the window
    // thread goes on; answers its error ("" when it ended well).
    std::string RunOnWorker(const std::string& text, const std::function<void()>& meanwhile = {}) {
        // Compiling stays on the calling thread; only Execute moves to the worker.
        Ref<TScriptWrapper> script = Compiled(text);
        std::atomic<bool> done{false};
        std::string failure;
        std::thread worker([&] {
            // An exception that left the thread's function would end the whole test process, so it
            // is turned into the text the caller compares.
            try {
                script->Execute();
            } catch (const std::exception& e) {
                failure = e.what();
            }
            // Set on the failing path too, or the wait below would run to its limit. The failure
            // text is written before this and read only after the join, so it needs no lock.
            done = true;
        });
        // An ASSERT that fails in this callback leaves only the callback; the wait and the join
        // below still follow.
        if (meanwhile) {
            meanwhile();
        }
        // The wait keeps the window thread's events running, which the script's calls to its forms
        // depend on. Joining straight away would block this thread and leave those calls
        // unanswered.
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 60'000));
        worker.join();
        return failure;
    }

    test::TServiceInstance instance_;
    test::TTempDir dir_;
};

// The script waits in ShowModal on the worker while the step below plays the user on the window
// thread. Since the script is waiting, a click's handler can run at once and its effect can be
// checked on the next line.
TEST_F(ScriptFormWindowsTest, AScriptOnItsOwnThreadDrivesAFormWhoseEventsReadTheEdit) {
    const std::string out = (dir_.Path() / "answer.txt").string();
    const int before = ScriptDialogs();
    test::TModalScript user({[&](QWidget* form) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        EXPECT_EQ(form->windowTitle(), "Script form");
        EXPECT_EQ(form->size(), QSize(320, 140));
        QLineEdit* edit = Child<QLineEdit>(form);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), "Morning");
        EXPECT_EQ(edit->geometry(), QRect(10, 10, 200, 24));
        edit->setFocus();
        // The keys go on at the end of the text the script set: "Morning" and these five
        // characters make "Morning Show".
        QTest::keyClicks(edit, " Show");
        // The click runs the handler on the window thread before it returns.
        QTest::mouseClick(Child<QPushButton>(form, "Read"), Qt::LeftButton);
        EXPECT_EQ(Child<QLabel>(form)->text(), "Read: Morning Show");
        test::SaveScreenshot(*form, "read");
        QTest::mouseClick(Child<QPushButton>(form, "OK"), Qt::LeftButton);
    }});
    // The form script uses OutFile without declaring it, so the constant has to be put in front of
    // it.
    const std::string failure =
        RunOnWorker("const OutFile = '" + out + "';\n" + kFormScript);
    // ReadClick raises 'wrong sender' unless Sender is ReadButton itself, so an empty error also
    // shows that the handler was given the script's own button object.
    EXPECT_EQ(failure, "");
    // mrOk, the edit's text as the handler read it, and one change per key typed
    EXPECT_EQ(ReadLines(out), (std::vector<std::string>{"1", "Morning Show", "5"}));
    test::DrainEvents(instance_);
    EXPECT_EQ(ScriptDialogs(), before) << "the form goes with the script";
}

// Two files keep the threads in step. The script writes BusyFile after its last form call and then
// spins until GoFile exists; the window clicks in between and only then writes GoFile. After that
// the script sleeps in steps of 10 ms, at most 6000 of them or about a minute, until the click's
// handler has set Clicked.
TEST_F(ScriptFormWindowsTest, AClickWhileTheScriptIsBusyWaitsForTheScriptNotTheWindow) {
    const std::string go = (dir_.Path() / "go").string();
    const std::string out = (dir_.Path() / "out.txt").string();
    const std::string busy = (dir_.Path() / "busy").string();
    const std::string failure = RunOnWorker("const GoFile = '" + go + "'; OutFile = '" + out + "'; BusyFile = '" +
                                                busy + "';\n" + R"(
var F: TForm; B: TButton; L: TLabel; Clicked: Boolean; Log: TStringList; Tries: Integer;
procedure Click(Sender: TObject);
begin
  Clicked := True;
  L.Caption := 'clicked';
end;
begin
  F := TForm.Create(nil);
  F.Caption := 'Busy';
  B := TButton.Create(F);
  B.Parent := F;
  B.Caption := 'Press';
  B.OnClick := @Click;
  L := TLabel.Create(F);
  L.Parent := F;
  L.Top := 40;
  L.Caption := 'waiting';
  F.Show;
  // Said once the form calls have all returned: from here the script does not wait.
  Log := TStringList.Create;
  Log.SaveToFile(BusyFile);
  while not FileExists(GoFile) do ;
  while not Clicked and (Tries < 6000) do begin Sleep(10); Inc(Tries); end;
  Log.Add(L.Caption);
  Log.SaveToFile(OutFile);
end.
)",
                                            [&] {
                                                QWidget* form = nullptr;
                                                ASSERT_TRUE(QTest::qWaitFor(
                                                    [&] {
                                                        for (QWidget* w : QApplication::topLevelWidgets()) {
                                                            // Visibility is tested before the label is looked
                                                            // up: the script shows the form only after it has
                                                            // made the label, and a lookup that came too early
                                                            // would record a failure in Child.
                                                            if (w->windowTitle() == "Busy" && w->isVisible() &&
                                                                Child<QLabel>(w)->text() == "waiting") {
                                                                form = w;
                                                            }
                                                        }
                                                        return form != nullptr &&
                                                               std::filesystem::exists(busy);
                                                    },
                                                    60'000));
                                                // The script loops without waiting: the click
                                                // returns and its routine runs later.
                                                QTest::mouseClick(Child<QPushButton>(form, "Press"), Qt::LeftButton);
                                                // The label is unchanged, so the handler hasn't run
                                                // yet. Had the click waited for it, neither side
                                                // could go on, as the script leaves its loop only
                                                // once the file written next exists.
                                                EXPECT_EQ(Child<QLabel>(form)->text(), "waiting");
                                                std::ofstream(go).put('x');
                                            });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(ReadLines(out), (std::vector<std::string>{"clicked"}));
}

// Execute is called on the window thread itself here, with no worker. The script checks its own
// side and raises through Fail on a mismatch, while the step below checks the Qt widgets.
TEST_F(ScriptFormWindowsTest, OnTheWindowThreadControlsWorkDirectlyAndOpenFormsCloseAtTheEnd) {
    const int before = ScriptDialogs();
    test::TModalScript user({[&](QWidget* form) {
        auto* memo = Child<QPlainTextEdit>(form);
        ASSERT_NE(memo, nullptr);
        // The widget separates lines with a line feed, whereas the script reads the same text from
        // M.Text with CR and LF between them.
        EXPECT_EQ(memo->toPlainText(), "first\nsecond\nthird");
        QListWidget* list = Child<QListWidget>(form);
        EXPECT_EQ(list->count(), 3);
        // The row comes from the script's own ItemIndex := 1, which must not raise OnClick: the
        // script checks that Picked is still 0 after it.
        EXPECT_EQ(list->currentRow(), 1);
        EXPECT_TRUE(Child<QCheckBox>(form)->isChecked());
        EXPECT_EQ(Child<QComboBox>(form)->currentText(), "Beta");
        test::SaveScreenshot(*form, "controls");
        // The user picks a row and closes the window: the handler sees the row, ShowModal mrCancel.
        list->setCurrentRow(2);
        form->close();
    }});
    Ref<TScriptWrapper> script = Compiled(R"(
var
  F, Other: TForm; M: TMemo; L: TListBox; C: TCheckBox; Box: TComboBox; B: TButton;
  Picked, Clicks: Integer;

procedure Fail(const What: string);
begin
  raise Exception.Create(What);
end;

procedure ListClick(Sender: TObject);
begin
  Picked := L.ItemIndex;
end;

procedure ButtonClick(Sender: TObject);
begin
  Clicks := Clicks + 1;
  (Sender as TButton).Caption := 'Clicked ' + IntToStr(Clicks);
end;

begin
  F := TForm.Create(nil);
  F.Caption := 'Controls';
  M := TMemo.Create(F);
  M.Parent := F;
  M.Lines.Add('first');
  M.Lines.Add('second');
  M.Lines.Add('third');
  if M.Lines.Count <> 3 then Fail('count ' + IntToStr(M.Lines.Count));
  if M.Text <> 'first'#13#10'second'#13#10'third' then Fail('memo text ' + M.Text);
  M.Lines[1] := 'second';
  if M.Lines.IndexOf('third') <> 2 then Fail('index of');
  L := TListBox.Create(F);
  L.Parent := F;
  L.SetBounds(200, 10, 120, 90);
  L.OnClick := @ListClick;
  L.Items.CommaText := 'one,two,three';
  L.ItemIndex := 1;
  if Picked <> 0 then Fail('a list event from the script');
  if L.Items[2] <> 'three' then Fail('items');
  C := TCheckBox.Create(F);
  C.Parent := F;
  C.SetBounds(10, 110, 120, 20);
  C.Caption := 'On air';
  C.Checked := True;
  Box := TComboBox.Create(F);
  Box.Parent := F;
  Box.SetBounds(10, 140, 150, 24);
  Box.Items.Add('Alpha');
  Box.Items.Add('Beta');
  Box.ItemIndex := 1;
  if Box.Text <> 'Beta' then Fail('combo ' + Box.Text);
  B := TButton.Create(F);
  B.Parent := F;
  B.SetBounds(200, 140, 120, 25);
  B.OnClick := @ButtonClick;
  B.Click;
  B.Click;
  if (Clicks <> 2) or (B.Caption <> 'Clicked 2') then Fail('clicks');
  if B.Parent <> F then Fail('parent');
  if F.ShowModal <> mrCancel then Fail('modal result');
  if Picked <> 2 then Fail('picked ' + IntToStr(Picked));
  if L.Visible = False then Fail('visible');
  { left open: the end of the script closes and frees it }
  Other := TForm.Create(nil);
  Other.Caption := 'Left open';
  Other.Show;
  if not Other.Visible then Fail('not shown');
  M.Free;
  M.Free;
end.
)");
    // Each failed check in the script raises, so no exception means that they all held, among them
    // the mrCancel answer and the picked row 2. The second M.Free must pass without an error as
    // well.
    EXPECT_NO_THROW(script->Execute());
    // The count is taken without draining events and while the wrapper is still held, so the open
    // form must be gone by the time Execute returns.
    EXPECT_EQ(ScriptDialogs(), before) << "the form left open goes with the script";
}

// The handler frees the form while the click on that form's button is still being handled. The
// edit was created without an owner and goes because F is its parent. Writing to it afterwards
// raises an error the script can catch, and a second F.Free is accepted.
TEST_F(ScriptFormWindowsTest, FreeInAnEventEndsTheFormWithWhatItHoldsAndLaterUseRaises) {
    test::TModalScript user({[&](QWidget* form) { Child<QPushButton>(form, "Done")->click(); }});
    Ref<TScriptWrapper> script = Compiled(R"(
var F: TForm; B: TButton; E: TEdit; Msg: string;
procedure DoneClick(Sender: TObject);
begin
  F.Free;
end;
begin
  F := TForm.Create(nil);
  B := TButton.Create(F);
  B.Parent := F;
  B.Caption := 'Done';
  B.OnClick := @DoneClick;
  E := TEdit.Create(nil);
  E.Parent := F;
  F.ShowModal;
  try
    E.Text := 'x';
  except
    on X: Exception do Msg := X.Message;
  end;
  if Msg <> 'Access violation: a property written to a freed TEdit' then raise Exception.Create(Msg);
  F.Free;
end.
)");
    EXPECT_NO_THROW(script->Execute());
    test::DrainEvents(instance_);
    EXPECT_EQ(ScriptDialogs(), 0);
}

TEST_F(ScriptFormWindowsTest, AFailingEventEndsTheScriptWhereItFailed) {
    struct TCase {
        const char* handler;
        // 0 leaves the engine's budget as it is.
        std::uint64_t budget;
        const char* error;
    };
    const TCase cases[] = {
        {"raise Exception.Create('no cue');", 0, "Runtime error: (3,3) no cue"},
        {"while True do ;", 10'000, "Runtime error: (3,3) Script exceeded its budget of 10000 steps"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.handler);
        test::TModalScript user({[&](QWidget* form) { Child<QPushButton>(form)->click(); }});
        // The handler stands on the third line after two spaces, which gives the position (3,3) in
        // both expected errors.
        Ref<TScriptWrapper> script = Compiled(std::string("procedure Go(Sender: TObject);\nbegin\n  ") + c.handler +
                                              R"(
end;
var F: TForm; B: TButton; After: Boolean;
begin
  F := TForm.Create(nil);
  B := TButton.Create(F);
  B.Parent := F;
  B.Caption := 'Go';
  B.OnClick := @Go;
  try
    F.ShowModal;
  except
    After := True;
  end;
  After := True;
end.
)");
        if (c.budget) {
            script->Engine().SetCallBudget(c.budget);
        }
        std::string failure;
        try {
            script->Execute();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // The script wraps ShowModal in try and except, yet the handler's error must still reach
        // the caller of Execute unchanged.
        EXPECT_EQ(failure, c.error);
        EXPECT_EQ(ScriptDialogs(), 0);
    }
}

TEST_F(ScriptFormWindowsTest, TheShutDownEndsAModalFormOfAScriptOnItsOwnThread) {
    StartScripts(&instance_);
    // Turns null when the widget is deleted, so the last check tells a deleted form from one that
    // is only hidden.
    QPointer<QWidget> modal;
    // The form's modal loop runs inside the window thread's loop: the shut-down comes from an
    // event there, as it does in the program.
    QTimer shutDown;
    QObject::connect(&shutDown, &QTimer::timeout, [&] {
        // No modal widget exists until the worker's ShowModal has reached this thread, so the
        // timer asks again every 5 ms until there is one.
        if ((modal = QApplication::activeModalWidget())) {
            // Stopped first, so that no later tick calls the shut-down a second time.
            shutDown.stop();
            ShutDownScripts(&instance_);
        }
    });
    shutDown.start(5);
    const std::string failure =
        RunOnWorker("var F: TForm; begin F := TForm.Create(nil); F.Caption := 'Waits'; F.ShowModal; end.");
    // Called only once RunOnWorker has joined its thread, so the script is no longer running.
    ForgetScripts(&instance_);
    EXPECT_NE(failure.find("Script aborted"), std::string::npos) << failure;
    // A deletion still queued for the window thread has to run before the pointer is checked.
    test::DrainEvents(instance_);
    EXPECT_TRUE(modal.isNull());
}

} // namespace

} // namespace ondavera
