#pragma once

#include "core/object/instance_object.h"
#include "scripting/script/script_wrapper.h"

#include <functional>
#include <string>

namespace ondavera {

class IPlaybackControl;

// The first plug-in of every script: the program's units and the global functions through which
// a script reaches the running system. Its selections belong to its one script.
class TCoreScriptPlugin final : public TInstanceObject, public virtual IScriptPlugin {
public:
    explicit TCoreScriptPlugin(IInstanceData* instance);
    void Initialize(TScriptWrapper& iScript) override;
    void Compile(TScriptWrapper& iScript) override;
    void Finalize() override {}

    // Scripts started by RunScript inside scripts, at most this deep.
    static constexpr int kMaxRunScriptDepth = 16;

private:
    Ref<IPlaybackControl> SelectedPlaybackControl;
    int SelectedDatabase = 0;
};

// Where SetApplicationTitle sends the title; the windows install theirs.
void SetApplicationTitleHandler(std::function<void(const std::string&)> handler);

// The message and input boxes of scripts, shown by the windows on the window thread while the
// script waits. Without windows a message goes nowhere and an input box answers its default.
struct TScriptDialogs {
    std::function<void(const std::string& message)> showMessage;
    std::function<std::string(const std::string& caption, const std::string& prompt, const std::string& value)> inputBox;
};
void SetScriptDialogs(TScriptDialogs dialogs);

} // namespace ondavera
