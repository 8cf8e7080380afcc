/*
 * Exercises the window framework with small sample classes in place of real modules. Forms and
 * config pages are created through the factory, as a program would get them; tool windows are
 * built directly and tested for remote commands, for saving and loading settings, and through
 * their settings dialog. The tool window tests share a fixture with a settings store in a
 * temporary folder and a remote controller attached to the instance. What a window saves, obeys or
 * offers in its dialog depends on its capabilities, so several tests set a capable window beside
 * one with fewer.
 */
#include "core/lists/factory.h"
#include "core/settings/ini_configuration.h"
#include "gui/framework/config_page.h"
#include "gui/framework/factory_form.h"
#include "gui/framework/tool_window.h"
#include "gui/framework/tool_window_config.h"
#include "gui/support/gui_test.h"
#include "remote/remote_controller.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ondavera {
namespace {

using test::DrainEvents;

// Builds a capability set from a braced list, so that a constructor call can name the capabilities
// directly.
TToolWindowCapabilities Caps(std::initializer_list<TToolWindowCapability> values) {
    TToolWindowCapabilities caps;
    for (auto v : values) {
        caps.Include(v);
    }
    return caps;
}

// A browser-like window: what runs while it is built sees the instance already.
class TSampleForm : public TBaseFactoryForm {
public:
    ONDAVERA_FORM_CLASS("SampleForm", "Sample window")
    static std::string GetClassCategory() { return "Samples"; }
    // The comparison runs right after the base constructor and before any body code, so it is true
    // only if the base has set the instance by then.
    TSampleForm(QWidget* owner, IInstanceData* instance)
        : TBaseFactoryForm(owner, instance), sawInstance(Instance() == instance) {}
    bool sawInstance;
};

// A page with one check box that logs the calls made to it. The log is a single string, so it
// shows the order of apply and save as well as their number.
class TSamplePage : public TBaseConfigPageForm {
public:
    static std::string GetPagePath() { return "General\\Sample"; }
    TSamplePage(QWidget* owner, IInstanceData* instance) : TBaseConfigPageForm(owner, instance) {
        auto* layout = new QVBoxLayout(PnlMain());
        layout->addWidget(new QLabel("Sample settings"));
        check = new QCheckBox("Enable the sample");
        layout->addWidget(check);
        layout->addStretch();
    }
    void ApplySettings() override { calls += "apply;"; }
    void SaveSettings() override { calls += "save;"; }
    QCheckBox* check;
    std::string calls;
};

// A tool window whose capabilities are chosen for each object, which lets one class play both
// capable and plain kinds. It records the commands it receives instead of acting on them.
class TSampleToolWindow : public TBaseToolWindowForm {
public:
    ONDAVERA_FORM_CLASS("SampleToolWindow", "Sample Clock")
    TSampleToolWindow(QWidget* owner, IInstanceData* instance,
                      TToolWindowCapabilities caps = Caps({twcAutoHide, twcRemoteControl}))
        : TBaseToolWindowForm(owner, instance), caps_(caps) {
        auto* layout = new QVBoxLayout(PnlMain());
        layout->addWidget(new QLabel("12:00:00"));
        resize(160, 60);
    }
    // caps_ is set after the base constructor has finished, and a virtual call made from that
    // constructor would not reach this override. The answer therefore counts only once the window
    // is built.
    TToolWindowCapabilities GetCapabilities() const override { return caps_; }
    void ExecuteCommand(const std::string& iCommand) override { commands.push_back(iCommand); }
    std::vector<std::string> commands;

private:
    TToolWindowCapabilities caps_;
};

TEST(FactoryFormTest, TheFactoryCreatesWindowsByClassWithTheInstanceSetFirst) {
    test::TServiceInstance instance;
    instance.Factory().RegisterClass(FactoryCategory::IBrowser,
                                     TBaseFactoryForm::GetFactoryClass<TSampleForm>());
    // The class registered above is the first in its category; at(0) would throw if the
    // registration had not arrived.
    Ref<IFactoryClass> cls = instance.Factory().GetClasses(FactoryCategory::IBrowser).at(0);
    EXPECT_EQ(cls->GetClassID(), "SampleForm");
    EXPECT_EQ(cls->GetClassDescription(), "Sample window");
    EXPECT_EQ(cls->GetClassCategory(), "Samples");
    Ref<IInterface> object = cls->CreateInstanceWithParameters(&instance, {TVariant(std::int32_t(1))});
    // The widget is taken out of the interface reference and owned here, then the reference is
    // dropped. The form is used afterwards, so releasing the interface must not delete it.
    std::unique_ptr<QWidget> form(FormOf(object));
    object = nullptr;
    auto* sample = dynamic_cast<TSampleForm*>(form.get());
    ASSERT_NE(sample, nullptr);
    EXPECT_TRUE(sample->sawInstance);
    // Without a parent no other widget deletes the form, so the unique_ptr can own it.
    EXPECT_EQ(sample->parent(), nullptr);
}

TEST(ConfigPageTest, TheAdapterMakesPagesOnlyThroughCreateForm) {
    test::TServiceInstance instance;
    instance.Factory().RegisterClass(FactoryCategory::IConfigPageAdapter,
                                     CreateConfigPageAdapter<TSamplePage>());
    Ref<IFactoryClass> cls = instance.Factory().GetClasses(FactoryCategory::IConfigPageAdapter).at(0);
    // The identifier and description belong to the adapter and are the same text; neither comes
    // from the page class, and the category is empty.
    EXPECT_EQ(cls->GetClassID(), "ConfigPage");
    EXPECT_EQ(cls->GetClassDescription(), "ConfigPage");
    EXPECT_EQ(cls->GetClassCategory(), "");
    // Both general ways of creating an object must refuse. The first is checked with its message,
    // so ADD_FAILURE is needed to fail the test when nothing is thrown; for the second the
    // exception type is enough.
    try {
        cls->CreateInstance(&instance);
        ADD_FAILURE() << "a page was created without CreateForm";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "Use CreateForm.");
    }
    EXPECT_THROW(cls->CreateInstanceWithParameters(&instance, {}), EOndavera);

