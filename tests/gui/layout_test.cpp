// The skinned on-air window and its layout designer on the program's own composition: the
// modes "layout" and "designer", sections read and written, the background picture.

#include "app/composition.h"
#include "core/instance/instance.h"
#include "core/instance/module.h"
#include "core/lists/factory.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/settings/configuration.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/layout/layout_classes.h"
#include "gui/layout/layout_designer.h"
#include "gui/layout/layout_main_form.h"
#include "gui/layout/layout_rules.h"
#include "gui/players/interactive_players.h"
#include "gui/playlist/playback_form.h"
#include "gui/support/gui_test.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace ondavera {
namespace {

using test::TTempDir;

// Opened in binary so the "\r\n" line ends reach the comparisons unchanged. A file that cannot be
// opened gives an empty string, so a missing file shows up as a failed search in the caller and
// not as an error here.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Geometry as Qt keeps it: relative to the parent for a child widget, in screen coordinates
// without the frame for a window. Compare rectangles of widgets with the same parent.
QRect Rect(const QWidget* w) {
    return w->geometry();
}

// Each test writes its ini files into dir_ first, then calls Start or Open, which build the
// instance on that folder. What the designer saved is read back from the folder after Finish.
class LayoutTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite; the composition takes no instance and serves
    // all the tests that follow.
    static void SetUpTestSuite() {
        ::setenv("ONDAVERA_AUDIO", "null", 1);
        // Comes after the environment variable is set, so that whatever the composition or a later
        // instance reads from it is already the null value.
        ComposeProgram();
    }

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next line runs. An existing file of that name is replaced. The "\n" ends go
    // out as given, while a layout.ini saved by the program comes back with "\r\n".
    void Write(const std::string& file, const std::string& text) { std::ofstream(dir_.Path() / file) << text; }

    // The form's constructor takes no instance, so the GUI instance has to be set before a form is
    // built. It is set after Initialize, when the instance is ready for use.
    void Start() {
        instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir_.Folder()));
        instance_->Initialize();
        SetGUIInstance(instance_.get());
    }

    // Built as the mode builds it, then shown.
    void Open(bool designer, bool show = true) {
        // The order counts: the instance first, then the designer flag, then the form. The flag is
        // set on each call, so a value left by an earlier test has no effect. With show false the
        // form is created but its first show has not run, which lets a test look at the geometry
        // in between.
        Start();
        SetLayoutDesignerMode(designer);
        form_ = std::make_unique<TLayoutMainForm>();
        form_->Create();
        form_->resize(1000, 700);
        if (show) {
            // The drain lets the work queued by the first show finish before a test measures
            // anything. A failed ASSERT ends this helper alone; the calling test goes on.
            form_->show();
            ASSERT_TRUE(test::DrainEvents(*instance_));
        }
    }

    // The instance finalised: its settings are on disk.
    void Finish() {
        // The form goes first, while its instance still exists, then the global pointer, so that
        // nothing reaches the instance through it during the drain and Finalize.
        form_.reset();
        SetGUIInstance(nullptr);
        // A test may call Finish itself to read the saved files, and TearDown then calls it again:
        // the second call finds no form and no instance and does nothing more.
        if (instance_) {
            EXPECT_TRUE(test::DrainEvents(*instance_));
            instance_->Finalize();
            instance_ = nullptr;
        }
    }

    void TearDown() override { Finish(); }

    // Gives null for a name that is not listed. The tests pass the result straight to Rect, which
    // dereferences it, so ask for names that are known to be in the list at that moment.
    QWidget* Listed(const std::string& name) const {
        for (const TLayoutObject& o : form_->LayoutObjects) {
            if (o.Name == name) {
                return o.Control;
            }
        }
        return nullptr;
    }

    // Keeps the order in which the objects were listed; the tests compare that order too, not just
    // the set of names.
    std::vector<std::string> ListedNames() const {
        std::vector<std::string> names;
        for (const TLayoutObject& o : form_->LayoutObjects) {
            names.push_back(o.Name);
        }
        return names;
    }

    // Searches the factory's main window classes by class ID, the same word that the `-mode`
    // option takes. Gives a null reference when no class has that ID, so callers check it before
    // use.
    Ref<IMainWindowClass> Mode(const std::string& id) {
        for (const Ref<IFactoryClass>& c : instance_->GetFactory()->GetClasses(FactoryCategory::MainWindowClassCategory)) {
            if (c->GetClassID() == id) {
                return Query<IMainWindowClass>(c);
            }
        }
        return nullptr;
    }

    TTempDir dir_;
    Ref<IOndaveraInstance> instance_;
    std::unique_ptr<TLayoutMainForm> form_;
};

