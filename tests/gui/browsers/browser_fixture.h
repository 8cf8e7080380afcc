#pragma once

#include "core/instance/database_list.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/services/engine_intf.h"
#include "core/settings/ini_configuration.h"
#include "gui/support/gui_test.h"
#include "playlist/core_classes.h"
#include "playlist/items/dummy_item.h"
#include "playlist/playlists/playlist.h"
#include "remote/remote_controller.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace ondavera::test {

// An instance with settings, a remote controller, a recycle bin and the browser classes.
class TBrowserInstance final : public TServiceInstance {
public:
    Ref<IPlaylist> GetRecycleBin() override { return recycleBin; }
    TOndaveraFeatures GetFeatures() override { return features; }
    Ref<IDatabaseList> GetDatabases() override { return databases; }
    Ref<IEngine> GetEngine() override { return engine; }

    Ref<IPlaylist> recycleBin;
    Ref<IEngine> engine;
    Ref<IDatabaseList> databases;
    TOndaveraFeatures features = DefaultOndaveraFeatures;
};

class TBrowserFixture {
public:
    TBrowserFixture();
    ~TBrowserFixture();

    IConfiguration& Config() { return *instance.GetConfig(); }
    Ref<IPlaylistItem> Item(const std::string& title);
    static std::vector<std::string> Titles(const Ref<IBaseList>& list);
    // Sends a command text as a remote would and lets it arrive.
    void Remote(const std::string& command);

    TTempDir dir;
    TBrowserInstance instance;
    Ref<TRemoteController> controller;
};

} // namespace ondavera::test