    // The adapter is the registered factory class itself, asked for a second interface.
    auto adapter = Query<IConfigPageAdapter>(cls);
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->GetPagePath(), "General\\Sample");
    // The dialog becomes the page's parent, and a Qt parent deletes its children, so the page is
    // not deleted here and must not be used after the dialog has gone.
    QWidget dialog;
    QWidget* form = adapter->CreateForm(&dialog, &instance);
    EXPECT_EQ(form->parent(), &dialog);
    auto* page = dynamic_cast<TSamplePage*>(form);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Instance(), &instance);
    EXPECT_EQ(page->PnlMain()->objectName(), "pnlMain");
    // What the dialog does when the user saves.
    auto configPage = Query<IConfigPage>(Ref<IInterface>(static_cast<IConfigPage*>(page)));
    configPage->ApplySettings();
    configPage->SaveSettings();
    EXPECT_EQ(page->calls, "apply;save;");
    page->resize(320, 120);
    test::SaveScreenshot(*page);
}

TEST(ToolWindowTest, RemoteCommandsMatchTheIdentifierAndABlank) {
    struct Case {
        const char* id;
        const char* command;
        // No value means the command is for someone else; an empty string means it matched but
        // nothing follows the identifier, as with "PFL2 " and its trailing blank.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"PFL2", "PFL2 START", "START"},
        {"PFL2", "pfl2 start", "start"},
        {"PFL2", "PFL2   STOP NOW  ", "STOP NOW"},
        {"PFL2", "PFL20 START", std::nullopt},
        {"PFL2", "PFL2", std::nullopt},
        {"PFL2", "PFL2 ", ""},
        {"PFL2", "XPFL2 START", std::nullopt},
        {"pfl2", "pfl2 START", std::nullopt},
        {"", " START", std::nullopt},
    };
    // The rows show the rules: "pfl2 start" matches the identifier PFL2 and keeps its text in
    // lower case, while a lower-case identifier does not match even its own spelling. Blanks
    // around the remaining text are removed, "PFL20" fails because no blank follows PFL2, and an
    // empty identifier matches nothing.
    for (const Case& c : cases) {
        EXPECT_EQ(MatchRemoteCommand(c.id, c.command), c.expected) << c.id << " / " << c.command;
    }
    EXPECT_EQ(AlignmentToStr(0), "Left");
    EXPECT_EQ(AlignmentToStr(2), "Center");
    // The second argument is the fallback: "Right" is known and gives 1, but "right" is not,
    // because case counts, and gives back the 2 passed in.
    EXPECT_EQ(StrToAlignment("Right", 0), 1);
    EXPECT_EQ(StrToAlignment("right", 2), 2);
}

// Connects a settings store and a remote controller to one instance. The controller is kept by its
// concrete type as well, so that tests can send commands to it.
class ToolWindowConfigTest : public ::testing::Test {
protected:
    ToolWindowConfigTest() {
        instance_.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir_.Folder())));
        controller_ = MakeRef<TRemoteController>(&instance_);
        instance_.SetRemoteController(Ref<IRemoteController>(controller_.get()));
    }
    // Runs before the members are destroyed, so events still pending are handled while the
    // controller, the instance and the folder exist.
    ~ToolWindowConfigTest() override { DrainEvents(instance_); }
    IConfiguration& Config() { return *instance_.GetConfig(); }

    // Declared first and therefore destroyed last, so the folder is still there when the instance
    // lets go of the store.
    test::TTempDir dir_;
    test::TServiceInstance instance_;
    Ref<TRemoteController> controller_;
};

