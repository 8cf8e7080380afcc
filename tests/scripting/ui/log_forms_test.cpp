// The log interface dialogs opened as the program opens them: filled from the object,
// written back on OK only, and the result kept through the "logging" settings.
#include "scripting/ui/log_forms.h"

#include "core/lists/strings.h"
#include "core/log/logger.h"
#include "core/settings/ini_configuration.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "scripting/logging/core_logging_module.h"
#include "scripting/logging/file_log_interface.h"
#include "scripting/logging/http_log_interface.h"
#include "scripting/logging/http_module.h"
#include "scripting/logging/streaming_log_interfaces.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace ondavera {

namespace {

// Each test gets its own settings folder, service instance and pair of logging modules. Tests
// create a log interface by class ID, drive its dialog with scripted steps, and then check the
// object itself or a second object loaded from what the first one saved.
class LogFormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir_.Folder()));
        instance_.SetConfig(config_);
        InstallLogInterfaceWindows();
        coreLogging_ = Ref<IModule>(MakeRef<TCoreLoggingModule>(&instance_));
        coreLogging_->Initialize();
        http_ = Ref<IModule>(MakeRef<THTTPModule>(&instance_));
        http_->Initialize();
    }
    void TearDown() override {
        // Events still pending are handled while the modules are alive; the modules are then
        // finalized in the reverse of the order they were initialized in.
        test::DrainEvents(instance_);
        http_->Finalize();
        coreLogging_->Finalize();
    }

    // Searches the factory's log interface classes for the ID. An unknown ID marks the test as
    // failed and returns null, but does not stop the test.
    Ref<ILogInterface> Create(const std::string& classID) {
        for (const Ref<IFactoryClass>& cls : instance_.Factory().GetClasses(FactoryCategory::ILogInterface)) {
            if (cls->GetClassID() == classID) {
                return Query<ILogInterface>(cls->CreateInstance(&instance_));
            }
        }
        ADD_FAILURE() << classID;
        return nullptr;
    }
    // A fresh object of the same class from what this one saved.
    Ref<ILogInterface> RoundTrip(const Ref<ILogInterface>& log) {
        // The section name is fixed, so a second round trip in the same test writes to the same
        // place. The result is a separate object, so a value found in it must have passed through
        // the configuration and cannot be left over in memory.
        log->SaveConfig("LogInterface0");
        Ref<ILogInterface> again = Create(log->GetID());
        again->LoadConfig("LogInterface0");
        return again;
    }
    // The steps must be in place before ConfigureObject is called, because that call returns only
    // when the dialog has closed. The result is true after OK and false after Cancel.
    bool Configure(const Ref<ILogInterface>& log, std::deque<test::TModalScript::TStep> steps) {
        test::TModalScript script(std::move(steps));
        return ConfigureObject(&instance_, Ref<IInterface>(log));
    }
    // Widgets are found by object name, so renaming one in a dialog breaks these tests. A missing
    // widget is reported by name, yet the null pointer is still returned, because EXPECT does not
    // leave the function.
    template <class W> static W* Child(QWidget* dialog, const char* name) {
        W* widget = dialog->findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static void Click(QWidget* dialog, const char* button) {
        QTest::mouseClick(Child<QPushButton>(dialog, button), Qt::LeftButton);
    }
    static void Type(QWidget* dialog, const char* edit, const QString& text) {
        // setText replaces the whole text and emits textChanged but not textEdited, so a dialog
        // that listened only for the latter would not notice this change.
        Child<QLineEdit>(dialog, edit)->setText(text);
    }
    static QString Text(QWidget* dialog, const char* edit) { return Child<QLineEdit>(dialog, edit)->text(); }

    // Members are destroyed in reverse order, so the folder declared first outlives the
    // configuration that keeps its files there, and the modules are released before the instance
    // they were made with.
    test::TTempDir dir_;
    test::TServiceInstance instance_;
    Ref<IConfiguration> config_;
    Ref<IModule> coreLogging_;
    Ref<IModule> http_;
};

