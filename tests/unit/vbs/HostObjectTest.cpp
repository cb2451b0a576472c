// Host objects: methods and properties with Variants, optional arguments, default members, collections,
// and members published as globals.
#include <gtest/gtest.h>

#include "vbs/Builtins.h"
#include "vbs/Error.h"
#include "vbs/HostObject.h"
#include "vbs/ScriptControl.h"

namespace zn::vbs {
namespace {

// The lambdas capture this, so a Host must stay where it was built while scripts run. The object
// is added as "xap" with true as the third argument, and its members are also reachable without
// the prefix.
struct Host {
    ScriptControl control;
    std::shared_ptr<HostObject> xap = std::make_shared<HostObject>("Application");
    std::vector<std::string> log;
    std::string value = "start";

    Host() {
        // WriteLog accepts exactly two arguments and records them as "first:second".
        xap->addMethod("WriteLog", 2, 2, [this](const Args& a) {
            log.push_back(ArgStr(a, 0) + ":" + ArgStr(a, 1));
            return Value();
        });
        // X10 accepts two or three arguments; a.has(2) tells whether the third was passed, and
        // "none" stands in when it was not.
        xap->addMethod("X10", 2, 3, [](const Args& a) {
            return Value::Str(ArgStr(a, 0) + "," + ArgStr(a, 1) + "," + (a.has(2) ? ArgStr(a, 2) : "none"));
        });
        // The setter stores the text form, so assigning 42 leaves "42" in value.
        xap->addProperty(
            "Setting", [this](const Args&) { return Value::Str(value); },
            [this](const Args&, const Value& v) { value = ToText(v); });
        // Item is the default member, so t(7) calls Item(7) and gives "tag7". setItems supplies
        // what For Each walks, which is a, b and c in that order. Every read of xap.Tags returns
        // this same shared object.
        auto tags = std::make_shared<HostObject>("Collection");
        tags->addMethod("Item", 1, 1, [](const Args& a) { return Value::Str("tag" + ArgStr(a, 0)); });
        tags->setDefault("Item");
        tags->setItems([] { return std::vector<Value>{Value::Str("a"), Value::Str("b"), Value::Str("c")}; });
        xap->addProperty("Tags", [tags](const Args&) { return Value::Obj(tags); });
        control.AddObject("xap", xap, true);
    }
};

// The prefixed statement, the bare global and the Call form must each reach the same method once,
// in order.
TEST(HostObject, ScriptsCallMembersWithAndWithoutThePrefix) {
    Host h;
    ScriptModule* m = h.control.AddModule("Main");
    ASSERT_TRUE(m->AddCode("xap.WriteLog \"a\", 1\nWriteLog \"b\", 2\nCall xap.WriteLog(\"c\", 3)\n"))
        << h.control.Error().Description;
    EXPECT_EQ(h.log, (std::vector<std::string>{"a:1", "b:2", "c:3"}));
}

TEST(HostObject, OptionalArgumentsPropertiesAndWrongArgumentCounts) {
    Host h;
    ScriptModule* m = h.control.AddModule("Main");
    ASSERT_TRUE(m->AddCode(
        "Function T()\nT = X10(\"A1\", \"on\") & \"|\" & xap.X10(\"A2\", \"off\", 50)\nEnd Function\n"
        "Function P()\nxap.Setting = 42\nP = Setting\nEnd Function\n"));
    EXPECT_EQ(ToText(m->Run("T", {})), "A1,on,none|A2,off,50");
    EXPECT_EQ(ToText(m->Run("P", {})), "42");
    EXPECT_EQ(h.value, "42");
    // AddCode runs the added code at once, so a call with too few arguments (450) or an unknown
    // member (438) shows up as AddCode returning false.
    EXPECT_FALSE(m->AddCode("xap.WriteLog 1\n"));
    EXPECT_EQ(h.control.Error().Number, 450);
    EXPECT_FALSE(m->AddCode("xap.Nope 1\n"));
    EXPECT_EQ(h.control.Error().Number, 438);
}

TEST(HostObject, DefaultMembersAndForEachOverCollections) {
    Host h;
    ScriptModule* m = h.control.AddModule("Main");
    ASSERT_TRUE(
        m->AddCode("Function Walk()\nDim t, s\nSet t = xap.Tags\nFor Each x In t\ns = s & x\nNext\n"
                   "Walk = s & \"/\" & t(7) & \"/\" & xap.Tags(\"z\")\nEnd Function\n"))
        << h.control.Error().Description;
    EXPECT_EQ(ToText(m->Run("Walk", {})), "abc/tag7/tagz");
}

// A procedure given to a host with GetRef, as an event handler, runs when the host calls it, with the
// host's arguments and under the control's limits; it stops working when its module is gone.
TEST(HostObject, HostCallsAProcedureGivenWithGetRef) {
    Host h;
    Value handler;
    h.xap->addProperty(
        "OnTick", [&](const Args&) { return handler; }, [&](const Args&, const Value& v) { handler = v; });
    ScriptModule* m = h.control.AddModule("Main");
    ASSERT_TRUE(
        m->AddCode("Dim ticks\nSub Tick(n)\nticks = ticks + n\nWriteLog \"tick\", ticks\nEnd Sub\n"
                   "Set xap.OnTick = GetRef(\"Tick\")\n"))
        << h.control.Error().Description;
    ASSERT_TRUE(handler.isObject() && handler.obj);
    for (int n : {2, 3}) {
        Value arg = Value::Int(n);
        Value* refs[] = {&arg};
        // Arguments pass as an array of pointers to Values. ticks is a module variable, so the
        // calls add up to 2 and then 5.
        handler.obj->invoke(kDefaultMember, Invoke::Call, Args(refs, 1));
    }
    EXPECT_EQ(h.log, (std::vector<std::string>{"tick:2", "tick:5"}));
    // Tick takes one parameter, so a call with none throws instead of running.
    EXPECT_THROW(handler.obj->invoke(kDefaultMember, Invoke::Call, Args()), ScriptError);
    // With a 100 limit, the endless Spin started from the host side must end with err::Timeout
    // rather than hang the test.
    h.control.SetTimeout(100);
    ASSERT_TRUE(m->AddCode("Sub Spin(n)\nDo\nLoop\nEnd Sub\nSet xap.OnTick = GetRef(\"Spin\")\n"));
    try {
        Value arg = Value::Int(0);
        Value* refs[] = {&arg};
        handler.obj->invoke(kDefaultMember, Invoke::Call, Args(refs, 1));
        ADD_FAILURE() << "an endless handler was not stopped";
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.number, err::Timeout);
    }
    // After Reset, the log stays at two entries, which shows that the failing call ran none of the
    // old procedure.
    h.control.Reset();
    Value arg = Value::Int(1);
    Value* refs[] = {&arg};
    EXPECT_THROW(handler.obj->invoke(kDefaultMember, Invoke::Call, Args(refs, 1)), ScriptError);
    EXPECT_EQ(h.log.size(), 2u);
}

}  // namespace
}  // namespace zn::vbs