// ---------------------------------------------------------------------------------------------
// Rules without a window

TEST(LayoutRules, AnObjectShowingNothingIsMovedOnlyWhereItMisses) {
    const TLayoutRect area{0, 0, 800, 600};
    // Left and top are judged separately, and a moved object ends flush with the edge it missed.
    // At left 20000 with width 100 it goes to 800 - 100 = 700; at top 9000 with height 50 it goes
    // to 600 - 50 = 550. With width 2000 the same sum gives -1200, so left stops at 0. The partly
    // visible case still shows 50 by 20 pixels and is left alone.
    struct {
        TLayoutRect in, out;
    } cases[] = {
        {{10, 20, 100, 50}, {10, 20, 100, 50}},       // inside
        {{750, 580, 100, 50}, {750, 580, 100, 50}},   // partly visible: kept
        {{-99, 20, 100, 50}, {-99, 20, 100, 50}},     // one pixel shows
        {{20000, 20, 100, 50}, {700, 20, 100, 50}},   // right of it: only left moves
        {{-500, 20, 100, 50}, {0, 20, 100, 50}},
        {{10, 9000, 100, 50}, {10, 550, 100, 50}},
        {{-500, -500, 100, 50}, {0, 0, 100, 50}},     // both ways
        {{5000, 10, 2000, 50}, {0, 10, 2000, 50}},    // wider than the area: its left edge shows
        {{900, 10, 0, 0}, {800, 10, 0, 0}},
    };
    for (const auto& c : cases) {
        const TLayoutRect r = KeepInArea(c.in, area);
        EXPECT_EQ(r, c.out) << c.in.Left << "," << c.in.Top << " -> " << r.Left << "," << r.Top;
    }
    // These names are the section names in layout.ini. Numbers count from 0, and a player's name
    // has its playlist first: Player1_0 is the first player of the second playlist.
    EXPECT_EQ(PlayerLayoutName(1, 0), "Player1_0");
    EXPECT_EQ(PlaylistLayoutName(2), "Playlist2");
    EXPECT_EQ(ScreenObjectLayoutName(3), "ScreenObject3");
}

// ---------------------------------------------------------------------------------------------
// Modes

TEST_F(LayoutTest, TheModuleRegistersLayoutThenDesignerWhichAreOnlyRun) {
    Start();
    Ref<IModuleList> modules = instance_->GetModules();
    // An ASSERT, because item 2 is read next and would not exist in a shorter list.
    ASSERT_GE(modules->GetCount(), 3);
    EXPECT_EQ(modules->GetItem(2)->GetID(), "LayoutSkin");
    EXPECT_EQ(modules->GetItem(2)->GetDescription(), "Layout and Skin Support");
    for (const char* id : {"layout", "designer"}) {
        Ref<IMainWindowClass> mode = Mode(id);
        ASSERT_TRUE(mode) << id;
        // The failure is recorded inside the try block for the case that CreateInstance returns
        // normally. An exception of another type is not caught here, and GoogleTest reports it as
        // a failure of the test.
        try {
            mode->CreateInstance(instance_.get());
            ADD_FAILURE() << "created " << id;
        } catch (const EOndavera& e) {
            EXPECT_STREQ(e.what(), "Call Run() instead.");
        }
    }
}

