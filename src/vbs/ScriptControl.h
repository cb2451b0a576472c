// ScriptControl: the script control's operations over the VBScript engine: modules of code, published
// host objects, a time-out, procedure lists, Run and the last error with its line and column.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vbs/Object.h"
#include "vbs/Value.h"

namespace zn::vbs {

class Interp;
struct Module;
class ScriptControl;

// The control's Error object: Number 0 when there is no error. Line and Column are 1-based positions in
// the text given to AddCode.
struct ControlError {
    int Number = 0;
    std::string Description;
    std::string Source;
    std::string Text;  // the failing line, for compilation errors
    int Line = 0;
    int Column = 0;
    void Clear() { *this = ControlError(); }
};

struct ProcedureInfo {
    std::string Name;
    int NumArgs = 0;
    bool HasReturnValue = false;
};

class ScriptModule {
  public:
    ScriptModule(ScriptControl& control, std::string name);
    ~ScriptModule();
    ScriptModule(const ScriptModule&) = delete;
    ScriptModule& operator=(const ScriptModule&) = delete;

    const std::string& Name() const { return name_; }
    // Compiles the text and runs its top-level statements; false (and the control's Error set) on a
    // compilation or run-time error.
    bool AddCode(const std::string& text);
    // Module-level procedures in the order they were defined.
    std::vector<ProcedureInfo> Procedures() const;
    // Runs a procedure (name ignoring case) with these arguments; Empty and the Error set on failure.
    Value Run(const std::string& name, const std::vector<Value>& args);
    Value Eval(const std::string& expression);
    bool ExecuteStatement(const std::string& text);

  private:
    friend class ScriptControl;
    void release();
    ScriptControl& control_;
    std::string name_;
    std::unique_ptr<Module> mod_;
};

class ScriptControl {
  public:
    ScriptControl();
    ~ScriptControl();
    ScriptControl(const ScriptControl&) = delete;
    ScriptControl& operator=(const ScriptControl&) = delete;

    // Removes every module but "Global" (emptied) and every published object.
    void Reset();
    const std::string& Language() const { return language_; }
    // Only "VBScript" is known; false for anything else.
    bool SetLanguage(const std::string& language);
    bool AllowUI() const;
    void SetAllowUI(bool allow);
    // Milliseconds a run may take before it is stopped with an error; -1 for no limit.
    int64_t Timeout() const;
    void SetTimeout(int64_t ms);
    // Publishes an object under a name; with addMembers its members are globals too. Takes effect for
    // code added afterwards.
    void AddObject(const std::string& name, std::shared_ptr<Object> object, bool addMembers = false);

    // Modules.Add: null (and the Error set) when the name exists already.
    ScriptModule* AddModule(const std::string& name);
    // Modules(name), ignoring case; null when there is none.
    ScriptModule* Module(const std::string& name);
    size_t ModuleCount() const { return modules_.size(); }
    ScriptModule& Global() { return *modules_.front(); }

    ControlError& Error() { return error_; }

    // Where MsgBox and InputBox text goes.
    void SetLog(std::function<void(const std::string&)> log);
    // A host factory CreateObject asks before the built-in objects (lower-case ProgID).
    void SetCreateObject(std::function<std::shared_ptr<Object>(const std::string&)> factory);

    Interp& Engine() { return *in_; }

  private:
    friend class ScriptModule;
    void report(const struct ScriptError& e, const std::string* text);
    std::unique_ptr<Interp> in_;
    std::vector<std::unique_ptr<ScriptModule>> modules_;
    ControlError error_;
    std::string language_ = "VBScript";
};

}  // namespace zn::vbs
