/*
 * Builds the program instance the browser tests run against: playlist, core and browser classes,
 * two audio extensions, settings in a temporary folder, a remote controller, a recycle bin and a
 * database list. Tests derive from this fixture, so the constructor has finished before a test
 * body starts and the destructor runs after it.
 */
#include "gui/browsers/browser_fixture.h"

#include "audio/files/bass_file_type_handler.h"
#include "dialogs/browsers/core_browsers.h"

namespace ondavera::test {

TBrowserFixture::TBrowserFixture() {
    InstallPlaylistModel();
    RegisterCoreClasses(instance.Factory());
    instance.Factory().RegisterClass(FactoryCategory::IFileTypeHandler,
                                     TBassFileTypeHandler::GetFactoryClass<TBassFileTypeHandler>());
    RegisterCoreBrowsers(instance.Factory());
    for (const char* ext : {".wav", ".mp3"}) {
        instance.GetSupportedFileExtensions()->Add(ext);
    }
    std::filesystem::create_directories(dir.Path() / "config");
    instance.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder() + "config/")));
    controller = MakeRef<TRemoteController>(&instance);
    instance.SetRemoteController(Ref<IRemoteController>(controller.get()));
    instance.recycleBin = NewRecycleBin(&instance);
    instance.databases = Ref<IDatabaseList>(MakeRef<TDatabaseList>(&instance));
}

TBrowserFixture::~TBrowserFixture() {
    DrainEvents(instance);
    // The first drain lets pending events run while the databases are still listed, and the second
    // handles whatever clearing the list has queued.
    instance.databases->Clear();
    DrainEvents(instance);
}

Ref<IPlaylistItem> TBrowserFixture::Item(const std::string& title) {
    auto item = Ref<IPlaylistItem>(MakeRef<TDummyPlaylistItem>(&instance));
    item->SetTitle(title);
    return item;
}

std::vector<std::string> TBrowserFixture::Titles(const Ref<IBaseList>& list) {
    std::vector<std::string> titles;
    // A null list gives an empty result, because the pointer is tested before the count.
    for (int i = 0; list && i < list->GetCount(); ++i) {
        titles.push_back(Query<IPlaylistItem>(list->GetListItem(i))->GetTitle());
    }
    return titles;
}

void TBrowserFixture::Remote(const std::string& command) {
    controller->ExecuteCommand(command);
    DrainEvents(instance);
}

} // namespace ondavera::test
