#pragma once

#include <string>
#include <vector>

namespace ondavera {

class IEngineInfo;

// The remote commands the windows understand, as the configuration dialogs offer them: for
// each playlist its option switches, then each of its players' load, extra pre-listen and
// option switches, and at the end the browser host's commands. Numbers count from 1.
std::vector<std::string> BuildGUICommandTemplates(IEngineInfo& iEngineInfo);

} // namespace ondavera
