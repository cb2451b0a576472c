// RegExp: VBScript.RegExp with Pattern, IgnoreCase, Global, Multiline, Test, Execute and Replace; the
// matching itself is the runtime library's.
#include "vbs/Builtins.h"
#include "vbs/Error.h"
#include "vbs/HostObject.h"
#include "vbs/Objects.h"
#include "vbs/VbsLib.h"

namespace zn::vbs {

namespace {

// Builds a read-only collection whose Count, Item and item list all capture the same shared
// vector, so the items stay alive as long as any of those callbacks does. Item takes a 0-based
// index: with three items, Item(3) or Item(-1) raises InvalidCall. Making Item the default lets
// script write list(0).
std::shared_ptr<Object> MakeList(const char* type, std::vector<Value> items) {
    auto list = std::make_shared<HostObject>(type);
    auto shared = std::make_shared<std::vector<Value>>(std::move(items));
    list->addProperty("Count",
                      [shared](const Args&) { return Value::Lng(static_cast<int32_t>(shared->size())); });
    list->addMethod("Item", 1, 1, [shared](const Args& a) {
        int64_t i = ArgLong(a, 0);
        if (i < 0 || i >= static_cast<int64_t>(shared->size())) Throw(err::InvalidCall);
        return (*shared)[static_cast<size_t>(i)];
    });
    list->setDefault("Item");
    list->setItems([shared] { return *shared; });
    return list;
}

// Every field is copied out of the library match into the property lambdas when the object is
// made, so the returned object never refers back to the RegexMatch.
std::shared_ptr<Object> MakeMatch(const lib::RegexMatch& m) {
    auto o = std::make_shared<HostObject>("IMatch2");
    std::string value = m.value;
    int32_t first = static_cast<int32_t>(m.firstIndex);
    int32_t len = static_cast<int32_t>(m.length());
    std::vector<Value> subs;
    // A group that took no part in the match has no value and becomes Empty, not an empty string.
    for (auto& s : m.subMatches) subs.push_back(s ? Value::Str(*s) : Value());
    auto subList = MakeList("ISubMatches", std::move(subs));
    o->addProperty("Value", [value](const Args&) { return Value::Str(value); });
    o->addProperty("FirstIndex", [first](const Args&) { return Value::Lng(first); });
    o->addProperty("Length", [len](const Args&) { return Value::Lng(len); });
    o->addProperty("SubMatches", [subList](const Args&) { return Value::Obj(subList); });
    o->setDefault("Value");
    return o;
}

// Pattern and the options are plain members that are read afresh on each Test, Execute or Replace
// call, so a change takes effect from the next call. Nothing is compiled or cached between calls.
class RegExp : public HostObject {
  public:
    RegExp() : HostObject("IRegExp2") {
        addProperty(
            "Pattern", [this](const Args&) { return Value::Str(pattern_); },
            [this](const Args&, const Value& v) { pattern_ = ToText(v); });
        addProperty(
            "IgnoreCase", [this](const Args&) { return Value::Bool(opt_.ignoreCase); },
            [this](const Args&, const Value& v) { opt_.ignoreCase = ToBool(v); });
        addProperty(
            "Global", [this](const Args&) { return Value::Bool(opt_.global); },
            [this](const Args&, const Value& v) { opt_.global = ToBool(v); });
        addProperty(
            "Multiline", [this](const Args&) { return Value::Bool(opt_.multiline); },
            [this](const Args&, const Value& v) { opt_.multiline = ToBool(v); });
        addMethod("Test", 1, 1, [this](const Args& a) {
            bool r = false;
            // check throws on a failed status before r is read, so a bad pattern never yields
            // False.
            check(lib::RegexTest(pattern_, opt_, ArgStr(a, 0), r));
            return Value::Bool(r);
        });
        addMethod("Execute", 1, 1, [this](const Args& a) {
            std::vector<lib::RegexMatch> ms;
            check(lib::RegexExecute(pattern_, opt_, ArgStr(a, 0), ms));
            std::vector<Value> items;
            // Each library match becomes its own IMatch2 object. When nothing matches, the
            // collection is still returned and has Count 0.
            for (auto& m : ms) items.push_back(Value::Obj(MakeMatch(m)));
            return Value::Obj(MakeList("IMatchCollection2", std::move(items)));
        });
        addMethod("Replace", 2, 2, [this](const Args& a) {
            std::string out;
            check(lib::RegexReplace(pattern_, opt_, ArgStr(a, 0), ArgStr(a, 1), out));
            return Value::Str(out);
        });
    }

  private:
    // Turns a failed library status into a RegexSyntax run-time error, using the library's message
    // when it gives one and the standard error text otherwise.
    static void check(const lib::RegexStatus& s) {
        if (!s.ok) Throw(err::RegexSyntax, s.message.empty() ? ErrorText(err::RegexSyntax) : s.message);
    }
    std::string pattern_;
    lib::RegexOptions opt_;
};

}  // namespace

std::shared_ptr<Object> MakeRegExp() {
    return std::make_shared<RegExp>();
}

}  // namespace zn::vbs
