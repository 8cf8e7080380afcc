#pragma once

#include "core/log/logger.h"
#include "core/object/message_queue.h"
#include "core/services/engine_intf.h"
#include "core/settings/ini_configuration.h"
#include "dialogs/framework/config_form.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "remote/remote_controller.h"
#include "support/log_texts.h"
#include "support/message_recorder.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ondavera::test {

// An instance with settings, a logger, a remote controller, a command list and the engine
// counts a test sets.
class TRemoteUiInstance final : public TServiceInstance {
public:
    void SetEngineInfo(Ref<IEngineInfo> info) { info_ = std::move(info); }
    Ref<IEngineInfo> GetEngineInfo() override { return info_; }
    Ref<IStrings> GetCommandList() override {
        auto list = TStringsAdapter::Create();
        for (const char* command : {"ON AIR", "PLAYLIST 1 NEXT", "PLAYLIST 1 STOP", "PFL PLAY", "PFL CUE"}) {
            list->Add(command);
        }
        return list;
    }

private:
    Ref<IEngineInfo> info_;
};

class RemoteUiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir_.Folder()));
        instance_.SetConfig(config_);
        logger_ = Ref<ILogger>(MakeRef<TLogger>(&instance_));
        instance_.SetLogger(logger_);
        controller_ = Ref<IRemoteController>(MakeRef<TRemoteController>(&instance_));
        instance_.SetRemoteController(controller_);
        commands_ = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
        commands_->MessageQueue()->Subscribe(controller_.get());
    }
    void TearDown() override {
        DrainEvents(instance_);
        controller_->Finalize();
        DrainEvents(instance_);
        commands_ = nullptr;
        instance_.SetRemoteController(nullptr);
        controller_ = nullptr;
        instance_.SetSerialPortManager(nullptr);
        instance_.SetLogger(nullptr);
        logger_ = nullptr;
    }

    // Opens the object's dialog through the program's routine and hands it to `step`.
    bool Configure(const Ref<IInterface>& object, std::function<void(QWidget*)> step) {
        TModalScript script({std::move(step)});
        return ConfigureObject(&instance_, object);
    }
    template <class W> static W* Child(QWidget* dialog, const char* name) {
        W* widget = dialog->findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static void Click(QWidget* dialog, const char* button) {
        QTest::mouseClick(Child<QPushButton>(dialog, button), Qt::LeftButton);
    }

    // The "EXECUTE" parts so far, and forgets them.
    std::vector<std::string> TakeExecuted() {
        DrainEvents(instance_);
        std::vector<std::string> parts;
        for (const TMessageRecorder::TRecord& r : commands_->Records()) {
            if (r.message->GetMessageType() == "EXECUTE") {
                parts.push_back(r.message->GetData(0).As<std::string>());
            }
        }
        commands_ = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
        commands_->MessageQueue()->Subscribe(controller_.get());
        return parts;
    }

    TTempDir dir_;
    TRemoteUiInstance instance_;
    Ref<IConfiguration> config_;
    Ref<ILogger> logger_;
    Ref<IRemoteController> controller_;
    Ref<TMessageRecorder> commands_;
};

} // namespace ondavera::test
