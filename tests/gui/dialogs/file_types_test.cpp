// File-type registration in a temporary XDG data and config folder: the questions, what is
// written, what the desktop's tools make of it and what Unregister leaves.
#include "dialogs/modulepages/file_types.h"
#include "dialogs/framework/message_dialog.h"
#include "gui/support/modal_script.h"
#include "support/temp_dir.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ondavera {
namespace {

namespace fs = std::filesystem;

// Gives an empty string when the file cannot be opened, so a check that some text is not found
// also holds for a file that is gone.
std::string Read(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Points the three XDG variables into the temporary folder before any registration runs. Programs
// started from a test inherit this environment, so update-mime-database and xdg-mime work on the
// same folders as the code under test.
class FileTypesTest : public ::testing::Test {
protected:
    FileTypesTest() {
        data = fs::path(dir.Folder()) / "data";
        configHome = fs::path(dir.Folder()) / "config";
        system = fs::path(dir.Folder()) / "system";
        // The data and config folders are not made here; they come into being through Foreign or
        // through the registration itself.
        fs::create_directories(system);
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"}) {
            const char* old = std::getenv(name);
            // Copied into a string before the setenv calls below, which may invalidate the pointer
            // from getenv. nullopt records a variable that was unset, as distinct from one set to
            // an empty value.
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        // No system-wide types: the test sees only what it writes.
        setenv("XDG_DATA_DIRS", system.c_str(), 1);
    }
    ~FileTypesTest() override {
        for (const auto& [name, value] : saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                // Setting an empty value instead would leave the variable defined, which is not
                // the state the fixture found.
                unsetenv(name.c_str());
            }
        }
    }
    // Another program's package for these extensions in the user's MIME database.
    void Foreign(const std::vector<std::string>& extensions) {
        std::string xml = "<?xml version=\"1.0\"?>\n<mime-info "
                          "xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                          "<mime-type type=\"application/x-other\"><comment>Other</comment>";
        for (const std::string& e : extensions) {
            xml += "<glob pattern=\"*" + e + "\"/>";
        }
        xml += "</mime-type></mime-info>\n";
        fs::create_directories(data / "mime/packages");
        std::ofstream(data / "mime/packages/other.xml") << xml;
        // The package has to be on disk first, because the tool compiles the files under
        // mime/packages into globs2 and its other tables. A failing ASSERT leaves just this
        // helper; the calling test carries on.
        ASSERT_EQ(QProcess::execute("update-mime-database", {QString::fromStdString((data / "mime").string())}), 0);
    }
    // Every file below the temporary folder with its content.
    std::map<std::string, std::string> Snapshot() {
        // Keyed by full path, so comparing two snapshots reveals added, removed and changed files.
        // Empty folders and file times do not take part.
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir.Folder())) {
            if (entry.is_regular_file()) {
                files[entry.path().string()] = Read(entry.path());
            }
        }
        return files;
    }
    static std::string Run(const QString& program, const QStringList& args) {
        QProcess process;
        process.start(program, args);
        // Waits up to 20 seconds. The exit code is not looked at: a program that fails to start
        // yields an empty string, which then fails the caller's comparison.
        process.waitForFinished(20000);
        return process.readAllStandardOutput().trimmed().toStdString();
    }

    test::TTempDir dir;
    fs::path data;
    fs::path configHome;
    fs::path system;
    std::map<std::string, std::optional<std::string>> saved;
    // Extensions in the order they were asked about. It is never cleared within a test, so a
    // second Answer in the same test counts on from the questions already recorded.
    std::vector<std::string> asked;
    // Answers by position and says no once the list runs out. With {true, false} the first
    // question makes asked.size() 1 and returns answers[0], the second returns answers[1], and a
    // third would get false because 3 exceeds 2. The callback holds this, so it must not outlive
    // the fixture.
    std::function<bool(const std::string&)> Answer(std::vector<bool> answers) {
        return [this, answers](const std::string& e) {
            asked.push_back(e);
            return asked.size() <= answers.size() && answers[asked.size() - 1];
        };
    }
};

