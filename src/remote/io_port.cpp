/*
 * Gives callers objects that read and write a single I/O port through a shared backend. IOPort
 * fetches the current backend, has it open the port, and then wraps both in a port object that
 * keeps its own reference. The backend can be exchanged at any time, which affects only port
 * objects made afterwards.
 */
#include "remote/io_port.h"

#include "core/instance/module_registry.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/text/format.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define ONDAVERA_HAS_PORT_IO 1
#endif

namespace ondavera {

namespace {

class TKernelIOPortBackend final : public IIOPortBackend {
public:
    void Open(std::uint16_t port) override {
#ifdef ONDAVERA_HAS_PORT_IO
        // Asks for exactly one port. A refusal is reported at once, while errno still holds its
        // reason.
        if (::ioperm(port, 1, 1) != 0) {
            throw EOndavera(FormatTr("I/O port access not available: %s", std::string(std::strerror(errno))));
        }
#else
        (void)port;
        throw EOndavera(FormatTr("I/O port access not available: %s", std::string(std::strerror(ENOSYS))));
#endif
    }
    std::uint8_t Read(std::uint16_t port) override {
#ifdef ONDAVERA_HAS_PORT_IO
        return ::inb(port);
#else
        (void)port;
        // IOPort gets no port object here, since Open raises first; the value only satisfies the
        // signature.
        return 0;
#endif
    }
    void Write(std::uint16_t port, std::uint8_t value) override {
#ifdef ONDAVERA_HAS_PORT_IO
        ::outb(value, port);
#else
        (void)port;
        (void)value;
#endif
    }
};

// Guards the backend pointer only, not the port accesses made through it.
std::mutex backendMutex;
std::shared_ptr<IIOPortBackend> backend;

std::shared_ptr<IIOPortBackend> Backend() {
    std::lock_guard lock(backendMutex);
    // Created on first use, and again after SetIOPortBackend(nullptr).
    if (!backend) {
        backend = std::make_shared<TKernelIOPortBackend>();
    }
    return backend;
}

class TIOPort final : public TInterfacedObject, public virtual IIOPort {
public:
    TIOPort(std::uint16_t port, std::shared_ptr<IIOPortBackend> backend) : port_(port), backend_(std::move(backend)) {}
    std::uint8_t Read() override { return backend_->Read(port_); }
    void Write(std::uint8_t iValue) override { backend_->Write(port_, iValue); }
    // A mask keeps the bits that are set in it: 0x0F with 0xFE writes 0x0E.
    void WriteAND(std::uint8_t iValue) override { Write(static_cast<std::uint8_t>(Read() & iValue)); }
    void WriteOR(std::uint8_t iValue) override { Write(static_cast<std::uint8_t>(Read() | iValue)); }
    void WriteXOR(std::uint8_t iValue) override { Write(static_cast<std::uint8_t>(Read() ^ iValue)); }

private:
    const std::uint16_t port_;
    const std::shared_ptr<IIOPortBackend> backend_;
};

} // namespace

void SetIOPortBackend(std::shared_ptr<IIOPortBackend> value) {
    std::lock_guard lock(backendMutex);
    backend = std::move(value);
}

Ref<IIOPort> IOPort(std::uint16_t iPort) {
    std::shared_ptr<IIOPortBackend> b = Backend();
    // Opening comes before the object exists, so a raised error leaves nothing behind.
    b->Open(iPort);
    return Ref<IIOPort>(MakeRef<TIOPort>(iPort, std::move(b)));
}

std::string TInpOut32Module::GetClassDescription() {
    return Translate("I/O Port Access");
}

void RegisterInpOut32Module(TModuleRegistry& registry) {
    registry.Register("InpOut32",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TInpOut32Module>(instance)); });
}

} // namespace ondavera
