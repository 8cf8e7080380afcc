// Forms in a program without a window thread.
#include "scripting/script/script_wrapper.h"
#include "support/service_instance.h"

#include <gtest/gtest.h>

namespace ondavera {

namespace {

TEST(ScriptFormsTest, WithoutAWindowThreadAFormIsAScriptErrorNamingTheReason) {
    test::TServiceInstance instance;
    Ref<TScriptWrapper> script = MakeRef<TScriptWrapper>(&instance);
    // The script compiles as anywhere; the error comes when it makes a form, and it may catch it.
    script->SetText(
        "var F: TForm; B: TButton; Caught: string;\n"
        "begin\n"
        "  try F := TForm.Create(nil); except on E: Exception do Caught := E.Message; end;\n"
        "  if Caught <> 'Forms and controls need the window thread, which this program does not have' then\n"
        "    raise Exception.Create('caught: ' + Caught);\n"
        "  B := TButton.Create(F);\n"
        "end.");
    script->Compile();
    try {
        script->Execute();
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Runtime error: (6,3) Forms and controls need the window thread, which this "
                               "program does not have");
    }
}

} // namespace

} // namespace ondavera
