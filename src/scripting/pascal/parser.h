// Builds syntax trees from tokens. Malformed input raises CompileError with its position.
#pragma once

#include "scripting/pascal/ast.h"

#include <string_view>

namespace ondavera::pascal {

// Deepest nesting of statements, expressions and types a text may have.
inline constexpr int kMaxNesting = 200;
// Longest flat chain of operators of one level (a + b + c ...): the chain is no nesting, but
// checking and running it still recurse once per operator.
inline constexpr int kMaxChain = 2000;

Program ParseProgram(std::string_view source);

// Host declarations: type and const sections, and routine headers without bodies. Classes are
// allowed here, never in a script.
std::vector<Decl> ParseDeclarations(std::string_view source);

// One routine header such as "procedure SystemLog(iMessage: string);".
RoutineHeader ParseRoutineHeader(std::string_view source);

} // namespace ondavera::pascal
