/*
 * Runs storage imports against the server form of the database while the server is slow to commit
 * or goes down, and checks that each file ends up stored exactly once. The fixture writes small
 * WAV files, registers their folder as storage 1 and scans it, so that the list of new files is
 * ready before a test calls Import. Each test sets up its disturbance, imports, then compares the
 * returned status text, the remaining new files and the rows in the database. The deadline and the
 * shared server outlive a single test, so both are put back afterwards.
 */
#include "database/manager/storage_sync.h"
#include "manager_fixture.h"
#include "scripted_prompts.h"
#include "support/stereo_wav.h"

#include "core/lists/strings.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <thread>

namespace ondavera {
namespace {

using namespace std::chrono_literals;
using test::ManagerTest;
using test::TForm;
using test::TScriptedPrompts;

// An import into the server form of a storage folder of `files` new audio files.
class ServerImportTest : public ManagerTest {
protected:
    // Expects the fixture's connected db, and leaves sync scanned with exactly `files` new
    // entries. Names run from new000.wav, so Fill(3) ends at new002.wav.
    void Fill(int files) {
        root = instance.dir.Folder() + "music";
        std::filesystem::create_directories(root);
        Ref<IStrings> extensions = TStringsAdapter::Create();
        extensions->Add(".wav");
        instance.SetSupportedFileExtensions(extensions);
        for (int i = 0; i < files; ++i) {
            test::WriteMonoSineWav16(root + Format("/new%.3d.wav", i), 8000, 80, 440.0, 0.5);
        }
        own->Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Main', '', '" + root +
                  "')");
        // Comes after the INSERT, which went through another connection, and before sync is built
        // for storage 1.
        db->UpdateStorages();
        sync = std::make_unique<TDBStorageSync>(&instance, Ref<IOndaveraDB>(db), 1, prompts);
        Scan();
        ASSERT_EQ(sync->NewFiles().size(), static_cast<std::size_t>(files));
    }
    void Scan() {
        sync->ReadKnown();
        sync->StartScan(nullptr, nullptr);
        sync->WaitScan();
    }
    // The sync object goes before the database it works on is disconnected. The deadline is set
    // through a free function, not on the fixture, so it would carry over into later tests.
    void TearDown() override {
        sync.reset();
        SetServerDeadline(DefaultServerDeadline);
        ManagerTest::TearDown();
    }
    std::string Import(const std::function<void(int)>& progress = nullptr) {
        TDBStorageSync::TImportOptions options;
        options.NoAutoCue = true;
        return sync->Import(options, {[](const std::string&, const std::string&) {},
                                      [&](int position, int) {
                                          if (progress) {
                                              progress(position);
                                          }
                                      },
                                      [] {}});
    }

