// The README against the program: every mode it names is one the program registers (and it
// names them all), every option it names does what it says, every command of scripts/ it names
// is there to run.

#include "app/composition.h"
#include "core/instance/instance.h"
#include "core/lists/factory.h"
#include "core/platform/command_line.h"
#include "gui/mainwindow/auto_main_form.h"
#include "gui/framework/item_dialogs.h"
#include "gui/mainwindow/main_form.h"
#include "gui/playlist/playback_form.h"
#include "gui/playlist/playlist_view.h"
#include "playlist/playlists/playback_control_intf.h"
#include "support/stereo_wav.h"
#include "gui/support/gui_test.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace ondavera {
namespace {

// Reads the whole file from the source folder compiled in as ONDAVERA_SOURCE_DIR. A README that
// cannot be opened gives an empty string and no error.
std::string Readme() {
    std::ifstream in(std::string(ONDAVERA_SOURCE_DIR) + "/README.md");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text of one "## " section, up to the next one.
std::string Section(const std::string& text, const std::string& title) {
    // The newline in front ties the heading to the start of a line, and the one behind asks for
    // the whole title: "Modes" does not match "## Modes and more". A title that is not found gives
    // an empty section.
    const auto start = text.find("\n## " + title + "\n");
    if (start == std::string::npos) {
        return {};
    }
    // The search begins one past the newline that opens this heading. From start itself it would
    // find the same heading again and the section would be empty.
    const auto end = text.find("\n## ", start + 1);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The text with its line breaks as blanks, as a reader sees the sentences.
std::string Flat(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The words in backquotes, as written.
std::vector<std::string> Quoted(const std::string& text) {
    std::vector<std::string> words;
    // Backquotes are paired from left to right, so a fenced block keeps the count even: its three
    // opening marks give an empty word and open the next, which takes the block's content, and the
    // last two closing marks give another empty word. Callers have to expect empty words.
    for (auto at = text.find('`'); at != std::string::npos; at = text.find('`', at)) {
        const auto end = text.find('`', at + 1);
        if (end == std::string::npos) {
            break;
        }
        words.push_back(text.substr(at + 1, end - at - 1));
        // Going on behind the closing mark keeps it from opening a word: "`a` b `c`" gives a and
        // c, not the blank-padded b between them.
        at = end + 1;
    }
    return words;
}

class ReadmeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("ONDAVERA_AUDIO", "null", 1);
        ComposeProgram();
    }
    // The window goes first, while its instance still lives; then the remaining events are drained
    // and the instance is finalized. A test that never called Start() has no instance to end.
    void TearDown() override {
        form_.reset();
        SetGUIInstance(nullptr);
        if (instance_) {
            EXPECT_TRUE(test::DrainEvents(*instance_));
            instance_->Finalize();
            instance_ = nullptr;
        }
        // The command line belongs to the whole process, so the text taken when the fixture was
        // built is put back for the tests that follow.
        SetCommandLineText(savedCommandLine_);
        ClearCommandLineSettings();
    }
    // Called by the tests themselves and not from SetUp(), so that a test can try the command line
    // before there is an instance. The module windows must be registered before the factory is
    // asked for its classes.
    void Start() {
        instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir_.Folder()));
        instance_->Initialize();
        RegisterModuleWindows(*instance_);
    }

    const std::string readme_ = Readme();
    const std::string savedCommandLine_ = GetCommandLineText();
    test::TTempDir dir_;
    Ref<IOndaveraInstance> instance_;
    std::unique_ptr<TAutoMainForm> form_;
};

