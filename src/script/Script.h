// Script: one script file, with the files its #include lines name, loaded into one named module of the
// script control, and calls of that module's procedures with at most one text argument.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "vbs/ScriptControl.h"
#include "vbs/Value.h"

namespace zn {

class Log;

// Where a script name points: below AppPath/Scripts, "\" read as "/" and each component matched ignoring
// case. A leading separator also means the Scripts folder. Windows drive and network names (a ":" or a
// leading "\\") have no place on this machine, and ".." may not leave the folder: both give nullopt.
std::optional<std::filesystem::path> ScriptFilePath(const std::string& appPath, std::string_view filename);

class Script {
  public:
    Script(vbs::ScriptControl& control, std::string appPath, Log& log)
        : control_(control), appPath_(std::move(appPath)), log_(log) {}

    // Creates module strKey and loads the file into it. When the control refuses the module (one of that
    // name exists), the refusal is logged and the code goes into the existing module.
    void Add(const std::string& filename, const std::string& strKey);
    // Loads the file into module strKey, adding the module only when the control has none of that name:
    // a procedure or class the file defines again replaces the module's old one, the rest stays.
    void AddTo(const std::string& filename, const std::string& strKey);
    // Runs a procedure of the module (name ignoring case; a missing one does nothing): with Parameter
    // when it takes an argument, else without. A function's result is returned only in the first case.
    vbs::Value Run(const std::string& procedure, const std::string& parameter);

    const std::string& FileName() const { return fileName_; }
    const std::string& ModuleName() const { return moduleName_; }

  private:
    // Names the module and the file, then loads the file into the module (which must exist to take it).
    void Load(const std::string& filename, const std::string& strKey);
    // Loads a file's includes (depth first), then its own code. Each file is loaded once per Add, so
    // files that include each other end the recursion.
    void AccumulateReferences(const std::string& filename, std::set<std::filesystem::path>& loaded);

    vbs::ScriptControl& control_;
    std::string appPath_;
    Log& log_;
    std::string moduleName_;
    std::string fileName_;
};

}  // namespace zn
