#pragma once

#include "core/text/datetime.h"
#include "core/object/exceptions.h"
#include "core/object/interface.h"
#include "core/object/variant.h"

#include <cstdint>
#include <string>

namespace ondavera {

// Identity of a model object for the life of the program: the sender of its messages.
using TObjectID = std::int64_t;
// Handle of a message queue at the dispatcher; never 0.
using TMessageHandle = std::int32_t;

// An immutable message: type name, sender, parameters and creation time.
class IBaseMessage : public virtual IInterface {
public:
    virtual TObjectID GetSender() const = 0;
    virtual const std::string& GetMessageType() const = 0;
    virtual int GetDataCount() const = 0;
    // 0-based; EListError outside 0 .. count - 1.
    virtual const TVariant& GetData(int iIndex) const = 0;
    // One-line description for debug lines.
    virtual std::string GetInfo() const = 0;
    virtual TDateTime GetCreated() const = 0;
    // Monotonic creation time, for the waiting time of a delivery.
    virtual std::chrono::nanoseconds GetCreatedTick() const = 0;
};

class TBaseMessage final : public TInterfacedObject, public virtual IBaseMessage {
public:
    TBaseMessage(std::string messageType, TObjectID sender);
    TBaseMessage(std::string messageType, TVariantArray params, TObjectID sender);

    TObjectID GetSender() const override { return sender_; }
    const std::string& GetMessageType() const override { return type_; }
    int GetDataCount() const override { return static_cast<int>(params_.size()); }
    const TVariant& GetData(int iIndex) const override;
    std::string GetInfo() const override;
    TDateTime GetCreated() const override { return created_; }
    std::chrono::nanoseconds GetCreatedTick() const override { return createdTick_; }

private:
    const TObjectID sender_;
    const std::string type_;
    const TVariantArray params_;
    const TDateTime created_;
    const std::chrono::nanoseconds createdTick_;
};

inline Ref<IBaseMessage> MakeMessage(std::string messageType, TObjectID sender = 0) {
    return MakeRef<TBaseMessage>(std::move(messageType), sender);
}
inline Ref<IBaseMessage> MakeMessage(std::string messageType, TVariantArray params, TObjectID sender = 0) {
    return MakeRef<TBaseMessage>(std::move(messageType), std::move(params), sender);
}

// Raised by message handlers to report a problem; the queues log it as an error entry.
class EMessage : public EOndavera {
public:
    using EOndavera::EOndavera;
};

// The text of one parameter in a message description; empty for kinds it does not show.
std::string VariantInfoText(const TVariant& value);

} // namespace ondavera
