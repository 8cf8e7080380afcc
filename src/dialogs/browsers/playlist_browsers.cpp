/*
 * Provides two pages that show a playlist in a text tree: one filled from a playlist file, the
 * other showing the instance's recycle bin. Both hand the base class a playlist at construction
 * and then choose the visible columns. The file page starts with an empty playlist of its own and
 * fills it through Refresh, which does nothing while the file name is empty. CreateInteractive,
 * the caption-only constructor and the XML constructor all end in the same main constructor.
 */
#include "dialogs/browsers/playlist_browsers.h"

#include "core/instance/instance_routines.h"
#include "gui/framework/gui_routines.h"
#include "core/lists/factory.h"
#include "core/lists/xml.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "gui/framework/application.h"
#include "gui/lists/text_playlist_view.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playlist.h"

#include <QFileDialog>
#include <QHeaderView>

namespace ondavera {

namespace {

Ref<IPlaylist> NewPlaylistOf(IInstanceData* instance) {
    return instance->GetFactory()->CreatePlaylist();
}

// Falls back to a newly created playlist when the instance has no recycle bin, so the page is not
// built on a null reference.
Ref<IPlaylist> RecycleBinOf(IInstanceData* instance) {
    Ref<IPlaylist> bin = instance->GetRecycleBin();
    return bin ? bin : NewPlaylistOf(instance);
}

// Columns named in neither list keep the visibility they already had, so a caller has to list each
// column whose state matters to it.
void ShowColumns(TTextPlaylistTreeView& view, std::initializer_list<int> shown, std::initializer_list<int> hidden) {
    for (int column : shown) {
        view.header()->setSectionHidden(column, false);
    }
    for (int column : hidden) {
        view.header()->setSectionHidden(column, true);
    }
}

} // namespace

TPlaylistFileBrowserForm::TPlaylistFileBrowserForm(QWidget* owner, std::string fileName, std::string caption,
                                                   IInstanceData* instance)
    : TBasePlaylistBrowserForm(owner, std::move(caption), instance, NewPlaylistOf(instance)),
      fileName_(std::move(fileName)) {
    ShowColumns(*View(),
                {TTextPlaylistTreeView::colIndex, TTextPlaylistTreeView::colTitle, TTextPlaylistTreeView::colArtist,
                 TTextPlaylistTreeView::colDuration},
                {TTextPlaylistTreeView::colTime});
    // A file that cannot be read is reported; the page still opens, empty.
    RunGuarded("PlaylistFileBrowser", [this] { Refresh(); });
}

TPlaylistFileBrowserForm::TPlaylistFileBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance)
    : TPlaylistFileBrowserForm(owner, std::string{}, std::move(caption), instance) {}

// Restores a page from saved XML. The attribute name Filename must match the one SaveToXML writes,
// or the page would come back without its file.
TPlaylistFileBrowserForm::TPlaylistFileBrowserForm(QWidget* owner, const Ref<IXMLNode>& node, IInstanceData* instance)
    : TPlaylistFileBrowserForm(owner, Attribute(node, "Filename"), Attribute(node, "Caption"), instance) {}

TBrowserPage TPlaylistFileBrowserForm::CreateInteractive(QWidget* owner, IInstanceData* instance) {
    Ref<IConfiguration> config = instance->GetConfig();
    const std::string start = config ? ReadDefaultDirectories(*config, "AddPlaylistBrowser", "") : std::string{};
    // Qt's filters separate label and mask with brackets, one pair per line.
    QStringList filters;
    // The import filter is a flat list of label and mask pairs separated by bars: Lists|*.a;*.b
    // becomes Lists (*.a *.b). Qt wants spaces between masks, hence the replacement, and the loop
    // bound drops a last label that has no mask.
    const QStringList parts = QString::fromStdString(GetImportFilter(*instance)).split('|');
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    }
    const QString file = QFileDialog::getOpenFileName(owner, QString(), QString::fromStdString(start),
                                                      filters.join(";;"));
    if (file.isEmpty()) {
        return nullptr;
    }
    // Reached only after a file was chosen, so cancelling leaves the remembered folder as it was.
    RememberFolder(instance, "AddPlaylistBrowser", file.toStdString());
    return std::make_unique<TPlaylistFileBrowserForm>(owner, file.toStdString(), std::string{}, instance);
}

void TPlaylistFileBrowserForm::Refresh() {
    if (fileName_.empty()) {
        return;
    }
    // The file is read into a separate temporary playlist first. If loading throws, Assign is not
    // reached and the displayed playlist stays untouched.
    Ref<IPlaylist> loaded = Instance()->GetFactory()->CreateTemporaryPlaylist();
    loaded->LoadFromFile(fileName_);
    Playlist()->Assign(Ref<IBaseList>(loaded.get()));
}

Ref<IXMLElement> TPlaylistFileBrowserForm::SaveToXML(IXMLDocument& iDocument) {
    Ref<IXMLElement> node = TBasePlaylistBrowserForm::SaveToXML(iDocument);
    node->SetAttribute("Filename", fileName_);
    return node;
}

TRecycleBinBrowserForm::TRecycleBinBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance)
    : TBasePlaylistBrowserForm(owner, std::move(caption), instance, RecycleBinOf(instance)) {
    ShowColumns(*View(), {TTextPlaylistTreeView::colTime, TTextPlaylistTreeView::colTitle},
                {TTextPlaylistTreeView::colIndex, TTextPlaylistTreeView::colArtist,
                 TTextPlaylistTreeView::colDuration});
    // The Time column shows when each item really went on air.
    View()->OnGetStartTime = [](TTextPlaylistTreeView&, const Ref<IPlaylistItem>& item, TDateTime& time) {
        time = item->GetStartTime(sttReal);
    };
}

TRecycleBinBrowserForm::TRecycleBinBrowserForm(QWidget* owner, const Ref<IXMLNode>& node, IInstanceData* instance)
    : TRecycleBinBrowserForm(owner, Attribute(node, "Caption"), instance) {}

} // namespace ondavera
