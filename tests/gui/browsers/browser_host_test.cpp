/*
 * Drives a browser host through its add menu, remote commands, closing, XML loading and saving,
 * renaming and the chosen-items callback. Host() stores the options and then creates a host from
 * them, so settings that shape a host, such as hot folders, are written before it is called. Pages
 * are handed over to the host, and those from AddBins work on the fixture's single recycle bin.
 * Items added to the bin reach the views through the event queue, so tests drain it before they
 * look at rows.
 */
#include "gui/browsers/browser_fixture.h"
#include "core/lists/xml.h"
#include "dialogs/browsers/browser_host.h"
#include "dialogs/browsers/folder_browsers.h"
#include "dialogs/browsers/playlist_browsers.h"
#include "gui/lists/text_playlist_view.h"
#include "gui/framework/gui_options.h"
#include "gui/support/modal_script.h"

#include <QLineEdit>
#include <QMenu>
#include <QTest>

namespace ondavera::test {
namespace {

// Each test runs on both kinds of host.
class BrowserHostTest : public ::testing::TestWithParam<bool>, public TBrowserFixture {
protected:
    std::unique_ptr<TBaseBrowserHostForm> Host() {
        TBrowserOptions options = DefaultBrowserOptions;
        if (GetParam()) {
            options.Include(boOldStyle);
        }
        // The options go into the configuration first because CreateBrowserHost takes no kind
        // argument: boOldStyle in the stored options decides which class comes back.
        WriteBrowserOptions(Config(), "gui", "Browser", options);
        std::unique_ptr<TBaseBrowserHostForm> host(CreateBrowserHost(nullptr, &instance));
        // Guards the parameter itself. If the option were ignored, both runs would test the same
        // host class and still look like two.
        EXPECT_EQ(dynamic_cast<TOldBrowserHostForm*>(host.get()) != nullptr, GetParam());
        host->resize(300, 420);
        host->show();
        return host;
    }
    std::string Kind() const { return GetParam() ? "tabs" : "pane"; }
    static std::vector<std::string> MenuTexts(QMenu& menu) {
        std::vector<std::string> texts;
        for (QAction* a : menu.actions()) {
            texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        }
        return texts;
    }
    static std::vector<std::string> Captions(TBaseBrowserHostForm& host) {
        std::vector<std::string> out;
        for (int i = 0; i < host.GetBrowserCount(); ++i) {
            out.push_back(host.GetBrowser(i)->GetCaption());
        }
        return out;
    }
    void AddBins(TBaseBrowserHostForm& host, int n) {
        for (int i = 0; i < n; ++i) {
            auto page = std::make_unique<TRecycleBinBrowserForm>(nullptr, "P" + std::to_string(i), &instance);
            // Ownership moves to the host here, so tests fetch a page again with GetBrowser
            // instead of keeping their own pointer.
            host.AddBrowser(std::move(page));
        }
    }
};

TEST_P(BrowserHostTest, AddMenuListsClassesThenHotFoldersUpToTheFirstEmptyKey) {
    {
        auto host = Host();
        // Without hot folders the menu still ends in a separator, which the next check relies on
        // to show that no folder was added.
        EXPECT_EQ(MenuTexts(*host->MnuAdd()), (std::vector<std::string>{"Folder", "Folder Tree", "Playlist", "-", "Database",
                                                                          "Database Search", "Database Playlist", "-",
                                                                          "Clock", "LED Clock", "-", "Recycle Bin", "-"}));
    }
    Config().WriteString("gui", "HotDirs", "Item0", "");
    Config().WriteString("gui", "HotDirs", "Item1", "/srv/never");
    // Item0 is empty, so reading stops there and Item1 is not reached, although it holds a folder.
    EXPECT_EQ(MenuTexts(*Host()->MnuAdd()).back(), "-");

    std::filesystem::create_directories(dir.Path() / "R&B");
    const std::string folder = (dir.Path() / "R&B").string();
    // The leading plus asks for a tree page. Filling Item0 also closes the gap, so Item1 now shows
    // up as the last entry.
    Config().WriteString("gui", "HotDirs", "Item0", "+" + folder);
    auto host = Host();
    const auto texts = MenuTexts(*host->MnuAdd());
    ASSERT_EQ(texts.back(), "/srv/never");
    // The entry for Item0 is second from the end, just before the one for Item1.
    QAction* hot = host->MnuAdd()->actions().at(host->MnuAdd()->actions().size() - 2);
    EXPECT_EQ(hot->text().toStdString(), HotDirCaption("+" + folder));
    // The menu text doubles the ampersand so that Qt does not take it for a shortcut marker. The
    // icon text has the markers removed and gives back the plain folder name.
    EXPECT_EQ(hot->iconText().toStdString(), folder) << "& shows as itself";
    hot->trigger();
    ASSERT_EQ(host->GetBrowserCount(), 1);
    auto* page = dynamic_cast<TDirectoryTreeBrowserForm*>(host->GetBrowser(0));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Folder(), folder);
    EXPECT_EQ(page->GetHint(), folder + " (Tree)");
    SaveScreenshot(*host, Kind() + "-hot-folder");
}

TEST_P(BrowserHostTest, BrowserCommandsStepAndWrapAndReachTheActivePage) {
    auto host = Host();
    Remote("BROWSER NEXT");
    Remote("BROWSER PREVIOUS");
    // With no pages there is nothing to step to, and the index stays at -1 for both directions.
    EXPECT_EQ(host->GetActiveIndex(), -1);

    AddBins(*host, 3);
    // A newly added page becomes the active one, so after three additions the index is 2. NEXT
    // then wraps from 2 to 0, and PREVIOUS wraps from 0 back to 2.
    EXPECT_EQ(host->GetActiveIndex(), 2);
    Remote("BROWSER NEXT");
    EXPECT_EQ(host->GetActiveIndex(), 0);
    Remote("BROWSER PREVIOUS");
    EXPECT_EQ(host->GetActiveIndex(), 2);
    // Command words are case-sensitive, so the lower-case text matches nothing and the index stays
    // at 2 instead of going to 1.
    Remote("browser previous");
    EXPECT_EQ(host->GetActiveIndex(), 2);

    instance.recycleBin->Add(Ref<IInterface>(Item("a")));
    instance.recycleBin->Add(Ref<IInterface>(Item("b")));
    DrainEvents(instance);
    auto* page = dynamic_cast<TBasePlaylistBrowserForm*>(host->GetBrowser(2));
    // Cursor commands move from the current row, so the test sets row 0 first and expects row 1
    // afterwards. The extra words behind the command must not stop it from matching.
    page->View()->setCurrentIndex(page->View()->model()->index(0, 0));
    Remote("BROWSER CURSOR DOWN and more words");
    EXPECT_EQ(page->View()->currentIndex().row(), 1);
    SaveScreenshot(*host, Kind() + "-three-pages");

    // Refresh, Close: the active page.
    host->CloseClick();
    EXPECT_EQ(Captions(*host), (std::vector<std::string>{"P0", "P1"}));
    // Closing P2 leaves two pages, and the hosts differ in what they activate next: the tabs go to
    // the new last page, index 1, and the pane goes to the first, index 0.
    EXPECT_EQ(host->GetActiveIndex(), GetParam() ? 1 : 0);
}

TEST_P(BrowserHostTest, DesktopElementRestoresKnownPagesAndTheRecycleBinWhenAsked) {
    auto host = Host();
    AddBins(*host, 1);
    std::filesystem::create_directories(dir.Path() / "music");
    Ref<IXMLDocument> doc = instance.Factory().CreateXMLDocument();
    ASSERT_TRUE(doc->LoadXML("<Desktop><Browsers><Unknown Caption=\"x\"/><DirectoryBrowser Directory=\"" +
                             (dir.Path() / "music").string() + "\" Caption=\"Music\"/></Browsers></Desktop>"));
    // The first child of the Desktop element is Browsers. Loading replaces the pages already
    // there, so P0 is gone afterwards, and the Unknown element is skipped without stopping the
    // load.
    host->LoadFromXML(doc->GetDocumentElement()->GetFirstChild());
    EXPECT_EQ(Captions(*host), std::vector<std::string>{"Music"});
    ASSERT_TRUE(host->Options().Contains(boAlwaysShowRecycleBin));
    host->EnsureRecycleBinBrowser();
    // The second call must find the page made by the first and add nothing, or the bin would be
    // listed twice.
    host->EnsureRecycleBinBrowser();
    EXPECT_EQ(Captions(*host), (std::vector<std::string>{"Music", "Recycle Bin"}));

    Ref<IXMLElement> saved = host->SaveToXML(*doc);
    // The recycle bin is written without a caption because its text is only the default one, while
    // Music was set explicitly and is kept.
    EXPECT_EQ(saved->GetXML(), "<Browsers><DirectoryBrowser Caption=\"Music\" Directory=\"" +
                                   (dir.Path() / "music").string() + "\"/><RecycleBinBrowser/></Browsers>");
    // Default options save the pages with templates, not with desktops.
    EXPECT_FALSE(host->Options().Contains(boSaveWithDesktop));
    EXPECT_TRUE(host->Options().Contains(boSaveWithTemplate));
    SaveScreenshot(*host, Kind() + "-restored");
}

TEST_P(BrowserHostTest, RenamingToEmptyBringsTheFolderBack) {
    auto host = Host();
    std::filesystem::create_directories(dir.Path() / "music");
    const std::string folder = (dir.Path() / "music").string();
    host->AddBrowser(std::make_unique<TDirectoryBrowserForm>(nullptr, folder, std::string{}, &instance));
    std::string seen = "-";
    // Builds one scripted reply: it notes the text the edit form opened with, types the new text
    // and presses Return. The reply text is captured by value because the returned function runs
    // after this call has ended.
    auto answer = [&](const std::string& text) {
        return [&, text](QWidget* w) {
            auto* edit = dynamic_cast<TMiniEditForm*>(w);
            ASSERT_NE(edit, nullptr);
            seen = edit->GetText();
            edit->EdText()->setText(QString::fromStdString(text));
            QTest::keyClick(edit->EdText(), Qt::Key_Return);
        };
    };
    {
        // The script has to exist before RenameClick, since the reply must be given while the edit
        // form is open.
        TModalScript script({answer("Mine")});
        host->RenameClick(QPoint(10, 10));
    }
    // The form opens with the custom caption, which is empty here, and not with the folder path
    // that the page shows in its place.
    EXPECT_EQ(seen, "");
    EXPECT_EQ(host->GetBrowser(0)->GetCaption(), "Mine");
    SaveScreenshot(*host, Kind() + "-renamed");
    {
        TModalScript script({answer("")});
        host->RenameClick(QPoint(10, 10));
    }
    EXPECT_EQ(seen, "Mine");
    // An empty answer removes the custom caption, so the page shows its folder again.
    EXPECT_EQ(host->GetBrowser(0)->GetCaption(), folder);
    {
        TModalScript script({[](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }});
        host->RenameClick(QPoint(10, 10));
    }
    // Escape leaves the custom caption as it was, which is empty after the previous step.
    EXPECT_EQ(host->GetBrowser(0)->CustomCaption(), "");
}

TEST_P(BrowserHostTest, ChosenItemsReachTheHostsListener) {
    auto host = Host();
    instance.recycleBin->Add(Ref<IInterface>(Item("Song")));
    AddBins(*host, 1);
    DrainEvents(instance);
    std::vector<std::string> got;
    // The listener is set on the host, not on the page, so the items have to be passed on by the
    // host, which names itself as the sender.
    host->OnItemsChosen = [&](TBaseBrowserHostForm& sender, const Ref<IPlaylist>& items, std::uint8_t) {
        EXPECT_EQ(&sender, host.get());
        got = Titles(Ref<IBaseList>(items.get()));
    };
    auto* page = dynamic_cast<TBasePlaylistBrowserForm*>(host->GetBrowser(0));
    page->View()->selectAll();
    // Calls the page's choosing step directly, so the result does not depend on mouse positions or
    // on the kind of host.
    page->ChooseItems(0);
    EXPECT_EQ(got, std::vector<std::string>{"Song"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, BrowserHostTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Tabs" : "Pane"; });

} // namespace
} // namespace ondavera::test
