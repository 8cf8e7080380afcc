/*
 * Tests the system log viewer and the About box against a running instance with a temporary
 * configuration. Log entries are written through the logger and reach the viewer as pending
 * events, so the tests log, drain the events and only then look at the rows. The viewer is checked
 * for filtering, sorting, copying, clearing and for entries that arrive from several threads at
 * once; its modal windows are operated by steps prepared before the call that opens them. The
 * About box is compared with a freshly compiled translation catalogue and with what the
 * configuration reports about its files.
 */
#include "core/platform/translate.h"
#include "core/text/datetime.h"
#include "core/text/utils.h"
#include "dialogs/info/about_box.h"
#include "dialogs/info/system_log_viewer.h"
#include "gui/dialogs/config_fixture.h"
#include "gui/support/modal_script.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that msgfmt runs
// with the test's own environment.
extern char** environ;

namespace ondavera {
namespace {

using test::TModalScript;

// Combines the GoogleTest fixture with the configuration fixture, which supplies the instance and
// the logger.
class LogViewerTest : public ::testing::Test, public test::TConfigFixture {
protected:
    // The messages of the rows that are shown, top to bottom.
    static std::vector<std::string> Shown(TSystemLogTreeView& view) {
        std::vector<std::string> messages;
        for (int row = 0; row < view.Model().rowCount(); ++row) {
            // Skips rows the view hides, so the result is what a user sees even if the model holds
            // more. Column 1 carries the message.
            if (!view.isRowHidden(row, {})) {
                messages.push_back(view.Model().data(view.Model().index(row, 1), Qt::DisplayRole).toString().toStdString());
            }
        }
        return messages;
    }
    // Writes "info" first and "unknown" last, an order the expected lists depend on. Without the
    // final drain the viewer would not have its rows yet.
    void LogOneOfEach() {
        logger->SystemLog(lcInfo, "info");
        logger->SystemLog(lcDebug, "debug");
        logger->SystemLog(lcPlaylist, "playlist");
        logger->SystemLog(lcError, "error");
        logger->SystemLog(lcWarning, "warning");
        logger->SystemLog(lcStatus, "status");
        logger->SystemLog(lcUnknown, "unknown");
        test::DrainEvents(instance);
    }
};

TEST_F(LogViewerTest, ANewViewerHidesDebugAndPlaylistEntriesUntilChosen) {
    // Created before anything is logged, so the entries come in as live additions.
    TSystemLogViewerForm viewer(nullptr, &instance, "studio-pc");
    LogOneOfEach();
    TSystemLogTreeView& view = *viewer.View();
    // Seven entries were logged; "debug" and "playlist" are held back and the other five stand
    // newest first.
    EXPECT_EQ(Shown(view), (std::vector<std::string>{"unknown", "status", "warning", "error", "info"}));
    EXPECT_EQ(view.Model().rowCount(), 5) << "entries filtered out get no rows";
    viewer.show();
    test::SaveScreenshot(viewer, "default");

    // The menu shows the filter as it opens; its entries switch categories on and off.
    QMenu* menu = viewer.FilterMenu();
    // The check marks are brought up to date on this signal. Emitting it by hand does that without
    // opening a popup.
    emit menu->aboutToShow();
    // The actions are indexed with the category constants below, so the menu must list the
    // categories in the order of their values.
    const QList<QAction*> entries = menu->actions();
    ASSERT_EQ(entries.size(), 7);
    EXPECT_EQ(entries[lcDebug]->text(), "Debug");
    EXPECT_FALSE(entries[lcDebug]->isChecked());
    EXPECT_TRUE(entries[lcError]->isChecked());
    // Each trigger flips one category. "debug" comes in and "info" goes out, so there are still
    // five rows, with "debug" last as the oldest of those shown.
    entries[lcDebug]->trigger();
    entries[lcInfo]->trigger();
    EXPECT_EQ(Shown(view), (std::vector<std::string>{"unknown", "status", "warning", "error", "debug"}));
    EXPECT_EQ(view.Model().rowCount(), 5);
    emit menu->aboutToShow();
    EXPECT_TRUE(entries[lcDebug]->isChecked());
    EXPECT_FALSE(entries[lcInfo]->isChecked());
    // An entry arriving later is judged at once.
    logger->SystemLog(lcInfo, "later info");
    logger->SystemLog(lcDebug, "later debug");
    test::DrainEvents(instance);
    EXPECT_EQ(Shown(view).front(), "later debug");
    // Five rows plus "later debug"; "later info" falls to the filter that was just switched off
    // for its category.
    EXPECT_EQ(Shown(view).size(), 6u);
    test::SaveScreenshot(viewer, "debug-shown");
}

// Which way the sort arrow in `header`'s section points: +1 down (widest at its top), -1 up,
// 0 when none is drawn. The arrow is the darkest shape in the section's right part.
int SortArrowDirection(QHeaderView& header, int section) {
    const int left = header.sectionViewportPosition(section);
    const QImage image = header.grab(QRect(left, 0, header.sectionSize(section), header.height())).toImage();
    std::vector<int> widths;
    for (int y = 0; y < image.height(); ++y) {
        int dark = 0;
        // Looks at the right third alone, to keep clear of the caption, and leaves out the last
        // pixel column, where a dividing line would count as dark in each row.
        for (int x = image.width() * 2 / 3; x < image.width() - 1; ++x) {
            dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        }
        // Only rows that contain dark pixels are kept, so the first and last widths belong to the
        // arrow's own top and bottom. Widths of 7, 5, 3, 1 mean it points down and give 1; the
        // reverse gives -1.
        if (dark > 0) {
            widths.push_back(dark);
        }
    }
    // A single row has no top and bottom to compare, so no direction can be told.
    if (widths.size() < 2) {
        return 0;
    }
    return widths.front() > widths.back() ? 1 : (widths.front() < widths.back() ? -1 : 0);
}

// The newest line is on top: the "Time" arrow points down, as a descending order's does; a
// click on "Time" puts the oldest on top and turns it up.
TEST_F(LogViewerTest, TheTimeArrowPointsTheWayTheLinesAreSorted) {
    TSystemLogViewerForm viewer(nullptr, &instance, "studio-pc");
    LogOneOfEach();
    viewer.resize(600, 300);
    // The header is grabbed as an image below, so the window is given a size and shown first.
    viewer.show();
    TSystemLogTreeView& view = *viewer.View();
    ASSERT_EQ(Shown(view).front(), "unknown") << "the newest on top";
    test::SaveScreenshot(viewer, "time-arrow-newest-on-top");
    EXPECT_EQ(SortArrowDirection(*view.header(), 0), 1);
    // The click goes to the header's viewport, which receives its mouse events, ten pixels inside
    // the section and at half height.
    QTest::mouseClick(view.header()->viewport(), Qt::LeftButton, {},
                      QPoint(view.header()->sectionViewportPosition(0) + 10, view.header()->height() / 2));
    test::DrainEvents(instance);
    ASSERT_EQ(Shown(view).front(), "info") << "the oldest on top";
    test::SaveScreenshot(viewer, "time-arrow-oldest-on-top");
    EXPECT_EQ(SortArrowDirection(*view.header(), 0), -1);
}

TEST_F(LogViewerTest, CopyGivesTheSelectedEntriesOldestFirst) {
    TSystemLogViewerForm viewer(nullptr, &instance, "studio-pc");
    logger->SystemLog(lcInfo, "first");
    logger->SystemLog(lcError, "second");
    logger->SystemLog(lcWarning, "third");
    logger->SystemLog(lcInfo, "fourth");
    test::DrainEvents(instance);
    TSystemLogTreeView& view = *viewer.View();
    viewer.show();
    // Newest on top: fourth, third, second, first. Select the lower three.
    ASSERT_EQ(Shown(view), (std::vector<std::string>{"fourth", "third", "second", "first"}));
    // Preparing the menu is also what updates the Copy action, so it is called again after the
    // selection has changed.
    view.PopupMenu();
    EXPECT_FALSE(view.CopyAction()->isEnabled()) << "nothing selected";
    for (int row = 1; row <= 3; ++row) {
        // Select adds to what is already selected, so the three calls build up one selection; Rows
        // extends each from column 0 to the full row.
        view.selectionModel()->select(view.Model().index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    view.PopupMenu();
    EXPECT_TRUE(view.CopyAction()->isEnabled());
    view.CopyAction()->trigger();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(data->hasText());
    const std::string text = data->text().toStdString();
    std::vector<std::string> lines;
    // Cuts the text at each CR LF and continues two characters behind it. A last line without the
    // ending makes find fail and stops the test.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    ASSERT_EQ(lines.size(), 3u);
    Ref<ILogEntry> first = logger->GetEntries()->GetItem(0);
    // The category is padded to 13 characters: "Information" and two spaces, "Error" and eight,
    // "Warning" and six. The time is taken from the logged entry itself, so the whole line can be
    // compared exactly.
    EXPECT_EQ(lines[0], FormatDateTime("ddddd tt", first->GetTime()) + " Information  first");
    EXPECT_NE(lines[1].find(" Error        second"), std::string::npos);
    EXPECT_NE(lines[2].find(" Warning      third"), std::string::npos);
    test::SaveScreenshot(viewer, "selected");

    // Ctrl+Ins with the menu closed copies them, once.
    int copies = 0;
    QObject::connect(view.CopyAction(), &QAction::triggered, &view, [&copies] { ++copies; });
    // Emptied so that the text found at the end can come only from the key press.
    QApplication::clipboard()->clear();
    // A shortcut reaches an action only in the active window, so the viewer is activated and the
    // focus checked before the key is sent.
    viewer.activateWindow();
    view.setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(view.hasFocus());
    QTest::keyClick(&view, Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), text);
}

TEST_F(LogViewerTest, CaptionCloseButtonAndClear) {
    {
        // A computer name of 15 characters shows whole.
        TSystemLogViewerForm viewer(nullptr, &instance, "STUDIO-PC-12345");
        EXPECT_EQ(viewer.windowTitle(), "Ondavera System Log - STUDIO-PC-12345");
        EXPECT_FALSE(viewer.parentWidget());
        EXPECT_TRUE(viewer.windowFlags() & Qt::Window);
    }
    // With no name given, the title uses the name of the computer the test runs on.
    TSystemLogViewerForm viewer(nullptr, &instance);
    EXPECT_EQ(viewer.windowTitle().toStdString(), "Ondavera System Log - " + ComputerName());
    viewer.show();
    EXPECT_FALSE(viewer.CloseButton()->isVisible()) << "not modal";
    // Qt ignores a change of modality while a window is visible, so the viewer is hidden before it
    // is shown again as modal.
    viewer.hide();
    bool closeShown = false;
    {
        TModalScript script({[&](QWidget* w) {
            ASSERT_EQ(w, &viewer);
            // Noted inside the step, because the button can be seen only while the window is
            // modal. The click that follows ends the modal loop and lets ShowModal return.
            closeShown = viewer.CloseButton()->isVisible();
            test::SaveScreenshot(viewer, "modal");
            viewer.CloseButton()->click();
        }});
        viewer.ShowModal();
    }
    EXPECT_TRUE(closeShown);

    LogOneOfEach();
    // Builds a step that presses a given standard button. The check for the box's type comes
    // first, as the step receives just a QWidget.
    auto answer = [](QMessageBox::StandardButton button) {
        return [button](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            box->button(button)->click();
        };
    };
    {
        TModalScript script({answer(QMessageBox::No)});
        viewer.Clear();
        EXPECT_EQ(script.messages, std::vector<std::string>{"Do you really want to clear the system log?"});
    }
    test::DrainEvents(instance);
    // Declining keeps all seven entries, including the two that the viewer's filter does not show.
    EXPECT_EQ(logger->GetEntries()->GetCount(), 7);
    {
        TModalScript script({answer(QMessageBox::Yes)});
        viewer.Clear();
    }
    // The view learns of the clearing through events, so its row count is read after they are
    // drained.
    test::DrainEvents(instance);
    EXPECT_EQ(logger->GetEntries()->GetCount(), 0);
    EXPECT_EQ(viewer.View()->Model().rowCount(), 0);
}

TEST_F(LogViewerTest, EntriesFromManyThreadsAppearInTheirOrder) {
    TSystemLogViewerForm viewer(nullptr, &instance, "studio-pc");
    constexpr int Threads = 8;
    constexpr int PerThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // The thread number is captured by value, since the loop variable changes while the
        // threads run.
        threads.emplace_back([this, t] {
            for (int i = 0; i < PerThread; ++i) {
                logger->SystemLog(lcInfo, "thread " + std::to_string(t) + " entry " + std::to_string(i));
            }
        });
    }
    // The window thread keeps taking the list's changes while the threads log.
    while (logger->GetEntries()->GetCount() < Threads * PerThread) {
        // The loop ends once all 400 entries have arrived, so it would never finish if one were
        // lost.
        test::ProcessQtEvents();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    test::DrainEvents(instance);
    TSystemLogTreeView& view = *viewer.View();
    ASSERT_EQ(view.Model().rowCount(), Threads * PerThread);
    // Starts at the largest value so that the first row passes the comparison as well.
    std::uint32_t previous = UINT32_MAX;
    // Holds the entry number expected next from each thread: the rows run from the newest, so each
    // thread begins at 49 and counts down.
    std::vector<int> next(Threads, PerThread - 1);
    for (const Ref<IInterface>& row : view.Model().Rows()) {
        Ref<ILogEntry> entry = Query<ILogEntry>(row);
        EXPECT_LT(entry->GetSerial(), previous) << "newest first";
        previous = entry->GetSerial();
        // Each thread's own entries, read from the newest, count down.
        int t = 0;
        int i = 0;
        // Both numbers must be read before t is used as an index below.
        ASSERT_EQ(std::sscanf(entry->GetMessage().c_str(), "thread %d entry %d", &t, &i), 2);
        // The expected number is lowered after the comparison. Threads may interleave freely, but
        // within one thread a missing, repeated or swapped entry shows up here.
        EXPECT_EQ(i, next[static_cast<std::size_t>(t)]--);
    }
}

// --- About box ---

class AboutBoxTest : public ::testing::Test, public test::TConfigFixture {
protected:
    // The language is set by a free function and outlives the About box, so it is reset here to
    // keep it from reaching later tests.
    void TearDown() override { SetTranslationLanguage(""); }
};

TEST_F(AboutBoxTest, ShowsTheBuildTheTranslatorsAndTheSettingsFiles) {
    // A catalogue whose header names its translator.
    const std::filesystem::path folder = dir.Path() / "po" / "de" / "LC_MESSAGES";
    // The catalogue lies at de/LC_MESSAGES/ondavera.mo below the folder given to
    // SetTranslationLanguage, which is the layout gettext looks for.
    std::filesystem::create_directories(folder);
    const std::string po = (dir.Path() / "de.po").string();
    // In gettext an empty msgid carries the catalogue's header, and the translator is named there.
    // The temporary stream closes at the end of the statement, so msgfmt finds the whole file.
    std::ofstream(po) << "msgid \"\"\nmsgstr \"\"\n\"Last-Translator: Erika Muster <erika@example.org>\\n\"\n"
                      << "\"Language: de\\n\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                      << "msgid \"Close\"\nmsgstr \"Schließen\"\n";
    const std::string mo = (folder / "ondavera.mo").string();
    // The list must end in a null pointer and refers to the strings mo and po, which therefore
    // have to live on. The cast is needed because posix_spawnp takes pointers to non-const
    // characters.
    const char* argv[] = {"msgfmt", "-o", mo.c_str(), po.c_str(), nullptr};
    pid_t pid = 0;
    // Returns an error number directly, with 0 for success, and looks msgfmt up in the PATH.
    ASSERT_EQ(posix_spawnp(&pid, "msgfmt", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code has a meaning only if the process ended normally, so that is tested first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Comes before the form is created, so that its texts, among them the Close button, are made
    // in German.
    SetTranslationLanguage("de", (dir.Path() / "po").string());

    config->WriteString(ccMain, "General", "PlaylistCount", "1");
    // The value is thrown away. What counts is that the devices category has been read, since its
    // name is expected among the listed files below.
    config->ReadString(ccDevices, "x", "y", "");
    TAboutForm about(nullptr, &instance, "");
    EXPECT_EQ(about.windowTitle(), "About Ondavera...");
    EXPECT_EQ(about.VersionLine()->text().toStdString(), "Version " + GetVersionString(true, true));
    EXPECT_NE(about.VersionLine()->text().indexOf(" Build "), -1);
    const std::string header = about.Localization()->toPlainText().toStdString();
    EXPECT_NE(header.find("Last-Translator: Erika Muster"), std::string::npos) << header;
    const std::string files = about.ConfigurationFiles()->toPlainText().toStdString();
    std::string lines = config->GetInfo();
    // The configuration separates its lines with CR LF, while the text widget returns plain LF.
    // Each pass removes one pair, so the loop ends.
    for (std::size_t at; (at = lines.find("\r\n")) != std::string::npos;) {
        lines.replace(at, 2, "\n");
    }
    EXPECT_EQ(files, lines);
    EXPECT_NE(files.find(ccDevices), std::string::npos) << files;
    EXPECT_NE(about.Credits()->toPlainText().indexOf("Using code portions from the following projects:"), -1);
    // The libraries the program links, each named once.
    for (const char* library : {"Qt 6", "FFmpeg", "libpq", "MariaDB Connector/C", "RtMidi", "SDL2", "hidapi",
                                "ALSA", "libjpeg", "libpng", "libxcrypt", "Boost.Beast", "libffi"}) {
        EXPECT_NE(about.Credits()->toPlainText().indexOf(library), -1) << library;
    }
    EXPECT_EQ(about.findChild<QPushButton*>("btnClose")->text(), "Schließen");
    // The form has not been shown yet, so isVisible would be false for any child; isHidden tells
    // that the button itself was hidden.
    EXPECT_TRUE(about.HomepageButton()->isHidden()) << "no address was given";
    about.show();
    for (int page = 0; page < about.Pages()->count(); ++page) {
        about.Pages()->setCurrentIndex(page);
        test::SaveScreenshot(about, "page" + std::to_string(page));
    }
    // Esc closes it.
    QTest::keyClick(&about, Qt::Key_Escape);
    EXPECT_FALSE(about.isVisible());
}

TEST_F(AboutBoxTest, VisitHomepageOpensTheBuildsAddress) {
    TAboutForm about(nullptr, &instance, "https://example.org/ondavera");
    std::vector<std::string> opened;
    // Takes the place of really opening the address, so no browser starts and the test can see
    // what would have been opened.
    about.SetOpener([&](const std::string& address) { opened.push_back(address); });
    about.show();
    ASSERT_TRUE(about.HomepageButton()->isVisible());
    QTest::mouseClick(about.HomepageButton(), Qt::LeftButton);
    // Exactly one entry: one click opens the address once and passes it on unchanged.
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/ondavera"});
}

} // namespace
} // namespace ondavera
