/*
 * Loads script files from the Scripts folder into a named module of the script control and calls
 * that module's procedures. Add and AddTo both end in Load, which records the module and file
 * names and then starts AccumulateReferences with a fresh set of seen paths. That recursion gives
 * the module each included file's code before the rest of the including file's text. Run finds a
 * procedure by name, ignoring case, and calls it with or without the text argument. Errors the
 * control reports, whether thrown or left in its error object, are logged and cleared, so the next
 * call starts with a clear error state.
 */
#include "script/Script.h"

#include <exception>
#include <system_error>

#include "base/DurableFile.h"
#include "base/Text.h"
#include "process/Log.h"
#include "process/Paths.h"

namespace fs = std::filesystem;

namespace zn {

std::optional<fs::path> ScriptFilePath(const std::string& appPath, std::string_view filename) {
    // A colon or a leading double separator marks a drive or network name, so it is refused before
    // the name is resolved below the Scripts folder.
    if (filename.find(':') != std::string_view::npos || filename.starts_with("\\\\") ||
        filename.starts_with("//"))
        return std::nullopt;
    return ResolveBelow(appPath, "Scripts/" + std::string(filename));
}

namespace {

std::optional<std::string> ReadScriptFile(const fs::path& path) {
    std::error_code ec;
    // A missing path, a directory or a failed read all give nullopt, and the caller then skips the
    // file without logging.
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::string text;
    if (!ReadWholeFile(path.string(), text)) return std::nullopt;
    return text;
}

// The control's error as the log lines end: description, "@ Line ", line, " col ", column.
std::string ErrorPosition(const vbs::ControlError& e) {
    return e.Description + "@ Line " + std::to_string(e.Line) + " col " + std::to_string(e.Column);
}

}  // namespace

void Script::Add(const std::string& filename, const std::string& strKey) {
    // The refusal is logged and cleared, so that Load still puts the code into the module of that
    // name that already exists.
    if (!control_.AddModule(strKey)) {
        log_.WriteDebugLog(kLogSource, "Script-Add " + control_.Error().Description);
        control_.Error().Clear();
    }
    Load(filename, strKey);
}

void Script::AddTo(const std::string& filename, const std::string& strKey) {
    if (!control_.Module(strKey)) {
        Add(filename, strKey);
        return;
    }
    Load(filename, strKey);
}

void Script::Load(const std::string& filename, const std::string& strKey) {
    // Set before the recursion because AccumulateReferences looks the module up by moduleName_ for
    // every file, the included ones too.
    moduleName_ = strKey;
    fileName_ = filename;
    // A fresh set on each load, so a file seen by an earlier Add is read again.
    std::set<fs::path> loaded;
    AccumulateReferences(filename, loaded);
}

void Script::AccumulateReferences(const std::string& filename, std::set<fs::path>& loaded) {
    std::string pathText = filename;
    try {
        const auto path = ScriptFilePath(appPath_, filename);
        if (!path) return;
        pathText = path->string();
        std::error_code ec;
        // Canonical keys make two spellings of one file equal: "a.txt" including "sub/../a.txt"
        // stops at the second one. When canonicalising fails, the plain path is the key.
        const fs::path key = fs::weakly_canonical(*path, ec);
        if (!loaded.insert(ec ? *path : key).second) return;  // already loaded by this Add
        auto text = ReadScriptFile(*path);
        if (!text) return;

        // Each directive names its file between the first two double quotes after it, on its own line;
        // the directive and the quoted name are removed and the rest of the line stays. A directive
        // without them ends the search: the compiler then reports it where it stands.
        std::size_t p = 0;
        // p is not advanced after the erase, so the search resumes on what is left of the same
        // line. For example, `#include "lib.txt" ' note` leaves ` ' note` once the code of lib.txt
        // has been added.
        while ((p = IFind(*text, "#include", p)) != std::string::npos) {
            const std::size_t eol = text->find_first_of("\r\n", p);
            const std::size_t q1 = text->find('"', p);
            const std::size_t q2 = q1 == std::string::npos ? q1 : text->find('"', q1 + 1);
            // Quotes that are missing or lie past the end of the directive's line stop the scan,
            // and every later directive stays in the text.
            if (q2 == std::string::npos || (eol != std::string::npos && q2 > eol)) break;
            // The included file is loaded before this file's text reaches AddCode, so its
            // procedures are in the module first.
            AccumulateReferences(Trim(std::string_view(*text).substr(q1 + 1, q2 - q1 - 1)), loaded);
            text->erase(p, q2 - p + 1);
        }

        vbs::ScriptModule* module = control_.Module(moduleName_);
        if (!module) return;
        std::string runtimeError;
        try {
            module->AddCode(*text);
        } catch (const std::exception& e) {
            runtimeError = e.what();
        }
        // A syntax error can arrive as an exception or only as a nonzero error number, and both
        // cases are logged.
        if (!runtimeError.empty() || control_.Error().Number != 0) {
            log_.WriteDebugLog(kLogSource, "Error in script syntax " + runtimeError + " / " + pathText + " " +
                                               ErrorPosition(control_.Error()));
            control_.Error().Clear();
        }
    } catch (const std::exception& e) {
        log_.Trapped("Script-AccumulateReferences ", e.what());
    }
}

vbs::Value Script::Run(const std::string& procedure, const std::string& parameter) {
    // Cleared first, so the check after the call sees only this run's error.
    control_.Error().Clear();
    vbs::ScriptModule* module = control_.Module(moduleName_);
    if (!module) return {};
    vbs::Value result;
    std::string runtimeError;
    try {
        const auto procedures = module->Procedures();
        auto found = procedures.begin();
        while (found != procedures.end() && !IEquals(found->Name, procedure)) ++found;
        if (found == procedures.end()) return {};
        if (found->NumArgs >= 1) {
            vbs::Value r = module->Run(found->Name, {vbs::Value::Str(parameter)});
            // A Sub's value is dropped, and a missing procedure returns early, so in both cases
            // the caller gets an empty Value.
            if (found->HasReturnValue) result = std::move(r);
        } else {
            module->Run(found->Name, {});
        }
    } catch (const std::exception& e) {
        runtimeError = e.what();
    }
    const vbs::ControlError& e = control_.Error();
    if (!runtimeError.empty() || e.Number != 0) {
        log_.WriteDebugLog(kLogSource, "Script Run Error " + runtimeError + " / " + std::to_string(e.Number) +
                                           " - " + ErrorPosition(e));
        control_.Error().Clear();
    }
    return result;
}

}  // namespace zn