// Each mode run as `-mode layout` and `-mode designer` run it, closed by the user.
TEST_F(LayoutTest, EachModeRunsTheSkinnedWindowUntilItCloses) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Write("layout.ini", "[Playlist0]\nLeft=10\nTop=60\nWidth=500\nHeight=300\n");
    // Start and not Open: Run builds its own window, so the fixture must not hold one.
    Start();
    for (const bool designer : {false, true}) {
        Ref<IMainWindowClass> mode = Mode(designer ? "designer" : "layout");
        ASSERT_TRUE(mode);
        bool shown = false;
        bool designerOpen = false;
        QRect playlist;
        QTimer poll;
        // Run returns when the window closes, so everything that looks at the window has to happen
        // inside its event loop. The timer is started before Run and first fires once that loop is
        // turning.
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* form = dynamic_cast<TLayoutMainForm*>(window);
                // A window still in its first show has not been laid out to the end; it is passed
                // over and looked at again on the next tick, 10 ms later.
                if (!form || !form->isVisible() || form->FirstShow) {
                    continue;
                }
                // Stopped before the window is used, so that events handled further down cannot
                // enter this handler a second time.
                poll.stop();
                shown = true;
                designerOpen = form->Designer() && form->Designer()->isVisible();
                // Copied into locals while the window is open, because the form belongs to the run
                // and the checks come after Run has returned.
                playlist = Rect(form->PlaylistWindows.at(0));
                test::SaveScreenshot(*form, designer ? "designer" : "layout");
                form->close();
                return;
            }
        });
        poll.start();
        mode->Run(instance_.get());
        EXPECT_TRUE(shown) << designer;
        EXPECT_EQ(designerOpen, designer);
        EXPECT_EQ(playlist, QRect(10, 60, 500, 300));
        // Start had set the GUI instance, so this shows that the run cleared it. The second pass
        // begins without one, on the same instance_, and the designer mode has to set it for
        // itself.
        EXPECT_EQ(GUIInstance(), nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// The skinned window

TEST_F(LayoutTest, SectionsPlaceEveryObjectAndMissingKeysKeepTheGeometry) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=2\n[Cartwall]\nEnabled=on\n");
    Write("gui.ini", "[Cartwall]\nVisibleAtStartup=on\n");
    Write("screenobjects.ini", "[ScreenObject0]\nType=Time\n");
    const std::filesystem::path picture = dir_.Path() / "back.png";
    QImage image(1000, 700, QImage::Format_RGB32);
    // One flat colour, as large as the window, so that a pixel no object covers can be compared
    // with a known value.
    image.fill(QColor(20, 90, 160));
    ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
    Write("skin.ini", "[MainWindow]\nBackground=" + picture.string() + "\n");
    Write("layout.ini",
          "[Toolbar]\nLeft=0\nTop=0\nWidth=700\nHeight=40\n"
          "[Browser]\nLeft=720\nTop=0\nWidth=270\nHeight=500\n"
          "[ScreenObject0]\nLeft=720\nTop=510\nWidth=270\nHeight=60\n"
          "[Playlist0]\nLeft=0\nTop=45\nWidth=350\nHeight=300\n"
          "[Playlist1]\nLeft=360\nTop=45\nWidth=350\nHeight=300\n"
          "[Player0_0]\nLeft=0\nTop=350\nWidth=170\nHeight=90\n"
          "[Player0_1]\nLeft=180\nTop=350\nWidth=170\nHeight=90\n"
          "[Player1_0]\nLeft=360\nTop=350\nWidth=170\nHeight=90\n"
          // Only the left: the rest stays as the panel was.
          "[Player1_1]\nLeft=540\n"
          "[ProgressBar]\nLeft=0\nTop=445\nWidth=710\nHeight=30\n"
          // Hand-edited far off every screen: brought back.
          "[Cartwall]\nLeft=30000\nTop=480\nWidth=700\nHeight=100\n");
    // Not shown yet, so that what is placed during the build can be told from what the first show
    // places.
    Open(false, false);
    // Players and the progress panel are placed while the window is built.
    TOrdinaryPlayer* kept = form_->PlayerPanels.at(1).at(1);
    // The section of Player1_1 gives Left alone. Its top, width and height are not known from the
    // file, so they are recorded here and compared again after the show.
    const QRect before = Rect(kept);
    EXPECT_EQ(Rect(form_->PlayerPanels[0][0]), QRect(0, 350, 170, 90));
    EXPECT_EQ(before.x(), 540);
    // Five objects are listed at this point; the first show appends the other six behind them.
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Player0_0", "Player0_1", "Player1_0", "Player1_1", "ProgressBar"}));

    form_->show();
    ASSERT_TRUE(test::DrainEvents(*instance_));
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Player0_0", "Player0_1", "Player1_0", "Player1_1",
                                                       "ProgressBar", "Browser", "Toolbar", "ScreenObject0",
                                                       "Playlist0", "Playlist1", "Cartwall"}));
    EXPECT_EQ(Rect(form_->tbMain), QRect(0, 0, 700, 40));
    EXPECT_EQ(Rect(Listed("Browser")), QRect(720, 0, 270, 500));
    EXPECT_EQ(Rect(Listed("ScreenObject0")), QRect(720, 510, 270, 60));
    EXPECT_EQ(Rect(form_->PlaylistWindows[1]), QRect(360, 45, 350, 300));
    EXPECT_EQ(Rect(kept), before);
    ASSERT_NE(form_->CartWallForm, nullptr);
    EXPECT_TRUE(form_->CartWallForm->isVisible());
    const QRect cartwall = Rect(form_->CartWallForm);
    // Size and top are taken from the section as written, and only the left of 30000 has to
    // change. The exact place depends on the screen, so the test asks that both edges lie within
    // it.
    EXPECT_EQ(cartwall.size(), QSize(700, 100));
    EXPECT_EQ(cartwall.top(), 480);
    EXPECT_GE(cartwall.left(), 0);
    EXPECT_LE(cartwall.right(), form_->CartWallForm->screen()->availableGeometry().right());
    for (const TLayoutObject& o : form_->LayoutObjects) {
        EXPECT_TRUE(o.Control->isVisible()) << o.Name;
        // One common parent means that all these coordinates share the same origin.
        EXPECT_EQ(o.Control->parentWidget(), form_->PlaylistWindows[0]->parentWidget()) << o.Name;
    }
    // The picture fills the client area behind every object.
    ASSERT_NE(form_->imgBackground, nullptr);
    QWidget* client = form_->imgBackground->parentWidget();
    // Qt keeps sibling widgets in stacking order, the lowest first, so index 0 puts the picture
    // behind the rest.
    EXPECT_EQ(client->children().indexOf(form_->imgBackground), 0);
    EXPECT_EQ(form_->imgBackground->size(), client->size());
    const QImage shot = test::SaveScreenshot(*form_);
    // The lowest object, the cartwall, ends at 480 + 100 = 580, so the point (50, 650) shows bare
    // background. It is given in the client area and has to be mapped, since the screenshot is of
    // the whole form.
    const QPoint corner = client->mapTo(form_.get(), QPoint(50, 650));
    EXPECT_TRUE(test::ColorNear(shot.pixelColor(corner), QColor(20, 90, 160)));
    EXPECT_EQ(form_->Designer(), nullptr);

    // Shown again: nothing is placed anew.
    form_->hide();
    form_->show();
    ASSERT_TRUE(test::DrainEvents(*instance_));
    // Still 5 from the build and 6 from the first show: a second show must not list the objects
    // again.
    EXPECT_EQ(form_->LayoutObjects.size(), 11u);
}

