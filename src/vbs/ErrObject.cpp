// ErrObject: Err's members.
#include "vbs/ErrObject.h"

#include "base/Text.h"
#include "vbs/Builtins.h"
#include "vbs/Error.h"
#include "vbs/Interp.h"

namespace zn::vbs {

namespace {
// Ids start at 1, so none of them matches the -1 that memberId returns for an unknown name.
enum { kNumber = 1, kDescription, kSource, kClear, kRaise, kHelpFile, kHelpContext };
const char kLayout = 0;
}  // namespace

const void* ErrObject::layout() const {
    return &kLayout;
}

int ErrObject::memberId(std::string_view name) {
    std::string n = LCase(name);
    if (n == "number") return kNumber;
    if (n == "description") return kDescription;
    if (n == "source") return kSource;
    if (n == "clear") return kClear;
    if (n == "raise") return kRaise;
    if (n == "helpfile") return kHelpFile;
    if (n == "helpcontext") return kHelpContext;
    return -1;
}

Value ErrObject::invoke(int id, Invoke kind, const Args& a) {
    // Every member reads or writes the interpreter's own error state, so Err shows whatever the
    // interpreter last stored there.
    ScriptError& e = in_.err;
    if (id == kDefaultMember) id = kNumber;
    bool set = kind == Invoke::Let || kind == Invoke::Set;
    switch (id) {
        case kNumber:
            if (set) {
                // The assigned value is the last argument.
                e.number = static_cast<int>(ArgLong(a, a.size() - 1));
                // The table text is used only when no description is set, so a description
                // assigned earlier is kept; an unlisted number leaves it empty.
                if (e.description.empty()) e.description = ErrorText(e.number);
                return Value();
            }
            return Value::Lng(e.number);
        case kDescription:
            if (set) {
                e.description = ArgStr(a, a.size() - 1);
                return Value();
            }
            return Value::Str(e.description);
        case kSource:
            if (set) {
                e.source = ArgStr(a, a.size() - 1);
                return Value();
            }
            // Source reads empty while Number is 0, and the default text when no source was set.
            return Value::Str(e.number ? (e.source.empty() ? "Microsoft VBScript runtime error" : e.source)
                                       : "");
        case kHelpFile:
            return Value::Str("");
        case kHelpContext:
            return Value::Lng(0);
        case kClear:
            // Clear resets every field to a default ScriptError.
            e = ScriptError();
            return Value();
        case kRaise: {
            // Raise takes one to five arguments, but only the first three are read.
            if (a.size() < 1 || a.size() > 5) Throw(err::WrongArgs);
            ScriptError r;
            r.number = static_cast<int>(ArgLong(a, 0));
            if (r.number == 0) Throw(err::InvalidCall);
            r.source = a.has(1) ? ArgStr(a, 1) : std::string();
            // An explicit description wins; otherwise the table's text, and an empty result from
            // either becomes "Unknown runtime error".
            r.description = a.has(2) ? ArgStr(a, 2) : std::string(ErrorText(r.number));
            if (r.description.empty()) r.description = "Unknown runtime error";
            // The ScriptError is thrown directly rather than through Throw, so the source and
            // description given here travel with it; in_.err is left unchanged at this point.
            throw r;
        }
        default:
            Throw(err::NoSuchMember);
    }
}

}  // namespace zn::vbs
