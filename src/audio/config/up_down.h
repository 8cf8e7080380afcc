#pragma once

#include <algorithm>

namespace ondavera {

// The range and step of an up-down control; its position never leaves the range.
struct TUpDownRange {
    int min;
    int max;
    int step;

    int Clamp(int iPosition) const { return std::clamp(iPosition, min, max); }
};

} // namespace ondavera
