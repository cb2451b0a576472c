// Host objects: methods and properties with Variants, optional arguments, default members, collections,
// and members published as globals.
#include <gtest/gtest.h>

#include "vbs/Builtins.h"
#include "vbs/HostObject.h"
#include "vbs/ScriptControl.h"

namespace zn::vbs {
namespace {

// Builds an Application object with methods, a property and a collection, and registers it as
// "xap" with true. The tests then call its members with and without the prefix.
struct Host {
    ScriptControl control;
    std::shared_ptr<HostObject> xap = std::make_shared<HostObject>("Application");
    std::vector<std::string> log;
    std::string value = "start";

    Host() {
        // The 2, 2 bounds make WriteLog take exactly two arguments, so a call with one fails with
        // error 450.
        xap->addMethod("WriteLog", 2, 2, [this](const Args& a) {
            log.push_back(ArgStr(a, 0) + ":" + ArgStr(a, 1));
            return Value();
        });
        // X10 takes two or three arguments. has(2) is false when the third is left out, which
        // gives "none".
        xap->addMethod("X10", 2, 3, [](const Args& a) {
            return Value::Str(ArgStr(a, 0) + "," + ArgStr(a, 1) + "," + (a.has(2) ? ArgStr(a, 2) : "none"));
        });
        // The getter and setter share value. Writing 42 through xap.Setting stores the text "42",
        // which the unprefixed Setting reads back.
        xap->addProperty("Setting", [this](const Args&) { return Value::Str(value); },
                         [this](const Args&, const Value& v) { value = ToText(v); });
        auto tags = std::make_shared<HostObject>("Collection");
        tags->addMethod("Item", 1, 1, [](const Args& a) { return Value::Str("tag" + ArgStr(a, 0)); });
        // With Item as the default member, t(7) and xap.Tags("z") call Item, giving "tag7" and
        // "tagz".
        tags->setDefault("Item");
        // For Each walks the list setItems returns, giving "abc".
        tags->setItems([] { return std::vector<Value>{Value::Str("a"), Value::Str("b"), Value::Str("c")}; });
        // The lambda holds the tags pointer, so every read of Tags returns the same collection.
        xap->addProperty("Tags", [tags](const Args&) { return Value::Obj(tags); });
        control.AddObject("xap", xap, true);
    }
};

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
    ASSERT_TRUE(m->AddCode("Function T()\nT = X10(\"A1\", \"on\") & \"|\" & xap.X10(\"A2\", \"off\", 50)\nEnd Function\n"
                           "Function P()\nxap.Setting = 42\nP = Setting\nEnd Function\n"));
    EXPECT_EQ(ToText(m->Run("T", {})), "A1,on,none|A2,off,50");
    EXPECT_EQ(ToText(m->Run("P", {})), "42");
    EXPECT_EQ(h.value, "42");
    // 450 answers a wrong number of arguments, and 438 answers an unknown member.
    EXPECT_FALSE(m->AddCode("xap.WriteLog 1\n"));
    EXPECT_EQ(h.control.Error().Number, 450);
    EXPECT_FALSE(m->AddCode("xap.Nope 1\n"));
    EXPECT_EQ(h.control.Error().Number, 438);
}

TEST(HostObject, DefaultMembersAndForEachOverCollections) {
    Host h;
    ScriptModule* m = h.control.AddModule("Main");
    ASSERT_TRUE(m->AddCode("Function Walk()\nDim t, s\nSet t = xap.Tags\nFor Each x In t\ns = s & x\nNext\n"
                           "Walk = s & \"/\" & t(7) & \"/\" & xap.Tags(\"z\")\nEnd Function\n"))
        << h.control.Error().Description;
    EXPECT_EQ(ToText(m->Run("Walk", {})), "abc/tag7/tagz");
}

}  // namespace
}  // namespace zn::vbs
