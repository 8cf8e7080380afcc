#pragma once

#include "core/object/shared_types.h"
#include "playlist/actions/action_list.h"

namespace ondavera {

// The action lists of the configuration folder run from the menu, after start-up and
// before shut-down: "<folder>/<Kind>Actions.vqa". A missing file gives an empty list; a file
// that fails to load raises and leaves `List` as it was.
void LoadStandardActionList(IInstanceData& Instance, TStandardActionList Kind, Ref<IActionList>& List);
void SaveStandardActionList(IInstanceData& Instance, TStandardActionList Kind, const Ref<IActionList>& List);

// The file of the standard action list `Kind`.
std::string StandardActionListFileName(IInstanceData& Instance, TStandardActionList Kind);

} // namespace ondavera