TEST_F(LayoutTest, WithoutALayoutEveryObjectKeepsItsGeometryAndABadPictureOnlyWarns) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Write("skin.ini", "[MainWindow]\nBackground=" + (dir_.Path() / "missing.png").string() + "\n");
    // Created without showing, so the places the objects were given by the build can be recorded
    // before the first show, which would read the sections.
    Open(false, false);
    const QRect playlist = Rect(form_->PlaylistWindows[0]);
    const QRect toolbar = Rect(form_->tbMain);
    const QRect player = Rect(form_->PlayerPanels[0][0]);
    form_->show();
    ASSERT_TRUE(test::DrainEvents(*instance_));
    EXPECT_EQ(Rect(form_->PlaylistWindows[0]), playlist);
    EXPECT_EQ(Rect(form_->tbMain), toolbar);
    EXPECT_EQ(Rect(form_->PlayerPanels[0][0]), player);
    // The browser is first shown just before its place is read: it stays where it was made.
    EXPECT_EQ(form_->BrowserHost()->GetWidget()->pos(), QPoint(0, 0));
    EXPECT_EQ(form_->imgBackground, nullptr);
    EXPECT_TRUE(form_->isVisible());
    // Warnings and errors are gathered together and compared as a whole, so an extra message, or
    // an error in place of the warning, fails the test as well.
    std::vector<std::string> warnings;
    Ref<ILogEntryList> entries = instance_->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i) {
        Ref<ILogEntry> entry = entries->GetItem(i);
        if (entry->GetCategory() == lcWarning || entry->GetCategory() == lcError) {
            warnings.push_back(entry->GetMessage());
        }
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{"The background picture " + (dir_.Path() / "missing.png").string() +
                                                  " could not be loaded."}));
    // Looking for sections that are not there must not create the layout configuration.
    EXPECT_FALSE(instance_->GetConfig()->ConfigExists(ccLayout));
    test::SaveScreenshot(*form_);
}

