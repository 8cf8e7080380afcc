/*
 * Exercises the helpers that pick a configuration adapter for an object, save and restore window
 * bounds, and put a playlist on the clipboard. Each test builds its own service instance, which
 * the adapter and position helpers use to reach the factory and the settings. The position tests
 * therefore attach a configuration to the instance before they call a helper. A fake adapter
 * registered with the factory logs its calls, which shows who was chosen.
 */
#include "core/lists/factory.h"
#include "core/settings/ini_configuration.h"
#include "gui/framework/gui_routines.h"
#include "gui/support/gui_test.h"
#include "playlist/items/break_item.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

namespace ondavera {
namespace {

// A configuration dialog's factory class that answers a fixed priority and records its use.
class TFakeConfigFormAdapter final : public TInterfacedObject,
                                     public virtual IFactoryClass,
                                     public virtual IConfigFormAdapter {
public:
    // The log is held by reference and belongs to the test, so an adapter must not be asked to
    // configure anything once that vector is gone.
    TFakeConfigFormAdapter(std::string name, int priority, std::vector<std::string>& log)
        : name_(std::move(name)), priority_(priority), log_(log) {}
    std::string GetClassID() override { return name_; }
    std::string GetClassDescription() override { return name_; }
    std::string GetClassCategory() override { return {}; }
    void InitializeClass(IInstanceData*) override {}
    // The registered class object itself does the configuring, so no instance has to be made and
    // null is enough here.
    Ref<IInterface> CreateInstance(IInstanceData*) override { return nullptr; }
    Ref<IInterface> CreateInstanceWithParameters(IInstanceData*, const TVariantArray&) override {
        return nullptr;
    }
    // The object is ignored, so the ranking depends on the constructor argument alone.
    int GetPriority(const Ref<IInterface>&) override { return priority_; }
    // Answers false so that the result can be told from the true that ConfigureObject gives when
    // no adapter qualifies.
    bool ConfigureObject(IInstanceData*, const Ref<IInterface>&) override {
        log_.push_back(name_);
        return false;
    }
    TBaseConfigForm* CreateEmbedded(QWidget*, IInstanceData*, const Ref<IInterface>&) override { return nullptr; }

private:
    std::string name_;
    int priority_;
    std::vector<std::string>& log_;
};

TEST(ConfigureObjectTest, TheFirstAdapterWithTheHighestPriorityConfiguresTheObject) {
    test::TServiceInstance instance;
    std::vector<std::string> log;
    Ref<IInterface> object(MakeRef<TBreakPlaylistItem>(&instance));
    // Registers adapters in the order of the calls, and that order decides between equal
    // priorities.
    auto add = [&](const char* name, int priority) {
        instance.Factory().RegisterClass(
            FactoryCategory::IConfigFormAdapter,
            Ref<IFactoryClass>(MakeRef<TFakeConfigFormAdapter>(name, priority, log)));
    };
    // Nothing registered, or nothing above 0: nothing to configure, which counts as done.
    EXPECT_TRUE(ConfigureObject(&instance, object));
    add("zero", 0);
    add("negative", -1);
    EXPECT_FALSE(FindConfigFormAdapter(&instance, object));
    EXPECT_TRUE(ConfigureObject(&instance, object));
    // 5 beats 3, and of the two adapters with 5 the one registered first wins, so a later one must
    // be strictly higher to replace it. The false is the adapter's own answer passed through.
    add("low", 3);
    add("first high", 5);
    add("second high", 5);
    EXPECT_FALSE(ConfigureObject(&instance, object));
    // A null object counts as done even with adapters above 0 registered. The single log entry
    // below confirms that no adapter was called for it.
    EXPECT_TRUE(ConfigureObject(&instance, nullptr));
    EXPECT_EQ(log, std::vector<std::string>{"first high"});
}

TEST(FormPositionTest, BoundsAndTheMaximizedFlagGoThroughCategoryPosition) {
    test::TTempDir dir;
    test::TServiceInstance instance;
    instance.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder())));
    IConfiguration& config = *instance.GetConfig();

    QWidget form;
    // The widget is never shown, so no window manager can move or resize it and the exact numbers
    // can be compared.
    form.setGeometry(40, 50, 300, 200);
    SaveFormPosition(&instance, "TagMain", &form);
    EXPECT_EQ(config.ReadInteger(ccPosition, "TagMain", "Left", 0), 40);
    EXPECT_EQ(config.ReadInteger(ccPosition, "TagMain", "Top", 0), 50);
    EXPECT_EQ(config.ReadInteger(ccPosition, "TagMain", "Width", 0), 300);
    EXPECT_EQ(config.ReadInteger(ccPosition, "TagMain", "Height", 0), 200);
    // Read as plain text to pin the stored spelling, which an on/off reader would hide.
    EXPECT_EQ(config.ReadString(ccPosition, "TagMain", "Maximized", ""), "off");

    // "Maximized" off leaves the window as it is; only the bounds are restored.
    QWidget restored;
    // Each starting value differs from the saved one, so a bound that was not restored would be
    // noticed. The last argument below is the default for a missing "Maximized" key, and the
    // stored "off" overrides it.
    restored.setGeometry(0, 0, 100, 100);
    LoadFormPosition(&instance, "TagMain", &restored, true);
    EXPECT_EQ(restored.geometry(), QRect(40, 50, 300, 200));
    EXPECT_FALSE(restored.windowState() & Qt::WindowMaximized);
    // Missing keys keep the current bounds; the default maximizes.
    QWidget fresh;
    fresh.setGeometry(10, 20, 120, 80);
    LoadFormPosition(&instance, "MainWindow", &fresh, true);
    EXPECT_EQ(fresh.geometry(), QRect(10, 20, 120, 80));
    EXPECT_TRUE(fresh.windowState() & Qt::WindowMaximized);
    // The opposite case: a stored "on" wins over a default of false, although no bounds are stored
    // for this window.
    config.WriteOnOff(ccPosition, "Cartwall", "Maximized", true);
    QWidget cartwall;
    LoadFormPosition(&instance, "Cartwall", &cartwall, false);
    EXPECT_TRUE(cartwall.windowState() & Qt::WindowMaximized);
}

