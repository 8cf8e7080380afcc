#pragma once

#include "core/platform/translate.h"

#include <QString>

#include <string>

namespace ondavera {

// The program's UTF-8 texts as Qt takes them.
inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A text of the windows in the language chosen for the user interface.
inline QString Tr(const char* text) {
    return Q(Translate(text));
}

} // namespace ondavera
