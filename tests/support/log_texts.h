#pragma once

#include "core/log/log_entry.h"
#include "core/log/logger.h"

#include <string>
#include <vector>

namespace ondavera::test {

// The texts of the system log entries of one category, oldest first.
inline std::vector<std::string> LogTexts(ILogger& logger, TLogCategory category) {
    std::vector<std::string> texts;
    Ref<ILogEntryList> entries = logger.GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i) {
        Ref<ILogEntry> entry = entries->GetItem(i);
        if (entry->GetCategory() == category) {
            texts.push_back(entry->GetMessage());
        }
    }
    return texts;
}

} // namespace ondavera::test
