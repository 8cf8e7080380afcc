/*
 * Builds an instance on which dialogs can be opened with fixed surroundings: two databases, two
 * serial ports and the playlist counts. A test derives from TDialogFixture, creates an object by
 * category and class identifier, opens its dialog and then works the widgets by their object
 * names. Everything shares the one instance, so the constructor registers the classes and their
 * dialogs before a test can ask for them, and the destructor empties the database list while that
 * instance still exists.
 */
#pragma once

#include "core/instance/database_list.h"
#include "core/lists/strings.h"
#include "dialogs/framework/cue_dialogs.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "playlist/core_classes.h"
#include "support/fake_database.h"
#include "support/fake_engine_info.h"
#include "support/service_instance.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondavera::test {

// An instance with the playlist model's classes, the dialogs of actions and cue items, a
// number of playlists, serial ports and databases.
class TDialogInstance final : public TServiceInstance {
public:
    // This getter and the two below hand out the public fields, so a test can swap a field and the
    // next call sees it.
    Ref<IEngineInfo> GetEngineInfo() override { return engineInfo; }
    Ref<IDatabaseList> GetDatabases() override { return databases; }
    TOndaveraFeatures GetFeatures() override { return features; }

    Ref<IEngineInfo> engineInfo;
    Ref<IDatabaseList> databases;
    TOndaveraFeatures features = DefaultOndaveraFeatures;
};

// All databases of this type share one class identifier; only the unique identifier and the
// caption tell them apart.
class TNamedDatabase final : public TFakeDatabase {
public:
    TNamedDatabase(IInstanceData* instance, std::string id, std::string caption)
        : TFakeDatabase(instance), id_(std::move(id)), caption_(std::move(caption)) {}
    ONDAVERA_CLASS_ID("NamedDB")
    std::string GetUniqueID() override { return id_; }
    std::string GetCaption() override { return caption_; }

private:
    std::string id_;
    std::string caption_;
};

class TFixedPorts final : public TInterfacedObject, public virtual ISerialPortManager {
public:
    explicit TFixedPorts(std::vector<std::string> names) : names_(std::move(names)) {}
    // Makes a new list on each call, so a caller that changes it does not alter the names of later
    // calls.
    Ref<IStrings> GetPortList() override {
        auto list = TStringsAdapter::Create();
        for (const std::string& name : names_) {
            list->Add(name);
        }
        return list;
    }
    // Ports can be listed and chosen here but not opened.
    Ref<IComPort> GetPort(const std::string&) override { return nullptr; }

private:
    std::vector<std::string> names_;
};

class TDialogFixture {
public:
    TDialogFixture() {
        InstallPlaylistModel();
        RegisterCoreClasses(instance.Factory());
        RegisterCoreConfigForms(instance.Factory());
        // Two playlists with two players each, and no cart players.
        instance.engineInfo = Ref<IEngineInfo>(MakeRef<TFakeEngineInfo>(std::vector<int>{2, 2}, 0));
        instance.databases = Ref<IDatabaseList>(MakeRef<TDatabaseList>(&instance));
        instance.databases->Add(Ref<IInterface>(MakeRef<TNamedDatabase>(&instance, "db-music", "Music")));
        instance.databases->Add(Ref<IInterface>(MakeRef<TNamedDatabase>(&instance, "db-ads", "Adverts")));
        instance.SetSerialPortManager(
            Ref<ISerialPortManager>(MakeRef<TFixedPorts>(std::vector<std::string>{"COM1", "COM2"})));
    }
    // The databases were made with a pointer to the instance and are let go first. Draining comes
    // second so that it also covers events posted by the clearing.
    ~TDialogFixture() {
        instance.databases->Clear();
        DrainEvents(instance);
    }

    // A new object of the factory class with that identifier in the category.
    Ref<IInterface> Create(const TGUID& category, const std::string& classID) {
        // The first class with the identifier wins. Without a match the test is marked as failed
        // but goes on, and the caller gets null.
        for (const Ref<IFactoryClass>& cls : instance.Factory().GetClasses(category)) {
            if (cls->GetClassID() == classID) {
                return cls->CreateInstance(&instance);
            }
        }
        ADD_FAILURE() << "no class " << classID;
        return nullptr;
    }

    // A missing widget is reported under its name without ending the test, and the result is then
    // null.
    template <class W> static W* Child(QWidget* dialog, const char* name) {
        W* widget = dialog->findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static void Click(QWidget* dialog, const char* button) {
        QTest::mouseClick(Child<QPushButton>(dialog, button), Qt::LeftButton);
    }

    TDialogInstance instance;
};

} // namespace ondavera::test
