#pragma once

#include "core/object/exceptions.h"
#include "core/object/instance_object.h"
#include "core/object/interface_id.h"

#include <QWidget>

#include <string>

namespace ondavera {

// One page of the configuration dialog. When the user saves, the dialog calls ApplySettings
// and then SaveSettings on every page.
class IConfigPage : public virtual IInterface {
public:
    virtual void ApplySettings() = 0;
    virtual void SaveSettings() = 0;
};
ONDAVERA_INTERFACE(IConfigPage, "{7CD77EC5-869D-425E-8D5F-A995B5EDCD16}")

// How the configuration dialog creates a page and places it in its page tree.
class IConfigPageAdapter : public virtual IInterface {
public:
    // The caller (the dialog) owns the page through `owner`.
    virtual QWidget* CreateForm(QWidget* owner, IInstanceData* iInstance) = 0;
    virtual std::string GetPagePath() = 0;
};
ONDAVERA_INTERFACE(IConfigPageAdapter, "{71FD2D00-FE00-4AAD-BE2D-C061AB61F5F8}")

// A page of the configuration dialog: borderless, its content goes into PnlMain(), which
// fills it. Derived pages declare `static std::string GetPagePath()` (where the page sits in
// the dialog's tree) and override ApplySettings and SaveSettings.
class TBaseConfigPageForm : public QWidget, public TSemiInterfacedObject, public virtual IConfigPage {
public:
    TBaseConfigPageForm(QWidget* owner, IInstanceData* instance);
    ~TBaseConfigPageForm() override;

    IInstanceData* Instance() const { return instance_; }
    QWidget* PnlMain() const { return pnlMain_; }

    void ApplySettings() override {}
    void SaveSettings() override {}

protected:
    // Translates the page's texts before it is first shown.
    bool event(QEvent* e) override;

private:
    IInstanceData* instance_;
    QWidget* pnlMain_;
    bool translated_ = false;
};

// The factory class of a page class T, registered under the IConfigPageAdapter category.
template <class T>
class TConfigPageFormAdapter final : public TInterfacedObject,
                                     public virtual IFactoryClass,
                                     public virtual IConfigPageAdapter {
public:
    std::string GetClassID() override { return "ConfigPage"; }
    std::string GetClassDescription() override { return "ConfigPage"; }
    std::string GetClassCategory() override { return {}; }
    void InitializeClass(IInstanceData*) override {}
    // Pages exist only inside the dialog: they are made by CreateForm.
    Ref<IInterface> CreateInstance(IInstanceData*) override { throw EOndavera("Use CreateForm."); }
    Ref<IInterface> CreateInstanceWithParameters(IInstanceData*, const TVariantArray&) override {
        throw EOndavera("Use CreateForm.");
    }
    QWidget* CreateForm(QWidget* owner, IInstanceData* iInstance) override { return new T(owner, iInstance); }
    std::string GetPagePath() override { return T::GetPagePath(); }
};

// Whether the instance loaded the module with that identifier: a module's pages register only
// with the module there.
bool ModuleLoaded(IInstanceData& instance, const std::string& id);

// The adapter of a page class, as modules register it:
// factory->RegisterClass(FactoryCategory::IConfigPageAdapter, CreateConfigPageAdapter<TMyPage>()).
template <class T> Ref<IFactoryClass> CreateConfigPageAdapter() {
    return Ref<IFactoryClass>(MakeRef<TConfigPageFormAdapter<T>>());
}

} // namespace ondavera