// ---------------------------------------------------------------------------------------------
// The designer

TEST_F(LayoutTest, TheDesignerMovesTheChosenObjectByNumber) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Write("layout.ini", "[Toolbar]\nLeft=10\nTop=5\nWidth=600\nHeight=40\n"
                        "[Playlist0]\nLeft=10\nTop=50\nWidth=600\nHeight=300\n");
    Open(true);
    TLayoutDesignerForm* designer = form_->Designer();
    ASSERT_NE(designer, nullptr);
    EXPECT_TRUE(designer->isVisible());
    EXPECT_TRUE(designer->isWindow());
    EXPECT_TRUE(designer->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(designer->windowTitle(), "Layout Designer");
    // An ASSERT, because the loop below uses the list box's row as an index into LayoutObjects.
    ASSERT_EQ(designer->lbObjects->count(), static_cast<int>(form_->LayoutObjects.size()));
    for (int i = 0; i < designer->lbObjects->count(); ++i) {
        EXPECT_EQ(designer->lbObjects->item(i)->text().toStdString(), form_->LayoutObjects[static_cast<std::size_t>(i)].Name);
    }
    // This range explains the typed values further down: 7000 is cut to 5000 and -3 is raised to
    // 0.
    for (TUpDown* upDown : {designer->udLeft, designer->udTop, designer->udWidth, designer->udHeight}) {
        EXPECT_EQ(upDown->Min(), 0);
        EXPECT_EQ(upDown->Max(), 5000);
    }

    // Nothing chosen: the arrows and Enter move nothing.
    const QRect toolbar = Rect(form_->tbMain);
    QTest::mouseClick(designer->udLeft->btnUp, Qt::LeftButton);
    designer->edTop->setText("99");
    QTest::keyClick(designer->edTop, Qt::Key_Return);
    EXPECT_EQ(Rect(form_->tbMain), toolbar);

    // The list box has its rows in the order of LayoutObjects, as checked above, so the index
    // found is the row to choose. The loop has no other end than finding "Toolbar", which must be
    // listed.
    int row = 0;
    while (form_->LayoutObjects[static_cast<std::size_t>(row)].Name != "Toolbar") {
        ++row;
    }
    designer->lbObjects->setCurrentRow(row);
    EXPECT_EQ(designer->edLeft->text(), "10");
    EXPECT_EQ(designer->edWidth->text(), "600");
    // One click is one pixel and takes effect at once: left goes from 10 to 11, height from 40 to
    // 39.
    QTest::mouseClick(designer->udLeft->btnUp, Qt::LeftButton);
    QTest::mouseClick(designer->udHeight->btnDown, Qt::LeftButton);
    EXPECT_EQ(Rect(form_->tbMain), QRect(11, 5, 600, 39));
    struct {
        QLineEdit* edit;
        const char* text;
        QRect expected;
        const char* shown;
    } entries[] = {
        {designer->edTop, "120", QRect(11, 120, 600, 39), "120"},
        {designer->edTop, "twelve", QRect(11, 120, 600, 39), "twelve"},  // not a number: nothing
        {designer->edWidth, "7000", QRect(11, 120, 5000, 39), "5000"},   // the up-down's range
        {designer->edLeft, "-3", QRect(0, 120, 5000, 39), "0"},
    };
    // The entries run one after another on the same object, so each expected rectangle builds on
    // the one before. The refused "twelve" stays in its field, while a value out of range is
    // replaced by the one that was applied.
    for (const auto& e : entries) {
        e.edit->setText(e.text);
        QTest::keyClick(e.edit, Qt::Key_Return);
        EXPECT_EQ(Rect(form_->tbMain), e.expected) << e.text;
        EXPECT_EQ(e.edit->text().toStdString(), e.shown);
    }
    test::SaveScreenshot(*designer, "designer");
    test::SaveScreenshot(*form_, "moved");
}

