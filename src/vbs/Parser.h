// Parser: compiles VBScript text into nodes with every name resolved to a slot, a module cell, a
// procedure, a built-in or a published object. Syntax errors throw ScriptError with compile set.
#pragma once

#include <memory>
#include <string_view>

#include "vbs/Ast.h"

namespace zn::vbs {

class Interp;

// Module-level code: declarations join the module when the whole text compiled; returns the top-level
// statements to run.
std::unique_ptr<Block> CompileModule(Interp& in, Module& m, std::string_view text);
// Statements run inside a running procedure (Execute): its locals are visible, new names are globals.
std::unique_ptr<Block> CompileInScope(Interp& in, Module& m, const Procedure* proc, ClassDef* cls,
                                      std::string_view text);
// One expression (Eval) in the same kind of scope.
ExprPtr CompileExpression(Interp& in, Module& m, const Procedure* proc, ClassDef* cls, std::string_view text);

}  // namespace zn::vbs
