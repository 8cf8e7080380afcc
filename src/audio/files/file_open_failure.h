#pragma once

#include "core/object/interface.h"
#include "core/object/interface_id.h"

#include <string>

namespace ondavera {

// Offered by a file type handler that opens its item's file through the audio engine: such a
// handler offers no capability for a file the engine cannot open, which alone would not tell a
// broken file from one the handler does not read. Any thread.
class IFileOpenFailure : public virtual IInterface {
public:
    // Why the engine could not open the item's file; empty when it opened it.
    virtual std::string GetOpenFailure() = 0;
};
ONDAVERA_INTERFACE(IFileOpenFailure, "{7DBE0A8E-E60B-4F55-B879-B6EA2611CD56}")

} // namespace ondavera