TEST_F(LogFormsTest, EachLogInterfaceOpensItsOwnDialog) {
    const std::map<std::string, const std::type_info*> dialogs = {
        {"File", &typeid(TFileLogInterfaceConfigForm)},
        {"HTTPGET", &typeid(THTTPLogInterfaceConfigForm)},
        {"Shoutcast", &typeid(TShoutcastLogInterfaceConfigForm)},
        {"Icecast2", &typeid(TIcecast2LogInterfaceConfigForm)},
    };
    // The file log's own dialog has priority 2 so that it wins over the general file-name dialog,
    // which answers 1 for the same object.
    const std::map<std::string, int> priorities = {{"File", 2}, {"HTTPGET", 1}, {"Shoutcast", 1}, {"Icecast2", 1}};
    for (const auto& [id, dialog] : dialogs) {
        Ref<IInterface> log(Create(id));
        Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(&instance_, log);
        ASSERT_TRUE(adapter) << id;
        EXPECT_EQ(adapter->GetPriority(log), priorities.at(id)) << id;
        // The form is created without a parent, so nothing else owns it and the test deletes it
        // below.
        TBaseConfigForm* form = adapter->CreateEmbedded(nullptr, &instance_, log);
        // typeid on the dereferenced pointer gives the actual class, so a form of a derived or
        // base class would not pass.
        EXPECT_EQ(typeid(*form), *dialog) << id;
        EXPECT_EQ(form->windowTitle(), "Configure Logging");
        EXPECT_EQ(Child<QTabWidget>(form, "pcMain")->tabText(0), "General");
        delete form;
    }
    // The file-name base answers for any file-based log interface, below the file log's own.
    EXPECT_EQ(TBaseFileLogInterfaceConfigForm::GetPriority(Ref<IInterface>(Create("File"))), 1);
    // An HTTP log has no file name to edit, and the priority 0 says that this form does not apply
    // to it.
    EXPECT_EQ(TBaseFileLogInterfaceConfigForm::GetPriority(Ref<IInterface>(Create("HTTPGET"))), 0);
}

TEST_F(LogFormsTest, TheFileLogDialogEditsNameFormatsAndOverwrite) {
    Ref<ILogInterface> log = Create("File");
    // The lambda captures the variable by reference and queries it on each call. After log is
    // replaced by the round trip below, the same file() reads the reloaded object.
    auto file = [&] { return Query<IFileLogInterface>(log); };
    file()->SetFilename("/var/log/old.log");
    file()->SetStartFormat("%a - %b");
    const std::string chosen = (dir_.Path() / "playlog-%y%m%d.txt").string();

    EXPECT_FALSE(Configure(log, {[&](QWidget* w) {
        EXPECT_EQ(Text(w, "edFilename"), "/var/log/old.log");
        EXPECT_EQ(Text(w, "edStartFormat"), "%a - %b");
        EXPECT_EQ(Text(w, "edStopFormat"), "");
        EXPECT_FALSE(Child<QCheckBox>(w, "cbOverwrite")->isChecked());
        test::SaveScreenshot(*w);
        // The edit is changed before Cancel so that the check after the dialog can tell discarded
        // input from input that was never made.
        Type(w, "edFilename", "x");
        Click(w, "btnCancel");
    }}));
    EXPECT_EQ(file()->GetFilename(), "/var/log/old.log");

    // "..." picks a file that need not exist yet.
    EXPECT_TRUE(Configure(log, {
        [&](QWidget* w) { QTimer::singleShot(0, w, [w] { Click(w, "btnSelectDir"); }); },
        [&](QWidget* picker) {
            // The picker runs its own event loop inside the click that opens it. That click was
            // therefore put on a zero timer: the first step has returned by the time the picker
            // appears, and this step can take its turn.
            auto* dialog = qobject_cast<QFileDialog*>(picker);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Select File");
            dialog->selectFile(QString::fromStdString(chosen));
            // QFileDialog declares accept as protected, so it is called by name through the
            // meta-object system.
            QMetaObject::invokeMethod(dialog, "accept");
        },
        [&](QWidget* w) {
            // This step is back on the first dialog once the picker has closed. The placeholders
            // in the chosen name must arrive unexpanded, as %y%m%d and not as a date.
            EXPECT_EQ(Text(w, "edFilename").toStdString(), chosen);
            Type(w, "edStopFormat", "stop %b");
            Child<QCheckBox>(w, "cbOverwrite")->setChecked(true);
            Click(w, "btnOk");
        },
    }));
    log = RoundTrip(log);
    EXPECT_EQ(file()->GetFilename(), chosen);
    EXPECT_EQ(file()->GetStartFormat(), "%a - %b");
    EXPECT_EQ(file()->GetStopFormat(), "stop %b");
    EXPECT_TRUE(file()->GetOverwrite());
}