// On a fresh folder the designer starts from what the automatic on-air window shows: the
// toolbar across the top, the browser on the right, the playlist over the progress panel and
// the players, none on another.
TEST_F(LayoutTest, OnAFreshFolderTheDesignerLaysTheObjectsOutAsTheOnAirWindowDoes) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Open(true);
    ASSERT_NE(form_->Designer(), nullptr);
    test::SaveScreenshot(*form_, "designer-fresh");
    const QRect client = form_->tbMain->parentWidget()->rect();
    const QRect toolbar = Rect(form_->tbMain);
    const QRect browser = Rect(Listed("Browser"));
    const QRect playlist = Rect(Listed("Playlist0"));
    const QRect player = Rect(Listed("Player0_0"));
    EXPECT_EQ(toolbar.topLeft(), QPoint(0, 0));
    EXPECT_EQ(toolbar.width(), client.width());
    EXPECT_GT(browser.width(), 0);
    EXPECT_EQ(browser.right(), client.right());
    // QRect's bottom() is top + height - 1, the last row inside, so bottom() + 1 is the first free
    // row: the playlist touches the toolbar without a gap.
    EXPECT_EQ(playlist.top(), toolbar.bottom() + 1);
    EXPECT_EQ(player.bottom(), client.bottom());
    EXPECT_LT(playlist.bottom(), player.top());
    std::vector<std::pair<std::string, QRect>> placed;
    for (const TLayoutObject& o : form_->LayoutObjects) {
        const QRect r = Rect(o.Control);
        // Checked before the overlap, since a null rectangle intersects nothing in Qt and an
        // object without a size would pass unnoticed.
        EXPECT_FALSE(r.isEmpty()) << o.Name;
        EXPECT_TRUE(client.contains(r)) << o.Name;
        // Each object is compared with those placed before it, so each pair is looked at once.
        for (const auto& [name, other] : placed) {
            EXPECT_FALSE(other.intersects(r)) << o.Name << " lies on " << name;
        }
        placed.emplace_back(o.Name, r);
    }
}

// Values typed by key: one left with Tab is applied as Return applies it, and one still being
// typed when Save is clicked is applied before the save; both are what the file holds.
TEST_F(LayoutTest, TypedValuesLeftWithTabOrPendingAtSaveAreAppliedAndSaved) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Write("layout.ini", "[Toolbar]\nLeft=10\nTop=5\nWidth=600\nHeight=40\n");
    Open(true);
    TLayoutDesignerForm* designer = form_->Designer();
    ASSERT_NE(designer, nullptr);
    // The designer has to be the active window, or its fields would not get the keyboard focus
    // that the Tab check relies on.
    designer->activateWindow();
    QApplication::setActiveWindow(designer);
    int row = 0;
    while (form_->LayoutObjects[static_cast<std::size_t>(row)].Name != "Toolbar") {
        ++row;
    }
    designer->lbObjects->setCurrentRow(row);
    // Sends real key events to a focused field, where the other tests use setText; selecting
    // everything first makes the keys replace the old value.
    const auto type = [](QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    };
    type(designer->edWidth, "480");
    QTest::keyClick(designer->edWidth, Qt::Key_Tab);
    EXPECT_FALSE(designer->edWidth->hasFocus());
    EXPECT_EQ(Rect(form_->tbMain), QRect(10, 5, 480, 40)) << "applied on Tab";
    type(designer->edHeight, "44");
    // Straight to Save, the field still being edited.
    QTest::mouseClick(designer->btnSave, Qt::LeftButton);
    EXPECT_EQ(Rect(form_->tbMain), QRect(10, 5, 480, 44)) << "applied by Save";
    test::SaveScreenshot(*designer, "designer-typed-saved");
    // The file is read after the instance is finalised, when the settings have been written.
    Finish();
    const std::string text = ReadFile(dir_.Path() / "layout.ini");
    EXPECT_NE(text.find("[Toolbar]\r\nLeft=10\r\nTop=5\r\nWidth=480\r\nHeight=44\r\n"), std::string::npos) << text;
}