TEST_F(ReadmeTest, TheModesItListsAreTheModesTheProgramHas) {
    ASSERT_FALSE(readme_.empty());
    std::set<std::string> named;
    std::istringstream lines(Section(readme_, "Modes"));
    for (std::string line; std::getline(lines, line);) {
        // "- `playout`: ..."
        if (line.rfind("- `", 0) == 0 && line.find("`:") != std::string::npos) {
            // In "- `playout`: ..." the name starts at 3, behind dash, blank and backquote, and
            // "`:" is at 10, so 10 - 3 = 7 characters are taken.
            named.insert(line.substr(3, line.find("`:") - 3));
        }
    }
    Start();
    std::set<std::string> registered;
    for (const Ref<IFactoryClass>& cls : instance_->GetFactory()->GetClasses(FactoryCategory::MainWindowClassCategory)) {
        registered.insert(cls->GetClassID());
    }
    EXPECT_EQ(named, registered);
    // The fixed list catches a mode that is dropped from, or added to, README and program alike,
    // which the comparison above would let through.
    EXPECT_EQ(named, (std::set<std::string>{"playout", "layout", "designer", "config", "tag", "db"}));
}

TEST_F(ReadmeTest, TheOptionsItNamesDoWhatItSays) {
    std::set<std::string> named;
    for (const std::string& word : Quoted(readme_)) {
        // The size is checked before word[1] is read, and the letter test leaves out a lone dash
        // or a negative number. The cast is needed because isalpha is undefined for negative char
        // values.
        if (word.size() > 1 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1]))) {
            // "-mode config" is cut at its blank to "-mode"; without a blank, find gives npos and
            // the whole word stays.
            named.insert(word.substr(0, word.find(' ')));
        }
    }
    EXPECT_EQ(named, (std::set<std::string>{"-configdir", "-mode", "-o"}));

    // -configdir and -mode, the last of each counting; a folder that is not there stops.
    std::filesystem::create_directory(dir_.Path() / "station");
    // The folder that is missing comes first and the one that exists last, so the result 0 also
    // shows that an overridden -configdir does no harm.
    SetCommandLineText("ondavera -mode tag -configdir " + dir_.Folder() + "nowhere -configdir " + dir_.Folder() +
                       "station -mode config");
    std::string message;
    EXPECT_EQ(ApplyCommandLine(dir_.Folder(), message), 0) << message;
    EXPECT_EQ(GetConfigurationFolder(), dir_.Folder() + "station/");
    EXPECT_EQ(GetMode(), "config");
    SetCommandLineText("ondavera -configdir " + dir_.Folder() + "nowhere");
    EXPECT_EQ(ApplyCommandLine(dir_.Folder(), message), 255);
    const std::string said = "The configuration file folder \"" + dir_.Folder() + "nowhere/\" was not found.";
    EXPECT_EQ(message, said);
    EXPECT_NE(Flat(readme_).find("`The configuration file folder \"FOLDER/\" was not found.` and exit code 255"),
              std::string::npos);

    // -o: the on-air window opens that desktop at the start, the last one named.
    Start();
    SetGUIInstance(instance_.get());
    // The ASSERT in here leaves only the lambda, not the test.
    auto show = [&] {
        form_ = std::make_unique<TAutoMainForm>();
        form_->Create();
        form_->show();
        ASSERT_TRUE(test::DrainEvents(*instance_));
    };
    SetCommandLineText("ondavera");
    show();
    form_->Engine()->SaveDesktopAs(dir_.Folder() + "morning.vqd");
    // Closed before show() runs again: make_unique builds the new window before the assignment
    // destroys the old one, so two would exist for a moment.
    form_.reset();
    SetCommandLineText("ondavera -o " + dir_.Folder() + "evening.vqd -o " + dir_.Folder() + "morning.vqd");
    show();
    EXPECT_EQ(form_->Engine()->GetDesktopFilename(), dir_.Folder() + "morning.vqd");
}

