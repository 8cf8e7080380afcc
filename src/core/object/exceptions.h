#pragma once

#include <stdexcept>
#include <string>

namespace ondavera {

// Base of every failure the program raises; what() carries the text shown to users.
class EOndavera : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text that is not a valid number, colour, date or format.
class EConvertError : public EOndavera {
public:
    using EOndavera::EOndavera;
};

// A list index out of range.
class EListError : public EOndavera {
public:
    using EOndavera::EOndavera;
};

} // namespace ondavera
