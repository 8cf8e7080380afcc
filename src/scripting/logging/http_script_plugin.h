#pragma once

#include "core/object/instance_object.h"
#include "scripting/script/script_wrapper.h"

#include <string>
#include <vector>

namespace ondavera {

// HTTPGet, HTTPGetAsync, HTTPPost and HTTPPostAsync for scripts.
class THTTPScriptPlugin final : public TInstanceObject, public virtual IScriptPlugin {
public:
    explicit THTTPScriptPlugin(IInstanceData* instance) : TInstanceObject(instance) {}
    void Initialize(TScriptWrapper&) override {}
    void Compile(TScriptWrapper& iScript) override;
    void Finalize() override {}

    // What a script waits for at most.
    static constexpr std::size_t MaxAnswerBytes = 16u << 20;
    static constexpr long MaxRedirects = 5;
};

// A script's address with the characters that may not stand in it percent-encoded.
std::string NormalizeScriptURL(const std::string& URL);
// A script's form data: one field "name=value" per line.
std::vector<std::string> SplitFormLines(const std::string& data);

} // namespace ondavera
