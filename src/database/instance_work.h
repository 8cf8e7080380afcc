#pragma once

namespace ondavera {

class IInstanceData;

// Threads of the database layer that may still hold objects of an instance (a search, a
// connect pass) count themselves here while they do: the last reference of a database or a
// result list can drop on such a thread, which nobody joins. The instance waits for them as
// it ends, so none of that meets an instance that is gone.
void EnterInstanceWork(IInstanceData* instance);
void LeaveInstanceWork(IInstanceData* instance);
void WaitForInstanceWork(IInstanceData* instance);

} // namespace ondavera
