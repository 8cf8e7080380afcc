#pragma once

#include "core/object/instance_object.h"
#include "core/object/interface_id.h"

#include <QWidget>

#include <string>

namespace ondavera {

// A window that the factory created; the main window reaches the widget through it.
class IFactoryForm : public virtual IInterface {
public:
    virtual QWidget* GetForm() = 0;
};
ONDAVERA_INTERFACE(IFactoryForm, "{EABCE4F2-1C26-48DB-B74F-64371CA2350F}")

// Declares a window class's identifier and description, both as class operations (for its
// factory class) and on the object (for the base class's code).
#define ONDAVERA_FORM_CLASS(id, description)                                                                 \
    static std::string GetClassID() {                                                                        \
        return id;                                                                                           \
    }                                                                                                        \
    static std::string GetClassDescription() {                                                               \
        return description;                                                                                  \
    }                                                                                                        \
    std::string FormClassID() const override {                                                               \
        return id;                                                                                           \
    }                                                                                                        \
    std::string FormClassDescription() const override {                                                      \
        return description;                                                                                  \
    }

// A window the factory can create by class identifier (browsers and tool windows derive from
// it). Windows are owned by their Qt parent, or by whoever created them without one: the
// interface references the factory hands out do not count and never free the window; drop
// them before the window goes.
class TBaseFactoryForm : public QWidget, public TSemiInterfacedObject, public virtual IFactoryForm {
public:
    // The instance is stored before any derived constructor builds the window, so whatever
    // runs while it does already sees it.
    TBaseFactoryForm(QWidget* owner, IInstanceData* instance);
    ~TBaseFactoryForm() override;

    IInstanceData* Instance() const { return instance_; }
    QWidget* GetForm() override { return this; }

    // Class operations; derived classes declare them with ONDAVERA_FORM_CLASS.
    static std::string GetClassCategory() { return {}; }
    virtual std::string FormClassID() const = 0;
    virtual std::string FormClassDescription() const = 0;

    // The factory class of a window class T, for IFactory::RegisterClass.
    template <class T> static Ref<IFactoryClass> GetFactoryClass();

protected:
    // Translates the window's texts before it is first shown or grabbed.
    bool event(QEvent* e) override;

private:
    IInstanceData* instance_;
    bool translated_ = false;
};

// The factory class of a window class: creates the window with no owner.
template <class T>
class TBaseFactoryFormAdapter final : public TInterfacedObject, public virtual IFactoryClass {
public:
    std::string GetClassID() override { return T::GetClassID(); }
    std::string GetClassDescription() override { return T::GetClassDescription(); }
    std::string GetClassCategory() override { return T::GetClassCategory(); }
    void InitializeClass(IInstanceData*) override {}
    // The caller owns the new window (give it a parent or delete it).
    Ref<IInterface> CreateInstance(IInstanceData* iInstance) override {
        auto* form = new T(nullptr, iInstance);
        return Ref<IInterface>(static_cast<IFactoryForm*>(form));
    }
    Ref<IInterface> CreateInstanceWithParameters(IInstanceData* iInstance, const TVariantArray&) override {
        return CreateInstance(iInstance);
    }
};

template <class T> Ref<IFactoryClass> TBaseFactoryForm::GetFactoryClass() {
    return Ref<IFactoryClass>(MakeRef<TBaseFactoryFormAdapter<T>>());
}

// The window behind an object the factory created, nullptr when it is none.
QWidget* FormOf(const Ref<IInterface>& object);

} // namespace ondavera
