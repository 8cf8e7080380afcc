/*
 * Keeps a volume curve in two parallel vectors, where one index describes one point in both.
 * Points enter through Add alone, whether from a caller, Assign or LoadFromXML, so the sort order
 * and the level check hold for the whole list. GetValueAtPosition relies on that order to
 * interpolate in a single pass.
 */
#include "playlist/items/envelope.h"

#include "core/text/range_errors.h"
#include "core/lists/xml.h"
#include "playlist/storage/regional_numbers.h"

#include <algorithm>

namespace ondavera {

int TEnvelope::Add(TTimeValue iPosition, float iValue) {
    // Checked before either vector is touched, so a refused level leaves them the same length.
    iValue = CheckedLevel(iValue);
    // Finds the first position greater than the new one: with points at 0, 10, 10 and 20, another
    // 10 gets index 3.
    const auto at = std::upper_bound(positions_.begin(), positions_.end(), iPosition);
    const auto index = at - positions_.begin();
    positions_.insert(at, iPosition);
    values_.insert(values_.begin() + index, iValue);
    return static_cast<int>(index);
}

void TEnvelope::Assign(const Ref<IEnvelope>& iValue) {
    // Clearing first would empty the source as well when it is this very object.
    if (SameObject(iValue, static_cast<IEnvelope*>(this))) {
        return;
    }
    Clear();
    const int count = iValue->GetCount();
    for (int i = 0; i < count; ++i) {
        Add(iValue->GetPosition(i), iValue->GetValue(i));
    }
}

void TEnvelope::Clear() {
    positions_.clear();
    values_.clear();
}

// The vectors have equal length, so one check covers both.
void TEnvelope::CheckIndex(int index) const {
    if (index < 0) {
        throw ERangeError();
    }
    if (index >= static_cast<int>(positions_.size())) {
        throw ERangeError("Range check error.");
    }
}

void TEnvelope::Delete(int iIndex) {
    CheckIndex(iIndex);
    positions_.erase(positions_.begin() + iIndex);
    values_.erase(values_.begin() + iIndex);
}

TTimeValue TEnvelope::GetPosition(int iIndex) {
    CheckIndex(iIndex);
    return positions_[static_cast<std::size_t>(iIndex)];
}

float TEnvelope::GetValue(int iIndex) {
    CheckIndex(iIndex);
    return values_[static_cast<std::size_t>(iIndex)];
}

float TEnvelope::GetValueAtPosition(TTimeValue iPosition, TTimeValue iDuration) {
    const TTimeValue p = std::min(iPosition, iDuration);
    TTimeValue prevPos{0};
    float prevValue = startValue_;
    TTimeValue nextPos = iDuration;
    float nextValue = endValue_;
    for (std::size_t i = 0; i < positions_.size(); ++i) {
        // Of several points at one position the first answers an exact hit; the last shapes the
        // curve after it.
        if (positions_[i] == p) {
            return values_[i];
        }
        if (positions_[i] > p) {
            nextPos = positions_[i];
            nextValue = values_[i];
            break;
        }
        prevPos = positions_[i];
        prevValue = values_[i];
    }
    // At least 1, so a duration of 0 does not divide by zero. From 0 at position 0 to -10 at 1000,
    // position 500 gives 0 + (-10) * 500 / 1000 = -5.
    std::int64_t d = (nextPos - prevPos).count();
    if (d <= 1) {
        d = 1;
    }
    return prevValue +
           (nextValue - prevValue) *
               static_cast<float>(static_cast<double>((p - prevPos).count()) / static_cast<double>(d));
}

// Start and end values are not written; they come from the constructor.
Ref<IXMLNode> TEnvelope::SaveAsXML(const Ref<IXMLDocument>& iDocument) {
    Ref<IXMLElement> element = iDocument->CreateElement("VolumeEnvelope");
    const TRegionalFormat format = GetRegionalFormat(instance_);
    for (std::size_t i = 0; i < positions_.size(); ++i) {
        Ref<IXMLElement> point = iDocument->CreateElement("EnvelopePoint");
        point->SetAttribute("Position", TimeValueToStr(positions_[i]));
        point->SetAttribute("Value", FloatToRegionalStr(values_[i], format));
        element->AppendChild(point);
    }
    return element;
}

void TEnvelope::LoadFromXML(const Ref<IXMLNode>& iXML) {
    Clear();
    for (Ref<IXMLNode> child = iXML->GetFirstChild(); child; child = child->GetNextSibling()) {
        Ref<IXMLElement> point = Query<IXMLElement>(child);
        if (!point || point->GetNodeName() != "EnvelopePoint") {
            continue;
        }
        const std::string position = point->GetAttribute("Position");
        const std::string value = point->GetAttribute("Value");
        if (position.empty() || value.empty()) {
            continue;
        }
        Add(StrToTimeValue(position), CheckedLevel(RegionalStrToFloat(value)));
    }
}

} // namespace ondavera
