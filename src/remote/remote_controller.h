#pragma once

#include "core/lists/base_list.h"
#include "core/services/remote_intf.h"

#include <atomic>
#include <mutex>
#include <string>

namespace ondavera {

// The instance's one remote controller. Its queue (delivered on the dispatcher's thread)
// observes every remote in the list, so a remote's "REMOTE_COMMAND" comes back here and
// goes out as "EXECUTE" parts. Remotes start and stop outside the controller's lock.
class TRemoteController : public TBaseList, public virtual IRemoteController {
public:
    explicit TRemoteController(IInstanceData* instance);
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TRemoteController)

    Ref<IRemote> GetItem(int iIndex) override;
    void BeginPFL() override;
    void EndPFL() override;
    int GetPFLCount() override;
    void ExecuteCommand(const std::string& iCommand) override;
    bool GetEnabled() override;
    void SetEnabled(bool iValue) override;
    void LoadConfig() override;
    void Finalize() override;

protected:
    void ProcessMessage(const Ref<IBaseMessage>& message) override;

private:
    // Under enableMutex_.
    void ApplyEnabled(bool iValue);

    // Orders starting and stopping; taken before the controller's lock, never under it.
    // Re-entrant, so that a remote may switch the controller from its own Start or Stop.
    std::recursive_mutex enableMutex_;
    bool enabled_ = false;
    // Read without the lock.
    std::atomic<int> pflCount_{0};
};

// Makes the instance create a TRemoteController; the program calls it once at start.
void RegisterRemoteController();

} // namespace ondavera
