// The host's declaration texts, kept as data, all go through the script compiler.
#include "host_declarations.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ondavera::pascal::testing {
namespace {

// The table is loaded once and shared by the tests. Being static, it also outlives each compiler
// it is installed into.
const HostDeclarations& Host() {
    static const HostDeclarations host = LoadHostDeclarations();
    return host;
}

TEST(HostDeclarations, EveryUnitAndRoutineCompiles) {
    Compiler compiler;
    std::vector<std::string> rejected;
    InstallHostDeclarations(compiler, Host(), &rejected);
    // An empty program is enough, because the units and routines are processed with whatever is
    // compiled.
    ASSERT_TRUE(compiler.Compile("begin end.")) << compiler.MessageText();
    EXPECT_TRUE(compiler.Messages().empty()) << compiler.MessageText();
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(rejected.empty()) << rejected.front();
    // Guards against a table that is empty or cut short, with which the checks above would pass
    // without testing much.
    EXPECT_GT(Host().routines.size(), 30u);
}

// Calls reach the n-th method of the object, so every interface keeps each method in its place,
// after its parent's, and every method is callable (the types no unit declares are the engine's).
TEST(HostDeclarations, EveryInterfaceMethodIsCallableInItsSlot) {
    Compiler compiler;
    InstallHostDeclarations(compiler, Host());
    ASSERT_TRUE(compiler.Compile("begin end.")) << compiler.MessageText();
    // The loop below proves nothing if few interfaces were loaded, hence the lower bound.
    ASSERT_GT(Host().interfaces.size(), 150u);
    for (const HostInterface& declared : Host().interfaces) {
        SCOPED_TRACE(declared.name);
        const Symbol* symbol = compiler.FindHostSymbol(declared.name);
        ASSERT_NE(symbol, nullptr);
        ASSERT_EQ(symbol->kind, SymbolKind::Type);
        const Type* type = symbol->type;
        ASSERT_EQ(type->kind, TypeKind::Interface);
        ASSERT_NE(type->parent, nullptr);
        // Compares the type objects themselves, so the parent must be the very type declared under
        // that name and not a second one like it.
        EXPECT_EQ(type->parent, compiler.FindHostSymbol(declared.parent)->type);
        EXPECT_FALSE(type->guid.empty());
        int inherited = 0;
        // Adds up the methods of all ancestors. With 3 in the grandparent and 5 in the parent, the
        // first own method must have slot 8.
        for (const Type* p = type->parent; p; p = p->parent) {
            inherited += static_cast<int>(p->methods.size());
        }
        // Has to stop the test on a mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(type->methods.size(), declared.methods.size());
        for (std::size_t i = 0; i < type->methods.size(); ++i) {
            EXPECT_EQ(type->methods[i].slot, inherited + static_cast<int>(i));
            // An empty text means the method can be called; otherwise the failure prints the
            // declaration concerned.
            EXPECT_EQ(type->methods[i].unusable, "") << declared.methods[i];
        }
    }
}

TEST(HostDeclarations, ScriptsUseTheDeclaredApi) {
    Compiler compiler;
    InstallHostDeclarations(compiler, Host());
    // The script is compiled and never run, so the database, serial port and remote it names need
    // not exist. It mixes enumerations, sets, casts between interfaces, variables filled in by a
    // call and open argument lists.
    const char* script = R"(
var
  Doc: IXMLDocument;
  Node: IXMLNode;
  Db: IOndaveraDB;
  ItemID, Position: Integer;
  Source: TDBItemSource;
  Slot: TDateTime;
  Sas: ISASRemote;
  Conn: IZConnection;
  Rows: IZResultSet;
begin
  if Engine.GetPlaybackControl(0).GetPlayer(1).GetState = psPlaying then
    SystemLog('second player plays');
  ComPort('COM3').SetParameters(9600, 8, 'N', 1);
  if goStartOnAir in Instance.GetOptions then
    SystemLog(IntToStr(SecondsToTimeValue(1.5)));
  Doc := CreateXMLDoc;
  Node := Doc as IXMLNode;
  SystemLog(Node.GetNodeName + Node.GetXML);
  Db := CurrentDatabase as IOndaveraDB;
  Db.SplitItemID('1', ItemID, Source, Slot, Position);
  if DBSchemaVersion <> 11 then
    SystemLog(Format('%d %d', [ItemID, Position]));
  Sas := SASRemote(0);
  Sas.SetPlayerOptions(0, 1, [spoPFL]);
  Conn := ZeosDriverManager.GetConnection('zdbc:sqlite:///tmp/x.db');
  Rows := Conn.CreateStatement.ExecuteQuery('select 1');
  while Rows.Next do
    SystemLog(Rows.GetString(1));
  if ntCustom = 128 then
    EnableTimer(1000);
end.
)";
    EXPECT_TRUE(compiler.Compile(script)) << compiler.MessageText();
}

