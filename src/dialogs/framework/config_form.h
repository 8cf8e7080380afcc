#pragma once

#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "core/object/instance_object.h"
#include "core/object/interface_id.h"
#include "gui/framework/gui_routines.h"

#include <QDialog>

#include <functional>

class QPushButton;

namespace ondavera {

// Refuses an OK without a message: raised by Validate or Apply after they told the user why;
// the dialog stays open.
class EAbort : public EOndavera {
public:
    EAbort() : EOndavera("Operation aborted") {}
};

class IConfigForm : public virtual IInterface {
public:
    virtual bool GetEmbedded() = 0;
    virtual void SetEmbedded(bool iValue) = 0;
    virtual void Apply() = 0;
};
ONDAVERA_INTERFACE(IConfigForm, "{AADEF5EE-DD1D-4BAD-B1D4-ECD6A4B18960}")

// The dialog of one plug-in object. Derived dialogs build their controls into PnlMain() and
// fill them from the object in their constructor (instance and object are set before),
// override Validate and Apply, and declare `static int GetPriority(const Ref<IInterface>&)`
// unless they answer as their parent does. OK runs Validate, then Apply, then closes.
class TBaseConfigForm : public QDialog, public TSemiInterfacedObject, public virtual IConfigForm {
public:
    TBaseConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    ~TBaseConfigForm() override;

    static int GetPriority(const Ref<IInterface>&) { return 0; }

    IInstanceData* Instance() const { return instance_; }
    const Ref<IInterface>& Obj() const { return obj_; }
    QWidget* PnlMain() const { return pnlMain_; }
    QWidget* PnlButtons() const { return pnlButtons_; }
    QPushButton* BtnOk() const { return btnOk_; }
    QPushButton* BtnCancel() const { return btnCancel_; }

    bool GetEmbedded() override { return embedded_; }
    // Embedded: a borderless child of its owner without OK and Cancel.
    void SetEmbedded(bool iValue) override;
    void Apply() override {}

    // The OK button: Validate, then Apply and close.
    virtual void OkClicked();
    // Escape and Cancel; an embedded dialog has no Cancel and is not closed by Escape.
    void reject() override;

protected:
    // Clear `ok` to refuse the OK (after telling the user why).
    virtual void Validate(bool& ok);
    bool event(QEvent* e) override;

private:
    IInstanceData* instance_;
    Ref<IInterface> obj_;
    bool embedded_ = false;
    bool translated_ = false;
    QWidget* pnlMain_;
    QWidget* pnlButtons_;
    QPushButton* btnOk_;
    QPushButton* btnCancel_;
};

// The registration of one dialog class: how to create it and how well it fits an object,
// asked without creating it.
class TConfigFormAdapter final : public TInterfacedObject,
                                 public virtual IFactoryClass,
                                 public virtual IConfigFormAdapter {
public:
    using TCreate = std::function<TBaseConfigForm*(QWidget*, IInstanceData*, const Ref<IInterface>&)>;
    using TPriority = int (*)(const Ref<IInterface>&);
    TConfigFormAdapter(TCreate create, TPriority priority);

    std::string GetClassID() override { return "ConfigForm"; }
    std::string GetClassDescription() override { return "Configuration Form"; }
    std::string GetClassCategory() override { return "ConfigForm"; }
    void InitializeClass(IInstanceData*) override {}
    Ref<IInterface> CreateInstance(IInstanceData*) override;
    Ref<IInterface> CreateInstanceWithParameters(IInstanceData*, const TVariantArray&) override;

    int GetPriority(const Ref<IInterface>& iObject) override;
    bool ConfigureObject(IInstanceData* iInstance, const Ref<IInterface>& iObject) override;
    TBaseConfigForm* CreateEmbedded(QWidget* owner, IInstanceData* iInstance,
                                    const Ref<IInterface>& iObject) override;

private:
    TCreate create_;
    TPriority priority_;
};

// What modules register: factory->RegisterClass(FactoryCategory::IConfigFormAdapter,
// CreateConfigFormAdapter<TMyDialog>()).
template <class T> Ref<IFactoryClass> CreateConfigFormAdapter() {
    return Ref<IFactoryClass>(MakeRef<TConfigFormAdapter>(
        [](QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object) -> TBaseConfigForm* {
            return new T(owner, instance, object);
        },
        &T::GetPriority));
}

} // namespace ondavera