TEST_F(LogFormsTest, TheHTTPDialogEditsAddressParametersAuthenticationAndScope) {
    Ref<ILogInterface> log = Create("HTTPGET");
    auto http = [&] { return Query<IHTTPLogInterface>(log); };
    http()->SetBaseURL("http://radio.example/now");
    // Two parameters share a name on purpose: the object and the dialog must keep both, while the
    // settings keep one, as the end of this test shows.
    http()->GetParams()->Add("title=%b");
    http()->GetParams()->Add("title=%a");
    http()->SetUser("studio");
    http()->SetPassword("s3cret");
    http()->SetOnStart(true);

    // Reads the grid as "name=value" lines, so the blank row comes out as a bare "=". Both cells
    // of each row must hold an item, since the pointers are used unchecked.
    auto rows = [](QWidget* w) {
        auto* grid = Child<QTableWidget>(w, "vleParameters");
        std::vector<std::string> out;
        for (int row = 0; row < grid->rowCount(); ++row) {
            out.push_back((grid->item(row, 0)->text() + "=" + grid->item(row, 1)->text()).toStdString());
        }
        return out;
    };
    EXPECT_FALSE(Configure(log, {[&](QWidget* w) {
        EXPECT_EQ(Text(w, "edBaseURL"), "http://radio.example/now");
        // The blank last row is where new parameters are typed.
        EXPECT_EQ(rows(w), (std::vector<std::string>{"title=%b", "title=%a", "="}));
        EXPECT_EQ(Text(w, "edUser"), "studio");
        EXPECT_EQ(Child<QLineEdit>(w, "edPassword")->echoMode(), QLineEdit::Password);
        auto* scope = Child<QListWidget>(w, "clbScope");
        EXPECT_EQ(scope->item(0)->text(), "Execute when starting an item");
        EXPECT_EQ(scope->item(0)->checkState(), Qt::Checked);
        EXPECT_EQ(scope->item(1)->checkState(), Qt::Unchecked);
        test::SaveScreenshot(*w);
        Child<QTableWidget>(w, "vleParameters")->item(0, 1)->setText("changed");
        Click(w, "btnCancel");
    }}));
    // The list still has its old first entry, so the dialog edits a copy in the grid and writes to
    // the object only on OK.
    EXPECT_EQ(http()->GetParams()->GetItem(0), "title=%b");

    EXPECT_TRUE(Configure(log, {[&](QWidget* w) {
        auto* grid = Child<QTableWidget>(w, "vleParameters");
        // Typing a name into the blank row, index 2, must add another blank row below it: three
        // rows become four, and row 3 is free for the next parameter.
        grid->item(2, 0)->setText("artist");
        EXPECT_EQ(grid->rowCount(), 4);
        grid->item(3, 0)->setText("empty");
        grid->item(0, 1)->setText("%b (%c)");
        Type(w, "edBaseURL", "http://radio.example:8080/np");
        Type(w, "edPassword", "");
        auto* scope = Child<QListWidget>(w, "clbScope");
        // Entry 0 stands for running on start and entry 1 for running on stop. Swapping the two
        // checks shows that each one reaches its own property, as GetOnStart and GetOnStop confirm
        // after the reload.
        scope->item(0)->setCheckState(Qt::Unchecked);
        scope->item(1)->setCheckState(Qt::Checked);
        test::SaveScreenshot(*w, "edited");
        Click(w, "btnOk");
    }}));
    EXPECT_EQ(http()->GetBaseURL(), "http://radio.example:8080/np");
    // Rows 0 to 3 each give one entry in grid order. A blank row at the end must not turn up here
    // as "=".
    std::vector<std::string> params;
    for (int i = 0; i < http()->GetParams()->GetCount(); ++i) {
        params.push_back(http()->GetParams()->GetItem(i));
    }
    // Repeated names and empty values are kept as the rows stand.
    EXPECT_EQ(params, (std::vector<std::string>{"title=%b (%c)", "title=%a", "artist=", "empty="}));
    log = RoundTrip(log);
    EXPECT_EQ(http()->GetBaseURL(), "http://radio.example:8080/np");
    EXPECT_EQ(http()->GetUser(), "studio");
    EXPECT_EQ(http()->GetPassword(), "");
    EXPECT_FALSE(http()->GetOnStart());
    EXPECT_TRUE(http()->GetOnStop());
    // As the settings keep them: one value per name, the last one, and no empty values.
    ASSERT_EQ(http()->GetParams()->GetCount(), 1);
    // Of the four entries saved, "title=%b (%c)" gives way to the later "title=%a", and "artist="
    // and "empty=" are dropped for having no value, which leaves one.
    EXPECT_EQ(http()->GetParams()->GetItem(0), "title=%a");
}

