#pragma once

#include "support/temp_dir.h"

#include <string>
#include <vector>

namespace ondavera::test {

// Sends the debug log to a temporary folder for the life of the object, so that a test can
// read the lines written meanwhile.
class TDebugLogCapture {
public:
    TDebugLogCapture();
    ~TDebugLogCapture();
    // Every line so far, without the time stamp prefix.
    std::vector<std::string> Lines() const;
    // The lines that contain `part`.
    std::vector<std::string> LinesWith(const std::string& part) const;

private:
    TTempDir dir_;
};

} // namespace ondavera::test
