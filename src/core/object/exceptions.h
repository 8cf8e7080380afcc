#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace ondavera {

// Base of every failure the program raises; what() carries the text shown to users.
class EOndavera : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    const char* what() const noexcept override { return text_ ? text_->c_str() : std::runtime_error::what(); }
    // Adds where the failure happened (the file, line and element being read) to the text.
    // Added once: the innermost reader that knows the place wins.
    void SetLocation(const std::string& where) {
        if (!text_) {
            text_ = std::make_shared<const std::string>(std::string(std::runtime_error::what()) + " (" +
                                                        where + ")");
        }
    }
    bool HasLocation() const noexcept { return text_ != nullptr; }

private:
    // Shared, so that copying the exception cannot fail.
    std::shared_ptr<const std::string> text_;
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