TEST_F(ReadmeTest, ARowDoubleClickedOnItsTitleOpensTheEditorAndItsIconPreListens) {
    // The sentence as read, its indentation gone.
    std::string read = Flat(readme_);
    // Each run of blanks becomes one, so a line break plus indentation reads as a single blank.
    // unique only moves the kept characters forward; erase cuts off the rest.
    read.erase(std::unique(read.begin(), read.end(), [](char a, char b) { return a == ' ' && b == ' '; }), read.end());
    EXPECT_NE(read.find("Double-click a playlist row on its title (not on its icon: a click there opens the "
                        "editor on its \"PFL\" page and pre-listens, and a second click closes it)"),
              std::string::npos);
    EXPECT_EQ(readme_.find("outside its title"), std::string::npos);

    Start();
    SetGUIInstance(instance_.get());
    form_ = std::make_unique<TAutoMainForm>();
    form_->Create();
    form_->resize(1024, 600);
    form_->show();
    const std::string tone = dir_.Folder() + "tone.wav";
    test::WriteStereoWav16(tone, 44100, 44100, [](std::int64_t) { return test::StereoSample{1000, 1000}; });
    Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
    control->InsertFile(0, tone);
    ASSERT_TRUE(test::DrainEvents(*instance_));
    TPlaybackTreeView* view = form_->PlaylistWindows[0]->View();
    QApplication::processEvents();
    test::SaveScreenshot(*form_, "readme-row");

    std::vector<std::string> calls;
    // The dialog handlers are shared beyond this test, and the replacements below refer to the
    // local calls, so a copy of the real ones is kept to put back.
    const TItemDialogs saved = ItemDialogs();
    ItemDialogs().ShowEditItemForm = [&](QWidget*, IInstanceData*, const Ref<IPlaylistItem>&) {
        calls.push_back("editor");
    };
    ItemDialogs().ToggleEditItemForm = [&](QWidget*, IInstanceData*, const Ref<IPlaylistItem>&, bool) {
        calls.push_back("pre-listen");
    };
    const QRect title = view->visualRect(view->model()->index(0, TPlaybackTreeView::colTitle));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, title.center());
    // Comparing the whole list also shows that the double-click did not pre-listen as well.
    EXPECT_EQ(calls, std::vector<std::string>{"editor"});
    calls.clear();
    const QRect iconCell = view->visualRect(view->model()->index(0, TPlaybackTreeView::colIcon));
    // The icon's rectangle is relative to its cell, so it is moved by the cell's corner to get
    // viewport coordinates, which the click needs.
    const QRect icon = view->IconRectOf(control->GetItem(0)).translated(iconCell.topLeft());
    ASSERT_FALSE(icon.isEmpty());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, icon.center());
    EXPECT_EQ(calls, std::vector<std::string>{"pre-listen"});
    ItemDialogs() = saved;
    control = nullptr;
}

TEST_F(ReadmeTest, TheCommandsItNamesAreThereToRun) {
    std::set<std::string> named;
    for (auto at = readme_.find("scripts/"); at != std::string::npos; at = readme_.find("scripts/", at + 1)) {
        // 8 is the length of "scripts/". The name ends at the first character that is not a
        // letter, digit, dash or underscore, so a closing backquote or a full stop is not taken
        // in.
        auto end = at + 8;
        while (end < readme_.size() && (std::isalnum(static_cast<unsigned char>(readme_[end])) || readme_[end] == '-' ||
                                        readme_[end] == '_')) {
            ++end;
        }
        named.insert(readme_.substr(at, end - at));
    }
    EXPECT_EQ(named, (std::set<std::string>{"scripts/run", "scripts/setup", "scripts/test"}));
    for (const std::string& command : named) {
        struct stat info {};
        // An ASSERT, because info holds nothing to test when stat fails.
        ASSERT_EQ(::stat((std::string(ONDAVERA_SOURCE_DIR) + "/" + command).c_str(), &info), 0) << command;
        EXPECT_TRUE(info.st_mode & S_IXUSR) << command << " is not executable";
    }
    // .ci/run calls scripts/test, as the README says.
    std::ifstream ci(std::string(ONDAVERA_SOURCE_DIR) + "/.ci/run");
    // If .ci/run cannot be read the text is empty, and the search below fails the test.
    const std::string text(std::istreambuf_iterator<char>(ci), {});
    EXPECT_NE(text.find("scripts/test"), std::string::npos);
    EXPECT_NE(Flat(readme_).find("`.ci/run` calls `scripts/test`"), std::string::npos);
}

} // namespace
} // namespace ondavera
