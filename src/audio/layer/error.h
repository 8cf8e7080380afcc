#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace oa {

// The numbers are the ones the stored texts and the callers' messages use.
enum class Err : int {
    Ok = 0,
    Mem = 1,
    FileOpen = 2,
    Driver = 3,
    Handle = 5,
    Format = 6,
    Position = 7,
    Init = 8,
    Start = 9,
    Already = 14,
    NoChannel = 18,
    IllegalType = 19,
    IllegalParam = 20,
    Device = 23,
    NotPlaying = 24,
    Freq = 25,
    NotFile = 27,
    NoInternet = 32,
    Create = 33,
    NotAvail = 37,
    Decode = 38,
    Timeout = 40,
    FileForm = 41,
    Speaker = 42,
    Codec = 44,
    Ended = 45,
    Unknown = -1
};

// The code's text; the debug log gets the code and `where` it happened (a device and its rate,
// a file), when given. Any thread.
std::string errorText(int code, std::string_view where = {});
inline std::string errorText(Err e, std::string_view where = {}) {
    return errorText(static_cast<int>(e), where);
}

// A value or an error code with a detail text for the log. A plain value: any thread that owns it.
template <class T> class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Err err, std::string detail = {}) : err_(err), detail_(std::move(detail)) {}

    bool ok() const { return err_ == Err::Ok; }
    explicit operator bool() const { return ok(); }
    Err error() const { return err_; }
    const std::string& detail() const { return detail_; }
    // The code's text, followed by the detail when there is one.
    std::string text() const { return detail_.empty() ? errorText(err_) : errorText(err_) + ": " + detail_; }

    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T& operator*() { return *value_; }
    T* operator->() { return &*value_; }

private:
    std::optional<T> value_;
    Err err_ = Err::Ok;
    std::string detail_;
};

} // namespace oa
