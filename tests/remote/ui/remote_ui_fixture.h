/*
 * Sets up what the remote dialog tests share: an instance with settings in a temporary folder, a
 * logger, a remote controller and a recorder listening to that controller. Dialogs are opened
 * through ConfigureObject while a modal script drives them, so a test supplies only the steps to
 * take inside. Executed commands are read from the recorded "EXECUTE" messages after the event
 * queue is drained. A second fixture adds one remote module and remotes loaded from the settings.
 * Teardown runs from the remotes and the module down to the controller and the logger.
 */
#pragma once

#include "core/log/logger.h"
#include "core/object/message_queue.h"
#include "core/services/engine_intf.h"
#include "core/settings/ini_configuration.h"
#include "dialogs/framework/config_form.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "core/instance/module.h"
#include "remote/remote_controller.h"
#include "remote/serial_port_manager.h"
#include "remote/ui/remote_forms.h"
#include "serial_fixture.h"
#include "support/log_texts.h"
#include "support/message_recorder.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

namespace ondavera::test {

// An instance with settings, a logger, a remote controller, a command list and the engine
// counts a test sets.
class TRemoteUiInstance final : public TServiceInstance {
public:
    // Until a test calls this, GetEngineInfo returns null.
    void SetEngineInfo(Ref<IEngineInfo> info) { info_ = std::move(info); }
    Ref<IEngineInfo> GetEngineInfo() override { return info_; }
    Ref<IStrings> GetCommandList() override {
        auto list = TStringsAdapter::Create();
        // Tests rely on the order and the count: they pick "PFL CUE" as index 4 and expect "ON
        // AIR" first.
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
        // The configuration goes in first, before the logger and the controller are built on the
        // instance.
        instance_.SetConfig(config_);
        logger_ = Ref<ILogger>(MakeRef<TLogger>(&instance_));
        instance_.SetLogger(logger_);
        controller_ = Ref<IRemoteController>(MakeRef<TRemoteController>(&instance_));
        instance_.SetRemoteController(controller_);
        commands_ = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
        // The recorder subscribes its queue to the controller, which is how the controller's
        // messages come to be recorded.
        commands_->MessageQueue()->Subscribe(controller_.get());
    }
    void TearDown() override {
        // Drained before Finalize for messages still waiting, and again after it for those
        // Finalize itself may post, while the recorder and the controller still exist.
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
        // The script must exist before the dialog opens, because ConfigureObject returns only when
        // the dialog has closed. Its result is true for OK and false for Cancel.
        TModalScript script({std::move(step)});
        return ConfigureObject(&instance_, object);
    }
    template <class W> static W* Child(QWidget* dialog, const char* name) {
        // Finds the control by object name and type, so a control renamed or changed to another
        // class fails here with the name in the message.
        W* widget = dialog->findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // A serial port manager that finds the two ports as COM1 and COM2.
    void UsePorts(TPty& first, TPty& second) {
        // Links with serial device names point at the two pseudo terminals, so the manager's
        // search pattern matches them without real hardware. ttyUSB0 becomes COM1 and ttyUSB1
        // becomes COM2. The caller keeps both terminals alive for as long as the ports are used.
        const std::filesystem::path devices = dir_.Path() / "dev";
        std::filesystem::create_directories(devices);
        std::filesystem::create_symlink(first.Path(), devices / "ttyUSB0");
        std::filesystem::create_symlink(second.Path(), devices / "ttyUSB1");
        instance_.SetSerialPortManager(Ref<ISerialPortManager>(
            MakeRef<TSerialPortManager>(&instance_, std::vector<std::string>{(devices / "ttyUSB*").string()})));
    }
    static void Click(QWidget* dialog, const char* button) {
        QTest::mouseClick(Child<QPushButton>(dialog, button), Qt::LeftButton);
    }

    // The "EXECUTE" parts so far, and forgets them.
    std::vector<std::string> TakeExecuted() {
        // Messages still queued would otherwise be missed now and turn up in the next call.
        DrainEvents(instance_);
        std::vector<std::string> parts;
        for (const TMessageRecorder::TRecord& r : commands_->Records()) {
            if (r.message->GetMessageType() == "EXECUTE") {
                parts.push_back(r.message->GetData(0).As<std::string>());
            }
        }
        // A new recorder replaces the old one, so the next call reports only what was executed
        // after this one. It has to subscribe to the controller again.
        commands_ = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
        commands_->MessageQueue()->Subscribe(controller_.get());
        return parts;
    }

    // Declared first and so destroyed last, after the instance and the configuration that use the
    // folder.
    TTempDir dir_;
    TRemoteUiInstance instance_;
    Ref<IConfiguration> config_;
    Ref<ILogger> logger_;
    Ref<IRemoteController> controller_;
    Ref<TMessageRecorder> commands_;
};

// The windows installed as the program installs them and one remote module loaded, whose
// remotes come from the settings of section Remote0.
class RemoteModuleFixture : public RemoteUiFixture {
protected:
    // Called by the test or its SetUp, not by this fixture, since the module type differs. Without
    // the call module_ stays null, which TearDown allows for.
    template <class M> void Use() {
        InstallRemoteWindows();
        module_ = Ref<IModule>(MakeRef<M>(&instance_));
        module_->Initialize();
    }
    void TearDown() override {
        // The test's own reference and the controller's remotes are released before the module
        // that supplied their classes is finalized.
        remote_ = nullptr;
        controller_->Clear();
        if (module_) {
            module_->Finalize();
        }
        RemoteUiFixture::TearDown();
    }
    // The remote of section Remote0, loaded as the controller loads it.
    Ref<IRemote> Load(const std::string& type) {
        config_->WriteString(ccRemote, "Remote0", "Type", type);
        controller_->LoadConfig();
        EXPECT_EQ(controller_->GetCount(), 1);
        // Null when nothing was loaded, for example for a type that no module registered.
        return controller_->GetCount() ? controller_->GetItem(0) : nullptr;
    }
    Ref<IRemote> RoundTrip(const Ref<IRemote>& remote) {
        // Saves first, then clears, so the returned remote is built only from what reached the
        // settings.
        remote->SaveConfig("Remote0");
        controller_->Clear();
        controller_->LoadConfig();
        return controller_->GetCount() ? controller_->GetItem(0) : nullptr;
    }
    // The dialog that the program opens for the object, and its priority.
    void ExpectDialog(const Ref<IInterface>& object, const std::type_info& dialog, int priority) {
        Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(&instance_, object);
        ASSERT_TRUE(adapter);
        EXPECT_EQ(adapter->GetPriority(object), priority);
        // The form has no parent and is never shown; only its exact class matters, and it is
        // deleted here.
        TBaseConfigForm* form = adapter->CreateEmbedded(nullptr, &instance_, object);
        EXPECT_EQ(typeid(*form), dialog);
        delete form;
    }

    Ref<IModule> module_;
    Ref<IRemote> remote_;
};

} // namespace ondavera::test