TEST(HostDeclarations, ConstantsAndEnumerationsKeepTheirValues) {
    Compiler compiler;
    InstallHostDeclarations(compiler, Host());
    ASSERT_TRUE(compiler.Compile("begin end.")) << compiler.MessageText();
    // The values are 64 bits wide so that 0xFFFFFFFF stays 4294967295, as a Cardinal has it, and
    // does not turn into -1.
    const struct {
        const char* name;
        std::int64_t value;
        const char* type;
    } cases[] = {
        {"goFadeOutToCueOut", 2, "TGlobalOption"},
        {"pitSponsorhip", 11, "TPlaylistItemType"},
        {"ntCustom", 128, "Integer"},
        {"AllPlaylistItemChangedDetails", 0xFFFFFFFF, "Cardinal"},
        {"cdPICueData", 32768, "Integer"},
        {"SAS_NAK", 0x15, "Char"},
        {"SAS_SET_OUTPUT_KS", 128, "Cardinal"},
        {"DefaultSASPlayerOptions", 1, "Integer"},
        {"ProcedureReturnsResult", 2, "Integer"},
        {"DBSchemaVersion", 1, "Integer"},
        {"soEnd", 2, "TSeekOrigin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Symbol* symbol = compiler.FindHostSymbol(c.name);
        ASSERT_NE(symbol, nullptr);
        ASSERT_EQ(symbol->kind, SymbolKind::Const);
        // Enumeration members, characters and integers are all compared through the same integer
        // field; the type name checked next tells them apart.
        EXPECT_EQ(symbol->value.i, c.value);
        EXPECT_EQ(TypeName(symbol->type), c.type);
    }
    EXPECT_EQ(compiler.FindHostSymbol("ccDB")->value.s, "OndaveraDB");
    EXPECT_EQ(compiler.FindHostSymbol("ccMain")->value.s, "Ondavera");
    // option sets are sets of the members, not numbers
    const Symbol* defaults = compiler.FindHostSymbol("DefaultPlayerControlOptions");
    EXPECT_EQ(TypeName(defaults->type), "TPlayerControlOptions");
    // The set is compared as a bit mask, which catches a missing member as well as one too many.
    EXPECT_EQ(defaults->value.set.to_ulong(), 0x258F1u);
}

// EZSQLException is a class of its own without members, not an EZSQLThrowable.
TEST(HostDeclarations, SqlExceptionClassesAreAsDeclared) {
    Compiler compiler;
    InstallHostDeclarations(compiler, Host());
    EXPECT_TRUE(compiler.Compile("begin try except on E: EZSQLThrowable do "
                                 "SystemLog(E.StatusCode + E.Message); end; end."))
        << compiler.MessageText();
    // The same compiler is used again, and the comparison below expects only the message of this
    // second run. Column 54 is where Message starts, just after "E.".
    EXPECT_FALSE(compiler.Compile("begin try except on E: EZSQLException do "
                                  "SystemLog(E.Message); end; end."));
    EXPECT_EQ(compiler.MessageText(),
              "[Error] (1:54): Unknown member 'Message' of 'EZSQLException'\n\r");
}

// All units are resolved before they are checked: the SAS interfaces may come before the types
// they use.
TEST(HostDeclarations, UnitOrderDoesNotMatter) {
    // Works on a copy, since the table from Host() is shared with the other tests. It is declared
    // before the compiler and so outlives it.
    HostDeclarations reversed = Host();
    std::reverse(reversed.units.begin(), reversed.units.end());
    Compiler compiler;
    InstallHostDeclarations(compiler, reversed);
    EXPECT_TRUE(compiler.Compile("var r: ISASRemote; begin r := SASRemote(0); end."))
        << compiler.MessageText();
}

TEST(HostDeclarations, MissingModulesLeaveTheirNamesUnknown) {
    // Returns a copy of the table without the named units; the routines stay in it, even those
    // that belonged to the removed units.
    auto without = [](std::initializer_list<const char*> names) {
        HostDeclarations host = Host();
        host.units.erase(std::remove_if(host.units.begin(), host.units.end(),
                                        [&](const auto& unit) {
                                            return std::find(names.begin(), names.end(),
                                                             unit.first) != names.end();
                                        }),
                         host.units.end());
        return host;
    };
    {
        // the own database's module is not loaded
        const HostDeclarations host = without({"DBTypes", "DBInterfaces"});
        Compiler compiler;
        InstallHostDeclarations(compiler, host);
        // Only a script that names the missing type is affected, and the error points at the name
        // in column 8.
        EXPECT_FALSE(compiler.Compile("var d: IOndaveraDB;\nbegin d := nil; end."));
        EXPECT_EQ(compiler.MessageText(), "[Error] (1:8): Unknown type 'IOndaveraDB'\n\r");
    }
    {
        // its parent interface's module is not: no half-declared interface, a message instead
        const HostDeclarations host = without({"fakeIZInterface", "ZDbcIntfs", "SQLInterface"});
        std::vector<std::string> rejected;
        Compiler compiler;
        InstallHostDeclarations(compiler, host, &rejected);
        // Here even an empty program fails, because the fault lies in a unit that is still
        // installed and not in the script.
        EXPECT_FALSE(compiler.Compile("begin end."));
        // Exactly one message is expected: the missing parent must not bring further errors after
        // it.
        ASSERT_EQ(compiler.Messages().size(), 1u);
        EXPECT_EQ(compiler.Messages()[0].unit, "DBInterfaces");
        EXPECT_NE(compiler.Messages()[0].text.find("Unknown parent interface 'ISQLDatabase' of "
                                                   "'IOndaveraDB'"),
                  std::string::npos)
            << compiler.MessageText();
    }
}

} // namespace
} // namespace ondavera::pascal::testing