    std::string root;
    TScriptedPrompts prompts;
    std::unique_ptr<TDBStorageSync> sync;
};

// A commit the server finishes after the deadline: the import reconnects, finds the file's
// row once the old connection's commit has ended, and stores the file once.
TEST_P(ServerImportTest, AFileWhoseCommitOutlastsTheDeadlineIsStoredOnce) {
    // The connection from SetUp was opened before this deadline was loaded, hence the disconnect
    // and connect below.
    instance.GetConfig()->WriteInteger(ccMain, ServerDeadlineSection, ServerDeadlineKey, 2);
    LoadServerDeadline(*instance.GetConfig());
    db->Disconnect();
    db->Connect();
    own->Exec("CREATE FUNCTION slow_commit() RETURNS trigger AS $$ BEGIN PERFORM pg_sleep(2.5); RETURN NULL; END $$ "
              "LANGUAGE plpgsql");
    // Being deferred, the trigger fires at COMMIT and not at the INSERT, so the 2.5 s sleep
    // outlasts the 2 s deadline in the commit itself. Only the second of the three files is held
    // up.
    own->Exec("CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON item_filenames DEFERRABLE INITIALLY DEFERRED "
              "FOR EACH ROW WHEN (NEW.filename = 'new001.wav') EXECUTE FUNCTION slow_commit()");
    Fill(3);
    const std::string status = Import();
    // rfind with position 0 tests for a prefix, as the text goes on with a duration that varies.
    EXPECT_EQ(status.rfind("Import complete. 3 files were imported (0 errors) in ", 0), 0u) << status;
    EXPECT_TRUE(sync->NewFiles().empty());
    EXPECT_EQ(own->Count("item_filenames", "filename='new001.wav'"), 1);
    EXPECT_EQ(own->Count("item_filenames", "storage=1"), 3);
    // A fresh scan reads the known names from the database again, so it would reveal a file the
    // import had only dropped from its list.
    Scan();
    EXPECT_TRUE(sync->NewFiles().empty());
}

// A server restart of two seconds in the middle of an import: the import waits for the
// reconnect and goes on; every file is stored, each once.
TEST_P(ServerImportTest, AServerRestartDuringAnImportStoresEveryFileOnce) {
    constexpr int Files = 800;
    Fill(Files);
    // Read now because the admin connection is given up before the restart and has to be reopened
    // by name.
    const std::string database = own->Value("SELECT current_database()");
    // The server dies with the thread that started it: the thread that restarts it lives until
    // the import has ended, and stops it then for this thread to start it for the next tests.
    std::mutex mutex;
    // The mutex guards the three flags: begin asks for the restart, end reports that the import is
    // over, restarted records that the outage took place.
    std::condition_variable cv;
    bool begin = false;
    bool end = false;
    bool restarted = false;
    std::thread restart([&] {
        std::unique_lock lock(mutex);
        // Waiting for end as well lets the thread finish, and join return, when the import never
        // reaches the trigger position.
        cv.wait(lock, [&] { return begin || end; });
        if (begin) {
            // Released during the outage so that the progress callback and the end of the import
            // can take the mutex without waiting for the restart.
            lock.unlock();
            test::SharedPostgresServer().Stop();
            std::this_thread::sleep_for(2s);
            test::SharedPostgresServer().Start();
            lock.lock();
            restarted = true;
            cv.wait(lock, [&] { return end; });
        }
        test::SharedPostgresServer().Stop();
    });
    own->admin = nullptr;
    const std::string status = Import([&](int position) {
        // With 800 files this is position 200, which leaves most of the import to run through the
        // outage.
        if (position == Files / 4) {
            std::lock_guard lock(mutex);
            begin = true;
            cv.notify_all();
        }
    });
    {
        std::lock_guard lock(mutex);
        end = true;
        cv.notify_all();
    }
    restart.join();
    test::SharedPostgresServer().Start();
    // Read without the mutex, since join has already ended the only thread that writes it.
    ASSERT_TRUE(restarted);
    own->admin = DriverManager().GetConnectionFromInfo(test::PostgresInfo(database));
    EXPECT_EQ(status.rfind(Format("Import complete. %d files were imported (0 errors) in ", Files), 0), 0u) << status;
    EXPECT_TRUE(sync->NewFiles().empty());
    EXPECT_EQ(own->Count("item_filenames", "storage=1"), Files);
    EXPECT_EQ(own->Value("SELECT COUNT(DISTINCT filename) FROM item_filenames WHERE storage=1"), std::to_string(Files));
    // The fixture sets the sequence to 1000, so imported items start at 1001 and its own four rows
    // are not counted.
    EXPECT_EQ(own->Count("items", "idx>1000"), Files);
    // Shows that the import really lost its connection; without this the test could pass with the
    // outage unnoticed.
    const std::vector<std::string> errors = instance.Log(lcError);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                            [](const std::string& e) { return e.rfind("Lost connection to ", 0) == 0; }))
        << testing::PrintToString(errors);
}

// Pro only, as the tests rely on plpgsql triggers and on a server that can be stopped.
INSTANTIATE_TEST_SUITE_P(Forms, ServerImportTest, ::testing::Values(TForm::Pro),
                         [](const auto& info) { return test::FormName(info.param); });

} // namespace
} // namespace ondavera
