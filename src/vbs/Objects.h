// Objects: the objects CreateObject makes without the host: Scripting.Dictionary,
// Scripting.FileSystemObject (with its files and text streams) and VBScript.RegExp.
#pragma once

#include <memory>
#include <string>

#include "vbs/Object.h"

namespace zn::vbs {

class Interp;

// Null when the lower-case ProgID names none of them.
std::shared_ptr<Object> CreateBuiltinObject(Interp& in, const std::string& progId);
std::shared_ptr<Object> MakeDictionary(Interp* in = nullptr);
std::shared_ptr<Object> MakeFileSystem();
std::shared_ptr<Object> MakeRegExp();

}  // namespace zn::vbs
