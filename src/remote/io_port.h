#pragma once

#include "core/instance/module.h"
#include "core/object/interface_id.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondavera {

class TModuleRegistry;

// Byte access to the PC's I/O ports. The real one asks the kernel for each port (ioperm, which
// needs CAP_SYS_RAWIO) and uses inb/outb; tests install a fake.
class IIOPortBackend {
public:
    virtual ~IIOPortBackend() = default;
    // Grants access to `port`; raises with the reason when that is not possible.
    virtual void Open(std::uint16_t port) = 0;
    virtual std::uint8_t Read(std::uint16_t port) = 0;
    virtual void Write(std::uint16_t port, std::uint8_t value) = 0;
};

// The backend every port object uses; nullptr restores the real one.
void SetIOPortBackend(std::shared_ptr<IIOPortBackend> backend);

class IIOPort : public virtual IInterface {
public:
    virtual std::uint8_t Read() = 0;
    virtual void Write(std::uint8_t iValue) = 0;
    // Read-modify-write: one read, then one write; nothing guards the port in between.
    virtual void WriteAND(std::uint8_t iValue) = 0;
    virtual void WriteOR(std::uint8_t iValue) = 0;
    virtual void WriteXOR(std::uint8_t iValue) = 0;
};
ONDAVERA_INTERFACE(IIOPort, "{428CE516-C168-4C44-A468-D482D12355CC}")

// A port object for `iPort`; raises "I/O port access not available: %s" when the port cannot
// be reached. A failure is tried again by the next call.
Ref<IIOPort> IOPort(std::uint16_t iPort);

// Module "InpOut32": the I/O port access of scripts (its script plugin joins with the scripts).
class TInpOut32Module final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "InpOut32"; }
    std::string GetDescription() override { return GetClassDescription(); }
};

void RegisterInpOut32Module(TModuleRegistry& registry);

} // namespace ondavera
