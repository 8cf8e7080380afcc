#pragma once

#include "dialogs/browsers/browser_form.h"

namespace ondavera {

// The items of one playlist file, read again on Refresh; the page never writes the file.
class TPlaylistFileBrowserForm final : public TBasePlaylistBrowserForm {
public:
    ONDAVERA_FORM_CLASS("PlaylistFileBrowser", "Playlist")
    TPlaylistFileBrowserForm(QWidget* owner, std::string fileName, std::string caption, IInstanceData* instance);
    TPlaylistFileBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance);
    TPlaylistFileBrowserForm(QWidget* owner, const Ref<IXMLNode>& node, IInstanceData* instance);
    // Asks for a playlist file; empty when the user cancels.
    static TBrowserPage CreateInteractive(QWidget* owner, IInstanceData* instance);

    const std::string& FileName() const { return fileName_; }
    int GetImageIndex() const override { return 2; }
    // Raises the importer's failure and keeps the items shown before.
    void Refresh() override;
    Ref<IXMLElement> SaveToXML(IXMLDocument& iDocument) override;

private:
    std::string fileName_;
};

// The instance's recycle bin, live: what went on air and its title.
class TRecycleBinBrowserForm final : public TBasePlaylistBrowserForm, public virtual IRecycleBinBrowser {
public:
    ONDAVERA_FORM_CLASS("RecycleBinBrowser", "Recycle Bin")
    TRecycleBinBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance);
    TRecycleBinBrowserForm(QWidget* owner, const Ref<IXMLNode>& node, IInstanceData* instance);

    int GetImageIndex() const override { return 0; }
};

} // namespace ondavera