TEST_F(ToolWindowConfigTest, CommandsOfTheRemoteControllerReachOnlyWindowsThatObeyThem) {
    TSampleToolWindow obeying(nullptr, &instance_);
    obeying.SetRemoteID("PFL2");
    // A kind without remote control ignores commands, even with an identifier stored.
    Config().WriteString(ccScreenObjects, "ScreenObject1", "RemoteID", "PFL2");
    TSampleToolWindow deaf(nullptr, &instance_, Caps({twcAutoHide}));
    // The identifier is offered both ways, from the stored settings and by the setter, so neither
    // may make this window listen.
    deaf.LoadConfig(ccScreenObjects, "ScreenObject1");
    deaf.SetRemoteID("PFL2");

    // Four commands in one text, separated by semicolons. "PFL2 START" and "pfl2 stop" match and
    // arrive as "START" and "stop"; PFL20 is another identifier, and the bare "PFL2" has no blank
    // after it.
    controller_->ExecuteCommand("PFL2 START;PFL20 START;PFL2;pfl2 stop");
    // The windows are checked only after the pending events have run, so commands delivered
    // through the event queue have arrived by then.
    ASSERT_TRUE(DrainEvents(instance_));
    EXPECT_EQ(obeying.commands, (std::vector<std::string>{"START", "stop"}));
    EXPECT_TRUE(deaf.commands.empty());
}

TEST_F(ToolWindowConfigTest, SettingsKeepAlignmentBorderAndOnlyTheKeysOfTheKindsCapabilities) {
    TSampleToolWindow window(nullptr, &instance_);
    EXPECT_EQ(window.GetAlign(), twaTop);
    EXPECT_FALSE(window.GetPlaced());
    // twaNone is not stored as an alignment: the window was at the top, and "Top" is what gets
    // saved below.
    window.SetAlign(twaNone);
    // A negative width is held at 0.
    window.SetBorderWidth(-3);
    EXPECT_EQ(window.GetBorderWidth(), 0);
    window.SetBorderWidth(4);
    window.SetAutoHide(true);
    window.SetRemoteID("CLOCK1");
    window.SaveConfig(ccScreenObjects, "ScreenObject0");
    EXPECT_EQ(Config().ReadString(ccScreenObjects, "ScreenObject0", "Align", ""), "Top");
    EXPECT_EQ(Config().ReadInteger(ccScreenObjects, "ScreenObject0", "BorderWidth", 0), 4);
    EXPECT_TRUE(Config().ReadOnOff(ccScreenObjects, "ScreenObject0", "AutoHide", false));
    EXPECT_EQ(Config().ReadString(ccScreenObjects, "ScreenObject0", "RemoteID", ""), "CLOCK1");

    // An empty set: no auto-hide and no remote control. Alignment belongs to every kind and is
    // saved, but the AutoHide and RemoteID keys must not appear, even though an identifier was
    // set. The default "missing" tells an absent key from an empty value.
    TSampleToolWindow plain(nullptr, &instance_, {});
    plain.SetAlign(twaBottom);
    plain.SetRemoteID("X");
    plain.SaveConfig(ccScreenObjects, "ScreenObject1");
    EXPECT_EQ(Config().ReadString(ccScreenObjects, "ScreenObject1", "Align", ""), "Bottom");
    EXPECT_EQ(Config().ReadString(ccScreenObjects, "ScreenObject1", "AutoHide", "missing"), "missing");
    EXPECT_EQ(Config().ReadString(ccScreenObjects, "ScreenObject1", "RemoteID", "missing"), "missing");

    // Loading: "bottom" is no alignment text (case counts), the rest is read back.
    Config().WriteString(ccScreenObjects, "ScreenObject0", "Align", "bottom");
    TSampleToolWindow loaded(nullptr, &instance_);
    loaded.LoadConfig(ccScreenObjects, "ScreenObject0");
    EXPECT_EQ(loaded.GetAlign(), twaTop);
    EXPECT_EQ(loaded.GetBorderWidth(), 4);
    EXPECT_TRUE(loaded.GetAutoHide());
    EXPECT_EQ(loaded.GetRemoteID(), "CLOCK1");
    // The border is made of layout margin, so loading a width of 4 must also move the content by 4
    // pixels.
    EXPECT_EQ(loaded.layout()->contentsMargins().left(), 4);
    Config().WriteString(ccScreenObjects, "ScreenObject0", "Align", "Bottom");
    // Loads the same window a second time, now with a valid text, to show that a later load
    // replaces the fallback.
    loaded.LoadConfig(ccScreenObjects, "ScreenObject0");
    EXPECT_EQ(loaded.GetAlign(), twaBottom);
}

