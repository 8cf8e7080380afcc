#pragma once

namespace ondavera {

class IFactory;

// Registers the stream, infinite stream, network file, break, command, dummy and silence
// items under the item categories: every item, the Insert menu and the database's items.
void RegisterNonFileItemClasses(IFactory& factory);

} // namespace ondavera
