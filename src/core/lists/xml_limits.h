#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ondavera {

// Why a text is refused before the parser sees it, and where.
struct TXMLInputError {
    int code;
    std::size_t offset;
    std::string reason;
};

// The first of the document-wide bounds (size, elements, attributes, depth …) that the UTF-8
// `text` passes, if any.
std::optional<TXMLInputError> CheckXMLLimits(std::string_view text);

} // namespace ondavera
