/*
 * Gives each test an instance with settings in a temporary folder, a system log and two logging
 * modules, and takes them down in reverse. A test writes interface sections with Configure, has
 * Load turn them into interfaces, starts a log with an item from Song and calls Settle before it
 * looks at Errors or a file. Reports and requests run on behind the test's back, so a result read
 * before Settle may be incomplete.
 */
#pragma once

#include "core/lists/strings.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "core/settings/ini_configuration.h"
#include "playlist/items/dummy_item.h"
#include "scripting/logging/core_logging_module.h"
#include "scripting/logging/http_module.h"
#include "scripting/logging/http_thread.h"
#include "support/manual_clock.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ondavera::test {

// An instance with settings, the system log and the two logging modules; log interfaces come
// from the settings of category "logging", as the program loads them.
class LogFixture : public ::testing::Test {
protected:
    LogFixture() {
        config_ = MakeRef<TIniFileConfiguration>(dir_.Folder());
        instance_.SetConfig(Ref<IConfiguration>(config_));
        logger_ = MakeRef<TLogger>(&instance_);
        instance_.SetLogger(Ref<ILogger>(logger_));
        coreLogging_ = MakeRef<TCoreLoggingModule>(&instance_);
        coreLogging_->Initialize();
        http_ = MakeRef<THTTPModule>(&instance_);
        http_->Initialize();
    }
    ~LogFixture() override {
        // Nothing may still be under way when the interfaces are cleared, and they go before the
        // modules are finalized.
        Settle();
        logger_->GetLogInterfaces()->Clear();
        http_->Finalize();
        coreLogging_->Finalize();
        instance_.SetLogger(nullptr);
    }

    // Writes one log interface's section: "Type" and the keys given.
    void Configure(int n, const std::string& type, const std::map<std::string, std::string>& keys) {
        // Configure(0, ...) writes section "LogInterface0". Keys that are not given keep what an
        // earlier call in the same test wrote.
        const std::string section = "LogInterface" + std::to_string(n);
        config_->WriteString(ccLogging, section, "Type", type);
        for (const auto& [key, value] : keys) {
            if (key == "Password") {
                config_->WritePassword(ccLogging, section, key, value);
            } else {
                config_->WriteString(ccLogging, section, key, value);
            }
        }
    }
    Ref<ILogInterfaceList> Load() {
        Ref<ILogInterfaceList> list = logger_->GetLogInterfaces();
        // A second Load in one test starts from an empty list, so interfaces of the earlier
        // settings do not report again.
        list->Clear();
        list->LoadConfig();
        return list;
    }
    Ref<IPlaylistItem> Song(const std::string& title, const std::string& artist = "Band") {
        auto item = MakeRef<TDummyPlaylistItem>(&instance_);
        item->SetTitle(title);
        item->GetArtists()->Add(artist);
        return Ref<IPlaylistItem>(item);
    }
    // Every report delivered and every request it started ended.
    void Settle() {
        // A report can start a request, and the end of a request can post again, for instance an
        // error, so the dispatcher is waited for on both sides of the requests.
        instance_.WaitUntilIdle();
        THTTPRequestThreads::Global().WaitUntilIdle();
        instance_.WaitUntilIdle();
    }
    // Collects the errors logged since the fixture was built, in log order; Load does not reset
    // them.
    std::vector<std::string> Errors() {
        std::vector<std::string> texts;
        Ref<ILogEntryList> entries = logger_->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            if (entries->GetItem(i)->GetCategory() == lcError) {
                texts.push_back(entries->GetItem(i)->GetMessage());
            }
        }
        return texts;
    }
    // Reads the bytes unchanged, line ends included. A file that cannot be opened gives an empty
    // string, just as an empty file does.
    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Members are destroyed from the bottom up: the references go before the instance, and the
    // instance before its folder and clock.
    TManualClockScope clock_;
    TTempDir dir_;
    TServiceInstance instance_;
    Ref<TIniFileConfiguration> config_;
    Ref<TLogger> logger_;
    Ref<TCoreLoggingModule> coreLogging_;
    Ref<THTTPModule> http_;
};

} // namespace ondavera::test
