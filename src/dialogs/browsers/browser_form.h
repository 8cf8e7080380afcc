#pragma once

#include "core/lists/base_list.h"
#include "dialogs/browsers/browser_rules.h"
#include "gui/framework/factory_form.h"
#include "gui/framework/gui_options.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAbstractItemView;

namespace ondavera {

class IPlaylist;
class IXMLDocument;
class IXMLElement;
class IXMLNode;
class TTextPlaylistTreeView;

// Every browser page implements it; its GUID is the factory category of page classes.
class IBrowser : public virtual IInterface {};
ONDAVERA_INTERFACE(IBrowser, "{2E157EF2-D98D-4C5A-8C10-FD463B21C249}")

// The recycle bin page, so the host can tell whether one is open.
class IRecycleBinBrowser : public virtual IInterface {};
ONDAVERA_INTERFACE(IRecycleBinBrowser, "{1D4C9130-6BC7-44AE-88FB-612B06817EF1}")

// The separator between groups of page classes in the factory's browser list.
class IDummyObject : public virtual IInterface {};
ONDAVERA_INTERFACE(IDummyObject, "{95AE0641-A5DA-4198-887A-08646BFBA7B5}")

class TBaseBrowserForm;
using TBrowserPage = std::unique_ptr<TBaseBrowserForm>;

// The factory class of a page class. The pages come without owner; the caller owns them.
class IBrowserClass : public virtual IFactoryClass {
public:
    virtual TBrowserPage CreateBrowser(IInstanceData* iInstance) = 0;
    // Asks the user what the page shows first; empty when the user cancels.
    virtual TBrowserPage CreateBrowserInteractive(IInstanceData* iInstance) = 0;
    virtual TBrowserPage CreateBrowserFromXML(IInstanceData* iInstance, const Ref<IXMLNode>& iNode) = 0;
};
ONDAVERA_INTERFACE(IBrowserClass, "{F3FAB9D8-70A3-4E7E-91B2-958717B8FAD5}")

class IDirectoryBrowserClass : public virtual IBrowserClass {
public:
    virtual TBrowserPage CreateBrowserWithDirectory(IInstanceData* iInstance, const std::string& iDirectory) = 0;
};
ONDAVERA_INTERFACE(IDirectoryBrowserClass, "{1E8AEB3B-9F0B-492F-AB77-4FDD3D14A1B7}")

// A page of the browser area: shows one source of items and hands the chosen ones to its
// host. Constructors of a page class T, as the adapters call them:
//   T(owner, caption, instance), T(owner, XML node, instance),
// and optionally a static T::CreateInteractive(owner, instance). GUI thread only.
class TBaseBrowserForm : public TBaseFactoryForm, public virtual IBrowser {
public:
    using TItemsChosen =
        std::function<void(TBaseBrowserForm& sender, const Ref<IPlaylist>& items, std::uint8_t mode)>;

    TBaseBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance);

    template <class T> static Ref<IFactoryClass> GetFactoryClass();

    const std::string& CustomCaption() const { return customCaption_; }
    void SetCustomCaption(std::string value) { customCaption_ = std::move(value); }
    TBrowserOptions Options() const { return options_; }

    // The custom caption, else the class description.
    virtual std::string GetCaption() const;
    virtual std::string GetHint() const { return GetCaption(); }
    // Index into the host's page icons: 0 recycle bin, 1 folder, 2 playlist, 3 clock, 4 database.
    virtual int GetImageIndex() const = 0;
    // The chosen items as a new list the caller owns; the base has none.
    virtual Ref<IPlaylist> GetSelectedItems();
    virtual void Refresh() {}
    virtual void ExecuteCommand(TBrowserCommand iCommand, const std::string& iArgument);
    // The page's element, not yet attached to the document.
    virtual Ref<IXMLElement> SaveToXML(IXMLDocument& iDocument);

    // Hands the selected items to the listener; nothing without a listener or a selection.
    void ChooseItems(std::uint8_t iMode);
    TItemsChosen OnItemsChosen;

protected:
    // The value of an attribute of a page's element; empty when absent.
    static std::string Attribute(const Ref<IXMLNode>& node, const std::string& name);

private:
    std::string customCaption_;
    TBrowserOptions options_;
};

// A page built on a tree or list view: takes the remote cursor and selection commands.
class TBaseVTBrowserForm : public TBaseBrowserForm {
public:
    using TBaseBrowserForm::TBaseBrowserForm;

    QAbstractItemView* Tree() const { return tree_; }
    void ExecuteCommand(TBrowserCommand iCommand, const std::string& iArgument) override;

protected:
    void SetTree(QAbstractItemView* tree) { tree_ = tree; }

private:
    QAbstractItemView* tree_ = nullptr;
};

// A page that shows a playlist in the plain list view; items can be dragged out, nothing
// dropped in.
class TBasePlaylistBrowserForm : public TBaseVTBrowserForm {
public:
    TBasePlaylistBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance,
                             Ref<IPlaylist> playlist);

    Ref<IPlaylist> Playlist() const { return playlist_; }
    TTextPlaylistTreeView* View() const { return view_; }
    // Copies of the selected items, in row order.
    Ref<IPlaylist> GetSelectedItems() override;

protected:
    // Shows `playlist` in place of the current one; answers the one it replaced.
    Ref<IPlaylist> ReplacePlaylist(Ref<IPlaylist> playlist);

private:
    Ref<IPlaylist> playlist_;
    TTextPlaylistTreeView* view_;
};

// The factory class of a page class T.
template <class T>
class TBaseBrowserAdapter : public TInterfacedObject, public virtual IBrowserClass {
public:
    std::string GetClassID() override { return T::GetClassID(); }
    std::string GetClassDescription() override { return T::GetClassDescription(); }
    std::string GetClassCategory() override { return T::GetClassCategory(); }
    void InitializeClass(IInstanceData*) override {}
    Ref<IInterface> CreateInstance(IInstanceData* iInstance) override {
        return Ref<IInterface>(static_cast<IFactoryForm*>(CreateBrowser(iInstance).release()));
    }
    Ref<IInterface> CreateInstanceWithParameters(IInstanceData* iInstance, const TVariantArray&) override {
        return CreateInstance(iInstance);
    }
    TBrowserPage CreateBrowser(IInstanceData* iInstance) override {
        return std::make_unique<T>(nullptr, std::string{}, iInstance);
    }
    TBrowserPage CreateBrowserInteractive(IInstanceData* iInstance) override {
        if constexpr (requires { T::CreateInteractive(nullptr, iInstance); }) {
            return T::CreateInteractive(nullptr, iInstance);
        } else {
            return CreateBrowser(iInstance);
        }
    }
    TBrowserPage CreateBrowserFromXML(IInstanceData* iInstance, const Ref<IXMLNode>& iNode) override {
        return std::make_unique<T>(nullptr, iNode, iInstance);
    }
};

template <class T> Ref<IFactoryClass> TBaseBrowserForm::GetFactoryClass() {
    return Ref<IFactoryClass>(MakeRef<TBaseBrowserAdapter<T>>());
}

// The separator entry among the page classes; never created as a page.
class TDummyObject : public TInstanceObject, public virtual IDummyObject {
public:
    using TInstanceObject::TInstanceObject;
    ONDAVERA_CLASS_ID("DummyObject")
};

} // namespace ondavera
