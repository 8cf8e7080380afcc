// The plug-in dialog framework: which dialog opens, OK with Validate and Apply, Cancel,
// silent aborts, embedding.
#include "dialogs/framework/config_form.h"
#include "gui/framework/gui_routines.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "support/service_instance.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace ondavera {

class ISample : public virtual IInterface {
public:
    virtual std::string GetName() = 0;
    virtual void SetName(const std::string& iValue) = 0;
};
// The identifier belongs to ISample and is what Query looks up, so the forms and GetPriority can
// ask a plain IInterface whether it is a sample.
ONDAVERA_INTERFACE(ISample, "{0B8D5A2E-1C77-4E21-9E3B-5C3F3C8E7A10}")

namespace {

class TSample : public TInterfacedObject, public virtual ISample {
public:
    std::string GetName() override { return name_; }
    void SetName(const std::string& iValue) override { name_ = iValue; }

private:
    std::string name_ = "old";
};

// What the sample dialogs do on OK, set by each test.
struct TBehaviour {
    // Makes Validate answer false; the OK click then never reaches Apply, which is why applied
    // stays 0 in the "validate" case.
    bool refuse = false;
    // Makes Apply throw EAbort, which keeps the dialog open without a reported failure.
    bool silentAbort = false;
    // Makes Apply throw an EOndavera, whose text must turn up among the reported failures.
    bool fail = false;
    // Counts only the runs of Apply that get past both throws, so 1 means exactly one successful
    // OK.
    int applied = 0;
};
// Shared by every form and test here because the framework creates the forms itself and a test
// cannot hand them anything. A test with several cases must set it again before each one.
TBehaviour behaviour;

// Edits the sample's name; answers 2 for any sample.
class TSampleForm : public TBaseConfigForm {
public:
    // Reads the name once, when the dialog is built, and writes it back only in Apply; that is
    // what lets Cancel leave the sample alone. The edit is a child of the main panel, so Qt
    // deletes it with the dialog.
    TSampleForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object)
        : TBaseConfigForm(owner, instance, object), edit_(new QLineEdit(PnlMain())) {
        setWindowTitle("Sample");
        edit_->setObjectName("edName");
        (new QVBoxLayout(PnlMain()))->addWidget(edit_);
        // Needs an object that offers ISample. GetPriority answers 0 for others, and a dialog
        // class that answers 0 is not opened.
        edit_->setText(QString::fromStdString(Query<ISample>(Obj())->GetName()));
    }
    // Static, so the adapter can ask the class before a dialog exists. A null object also gives 0,
    // since the query then finds no sample.
    static int GetPriority(const Ref<IInterface>& object) { return Query<ISample>(object) ? 2 : 0; }

    // Both throws come before the counter and SetName, so an OK that fails leaves the name at
    // "old" and applied at 0.
    void Apply() override {
        if (behaviour.silentAbort) {
            throw EAbort();
        }
        if (behaviour.fail) {
            throw EOndavera("Disk full");
        }
        ++behaviour.applied;
        Query<ISample>(Obj())->SetName(edit_->text().toStdString());
    }

protected:
    void Validate(bool& ok) override { ok = !behaviour.refuse; }

private:
    QLineEdit* edit_;
};

// Also answers 2, registered second: it must never open.
class TOtherSampleForm : public TSampleForm {
public:
    using TSampleForm::TSampleForm;
};

// Has no GetPriority of its own and so takes the base class's answer, which is 0 for a sample: it
// is registered but does not fit.
class TNeverForm : public TBaseConfigForm {
public:
    using TBaseConfigForm::TBaseConfigForm;
};

class ConfigFormTest : public ::testing::Test {
protected:
    // Clears what an earlier test left in the shared behaviour, so each test starts with an OK
    // that succeeds.
    ConfigFormTest() { behaviour = {}; }
    void Register(Ref<IFactoryClass> cls) {
        instance_.Factory().RegisterClass(FactoryCategory::IConfigFormAdapter, std::move(cls));
    }
    test::TServiceInstance instance_;
    Ref<ISample> sample_ = Ref<ISample>(MakeRef<TSample>());
};

