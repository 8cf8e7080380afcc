#pragma once

#include "core/object/exceptions.h"

namespace ondavera {

// A number outside the range its target can hold.
class ERangeError : public EOndavera {
public:
    ERangeError() : EOndavera("Range check error") {}
    using EOndavera::EOndavera;
};

// An integer calculation whose result does not fit its type.
class EOverflow : public EOndavera {
public:
    EOverflow() : EOndavera("Integer overflow") {}
    using EOndavera::EOndavera;
};

} // namespace ondavera
