#pragma once

#include "core/object/interface.h"
#include "core/object/interface_id.h"
#include "core/text/time_value.h"
#include "core/lists/xml_storage.h"

#include <vector>

namespace ondavera {

class IInstanceData;

// A volume curve: points of time with a level in decibels, kept sorted by position.
class IEnvelope : public virtual IXMLStorage {
public:
    // The index of the new point; a point at a position already present goes after it. A value
    // of -INF is kept as the silent level; NaN and +INF raise EConvertError.
    virtual int Add(TTimeValue iPosition, float iValue) = 0;
    // The points of `iValue`, not its start and end values.
    virtual void Assign(const Ref<IEnvelope>& iValue) = 0;
    virtual void Clear() = 0;
    // ERangeError outside 0 .. count - 1.
    virtual void Delete(int iIndex) = 0;
    virtual int GetCount() = 0;
    virtual TTimeValue GetPosition(int iIndex) = 0;
    virtual float GetValue(int iIndex) = 0;
    // The curve from (0, start value) through the points to (duration, end value).
    virtual float GetValueAtPosition(TTimeValue iPosition, TTimeValue iDuration) = 0;
};
ONDAVERA_INTERFACE(IEnvelope, "{5E0A29EA-EBCB-4416-B6B5-D2141CCEE92E}")

// No lock of its own: read and changed under the lock of the item that owns it. Values are
// written in the regional form of `instance` (of the process without one).
class TEnvelope final : public TInterfacedObject, public virtual IEnvelope {
public:
    TEnvelope(float startValue, float endValue, IInstanceData* instance = nullptr)
        : startValue_(startValue), endValue_(endValue), instance_(instance) {}

    int Add(TTimeValue iPosition, float iValue) override;
    void Assign(const Ref<IEnvelope>& iValue) override;
    void Clear() override;
    void Delete(int iIndex) override;
    int GetCount() override { return static_cast<int>(positions_.size()); }
    TTimeValue GetPosition(int iIndex) override;
    float GetValue(int iIndex) override;
    float GetValueAtPosition(TTimeValue iPosition, TTimeValue iDuration) override;

    // "VolumeEnvelope" with one "EnvelopePoint" per point.
    Ref<IXMLNode> SaveAsXML(const Ref<IXMLDocument>& iDocument) override;
    // EConvertError for a "Value" that is not a number.
    void LoadFromXML(const Ref<IXMLNode>& iXML) override;

private:
    void CheckIndex(int index) const;

    std::vector<TTimeValue> positions_;
    std::vector<float> values_;
    float startValue_;
    float endValue_;
    IInstanceData* instance_;
};

} // namespace ondavera
