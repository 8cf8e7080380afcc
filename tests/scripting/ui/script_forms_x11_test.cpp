// Scripts' forms in the real program under Xvfb, used with real X input (xdotool): radio
// buttons grouped by their form or their group box, and scroll bars moved with their arrows.
#include "gui/support/xvfb_session.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ondavera {
namespace {

using test::TXvfbSession;

std::vector<std::string> Lines(const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream in(test::FileText(file));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// The program started on a configuration whose notification script is `text` (its OnStartup
// shows a form named `caption`), and the form's place on the screen once it shows. The script
// has `Note(Text)`, which adds a line to a file the test reads.
class TScriptFormProgram {
public:
    TScriptFormProgram(test::TTempDir& dir, const std::string& text)
        : dir_(dir), x_(dir.Folder()), out_(dir.Folder() + "noted.txt") {
        const std::string script = dir.Folder() + "form.vqs";
        std::ofstream(script) << "var Log: TStringList;\n"
                                 "procedure Note(const Text: string);\n"
                                 "begin\n"
                                 "  if Log = nil then Log := TStringList.Create;\n"
                                 "  Log.Add(Text);\n"
                                 "  Log.SaveToFile('"
                              << out_ << "');\nend;\n"
                              << text;
        std::ofstream(dir.Folder() + "Ondavera.ini")
            << "[General]\nPlaylistCount=1\n[NotificationScripts]\nItem0=" << script << "\n";
        std::ofstream(dir.Folder() + "position.ini")
            << "[MainWindow]\nLeft=0\nTop=0\nWidth=800\nHeight=600\nMaximized=off\n";
    }
    // False, with the program's log, when the form never showed.
    ::testing::AssertionResult Show(const std::string& caption) {
        if (!x_.Start()) {
            return ::testing::AssertionFailure() << "no X server";
        }
        log_ = dir_.Folder() + "program.log";
        if (x_.Launch({ONDAVERA_PROGRAM, "-configdir", dir_.Folder()}, {"ONDAVERA_AUDIO=null"}, log_) <= 0) {
            return ::testing::AssertionFailure() << "the program did not start";
        }
        std::string form;
        if (!TXvfbSession::WaitFor([&] {
                const auto named = x_.WindowsNamed("^" + caption);
                form = named.empty() ? std::string() : named.front();
                return !form.empty();
            })) {
            return ::testing::AssertionFailure() << test::FileText(log_);
        }
        window_ = x_.Geometry(form);
        return ::testing::AssertionSuccess();
    }
    // Clicks at a place of the form's client area.
    void Click(int left, int top) const { x_.Click(QPoint(window_.x + left, window_.y + top)); }
    // Waits until the script noted `lines` lines and answers what it noted.
    std::vector<std::string> Noted(std::size_t lines) const {
        EXPECT_TRUE(TXvfbSession::WaitFor([&] { return Lines(out_).size() >= lines; }))
            << test::FileText(log_);
        return Lines(out_);
    }
    const TXvfbSession& X() const { return x_; }

private:
    test::TTempDir& dir_;
    TXvfbSession x_;
    std::string out_;
    std::string log_;
    TXvfbSession::TGeometry window_;
};

TEST(ScriptFormsUnderX, ThreeRadioButtonsAreOneGroupClickedByTheUser) {
    test::TTempDir dir;
    TScriptFormProgram program(dir, R"(var F: TForm; R1, R2, R3: TRadioButton;

function State: string;
begin
  Result := IntToStr(Ord(R1.Checked)) + IntToStr(Ord(R2.Checked)) + IntToStr(Ord(R3.Checked));
end;

procedure Clicked(Sender: TObject);
begin
  Note((Sender as TRadioButton).Caption + ' ' + State);
end;

function Radio(const Caption: string; Top: Integer): TRadioButton;
begin
  Result := TRadioButton.Create(F);
  Result.Parent := F;
  Result.SetBounds(20, Top, 150, 24);
  Result.Caption := Caption;
  Result.OnClick := @Clicked;
end;

procedure OnStartup;
begin
  F := TForm.Create(nil);
  F.Caption := 'Radio choice';
  F.SetBounds(300, 200, 240, 150);
  R1 := Radio('News', 20);
  R2 := Radio('Music', 60);
  R3 := Radio('Sport', 100);
  R2.Checked := True;
  F.Show;
  Note('shown ' + State);
end;

begin
end.
)");
    ASSERT_TRUE(program.Show("Radio choice"));
    EXPECT_EQ(program.Noted(2), (std::vector<std::string>{"Music 010", "shown 010"}));
    program.X().Screenshot("ScriptRadioButtons-shown");

    // Where the user clicks: on the caption of each button, at the place the script gave it.
    struct TClick {
        const char* caption;
        int top;
        std::vector<std::string> then;
    };
    const std::vector<TClick> clicks = {
        {"News", 20, {"Music 010", "shown 010", "News 100"}},
        {"Sport", 100, {"Music 010", "shown 010", "News 100", "Sport 001"}},
        {"Music", 60, {"Music 010", "shown 010", "News 100", "Sport 001", "Music 010"}},
    };
    for (const TClick& click : clicks) {
        program.Click(20 + 40, click.top + 12);
        EXPECT_EQ(program.Noted(click.then.size()), click.then) << click.caption;
        program.X().Screenshot(std::string("ScriptRadioButtons-") + click.caption);
    }
    // A click on the checked button changes nothing and runs nothing.
    program.Click(20 + 40, 60 + 12);
    program.Click(20 + 40, 20 + 12);
    const std::vector<std::string> noted = program.Noted(6);
    EXPECT_EQ(noted.back(), "News 100") << "the second click, on News, is the next event";
    EXPECT_EQ(noted.size(), 6u);
}

// Two group boxes of three radio buttons each: every box is a group of its own, so a click
// checks its button and unchecks only the others of its box.
TEST(ScriptFormsUnderX, RadioButtonsInTwoGroupBoxesKeepOneCheckedPerBox) {
    test::TTempDir dir;
    TScriptFormProgram program(dir, R"(var F: TForm; Source, Mode: TGroupBox; R: array[1..6] of TRadioButton;

function State: string;
var i: Integer;
begin
  Result := '';
  for i := 1 to 6 do
  begin
    Result := Result + IntToStr(Ord(R[i].Checked));
    if i = 3 then Result := Result + ' ';
  end;
end;

procedure Clicked(Sender: TObject);
begin
  Note((Sender as TRadioButton).Caption + ' ' + State);
end;

function Box(const Caption: string; Left: Integer): TGroupBox;
begin
  Result := TGroupBox.Create(F);
  Result.Parent := F;
  Result.SetBounds(Left, 10, 150, 150);
  Result.Caption := Caption;
end;

function Radio(Group: TGroupBox; const Caption: string; Top: Integer): TRadioButton;
begin
  Result := TRadioButton.Create(F);
  Result.Parent := Group;
  Result.SetBounds(10, Top, 120, 24);
  Result.Caption := Caption;
  Result.OnClick := @Clicked;
end;

procedure OnStartup;
begin
  F := TForm.Create(nil);
  F.Caption := 'Two groups';
  F.SetBounds(300, 200, 340, 170);
  Source := Box('Source', 10);
  Mode := Box('Mode', 180);
  R[1] := Radio(Source, 'News', 30);
  R[2] := Radio(Source, 'Music', 70);
  R[3] := Radio(Source, 'Sport', 110);
  R[4] := Radio(Mode, 'Live', 30);
  R[5] := Radio(Mode, 'Auto', 70);
  R[6] := Radio(Mode, 'Assist', 110);
  R[2].Checked := True;
  F.Show;
  Note('shown ' + State + ' ' + Source.Caption + ' ' + Mode.Caption + ' '
    + (R[4].Parent as TGroupBox).Caption);
end;

begin
end.
)");
    ASSERT_TRUE(program.Show("Two groups"));
    std::vector<std::string> expected = {"Music 010 000", "shown 010 000 Source Mode Mode"};
    EXPECT_EQ(program.Noted(2), expected);
    program.X().Screenshot("ScriptGroupBoxes-shown");

    // Each click on a caption, at the place the script gave its button inside its box.
    const struct {
        const char* caption;
        int boxLeft;
        int top;
        const char* then;
    } clicks[] = {
        {"News", 10, 30, "News 100 000"},    {"Auto", 180, 70, "Auto 100 010"},
        {"Sport", 10, 110, "Sport 001 010"}, {"Assist", 180, 110, "Assist 001 001"},
        {"Live", 180, 30, "Live 001 100"},
    };
    for (const auto& click : clicks) {
        program.Click(click.boxLeft + 10 + 40, 10 + click.top + 12);
        expected.push_back(click.then);
        EXPECT_EQ(program.Noted(expected.size()), expected) << click.caption;
        program.X().Screenshot(std::string("ScriptGroupBoxes-") + click.caption);
    }
}

// A scroll bar moved by the user with its arrows runs OnChange with each new position, as the
// script's own setting of Position does; a vertical one turns its size, and a maximum below
// the position is refused.
TEST(ScriptFormsUnderX, ScrollBarsMovedByTheUserRunOnChangeWithTheirPosition) {
    test::TTempDir dir;
    TScriptFormProgram program(dir, R"(var F: TForm; H, V: TScrollBar;

procedure Changed(Sender: TObject);
begin
  Note((Sender as TScrollBar).Name + ' ' + IntToStr((Sender as TScrollBar).Position));
end;

procedure OnStartup;
begin
  F := TForm.Create(nil);
  F.Caption := 'Levels';
  F.SetBounds(300, 200, 320, 160);
  H := TScrollBar.Create(F);
  H.Name := 'H';
  H.Parent := F;
  H.SetBounds(20, 20, 200, 20);
  H.OnChange := @Changed;
  H.Max := 10;
  H.Position := 5;
  V := TScrollBar.Create(F);
  V.Name := 'V';
  V.Kind := sbVertical;
  Note('turned ' + IntToStr(V.Width) + 'x' + IntToStr(V.Height) + ' ' + IntToStr(Ord(V.Kind)));
  V.Parent := F;
  V.SetBounds(260, 10, 20, 120);
  V.Max := 3;
  V.OnChange := @Changed;
  try
    H.Max := 4;
  except
    on E: Exception do Note(E.Message + ' ' + IntToStr(H.Max));
  end;
  F.Show;
  Note('shown ' + IntToStr(H.Min) + '..' + IntToStr(H.Max) + ' ' + IntToStr(H.Position) + ' '
    + IntToStr(V.Position));
end;

begin
end.
)");
    ASSERT_TRUE(program.Show("Levels"));
    std::vector<std::string> expected = {"H 5", "turned 17x121 1", "Scroll bar property out of range 10",
                                         "shown 0..10 5 0"};
    EXPECT_EQ(program.Noted(expected.size()), expected);
    program.X().Screenshot("ScriptScrollBars-shown");

    // The arrows sit at the ends of each bar.
    const struct {
        const char* what;
        int left;
        int top;
        const char* then;
    } clicks[] = {
        {"right", 20 + 200 - 6, 30, "H 6"},
        {"right again", 20 + 200 - 6, 30, "H 7"},
        {"left", 20 + 6, 30, "H 6"},
        {"down", 270, 10 + 120 - 6, "V 1"},
    };
    for (const auto& click : clicks) {
        program.Click(click.left, click.top);
        expected.push_back(click.then);
        EXPECT_EQ(program.Noted(expected.size()), expected) << click.what;
        program.X().Screenshot(std::string("ScriptScrollBars-") + click.what);
    }
}

} // namespace
} // namespace ondavera