// Keys already in a section keep their place and missing ones are added behind them: Playlist0
// begins with Top and Height, so Left and Width follow. A key the designer does not know, here
// Note, stays.
TEST_F(LayoutTest, SaveWritesTheFourKeysOfEveryObjectAndResetAfterwardsChangesNothing) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Write("layout.ini", "[Toolbar]\nLeft=10\nTop=5\nWidth=600\nHeight=40\nNote=kept\n"
                        "[Playlist0]\nTop=50\nHeight=300\n");
    Open(true);
    TLayoutDesignerForm* designer = form_->Designer();
    ASSERT_NE(designer, nullptr);
    int row = 0;
    while (form_->LayoutObjects[static_cast<std::size_t>(row)].Name != "Toolbar") {
        ++row;
    }
    designer->lbObjects->setCurrentRow(row);
    designer->edLeft->setText("40");
    QTest::keyClick(designer->edLeft, Qt::Key_Return);
    QTest::mouseClick(designer->btnSave, Qt::LeftButton);

    std::vector<QRect> saved;
    for (const TLayoutObject& o : form_->LayoutObjects) {
        saved.push_back(Rect(o.Control));
    }
    // Reset goes back to the saved layout. Directly after a save that is what is on screen, so no
    // object may move.
    QTest::mouseClick(designer->btnReset, Qt::LeftButton);
    for (std::size_t i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(Rect(form_->LayoutObjects[i].Control), saved[i]) << form_->LayoutObjects[i].Name;
    }
    // Moved after the save, Reset brings it back.
    designer->edTop->setText("300");
    QTest::keyClick(designer->edTop, Qt::Key_Return);
    EXPECT_EQ(form_->tbMain->y(), 300);
    QTest::mouseClick(designer->btnReset, Qt::LeftButton);
    // Left is 40, the saved value, and not the 10 the file held at the start: Reset follows the
    // last save. The edit fields follow the chosen object as well.
    EXPECT_EQ(Rect(form_->tbMain), QRect(40, 5, 600, 40));
    EXPECT_EQ(designer->edTop->text(), "5");

    // The names are copied, and the playlist's rectangle below too, because Finish destroys the
    // form that holds them.
    const std::vector<std::string> names = [&] {
        std::vector<std::string> n;
        for (const TLayoutObject& o : form_->LayoutObjects) {
            n.push_back(o.Name);
        }
        return n;
    }();
    const QRect playlist = Rect(form_->PlaylistWindows[0]);
    Finish();
    const std::string text = ReadFile(dir_.Path() / "layout.ini");
    EXPECT_NE(text.find("[Toolbar]\r\nLeft=40\r\nTop=5\r\nWidth=600\r\nHeight=40\r\nNote=kept\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[Playlist0]\r\nTop=" + std::to_string(playlist.y()) + "\r\nHeight=" +
                        std::to_string(playlist.height()) + "\r\nLeft=" + std::to_string(playlist.x()) +
                        "\r\nWidth=" + std::to_string(playlist.width()) + "\r\n"),
              std::string::npos)
        << text;
    for (const std::string& name : names) {
        EXPECT_NE(text.find("[" + name + "]\r\n"), std::string::npos) << name;
    }
    // Every line a section header, one of the four keys or what was there before.
    std::istringstream lines(text);
    // getline splits at "\n" and leaves the "\r" on the line, so it is taken off before the
    // whole-line comparison with Note=kept.
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const bool ok = line.empty() || line.front() == '[' || line.starts_with("Left=") || line.starts_with("Top=") ||
                        line.starts_with("Width=") || line.starts_with("Height=") || line == "Note=kept";
        EXPECT_TRUE(ok) << line;
    }
}

} // namespace
} // namespace ondavera