TEST(FormPositionTest, APlaceFromALargerScreenIsFittedIntoTheScreen) {
    struct TCase {
        QRect kept, fitted;
    };
    // The size is cut to the area, then the place is moved until the edges lie inside. For the
    // third case 900 + 400 passes 1024, so x becomes 1024 − 400 = 624, and y becomes 600 − 300 =
    // 300. A window cut to the full size can only sit at the area's corner.
    const QRect area(0, 0, 1024, 600);
    for (const TCase& c : {TCase{QRect(0, 0, 1600, 1000), QRect(0, 0, 1024, 600)},
                           TCase{QRect(300, 200, 1600, 1000), QRect(0, 0, 1024, 600)},
                           TCase{QRect(900, 500, 400, 300), QRect(624, 300, 400, 300)},
                           TCase{QRect(-2000, -40, 400, 300), QRect(0, 0, 400, 300)},
                           TCase{QRect(100, 50, 400, 300), QRect(100, 50, 400, 300)}}) {
        EXPECT_EQ(FitIntoArea(c.kept, area), c.fitted) << c.kept.x() << "," << c.kept.y();
    }
    // A second screen to the right of the first.
    EXPECT_EQ(FitIntoArea(QRect(1500, 100, 900, 700), QRect(1024, 0, 1280, 800)), QRect(1404, 100, 900, 700));

    // The window opens within the screen it opens on, whatever was kept.
    test::TTempDir dir;
    test::TServiceInstance instance;
    instance.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder())));
    IConfiguration& config = *instance.GetConfig();
    config.WriteInteger(ccPosition, "MainWindow", "Left", 300);
    config.WriteInteger(ccPosition, "MainWindow", "Top", 200);
    config.WriteInteger(ccPosition, "MainWindow", "Width", 3200);
    config.WriteInteger(ccPosition, "MainWindow", "Height", 2000);
    QWidget form;
    LoadFormPosition(&instance, "MainWindow", &form, false);
    // The screen size depends on the machine, so the test asks for containment and not for fixed
    // numbers.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(form.geometry())) << form.x() << "," << form.y() << " " << form.width() << "x"
                                                  << form.height();
}

TEST(ClipboardTest, APlaylistGoesOnTheClipboardAsXmlTextAndFileList) {
    test::TServiceInstance instance;
    Ref<IPlaylist> playlist(MakeRef<TPlaylist>(&instance));
    // A break has no file behind it, so this first copy offers text but no file list.
    playlist->Add(Ref<IInterface>(MakeRef<TBreakPlaylistItem>(&instance)));
    CopyPlaylistToClipboard(playlist);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const std::string xml = playlist->GetXML();
    EXPECT_EQ(data->data("Ondavera Playlist").toStdString(), xml);
    EXPECT_EQ(data->text().toStdString(), xml);
    EXPECT_FALSE(data->hasUrls());

    auto file = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&instance));
    file->SetFilename("/music/Song One.mp3");
    playlist->Add(Ref<IInterface>(file));
    CopyPlaylistToClipboard(playlist);
    // The clipboard owns the data, and the second copy replaces it, so the earlier pointer must
    // not be used any more and is fetched again.
    data = QApplication::clipboard()->mimeData();
    EXPECT_EQ(data->data("Ondavera Playlist").toStdString(), playlist->GetXML());
    // Two items give one URL, since only the file item adds to the list. The size is asserted
    // because the next line indexes it.
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls()[0].toLocalFile().toStdString(), "/music/Song One.mp3");
    EXPECT_EQ(PersistentListFormat("Playlist"), "Ondavera Playlist");
}

} // namespace
} // namespace ondavera