TEST_F(LogFormsTest, TheStreamingDialogsEditTheirServerFields) {
    Ref<ILogInterface> shoutcast = Create("Shoutcast");
    Query<IShoutcastLogInterface>(shoutcast)->SetURL("http://old:8000");
    EXPECT_TRUE(Configure(shoutcast, {[&](QWidget* w) {
        EXPECT_EQ(Text(w, "edURL"), "http://old:8000");
        EXPECT_EQ(Child<QLineEdit>(w, "edPassword")->echoMode(), QLineEdit::Password);
        // findChild is called directly because Child would report the missing widget as a failure,
        // and here its absence is what is expected: a mount belongs to the Icecast2 dialog only.
        EXPECT_EQ(w->findChild<QLineEdit*>("edMount"), nullptr);
        test::SaveScreenshot(*w, "shoutcast");
        Type(w, "edURL", "http://sc.example:8000");
        Type(w, "edPassword", "pw");
        Type(w, "edLogFormat", "%a - %b");
        Click(w, "btnOk");
    }}));
    shoutcast = RoundTrip(shoutcast);
    // Queried only after the round trip, so the checks below read the reloaded object and not the
    // one the dialog edited.
    auto sc = Query<IShoutcastLogInterface>(shoutcast);
    EXPECT_EQ(sc->GetURL(), "http://sc.example:8000");
    EXPECT_EQ(sc->GetPassword(), "pw");
    EXPECT_EQ(sc->GetLogFormat(), "%a - %b");

    Ref<ILogInterface> icecast = Create("Icecast2");
    Query<IIcecast2LogInterface>(icecast)->SetMount("/live");
    // Cancel comes first on this object, so the next dialog opens on the unchanged mount and the
    // values saved later can only come from that second run.
    EXPECT_FALSE(Configure(icecast, {[&](QWidget* w) {
        EXPECT_EQ(Text(w, "edMount"), "/live");
        Type(w, "edMount", "/other");
        Click(w, "btnCancel");
    }}));
    EXPECT_EQ(Query<IIcecast2LogInterface>(icecast)->GetMount(), "/live");
    EXPECT_TRUE(Configure(icecast, {[&](QWidget* w) {
        test::SaveScreenshot(*w, "icecast");
        Type(w, "edURL", "http://ice.example:8000/");
        Type(w, "edMount", "/stream");
        Type(w, "edUser", "source");
        Type(w, "edPassword", "hackme");
        Type(w, "edLogFormat", "%b");
        Click(w, "btnOk");
    }}));
    // All five fields were typed in the dialog, so each check below covers the whole way from edit
    // to object to settings and back.
    icecast = RoundTrip(icecast);
    auto ice = Query<IIcecast2LogInterface>(icecast);
    EXPECT_EQ(ice->GetURL(), "http://ice.example:8000/");
    EXPECT_EQ(ice->GetMount(), "/stream");
    EXPECT_EQ(ice->GetUser(), "source");
    EXPECT_EQ(ice->GetPassword(), "hackme");
    EXPECT_EQ(ice->GetLogFormat(), "%b");
}

} // namespace

} // namespace ondavera
