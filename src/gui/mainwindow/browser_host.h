#pragma once

#include "core/lists/xml.h"
#include "gui/framework/gui_options.h"

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace ondavera {

class IInstanceData;
class IPlaylist;

// What the main window needs of the browser host beside the playlists: its options, its
// pages, the "Browsers" element of a desktop, and the hand-over of items to the playlists.
// The host is a widget the main window owns and frees.
class IBrowserHostView {
public:
    virtual ~IBrowserHostView() = default;

    // Called by the host when the user sends items to the playlists: (host, items, mode).
    using TInsertCallback = std::function<void(IBrowserHostView* iHost, const Ref<IPlaylist>& iPlaylist, int iMode)>;

    virtual QWidget* GetWidget() = 0;
    // The host's options as it read them ("gui" / "Browser").
    virtual TBrowserOptions GetOptions() = 0;
    virtual void ClearPages() = 0;
    virtual int GetPageCount() = 0;
    // Adds a page of the browser class with this identifier.
    virtual void AddPage(const std::string& iClassID) = 0;
    virtual bool HasRecycleBinPage() = 0;
    virtual void AddRecycleBinPage() = 0;
    // The pages as a "Browsers" element of `iDocument`.
    virtual Ref<IXMLElement> SaveAsXML(const Ref<IXMLDocument>& iDocument) = 0;
    // Replaces the pages by those of a "Browsers" element.
    virtual void LoadFromXML(const Ref<IXMLNode>& iNode) = 0;
    virtual void SetInsertCallback(TInsertCallback iCallback) = 0;
};

// Makes the host of a main window: (owner, instance).
using TBrowserHostFactory = std::function<std::unique_ptr<IBrowserHostView>(QWidget* iOwner, IInstanceData* iInstance)>;
// nullptr restores the built-in host.
void SetBrowserHostFactory(TBrowserHostFactory iFactory);
std::unique_ptr<IBrowserHostView> CreateBrowserHostView(QWidget* iOwner, IInstanceData* iInstance);

} // namespace ondavera
