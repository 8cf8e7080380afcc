#pragma once

#include "core/object/instance_object.h"
#include "database/sql/sql.h"
#include "scripting/pascal/value.h"
#include "scripting/script/script_wrapper.h"

namespace ondavera {

// Makes the SQL layer's interfaces and ISQLDatabase known to scripts and adds ZeosDriverManager.
class TSQLDatabasesScriptPlugin final : public TInstanceObject, public virtual IScriptPlugin {
public:
    explicit TSQLDatabasesScriptPlugin(IInstanceData* instance) : TInstanceObject(instance) {}
    void Initialize(TScriptWrapper& iScript) override;
    void Compile(TScriptWrapper& iScript) override;
    void Finalize() override {}
};

namespace scripting {
// A result set as scripts hold it (WasNull, the statement's settings, scrolling); null: nil.
pascal::Value ScriptResultValue(Ref<IZResultSet> result);
} // namespace scripting

} // namespace ondavera