// The dialog with a colour chooser that answers as the user would.
class TAnsweringConfigForm : public TBaseToolWindowConfigForm {
public:
    using TBaseToolWindowConfigForm::TBaseToolWindowConfigForm;
    // No value plays the user cancelling the colour chooser; a colour plays the user picking it.
    std::optional<QColor> answer;

protected:
    // Replaces the step that would ask the user, so clicking the colour button returns at once
    // instead of waiting for input.
    std::optional<QColor> ChooseColor(const QColor&) override { return answer; }
};

TEST_F(ToolWindowConfigTest, TheDialogShowsWhatTheKindCanDoAndOkWritesItBack) {
    TSampleToolWindow window(nullptr, &instance_);
    window.SetBorderWidth(2);
    window.SetRemoteID("CLOCK1");
    // The dialog has to start from this colour, so the swatch check after a cancelled choice has a
    // known value to find.
    window.SetBorderColor(QColor(200, 0, 0));
    window.show();
    test::SaveScreenshot(window, "before");
    {
        // The dialog ends with this block, so the window is checked afterwards on its own, with
        // nothing of the dialog left.
        TAnsweringConfigForm dialog(nullptr, &window, &instance_);
        EXPECT_EQ(dialog.windowTitle(), "Sample Clock");
        auto* align = dialog.findChild<QComboBox*>("cbAlign");
        auto* width = dialog.findChild<QSpinBox*>("edBorderWidth");
        auto* remoteID = dialog.findChild<QLineEdit*>("edRemoteID");
        EXPECT_EQ(align->currentText(), "Top");
        EXPECT_EQ(width->value(), 2);
        EXPECT_EQ(remoteID->text(), "CLOCK1");
        // isHidden tells whether the group itself was hidden. isVisible would be false for any
        // child of a dialog that has not been shown yet.
        EXPECT_FALSE(dialog.findChild<QGroupBox*>("gbRemoteControl")->isHidden());
        EXPECT_TRUE(dialog.findChild<QCheckBox*>("cbAutoHide")->isEnabled());
        test::SaveScreenshot(dialog);

        // Cancel in the colour dialog keeps the swatch; a chosen colour replaces it.
        dialog.answer = std::nullopt;
        QTest::mouseClick(dialog.findChild<QPushButton*>("btnSelectBorderColor"), Qt::LeftButton);
        EXPECT_EQ(dialog.SwatchColor(), QColor(200, 0, 0));
        dialog.answer = QColor(0, 0, 255);
        QTest::mouseClick(dialog.findChild<QPushButton*>("btnSelectBorderColor"), Qt::LeftButton);
        EXPECT_EQ(dialog.SwatchColor(), QColor(0, 0, 255));

        // Index 1 is the bottom alignment, as the check on the window after OK shows.
        align->setCurrentIndex(1);
        // The old text is selected so that the typed 6 replaces the 2 instead of joining it as
        // another digit. Return then commits the typed text.
        width->selectAll();
        QTest::keyClicks(width, "6");
        QTest::keyClick(width, Qt::Key_Return);
        remoteID->setText("CLOCK2");
        dialog.findChild<QCheckBox*>("cbAutoHide")->setChecked(true);
        QTest::mouseClick(dialog.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(window.GetAlign(), twaBottom);
    EXPECT_EQ(window.GetBorderWidth(), 6);
    EXPECT_EQ(window.GetRemoteID(), "CLOCK2");
    EXPECT_TRUE(window.GetAutoHide());
    EXPECT_EQ(window.GetBorderColor(), QColor(0, 0, 255));
    const QImage shot = test::SaveScreenshot(window, "after");
    // The frame shows the border colour, the content the window colour.
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(0, 0, 255));
    EXPECT_NE(shot.pixelColor(shot.width() / 2, 8), QColor(0, 0, 255));

    // Cancel changes nothing; a kind without capabilities disables and hides their controls.
    TSampleToolWindow plain(nullptr, &instance_, {});
    TAnsweringConfigForm dialog(nullptr, &plain, &instance_);
    EXPECT_TRUE(dialog.findChild<QGroupBox*>("gbRemoteControl")->isHidden());
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("cbAutoHide")->isEnabled());
    // The same change that moved the first window to the bottom. Here Cancel follows, so the
    // window must keep its default, twaTop.
    dialog.findChild<QComboBox*>("cbAlign")->setCurrentIndex(1);
    QTest::mouseClick(dialog.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(plain.GetAlign(), twaTop);
}

} // namespace
} // namespace ondavera
