#pragma once

#include "core/object/interface.h"
#include "core/object/interface_id.h"

namespace ondavera {

class IXMLDocument;
class IXMLNode;

// An object that can write itself as XML and read itself back.
class IXMLStorage : public virtual IInterface {
public:
    // A new node of `iDocument` holding the object (not attached).
    virtual Ref<IXMLNode> SaveAsXML(const Ref<IXMLDocument>& iDocument) = 0;
    virtual void LoadFromXML(const Ref<IXMLNode>& iXML) = 0;
};
ONDAVERA_INTERFACE(IXMLStorage, "{748C3005-B8B6-475B-8894-A23E8AF724C3}")

} // namespace ondavera