// The priorities are 0, 2 and 2 in order of registration. The highest wins, and of the two equal
// ones the class registered first opens.
TEST_F(ConfigFormTest, TheFirstOfTheBestDialogsOpensAndOkAppliesThroughIt) {
    Register(CreateConfigFormAdapter<TNeverForm>());
    Register(CreateConfigFormAdapter<TSampleForm>());
    Register(CreateConfigFormAdapter<TOtherSampleForm>());
    std::string opened;
    // The script has to exist before ConfigureObject is called, because that call does not return
    // until the dialog closes and the step runs in between. The class name is stored as text since
    // the dialog is not available for checks afterwards.
    test::TModalScript script({[&](QWidget* w) {
        opened = typeid(*w).name();
        test::SaveScreenshot(*w);
        auto* edit = w->findChild<QLineEdit*>("edName");
        EXPECT_EQ(edit->text(), "old");
        edit->setText("new");
        QTest::mouseClick(w->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    }});
    EXPECT_TRUE(ConfigureObject(&instance_, sample_));
    // Compares the exact class. TOtherSampleForm derives from TSampleForm, so a dynamic_cast would
    // accept the wrong dialog too.
    EXPECT_EQ(opened, typeid(TSampleForm).name());
    EXPECT_EQ(sample_->GetName(), "new");
    EXPECT_EQ(behaviour.applied, 1);
}

TEST_F(ConfigFormTest, WithoutAnObjectOrAFittingDialogNothingOpensAndTheObjectCountsAsConfigured) {
    Register(CreateConfigFormAdapter<TNeverForm>());
    // A modal window here would fail the script: it has no steps.
    test::TModalScript script({});
    // A registered class with priority 0 counts as no adapter at all, and ConfigureObject then
    // answers true as if the user had agreed.
    EXPECT_FALSE(FindConfigFormAdapter(&instance_, sample_));
    EXPECT_TRUE(ConfigureObject(&instance_, sample_));
    // A fitting dialog is available from here on, so the next answer comes from the null object
    // and not from an empty choice of dialogs.
    Register(CreateConfigFormAdapter<TSampleForm>());
    EXPECT_TRUE(ConfigureObject(&instance_, nullptr));
}

TEST_F(ConfigFormTest, RefusedAbortedOrFailingOkKeepsTheDialogOpenCancelAndEscapeChangeNothing) {
    Register(CreateConfigFormAdapter<TSampleForm>());
    // The inner braces fill TBehaviour in field order: refuse, silentAbort, fail, applied. The
    // last number is how many failures the user is shown.
    struct TCase {
        const char* name;
        TBehaviour behaviour;
        std::size_t failures;
    } cases[] = {
        {"validate", {true, false, false, 0}, 0},
        {"silent", {false, true, false, 0}, 0},
        {"failure", {false, false, true, 0}, 1},
    };
    for (const TCase& c : cases) {
        behaviour = c.behaviour;
        bool stayed = false;
        test::TModalScript script({[&](QWidget* w) {
            w->findChild<QLineEdit*>("edName")->setText("new");
            QTest::mouseClick(w->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
            // Must be read between the two clicks: after Cancel the dialog is closed whatever OK
            // did.
            stayed = w->isVisible() && static_cast<QDialog*>(w)->result() != QDialog::Accepted;
            // Ends the modal dialog that the refused OK left open; ConfigureObject could not
            // return without it.
            QTest::mouseClick(w->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
        }});
        EXPECT_FALSE(ConfigureObject(&instance_, sample_)) << c.name;
        EXPECT_TRUE(stayed) << c.name;
        // Only the EOndavera case yields a message. The refusal and EAbort both give 0, and the
        // text is looked at only when there is one.
        const auto failures = test::TakeGuiFailures();
        EXPECT_EQ(failures.size(), c.failures) << c.name;
        if (!failures.empty()) {
            EXPECT_NE(failures.front().find("Disk full"), std::string::npos);
        }
        EXPECT_EQ(sample_->GetName(), "old") << c.name;
        EXPECT_EQ(behaviour.applied, 0) << c.name;
    }

    // The last case left fail set. With it cleared an Apply would succeed, so an unchanged name
    // below shows that Escape did not apply.
    behaviour = {};
    test::TModalScript script({[&](QWidget* w) {
        w->findChild<QLineEdit*>("edName")->setText("new");
        QTest::keyClick(w, Qt::Key_Escape);
    }});
    EXPECT_FALSE(ConfigureObject(&instance_, sample_));
    EXPECT_EQ(sample_->GetName(), "old");
}

TEST_F(ConfigFormTest, AnEmbeddedDialogHasNoButtonsOrBorderUntilItIsAWindowAgain) {
    QWidget host;
    host.resize(400, 200);
    // Works on the adapter directly, without registering it, because embedding does not go through
    // ConfigureObject.
    auto adapter = Query<IConfigFormAdapter>(CreateConfigFormAdapter<TSampleForm>());
    TBaseConfigForm* form = adapter->CreateEmbedded(&host, &instance_, sample_);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->parentWidget(), &host);
    // A child widget is visible only while its parent is. Without showing the host first, the
    // button panel would be invisible for the wrong reason.
    host.show();
    form->show();
    EXPECT_TRUE(form->GetEmbedded());
    EXPECT_FALSE(form->isWindow());
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(form->PnlButtons()->isVisible());
    // Escape belongs to the window around it.
    QTest::keyClick(form->findChild<QLineEdit*>("edName"), Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible());
    test::SaveScreenshot(host, "embedded");

    form->SetEmbedded(false);
    EXPECT_TRUE(form->isWindow());
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(form->PnlButtons()->isVisible());
    // Qt hides a widget when its window flags change, so this holds only if SetEmbedded shows the
    // form again by itself.
    EXPECT_TRUE(form->isVisible());
    test::SaveScreenshot(*form, "window");
    form->hide();
}

TEST_F(ConfigFormTest, TheAdapterAnswersAsEveryDialogAdapterAndRefusesTheFactoryPath) {
    Ref<IFactoryClass> cls = CreateConfigFormAdapter<TSampleForm>();
    EXPECT_EQ(cls->GetClassID(), "ConfigForm");
    EXPECT_EQ(cls->GetClassDescription(), "Configuration Form");
    EXPECT_EQ(cls->GetClassCategory(), "ConfigForm");
    // Both ways to create an instance must throw the same message, since a dialog needs an owner
    // and an object that the factory calls do not carry.
    for (bool withParameters : {false, true}) {
        try {
            withParameters ? cls->CreateInstanceWithParameters(&instance_, {})
                           : cls->CreateInstance(&instance_);
            ADD_FAILURE() << "no exception";
        } catch (const EOndavera& e) {
            EXPECT_STREQ(e.what(), "Use ConfigureObject.");
        }
    }
    // The priority is the dialog class's answer, asked without a dialog.
    EXPECT_EQ(Query<IConfigFormAdapter>(cls)->GetPriority(Ref<IInterface>(sample_)), 2);
    EXPECT_EQ(Query<IConfigFormAdapter>(cls)->GetPriority(nullptr), 0);
    EXPECT_EQ(Query<IConfigFormAdapter>(CreateConfigFormAdapter<TNeverForm>())->GetPriority(sample_), 0);
}

} // namespace
} // namespace ondavera
