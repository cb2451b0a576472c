// ScriptControl: modules, Run and error reporting.
#include "vbs/ScriptControl.h"

#include "base/Text.h"
#include "vbs/Interp.h"
#include "vbs/Parser.h"

namespace zn::vbs {

// The module keeps a raw pointer to the control's interpreter, so in_ must already exist. The
// ScriptControl constructor creates it before it adds the Global module.
ScriptModule::ScriptModule(ScriptControl& control, std::string name)
    : control_(control), name_(std::move(name)), mod_(std::make_unique<zn::vbs::Module>()) {
    mod_->name = name_;
    mod_->in = control_.in_.get();
}

ScriptModule::~ScriptModule() {
    release();
}

// Idempotent: mod_ is null after the first call, so the explicit call from ScriptControl and the
// later one from the destructor do the work only once.
void ScriptModule::release() {
    if (!mod_) return;
    // Drop the variables while the module still runs code, so Class_Terminate sees a live module.
    try {
        Interp::RunScope run(*control_.in_);
        for (Value& v : mod_->globals) v.clear();
    } catch (...) {
    }
    *mod_->alive = false;
    mod_.reset();
}

// Compile and run errors both arrive as ScriptError. Passing the text lets report copy the failing
// line into Error.Text for compilation errors.
bool ScriptModule::AddCode(const std::string& text) {
    try {
        control_.in_->addCode(*mod_, text);
        return true;
    } catch (const ScriptError& e) {
        control_.report(e, &text);
        return false;
    }
}

std::vector<ProcedureInfo> ScriptModule::Procedures() const {
    std::vector<ProcedureInfo> out;
    for (const Procedure* p : mod_->procs) {
        ProcedureInfo info;
        info.Name = p->name;
        info.NumArgs = static_cast<int>(p->params.size());
        info.HasReturnValue = p->hasReturn();
        out.push_back(info);
    }
    return out;
}

// The name is lower-cased for the lookup, and a missing procedure is reported through the
// control's Error like any other failure. The arguments are copied into vals, so a procedure's
// ByRef writes change those copies and not the caller's vector. refs points into vals, which is
// not resized afterwards, so the pointers stay valid during the call.
Value ScriptModule::Run(const std::string& name, const std::vector<Value>& args) {
    try {
        Procedure* p = mod_->proc(LCase(name));
        if (!p) Throw(err::SubNotDefined);
        std::vector<Value> vals = args;
        std::vector<Value*> refs;
        for (Value& v : vals) refs.push_back(&v);
        Interp::RunScope run(*control_.in_);
        return control_.in_->call(*p, nullptr, Args(refs.data(), refs.size()));
    } catch (const ScriptError& e) {
        control_.report(e, nullptr);
        return Value();
    }
}

// The expression is evaluated in a frame built over this module, and its text goes to report so a
// compilation error can show it.
Value ScriptModule::Eval(const std::string& expression) {
    try {
        Interp::RunScope run(*control_.in_);
        Frame f{*control_.in_, *mod_};
        return control_.in_->evalIn(f, expression);
    } catch (const ScriptError& e) {
        control_.report(e, &expression);
        return Value();
    }
}

// Same path as AddCode: the text is compiled and its top-level statements are run in this module.
bool ScriptModule::ExecuteStatement(const std::string& text) {
    return AddCode(text);
}

// Global is always created first, and Global() depends on it staying at the front of modules_.
ScriptControl::ScriptControl() : in_(std::make_unique<Interp>()) {
    modules_.push_back(std::make_unique<ScriptModule>(*this, "Global"));
}

ScriptControl::~ScriptControl() {
    for (auto& m : modules_) m->release();
    modules_.clear();
}

// Modules are released before the published objects are cleared, so those objects are still
// registered while terminators run. Afterwards a fresh, empty Global is added and both the
// interpreter's Err and the control's Error are cleared.
void ScriptControl::Reset() {
    for (auto& m : modules_) m->release();
    modules_.clear();
    in_->named.clear();
    in_->err = ScriptError();
    modules_.push_back(std::make_unique<ScriptModule>(*this, "Global"));
    error_.Clear();
}

bool ScriptControl::SetLanguage(const std::string& language) {
    // The comparison ignores case, but the stored name is always spelled "VBScript" whatever case
    // the caller used.
    if (!IEquals(language, "VBScript")) return false;
    language_ = "VBScript";
    return true;
}

bool ScriptControl::AllowUI() const {
    return in_->allowUI;
}
void ScriptControl::SetAllowUI(bool allow) {
    in_->allowUI = allow;
}
int64_t ScriptControl::Timeout() const {
    return in_->timeoutMs;
}
void ScriptControl::SetTimeout(int64_t ms) {
    in_->timeoutMs = ms;
}

// Names are stored lower-cased. Publishing a name again replaces the object and the members flag
// in place instead of adding a duplicate entry.
void ScriptControl::AddObject(const std::string& name, std::shared_ptr<Object> object, bool addMembers) {
    std::string ln = LCase(name);
    for (auto& n : in_->named) {
        if (n.name == ln) {
            n.object = Value::Obj(std::move(object));
            n.members = addMembers;
            return;
        }
    }
    in_->named.push_back({ln, Value::Obj(std::move(object)), addMembers});
}

ScriptModule* ScriptControl::AddModule(const std::string& name) {
    // The lookup ignores case, so "global" clashes with "Global". Only Number and Description are
    // set on the Error here.
    if (Module(name)) {
        error_.Clear();
        error_.Number = err::KeyExists;
        error_.Description = ErrorText(err::KeyExists);
        return nullptr;
    }
    modules_.push_back(std::make_unique<ScriptModule>(*this, name));
    return modules_.back().get();
}

ScriptModule* ScriptControl::Module(const std::string& name) {
    for (auto& m : modules_)
        if (IEquals(m->Name(), name)) return m.get();
    return nullptr;
}

void ScriptControl::SetLog(std::function<void(const std::string&)> log) {
    in_->log = std::move(log);
}

void ScriptControl::SetCreateObject(std::function<std::shared_ptr<Object>(const std::string&)> factory) {
    in_->createObject = std::move(factory);
}

// Source defaults to the compilation or run-time wording according to e.compile, and the error's
// own source takes its place when it has one. Line and Column are copied unchanged.
void ScriptControl::report(const ScriptError& e, const std::string* text) {
    error_.Clear();
    error_.Number = e.number;
    error_.Description = e.description;
    error_.Source = e.compile ? "Microsoft VBScript compilation error" : "Microsoft VBScript runtime error";
    if (!e.source.empty()) error_.Source = e.source;
    error_.Line = e.line;
    error_.Column = e.column;
    if (text && e.compile && e.line > 0) {
        // The failing line's text.
        size_t pos = 0;
        for (int l = 1; l < e.line && pos != std::string::npos; ++l) {
            pos = text->find('\n', pos);
            if (pos != std::string::npos) ++pos;
        }
        if (pos != std::string::npos) {
            // Stopping at either '\r' or '\n' keeps the '\r' of a CRLF line ending out of Text.
            size_t end = text->find_first_of("\r\n", pos);
            error_.Text = text->substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        }
    }
    // The script's own Err stays as the failure left it.
    in_->err = ScriptError();
}

}  // namespace zn::vbs
