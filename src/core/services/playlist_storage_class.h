#pragma once

#include "core/object/instance_object.h"
#include "core/object/interface_id.h"

#include <string>

namespace ondavera {

class IStrings;

// The factory's view of a playlist importer or exporter class (the playlist model
// implements it for each of its storage classes).
class IPlaylistStorageClass : public virtual IFactoryClass {
public:
    // Compares with the class's extension words; no dot, no trimming.
    virtual bool SupportsExtension(const std::string& iExtension) = 0;
    // One description=mask line per file type, for file dialogs.
    virtual Ref<IStrings> GetFileFilter() = 0;
};
ONDAVERA_INTERFACE(IPlaylistStorageClass, "{FCB6EDF8-98A7-4556-B005-F2F313C1B108}")

} // namespace ondavera
