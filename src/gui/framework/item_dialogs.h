#pragma once

#include "core/object/interface.h"
#include "core/text/time_value.h"

#include <functional>
#include <string>

class QWidget;

namespace ondavera {

class IInstanceData;
class IPlaylist;
class IPlaylistItem;

// The item dialogs the views open: item properties with or without pre-listen, the mixdown
// dialog and a plain message. Their windows belong to the dialogs; whoever provides them
// sets these entries at start-up. An entry left empty does nothing (the messages go to the
// debug log), so views work before the dialogs are there.
struct TItemDialogs {
    std::function<void(QWidget* owner, IInstanceData* instance, const Ref<IPlaylistItem>& item)> ShowEditItemForm;
    std::function<void(QWidget* owner, IInstanceData* instance, const Ref<IPlaylistItem>& item, bool playing)>
        ShowEditItemFormPFL;
    std::function<void(const Ref<IPlaylistItem>& item)> CloseEditItemForm;
    std::function<void(QWidget* owner, IInstanceData* instance, const Ref<IPlaylistItem>& item, bool playing)>
        ToggleEditItemForm;
    // The fade duration as a time value.
    std::function<void(IInstanceData* instance, const Ref<IPlaylist>& playlist, TTimeValue fadeDuration)>
        MixdownPlaylist;
    std::function<void(QWidget* owner, const std::string& text)> ShowMessage;
};

// The process's entries; window thread.
TItemDialogs& ItemDialogs();

} // namespace ondavera
