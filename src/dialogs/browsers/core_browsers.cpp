/*
 * Fills a factory with the page classes under four categories. The general one receives the whole
 * list, separators included, while the other three receive one class each, so a folder, folder
 * tree or recycle bin page can be looked up by its category alone.
 */
#include "dialogs/browsers/core_browsers.h"

#include "dialogs/browsers/clock_browsers.h"

#include "core/lists/factory.h"
#include "dialogs/browsers/database_browsers.h"
#include "dialogs/browsers/folder_browsers.h"
#include "dialogs/browsers/playlist_browsers.h"

namespace ondavera {

void RegisterCoreBrowsers(IFactory& factory) {
    namespace category = FactoryCategory;
    // One class object serves as every separator and is registered three times, so entries under
    // the general category are not unique.
    const Ref<IFactoryClass> separator = TInstanceObject::GetFactoryClass<TDummyObject>();
    // The two folder pages get their factory class through TBaseDirectoryBrowserForm, the other
    // pages through TBaseBrowserForm. Keep to the matching base when adding a page.
    factory.RegisterClass(category::IBrowser, TBaseDirectoryBrowserForm::GetFactoryClass<TDirectoryBrowserForm>());
    factory.RegisterClass(category::IBrowser, TBaseDirectoryBrowserForm::GetFactoryClass<TDirectoryTreeBrowserForm>());
    factory.RegisterClass(category::IBrowser, TBaseBrowserForm::GetFactoryClass<TPlaylistFileBrowserForm>());
    factory.RegisterClass(category::IBrowser, separator);
    factory.RegisterClass(category::IBrowser, TBaseBrowserForm::GetFactoryClass<TDatabaseBrowserForm>());
    factory.RegisterClass(category::IBrowser, TBaseBrowserForm::GetFactoryClass<TDatabaseSearchBrowserForm>());
    factory.RegisterClass(category::IBrowser, TBaseBrowserForm::GetFactoryClass<TDatabasePlaylistBrowserForm>());
    factory.RegisterClass(category::IBrowser, separator);
    factory.RegisterClass(category::IBrowser, TBaseBrowserForm::GetFactoryClass<TClockBrowserForm>());
    factory.RegisterClass(category::IBrowser, TBaseBrowserForm::GetFactoryClass<TLEDClockBrowserForm>());
    factory.RegisterClass(category::IBrowser, separator);
    factory.RegisterClass(category::IBrowser, TBaseBrowserForm::GetFactoryClass<TRecycleBinBrowserForm>());
    // These three classes are also in the general list above, so replacing one of them means
    // changing both registrations.
    factory.RegisterClass(category::IRecycleBinBrowser, TBaseBrowserForm::GetFactoryClass<TRecycleBinBrowserForm>());
    factory.RegisterClass(category::IDirectoryBrowser, TBaseDirectoryBrowserForm::GetFactoryClass<TDirectoryBrowserForm>());
    factory.RegisterClass(category::IDirectoryTreeBrowser,
                          TBaseDirectoryBrowserForm::GetFactoryClass<TDirectoryTreeBrowserForm>());
}

} // namespace ondavera
