/*
 * Drives the configuration dialog through its real widgets and checks what reaches the stored
 * settings. The helpers open a page by its number, look controls up by object name and reduce a
 * form to one comparable value. The first test seeds a configuration, edits page after page,
 * saves, and loads the resulting files into a second fixture, where the dialog must look the same
 * and another save must give identical files. There the forms live in inner blocks so that they
 * are gone before their fixture is closed. The second test covers swapping scripts by drag and
 * drop.
 */
#include "core/lists/strings.h"
#include "core/settings/configuration.h"
#include "dialogs/config/config_dialog.h"
#include "dialogs/config/pages/page_controls.h"
#include "gui/dialogs/config_fixture.h"
#include "gui/framework/gui_options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>


namespace ondavera {
namespace {

using test::Find;

void Open(TConfigForm& form, int page) {
    // Goes through the menu tree as a user would. The page number serves both as the key for
    // FindPage and as the index in the page area, and the check below holds the two together.
    form.Menu()->setCurrentItem(form.ItemOf(form.Tree().FindPage(page)));
    EXPECT_EQ(form.PageArea()->currentIndex(), page);
}

void Show(TConfigForm& form, int page, const std::string& state) {
    Open(form, page);
    test::SaveScreenshot(form, state);
}

// Sets the state on the item itself, so the row need not be scrolled into view as it would for a
// click. The rows passed in are option constants, which therefore have to match the order of the
// list.
void Toggle(QListWidget* list, int row) {
    QListWidgetItem* item = list->item(row);
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

std::vector<Qt::CheckState> States(QListWidget* list) {
    std::vector<Qt::CheckState> states;
    for (int i = 0; i < list->count(); ++i) {
        states.push_back(list->item(i)->checkState());
    }
    return states;
}

// Selects the old text, deletes it and types the new one key by key, so the control sees the
// signals and validation of real typing, which setText would bypass in part. The widget must be
// able to take key events, hence the focus first.
void TypeInto(QWidget* edit, const QString& text) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Returns the keys of a section in stored order, without their values, so a test can check which
// entries exist and how they are arranged.
std::vector<std::string> Names(IConfiguration& config, const char* category, const char* section) {
    std::vector<std::string> names;
    Ref<IStrings> lines = config.ReadSectionValues(category, section);
    for (int i = 0; i < lines->GetCount(); ++i) {
        names.push_back(lines->GetName(i));
    }
    return names;
}

// The values every page shows, to compare one opening of the dialog with the next.
struct TShown {
    QString locale;
    // These have no initial values, so Shown has to set each of them before two objects are
    // compared.
    int monitor, interval, fade, endMon, priority, recycle, memory;
    bool fileManagement;
    std::vector<Qt::CheckState> mainForm, browser, import, fileManagementOptions, features, engine, global;
    QStringList hotDirs, scripts, repository, attributes;
    QString extensions, vqmFolder;
    // Compares member by member, so a field added here joins the comparison by itself, but means
    // something only once Shown fills it.
    bool operator==(const TShown&) const = default;
};

QStringList Texts(QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) {
        texts << list->item(i)->text();
    }
    return texts;
}

// Collects the values from all pages at once. The second half of the round trip calls it straight
// after show without opening a page, so the dialog must have built and filled its pages by then.
TShown Shown(TConfigForm& form) {
    TShown s;
    s.locale = Find<QComboBox>(form, "cbLocale")->currentText();
    s.monitor = Find<QComboBox>(form, "cbMonitor")->currentIndex();
    s.interval = Find<QSpinBox>(form, "udProgressBarUpdateInterval")->value();
    s.fade = Find<QSpinBox>(form, "udFadeOutDuration")->value();
    s.endMon = Find<QSpinBox>(form, "udEndMonDuration")->value();
    s.priority = Find<QComboBox>(form, "cbPriorityClass")->currentIndex();
    s.recycle = Find<QSpinBox>(form, "udRecycleBinSize")->value();
    s.memory = Find<QSpinBox>(form, "udMemoryFileLimit")->value();
    s.fileManagement = Find<QCheckBox>(form, "cbFileManagementEnabled")->isChecked();
    s.mainForm = States(Find<QListWidget>(form, "clbMainFormOptions"));
    s.browser = States(Find<QListWidget>(form, "clbBrowserOptions"));
    s.import = States(Find<QListWidget>(form, "clbFileImportOptions"));
    s.fileManagementOptions = States(Find<QListWidget>(form, "clbFileManagementOptions"));
    s.features = States(Find<QListWidget>(form, "clbFeatures"));
    s.engine = States(Find<QListWidget>(form, "clbEngineOptions"));
    s.global = States(Find<QListWidget>(form, "clbGlobalOptions"));
    s.hotDirs = Texts(Find<QListWidget>(form, "lbHotDirs"));
    s.scripts = Texts(Find<QListWidget>(form, "lbNotificationScripts"));
    // The three editors are found by their own names, not through the cells of the repository
    // table.
    for (const char* name : {"edRepositoryHookOpener", "edRepositoryHookSweeper", "edRepositoryHookCloser"}) {
        s.repository << Find<QLineEdit>(form, name)->text();
    }
    auto* attributes = Find<QTableWidget>(form, "vleAttributes");
    for (int row = 0; row < attributes->rowCount(); ++row) {
        // Both cells of a row must hold an item, as item() gives null for an empty cell. The name
        // and the value are joined to a single text such as "Mood=calm;loud".
        s.attributes << attributes->item(row, 0)->text() + "=" + attributes->item(row, 1)->text();
    }
    s.extensions = Find<QLineEdit>(form, "edExtraFileExtensions")->text();
    s.vqmFolder = Find<QLineEdit>(form, "edVQMFolder")->text();
    return s;
}

TEST(GeneralPagesTest, EveryControlChangedIsSavedShownAgainAndASecondSaveChangesNoByte) {
    test::TConfigFixture first;
    IConfiguration& stored = *first.config;
    for (const char* key : {"Item0", "Item1", "Item2"}) {
        stored.WriteString(ccGUI, "HotDirs", key, std::string("/media/") + key);
    }
    stored.WriteString(ccMain, "NotificationScripts", "Item0", "/scripts/a.vqs");
    stored.WriteString(ccMain, "NotificationScripts", "Item1", "/scripts/b.vqs");
    // Item2 is left out, so the list ends after Item1 and this entry must not show up in the
    // dialog.
    stored.WriteString(ccMain, "NotificationScripts", "Item3", "/scripts/after-gap.vqs");
    stored.WriteString(ccGUI, "Attributes", "Genre", "Pop;Rock");
    stored.WriteString(ccGUI, "Attributes", "Mood", "calm;loud");
    // Zero is a valid choice and not a missing value; the settings page must show it as
    // "Realtime".
    stored.WriteString(ccMain, "Options", "PriorityClass", "0");
    // Far beyond the number of monitors, to check that the box falls back to its last entry.
    stored.WriteString(ccGUI, "MainWindow", "Monitor", "99");
    TShown edited;
    {
        TConfigForm form(nullptr, &first.instance);
        form.resize(800, 560);
        form.show();

        Open(form, bcpGUI);
        // A code the list does not offer is kept as typed.
        auto* locale = Find<QComboBox>(form, "cbLocale");
        EXPECT_EQ(locale->itemText(0), "en");
        // Typed into the line edit of the combo box, since "xx_YY" is not among the entries and
        // cannot be picked.
        TypeInto(locale->lineEdit(), "xx_YY");
        auto* monitor = Find<QComboBox>(form, "cbMonitor");
        EXPECT_EQ(monitor->currentIndex(), monitor->count() - 1);
        EXPECT_EQ(monitor->itemText(0), "Default");
        Find<QSpinBox>(form, "udProgressBarUpdateInterval")->setValue(250);
        Toggle(Find<QListWidget>(form, "clbMainFormOptions"), mfoSmallIcons);
        Show(form, bcpGUI, "gui");

        Open(form, bcpBrowser);
        auto* hotDirs = Find<QListWidget>(form, "lbHotDirs");
        // Fatal on purpose of the next steps: row 2 must exist before it is made current and
        // deleted.
        ASSERT_EQ(hotDirs->count(), 3);
        hotDirs->setCurrentRow(2);
        QTest::mouseClick(Find<QPushButton>(form, "btnHotDirsDelete"), Qt::LeftButton);
        EXPECT_EQ(hotDirs->count(), 2);
        Toggle(Find<QListWidget>(form, "clbBrowserOptions"), boOldStyle);
        TypeInto(Find<QLineEdit>(form, "edExtraFileExtensions"), "ogg;opus");
        Show(form, bcpBrowser, "browser");

        Open(form, bcpNotificationScripts);
        auto* scripts = Find<QListWidget>(form, "lbNotificationScripts");
        EXPECT_EQ(Texts(scripts), (QStringList{"/scripts/a.vqs", "/scripts/b.vqs"}));
        // Added behind a and b, then selected and removed again, so the list ends as it began.
        // Saving it still rewrites the section, which is what drops the entry behind the gap.
        scripts->addItem("/scripts/c.vqs");
        scripts->item(2)->setSelected(true);
        QTest::mouseClick(Find<QPushButton>(form, "btnNotificationScriptRemove"), Qt::LeftButton);
        EXPECT_EQ(scripts->count(), 2);
        Show(form, bcpNotificationScripts, "notification-scripts");

        Open(form, bcpFileImport);
        Toggle(Find<QListWidget>(form, "clbFileImportOptions"), fioTildeAsOutro);
        TypeInto(Find<QLineEdit>(form, "edVQMFolder"), "/srv/vqm");
        Show(form, bcpFileImport, "file-import");

        Open(form, bcpFileRepository);
        auto* repository = Find<QTableWidget>(form, "vleRepository");
        EXPECT_EQ(repository->item(1, 0)->text(), "Hook Sweeper");
        TypeInto(Find<QLineEdit>(form, "edRepositoryHookSweeper"), "/hooks/sweep.wav");
        Show(form, bcpFileRepository, "file-repository");

        Open(form, bcpAttributes);
        // A deleted row goes; a name already in use is refused, another is taken.
        auto* attributes = Find<QTableWidget>(form, "vleAttributes");
        ASSERT_EQ(attributes->rowCount(), 2);
        // Row 0 is "Genre", so "Mood" is the one that stays and that the new row will collide
        // with.
        attributes->setCurrentCell(0, 0);
        QTest::mouseClick(Find<QPushButton>(form, "btnAttributeDelete"), Qt::LeftButton);
        ASSERT_EQ(attributes->rowCount(), 1);
        QTest::mouseClick(Find<QPushButton>(form, "btnAttributeAdd"), Qt::LeftButton);
        ASSERT_EQ(attributes->rowCount(), 2);
        // Differs from "Mood" by case alone and still counts as a duplicate. The change is judged
        // inside setText, so the emptied cell and the message can be checked on the next lines.
        attributes->item(1, 0)->setText("MOOD");
        EXPECT_EQ(attributes->item(1, 0)->text(), "");
        EXPECT_FALSE(Find<QLabel>(form, "lblAttributesRefused")->text().isEmpty());
        // An accepted name also takes the earlier refusal message away, as checked below.
        attributes->item(1, 0)->setText("Era");
        attributes->item(1, 1)->setText("60s;70s");
        EXPECT_TRUE(Find<QLabel>(form, "lblAttributesRefused")->text().isEmpty());
        Show(form, bcpAttributes, "attributes");

        Open(form, bcpFileManagement);
        // The limit and the option are changed while the group is still enabled; the click below
        // greys it out. The values must be saved even so, since the reopened dialog is compared
        // with them.
        Find<QSpinBox>(form, "udMemoryFileLimit")->setValue(1024);
        Toggle(Find<QListWidget>(form, "clbFileManagementOptions"), fmoCacheNetworkFiles);
        auto* fileManagement = Find<QCheckBox>(form, "cbFileManagementEnabled");
        EXPECT_TRUE(Find<QGroupBox>(form, "gbFileManagementSettings")->isEnabled());
        // A check box reacts only over its indicator and label. In a wide widget the centre, where
        // mouseClick aims by default, can lie outside that area, so the click goes 8 pixels in
        // from the left at half height.
        QTest::mouseClick(fileManagement, Qt::LeftButton, {}, QPoint(8, fileManagement->height() / 2));
        EXPECT_FALSE(Find<QGroupBox>(form, "gbFileManagementSettings")->isEnabled());
        Show(form, bcpFileManagement, "file-management");

        Open(form, bcpRuntimeFeatures);
        // No stored features: every one but the folder browsers' popup menus.
        auto* features = Find<QListWidget>(form, "clbFeatures");
        ASSERT_EQ(features->count(), 11);
        for (int i = 0; i < features->count(); ++i) {
            // The loop index is compared with a feature constant, so rows and constants must keep
            // the same order.
            EXPECT_EQ(features->item(i)->checkState() == Qt::Checked, i != rfDirectoryContextMenu) << i;
        }
        EXPECT_EQ(features->item(rfDirectoryContextMenu)->text(), "Popup menus in folder browsers");
        Toggle(features, rfMixdown);
        Show(form, bcpRuntimeFeatures, "runtime-features");

        Open(form, bcpSettings);
        auto* priority = Find<QComboBox>(form, "cbPriorityClass");
        EXPECT_EQ(priority->currentText(), "Realtime");
        // The stored value is the index of the entry, so "4" is expected in the configuration
        // after saving.
        priority->setCurrentIndex(4);
        Find<QSpinBox>(form, "udFadeOutDuration")->setValue(3000);
        Find<QSpinBox>(form, "udEndMonDuration")->setValue(8000);
        Find<QSpinBox>(form, "udRecycleBinSize")->setValue(50);
        Show(form, bcpSettings, "settings");

        Open(form, bcpOptions);
        auto* options = Find<QTabWidget>(form, "pcOptions");
        EXPECT_FALSE(options->isTabVisible(0));
        Toggle(Find<QListWidget>(form, "clbEngineOptions"), eoDummy);
        Toggle(Find<QListWidget>(form, "clbGlobalOptions"), goOnlyOneInstance);
        Show(form, bcpOptions, "options");

        // Taken just before saving, as the reference for the reopened dialog.
        edited = Shown(form);
        QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
        EXPECT_EQ(form.result(), QDialog::Accepted);
    }
    EXPECT_EQ(stored.ReadString(ccGUI, "General", "Locale", ""), "xx_YY");
    EXPECT_EQ(Names(stored, ccGUI, "HotDirs"), (std::vector<std::string>{"Item0", "Item1"}));
    // Item3 from behind the gap is gone: the section was replaced as a whole, not updated key by
    // key.
    EXPECT_EQ(Names(stored, ccMain, "NotificationScripts"), (std::vector<std::string>{"Item0", "Item1"}));
    // "Mood" moved up when "Genre" was deleted, and "Era" follows as the row added last.
    EXPECT_EQ(Names(stored, ccGUI, "Attributes"), (std::vector<std::string>{"Mood", "Era"}));
    EXPECT_EQ(stored.ReadString(ccMain, "Options", "PriorityClass", ""), "4");
    // Features that are switched off are written too, so all 11 have a key and a stored "off" can
    // be told from a missing entry.
    EXPECT_EQ(Names(stored, ccMain, "EnabledFeatures").size(), 11u);
    EXPECT_EQ(stored.ReadString(ccMain, "EnabledFeatures", "Mixdown", ""), "off");
    EXPECT_EQ(stored.ReadString(ccMain, "FileManagement", "Enabled", ""), "off");
    EXPECT_EQ(stored.ReadString(ccMain, "Repository", "HookSweeper", ""), "/hooks/sweep.wav");
    // Both fixtures are closed before their files are collected, so the two sets are taken at the
    // same stage and can be compared.
    first.Close();
    const auto saved = first.SettingsFiles();

    test::TConfigFixture second;
    // Has to come before the form is made, as the form is compared without anything being
    // reloaded.
    second.LoadSettingsFiles(saved);
    {
        TConfigForm form(nullptr, &second.instance);
        form.show();
        EXPECT_TRUE(Shown(form) == edited);
        EXPECT_FALSE(Find<QGroupBox>(form, "gbFileManagementSettings")->isEnabled());
        // Saves without touching a control. Any value that is normalised, reordered or newly added
        // on writing would make the files differ below.
        QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
    }
    second.Close();
    EXPECT_EQ(second.SettingsFiles(), saved);
}

TEST(GeneralPagesTest, DroppingAScriptOntoAnotherSwapsThemAndOnlyDragsOfTheListItselfAreTaken) {
    test::TConfigFixture fixture;
    for (int i = 0; i < 3; ++i) {
        fixture.config->WriteString(ccMain, "NotificationScripts", "Item" + std::to_string(i),
                                    "/scripts/" + std::to_string(i) + ".vqs");
    }
    TConfigForm form(nullptr, &fixture.instance);
    form.resize(800, 560);
    form.show();
    Show(form, bcpNotificationScripts, "notification-scripts-drag");
    // The form hands the list out as a plain QListWidget, but DropOnto belongs to the derived
    // class.
    auto* scripts = dynamic_cast<TSwapListWidget*>(Find<QListWidget>(form, "lbNotificationScripts"));
    ASSERT_NE(scripts, nullptr);
    // Item rectangles are in viewport coordinates and need a laid-out list, so the form is shown
    // and the page opened beforehand. The mouse and drop events go to the viewport for the same
    // reason.
    const QPoint first = scripts->visualItemRect(scripts->item(0)).center();
    const QPoint last = scripts->visualItemRect(scripts->item(2)).center();
    // A press and release on one spot picks row 0 without starting a drag. That row becomes the
    // source of the later DropOnto, which is given only its target.
    QTest::mousePress(scripts->viewport(), Qt::LeftButton, {}, first);
    QTest::mouseRelease(scripts->viewport(), Qt::LeftButton, {}, first);

    // A drop that comes from outside the list (no drag of ours under way) changes nothing.
    QMimeData mime;
    mime.setText("/elsewhere.vqs");
    QDropEvent foreign(QPointF(last), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
    // sendEvent delivers the event before it returns, so the accepted flag can be read at once.
    // The event lives on the stack, which postEvent would not allow.
    QCoreApplication::sendEvent(scripts->viewport(), &foreign);
    EXPECT_FALSE(foreign.isAccepted());
    EXPECT_EQ(Texts(scripts), (QStringList{"/scripts/0.vqs", "/scripts/1.vqs", "/scripts/2.vqs"}));

    // Rows 0 and 2 trade places and the middle one stays: 0, 1, 2 becomes 2, 1, 0. An ordinary
    // move of row 0 to the end would give 1, 2, 0.
    ASSERT_TRUE(scripts->DropOnto(scripts->item(2)));
    EXPECT_EQ(Texts(scripts), (QStringList{"/scripts/2.vqs", "/scripts/1.vqs", "/scripts/0.vqs"}));
    // The selection goes along with the dragged script to its new row.
    EXPECT_EQ(scripts->selectedItems(), QList<QListWidgetItem*>{scripts->item(2)});
    test::SaveScreenshot(form, "notification-scripts-swapped");
    QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
    EXPECT_EQ(fixture.config->ReadString(ccMain, "NotificationScripts", "Item0", ""), "/scripts/2.vqs");
    EXPECT_EQ(fixture.config->ReadString(ccMain, "NotificationScripts", "Item2", ""), "/scripts/0.vqs");
}

} // namespace
} // namespace ondavera
