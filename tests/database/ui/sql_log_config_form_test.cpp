// The SQL log interface's dialog, registered with the database modules' windows and opened
// as the program opens it.
#include "database/ui/sql_log_config_form.h"

#include "../database_fixtures.h"
#include "core/lists/factory.h"
#include "core/settings/configuration.h"
#include "database/database_log_interface.h"
#include "db_ui_fixture.h"
#include "dialogs/framework/config_form.h"
#include "gui/framework/gui_routines.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace ondavera::test {
namespace {

class SqlLogConfigFormTest : public ::testing::Test {
protected:
    void SetUp() override { modules = LoadDatabaseModules(instance, false); }
    void TearDown() override {
        FinalizeModules(instance, modules);
        DrainEvents(instance);
    }
    Ref<IDatabaseLogInterface> Create() {
        for (const Ref<IFactoryClass>& c : instance.Factory().GetClasses(FactoryCategory::ILogInterface)) {
            if (c->GetClassID() == "Database") {
                return Query<IDatabaseLogInterface>(c->CreateInstance(&instance));
            }
        }
        ADD_FAILURE() << "no SQL log interface";
        return nullptr;
    }
    static QLineEdit* Edit(QWidget* dialog, const char* name) {
        auto* edit = dialog->findChild<QLineEdit*>(name);
        EXPECT_NE(edit, nullptr) << name;
        return edit;
    }
    static void Click(QWidget* dialog, const char* name) {
        QTest::mouseClick(dialog->findChild<QPushButton*>(name), Qt::LeftButton);
    }

    TDatabaseInstance instance;
    Ref<TModuleList> modules;
};

TEST_F(SqlLogConfigFormTest, TheDialogShowsAppliesAndRoundTripsTheConnectionAndStatements) {
    Ref<IDatabaseLogInterface> log = Create();
    ASSERT_TRUE(log);
    Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(&instance, Ref<IInterface>(log));
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->GetPriority(Ref<IInterface>(log)), 2);
    log->SetURL("postgresql://db.local/radio");
    log->SetUser("logger");
    log->SetPassword("s3cret");
    log->SetStartStatement("INSERT INTO played VALUES (%a, %t)");

    {
        TModalScript script({[&](QWidget* w) {
            EXPECT_EQ(Edit(w, "edURL")->text(), "postgresql://db.local/radio");
            EXPECT_EQ(Edit(w, "edUser")->text(), "logger");
            EXPECT_EQ(Edit(w, "edPassword")->text(), "s3cret");
            EXPECT_EQ(Edit(w, "edPassword")->echoMode(), QLineEdit::Password);
            EXPECT_EQ(Edit(w, "edStartStatement")->text(), "INSERT INTO played VALUES (%a, %t)");
            EXPECT_EQ(Edit(w, "edStopStatement")->text(), "");
            SaveScreenshot(*w);
            Edit(w, "edUser")->setText("other");
            Click(w, "btnCancel");
        }});
        EXPECT_FALSE(ConfigureObject(&instance, Ref<IInterface>(log)));
    }
    EXPECT_EQ(log->GetUser(), "logger");

    {
        TModalScript script({
            [&](QWidget* w) {
                Edit(w, "edURL")->setText("mariadb-10://127.0.0.1:3306/radio");
                Edit(w, "edUser")->setText("radio");
                Edit(w, "edPassword")->setText("n3w");
                Edit(w, "edStopStatement")->setText("UPDATE played SET length = %l WHERE id = %i");
                // The protocol list is a plain message; the dialog stays open after it.
                QTimer::singleShot(0, w, [w] { Click(w, "btnProtocols"); });
            },
            [&](QWidget* box) {
                SaveScreenshot(*box, "protocols");
                qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
            },
            [&](QWidget* w) { Click(w, "btnOk"); },
        });
        // The dialog comes back to the script once the message box is closed.
        EXPECT_TRUE(ConfigureObject(&instance, Ref<IInterface>(log)));
        ASSERT_EQ(script.messages.size(), 1u);
        const std::string& protocols = script.messages[0];
        EXPECT_EQ(protocols.rfind("Supported protocols:\r\r", 0), 0u) << protocols;
        for (const char* protocol : {"sqlite", "postgresql", "mysql", "mariadb"}) {
            EXPECT_NE(protocols.find("\r" + std::string(protocol)), std::string::npos) << protocol;
        }
    }
    EXPECT_EQ(log->GetURL(), "mariadb-10://127.0.0.1:3306/radio");
    EXPECT_EQ(log->GetPassword(), "n3w");

    log->SaveConfig("Log0");
    Ref<IDatabaseLogInterface> copy = Create();
    copy->LoadConfig("Log0");
    EXPECT_EQ(copy->GetURL(), "mariadb-10://127.0.0.1:3306/radio");
    EXPECT_EQ(copy->GetUser(), "radio");
    EXPECT_EQ(copy->GetPassword(), "n3w");
    EXPECT_EQ(copy->GetStartStatement(), "INSERT INTO played VALUES (%a, %t)");
    EXPECT_EQ(copy->GetStopStatement(), "UPDATE played SET length = %l WHERE id = %i");
    EXPECT_EQ(instance.GetConfig()->ReadString(ccLogging, "Log0", "User", ""), "radio");
}

} // namespace
} // namespace ondavera::test
