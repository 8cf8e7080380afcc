#pragma once

#include "database/manager/manager_prompts.h"

#include <string>

namespace ondavera::bench {

// The manager's questions answered "no" without a window.
class TSilentPrompts final : public IDBManagerPrompts {
public:
    TSaveAnswer AskSavePlaylist() override { return saNo; }
    TDeleteAnswer AskDeleteOrRemove() override { return daCancel; }
    bool Confirm(const std::string&) override { return false; }
    void ShowMessage(const std::string&) override {}
};

} // namespace ondavera::bench
