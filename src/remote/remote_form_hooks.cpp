/*
 * Keeps one registrar per module ID in a mutex-guarded map; setting an ID again replaces its
 * registrar.
 */
#include "remote/remote_form_hooks.h"

#include <map>
#include <mutex>

namespace ondavera {

namespace {

std::mutex mutex;
std::map<std::string, TRemoteFormRegistrar>& Registrars() {
    static std::map<std::string, TRemoteFormRegistrar> registrars;
    return registrars;
}

} // namespace

void SetRemoteFormRegistrar(const std::string& moduleID, TRemoteFormRegistrar registrar) {
    std::lock_guard lock(mutex);
    Registrars()[moduleID] = std::move(registrar);
}

void RegisterRemoteForms(const std::string& moduleID, IFactory& factory) {
    TRemoteFormRegistrar registrar;
    {
        std::lock_guard lock(mutex);
        auto it = Registrars().find(moduleID);
        if (it == Registrars().end()) {
            return;
        }
        // Copied so that it runs after the lock is released: a registrar that called back into
        // these functions would otherwise deadlock on the mutex.
        registrar = it->second;
    }
    if (registrar) {
        registrar(factory);
    }
}

} // namespace ondavera
