// A script's form in the real program under Xvfb, clicked with real X input (xdotool): three
// radio buttons on one form are one group, and each click that checks one runs its OnClick.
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

TEST(ScriptFormsUnderX, ThreeRadioButtonsAreOneGroupClickedByTheUser) {
    test::TTempDir dir;
    const std::string out = dir.Folder() + "radio.txt";
    const std::string script = dir.Folder() + "radio.vqs";
    std::ofstream(script) << R"(var F: TForm; R1, R2, R3: TRadioButton; Log: TStringList;

procedure Note(const Text: string);
begin
  Log.Add(Text);
  Log.SaveToFile(')" << out << R"(');
end;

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
  Log := TStringList.Create;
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
)";
    std::ofstream(dir.Folder() + "Ondavera.ini") << "[General]\nPlaylistCount=1\n[NotificationScripts]\nItem0="
                                                 << script << "\n";
    std::ofstream(dir.Folder() + "position.ini")
        << "[MainWindow]\nLeft=0\nTop=0\nWidth=800\nHeight=600\nMaximized=off\n";

    TXvfbSession x(dir.Folder());
    ASSERT_TRUE(x.Start());
    const std::string log = dir.Folder() + "program.log";
    const pid_t program = x.Launch({ONDAVERA_PROGRAM, "-configdir", dir.Folder()}, {"ONDAVERA_AUDIO=null"}, log);
    ASSERT_GT(program, 0);
    std::string form;
    ASSERT_TRUE(TXvfbSession::WaitFor([&] {
        const auto named = x.WindowsNamed("^Radio choice");
        form = named.empty() ? std::string() : named.front();
        return !form.empty();
    })) << test::FileText(log);
    ASSERT_TRUE(TXvfbSession::WaitFor([&] { return Lines(out).size() >= 2; })) << test::FileText(log);
    EXPECT_EQ(Lines(out), (std::vector<std::string>{"Music 010", "shown 010"}));
    const TXvfbSession::TGeometry window = x.Geometry(form);
    ASSERT_GT(window.width, 0);
    ASSERT_GT(window.height, 0);
    x.Screenshot("ScriptRadioButtons-shown");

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
        x.Click(QPoint(window.x + 20 + 40, window.y + click.top + 12));
        EXPECT_TRUE(TXvfbSession::WaitFor([&] { return Lines(out).size() >= click.then.size(); })) << click.caption;
        x.Screenshot(std::string("ScriptRadioButtons-") + click.caption);
        EXPECT_EQ(Lines(out), click.then) << click.caption;
    }
    // A click on the checked button changes nothing and runs nothing.
    x.Click(QPoint(window.x + 20 + 40, window.y + 60 + 12));
    x.Click(QPoint(window.x + 20 + 40, window.y + 20 + 12));
    ASSERT_TRUE(TXvfbSession::WaitFor([&] { return Lines(out).size() >= 6; }));
    EXPECT_EQ(Lines(out).back(), "News 100") << "the second click, on News, is the next event";
    EXPECT_EQ(Lines(out).size(), 6u);
}

} // namespace
} // namespace ondavera