TEST_F(FileTypesTest, RegisterWritesTheUsersTypesAndTheDesktopsToolsAcceptThem) {
    // The space in the folder name makes the quoting of the Exec line matter further down.
    const std::string exe = (fs::path(dir.Folder()) / "my programs" / "ondavera").string();
    TFileTypeRegistration registration(exe);
    // An empty list refuses whatever is asked, so success here already means that no question
    // stood in the way.
    EXPECT_TRUE(registration.Register(Answer({})));
    EXPECT_TRUE(asked.empty());

    const std::string globs = Read(data / "mime/globs2");
    EXPECT_NE(globs.find("application/x-ondavera-desktop:*.vqd"), std::string::npos) << globs;
    EXPECT_NE(globs.find("application/x-ondavera-actionlist:*.vqa"), std::string::npos);
    EXPECT_EQ(Run("xdg-mime", {"query", "default", "application/x-ondavera-desktop"}), "ondavera.desktop");
    EXPECT_EQ(Run("xdg-mime", {"query", "default", "application/x-ondavera-template"}), "ondavera.desktop");
    EXPECT_EQ(QProcess::execute("desktop-file-validate", {QString::fromStdString(registration.DesktopFile())}), 0);
    const std::string entry = Read(registration.DesktopFile());
    // The quotes enclose the program path alone, which keeps the path with its space one argument;
    // %f is the desktop entry field code for a single file.
    EXPECT_NE(entry.find("Exec=\"" + exe + "\" -o %f"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=application/x-ondavera-desktop;application/x-ondavera-template;"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(data / "icons/hicolor/48x48/apps/ondavera.png"));

    // Nothing outside the user's two folders.
    for (const auto& [file, text] : Snapshot()) {
        // rfind with position 0 can match only at the start, so comparing its result with 0 is a
        // prefix test.
        EXPECT_TRUE(file.rfind(data.string(), 0) == 0 || file.rfind(configHome.string(), 0) == 0) << file;
    }
    // A file of ours as the desktop's tools see it.
    const std::string sample = (fs::path(dir.Folder()) / "x.vqd").string();
    // Written after the folder check above, which this file would fail as it lies outside both
    // folders, and before the snapshot below, so that both snapshots contain it. The temporary
    // stream closes at the end of the statement, before xdg-mime reads the file.
    std::ofstream(sample) << "[Desktop]\n";
    EXPECT_EQ(Run("xdg-mime", {"query", "filetype", QString::fromStdString(sample)}), "application/x-ondavera-desktop");

    // Again: ".vqd" is asked first and Cancel changes no file.
    const auto before = Snapshot();
    // No question has been recorded so far, so the first one takes answers[0], which is false.
    EXPECT_FALSE(registration.Register(Answer({false})));
    EXPECT_EQ(asked, std::vector<std::string>{".vqd"});
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(FileTypesTest, AnsweringYesThenCancelRegistersOnlyTheFirstAndUnregisterLeavesOthers) {
    Foreign({".vqd", ".vqt", ".vqp"});
    const std::string foreign = Read(data / "mime/packages/other.xml");
    TFileTypeRegistration registration("/opt/ondavera/bin/ondavera");
    // Yes to ".vqd", no to ".vqt". The result is false although one extension has been written.
    EXPECT_FALSE(registration.Register(Answer({true, false})));
    EXPECT_EQ(asked, (std::vector<std::string>{".vqd", ".vqt"}));
    const std::string package = Read(registration.PackageFile());
    EXPECT_NE(package.find("*.vqd"), std::string::npos);
    // ".vqa" belongs to nobody here and is missing all the same: a refusal ends the whole run, it
    // does not just skip one extension.
    for (const char* other : {"*.vqt", "*.vqp", "*.vqa"}) {
        EXPECT_EQ(package.find(other), std::string::npos) << other;
    }

    registration.Unregister();
    EXPECT_FALSE(fs::exists(registration.PackageFile()));
    EXPECT_FALSE(fs::exists(registration.DesktopFile()));
    EXPECT_EQ(Read(data / "mime/packages/other.xml"), foreign);
    EXPECT_NE(Read(data / "mime/globs2").find("application/x-other:*.vqp"), std::string::npos);
    EXPECT_EQ(Read(registration.MimeAppsFile()).find("ondavera"), std::string::npos);
}

TEST_F(FileTypesTest, TheButtonsAskAndReportAsTheUserSeesIt) {
    TFileTypeRegistration registration("/opt/ondavera/bin/ondavera");
    std::vector<std::string> shown;
    // Makes a script step that notes the box's text and then clicks a button by its index. The
    // inner lambda returns nothing, as ASSERT_NE requires, and a box of another type is left
    // unclicked.
    const auto press = [&shown](int button) {
        return [&shown, button](QWidget* box) {
            auto* form = dynamic_cast<TMessageForm*>(box);
            ASSERT_NE(form, nullptr);
            shown.push_back(form->MessageLabel()->text().toStdString());
            form->Buttons().at(button)->click();
        };
    };
    {
        test::TModalScript script({press(0)});
        RegisterFileExtensions(registration);
    }
    {
        // The first run registered ".vqd", so our own registration now raises the question, and
        // the second button declines it.
        test::TModalScript script({press(1)});
        RegisterFileExtensions(registration);
    }
    {
        test::TModalScript script({press(0)});
        UnregisterFileExtensions(registration);
    }
    // Three boxes for three calls: the declined run ends with its question and adds no report of
    // success.
    EXPECT_EQ(shown, (std::vector<std::string>{"File extensions registered successfully.",
                                               "Extension .vqd is already registered. Continue anyway?",
                                               "File extensions unregistered successfully."}));
    EXPECT_FALSE(registration.IsRegistered(".vqd"));
}

} // namespace
} // namespace ondavera
