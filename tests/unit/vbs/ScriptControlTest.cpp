// The script control's operations: modules, procedure lists, Run, errors with line and column, time-out.
#include <gtest/gtest.h>

#include <chrono>

#include "vbs/Interp.h"
#include "vbs/ScriptControl.h"

namespace zn::vbs {
namespace {

TEST(ScriptControl, ListsProceduresWithArgumentsAndReturnValues) {
    ScriptControl c;
    ScriptModule* m = c.AddModule("Main");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(
        m->AddCode("Sub Main(p)\nEnd Sub\nFunction Twice(a)\nTwice = a * 2\nEnd Function\n"
                   "Function NoArgs()\nNoArgs = 7\nEnd Function\nSub Two(a, b)\nEnd Sub\n"));
    std::vector<ProcedureInfo> procs = m->Procedures();
    ASSERT_EQ(procs.size(), 4u);
    struct Want {
        const char* name;
        int args;
        bool ret;
    } want[] = {{"Main", 1, false}, {"Twice", 1, true}, {"NoArgs", 0, true}, {"Two", 2, false}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(procs[i].Name, want[i].name);
        EXPECT_EQ(procs[i].NumArgs, want[i].args);
        EXPECT_EQ(procs[i].HasReturnValue, want[i].ret);
    }
}

TEST(ScriptControl, RunsFunctionsWithAndWithoutParameters) {
    ScriptControl c;
    ScriptModule* m = c.AddModule("Main");
    ASSERT_TRUE(
        m->AddCode("Dim calls\nFunction Twice(a)\nTwice = a * 2\ncalls = calls + 1\nEnd Function\n"
                   "Function Count()\nCount = calls\nEnd Function\n"
                   "Function Greet(name)\nGreet = \"Hello \" & name\nEnd Function\n"));
    Value r = m->Run("TWICE", {Value::Int(21)});
    EXPECT_EQ(r.type, VType::Integer);
    EXPECT_EQ(r.i, 42);
    EXPECT_EQ(ToText(m->Run("greet", {Value::Str("x")})), "Hello x");
    Value n = m->Run("Count", {});
    EXPECT_EQ(ToLong(n), 1);
    EXPECT_EQ(c.Error().Number, 0);
    // Wrong argument count is VBScript's error 450.
    m->Run("Twice", {});
    EXPECT_EQ(c.Error().Number, 450);
    c.Error().Clear();
    m->Run("NoSuchProcedure", {});
    EXPECT_EQ(c.Error().Number, 35);
}

TEST(ScriptControl, ReportsSyntaxErrorLineAndColumn) {
    ScriptControl c;
    ScriptModule* m = c.AddModule("Main");
    EXPECT_FALSE(m->AddCode("Dim a\na = 1\nIf a = 1 Then b = a 2\n"));
    EXPECT_EQ(c.Error().Line, 3);
    EXPECT_EQ(c.Error().Column, 21);
    EXPECT_EQ(c.Error().Number, 1025);
    EXPECT_EQ(c.Error().Description, "Expected end of statement");
    EXPECT_EQ(c.Error().Text, "If a = 1 Then b = a 2");
    c.Error().Clear();
    EXPECT_EQ(c.Error().Number, 0);
    EXPECT_FALSE(m->AddCode("x = 1\ny = 2\nz = (3 +\n"));
    EXPECT_EQ(c.Error().Line, 3);
    EXPECT_EQ(c.Error().Column, 9);
    EXPECT_EQ(c.Error().Number, 1023);
}

TEST(ScriptControl, ReportsRunTimeErrorsOfTopLevelCodeAndRuns) {
    ScriptControl c;
    ScriptModule* m = c.AddModule("Main");
    EXPECT_FALSE(m->AddCode("x = 1\n  y = x / 0\n"));
    EXPECT_EQ(c.Error().Number, 11);
    EXPECT_EQ(c.Error().Line, 2);
    EXPECT_EQ(c.Error().Column, 3);
    c.Error().Clear();
    ASSERT_TRUE(m->AddCode("Sub Boom()\n  Dim a(2)\n  a(5) = 1\nEnd Sub\n"));
    m->Run("Boom", {});
    EXPECT_EQ(c.Error().Number, 9);
    EXPECT_EQ(c.Error().Line, 3);
    EXPECT_EQ(c.Error().Description, "Subscript out of range");
    // The next call runs normally.
    c.Error().Clear();
    ASSERT_TRUE(m->AddCode("Function Ok()\nOk = 1\nEnd Function\n"));
    EXPECT_EQ(ToLong(m->Run("Ok", {})), 1);
    EXPECT_EQ(c.Error().Number, 0);
}

TEST(ScriptControl, TimeoutStopsAnEndlessLoop) {
    ScriptControl c;
    c.SetTimeout(200);
    ScriptModule* m = c.AddModule("Main");
    ASSERT_TRUE(m->AddCode("Sub Forever()\nOn Error Resume Next\nDo\nx = x + 1\nLoop\nEnd Sub\n"));
    auto start = std::chrono::steady_clock::now();
    m->Run("Forever", {});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(c.Error().Number, 0);
    EXPECT_LT(took, std::chrono::seconds(30));
    // Top-level code is stopped the same way, and the control stays usable.
    c.Error().Clear();
    EXPECT_FALSE(m->AddCode("While True\nWend\n"));
    EXPECT_NE(c.Error().Number, 0);
    c.Error().Clear();
    EXPECT_TRUE(m->AddCode("y = 1\n"));
}

TEST(ScriptControl, ModulesHaveTheirOwnNamesAndResetRemovesThem) {
    ScriptControl c;
    EXPECT_EQ(c.Language(), "VBScript");
    EXPECT_FALSE(c.SetLanguage("JScript"));
    EXPECT_EQ(c.Timeout(), 90000);
    ScriptModule* a = c.AddModule("A");
    ScriptModule* b = c.AddModule("B");
    ASSERT_TRUE(a->AddCode("x = 1\nFunction Get1()\nGet1 = x\nEnd Function\n"));
    ASSERT_TRUE(b->AddCode("x = 2\nFunction Get1()\nGet1 = x\nEnd Function\n"));
    EXPECT_EQ(ToLong(a->Run("Get1", {})), 1);
    EXPECT_EQ(ToLong(b->Run("Get1", {})), 2);
    EXPECT_EQ(c.AddModule("a"), nullptr);
    EXPECT_NE(c.Error().Number, 0);
    EXPECT_EQ(c.Module("b"), b);
    c.Reset();
    EXPECT_EQ(c.Module("A"), nullptr);
    EXPECT_EQ(c.ModuleCount(), 1u);
}

TEST(ScriptControl, DeepRecursionEndsInOutOfStackSpace) {
    ScriptControl c;
    ScriptModule* m = c.AddModule("Main");
    ASSERT_TRUE(m->AddCode("Function Down(n)\nDown = Down(n + 1)\nEnd Function\n"));
    m->Run("Down", {Value::Int(0)});
    EXPECT_EQ(c.Error().Number, 28);
    std::string deep = "x = " + std::string(5000, '(') + "1" + std::string(5000, ')') + "\n";
    c.Error().Clear();
    EXPECT_FALSE(m->AddCode(deep));
    EXPECT_EQ(c.Error().Number, 28);
}

TEST(ScriptControl, MsgBoxWithoutUserInterfaceLogsAndReturnsTheDefault) {
    ScriptControl c;
    std::vector<std::string> logged;
    c.SetAllowUI(false);
    c.SetLog([&](const std::string& t) { logged.push_back(t); });
    ScriptModule* m = c.AddModule("Main");
    ASSERT_TRUE(m->AddCode(
        "Function Ask()\nAsk = MsgBox(\"sure?\", vbYesNo) & \"/\" & InputBox(\"name\", \"t\", \"bob\")\n"
        "End Function\n"));
    EXPECT_EQ(ToText(m->Run("Ask", {})), "6/bob");
    EXPECT_EQ(logged, (std::vector<std::string>{"sure?", "name"}));
}

// An object that scripts can name and that does nothing: how many references to it the engine holds shows
// how many compiled procedure bodies still name it.
class Probe : public Object {
  public:
    std::string typeName() const override { return "Probe"; }
    int memberId(std::string_view) override { return -1; }
    Value invoke(int, Invoke, const Args&) override { return Value(); }
};

// A host that adds the same procedure again and again (a script reloaded on every change) must not grow:
// each definition replaces the one before it, for callers compiled earlier too, and the old one is freed.
TEST(ScriptControl, CodeAddedAgainReplacesItsProceduresAndFreesTheOldOnes) {
    ScriptControl c;
    auto probe = std::make_shared<Probe>();
    c.AddObject("probe", probe);
    ScriptModule* m = c.AddModule("Main");
    const int kTimes = 300;
    for (int i = 1; i <= kTimes; ++i) {
        std::string n = std::to_string(i);
        ASSERT_TRUE(m->AddCode("Function Version()\nSet o = probe\nVersion = " + n + "\nEnd Function\n"))
            << i;
        if (i == 1) {
            ASSERT_TRUE(
                m->AddCode("Function Caller()\nCaller = Version()\nEnd Function\n"
                           "Set viaRef = GetRef(\"Version\")\n"
                           "Function CallRef()\nCallRef = viaRef()\nEnd Function\n"));
        }
    }
    EXPECT_EQ(ToLong(m->Run("Version", {})), kTimes);
    EXPECT_EQ(ToLong(m->Run("Caller", {})), kTimes);
    EXPECT_EQ(ToLong(m->Run("CallRef", {})), kTimes);
    EXPECT_EQ(c.Error().Number, 0) << c.Error().Description;
    std::vector<ProcedureInfo> procs = m->Procedures();
    ASSERT_EQ(procs.size(), 3u);
    EXPECT_EQ(procs[0].Name, "Version");
    // This test, the published objects and the one living body of Version: the replaced bodies are gone.
    EXPECT_EQ(probe.use_count(), 3);
    EXPECT_EQ(c.Engine().retiredCount(), 0u);

    // A procedure that redefines itself while it runs finishes as it was and is freed when the run ends.
    ASSERT_TRUE(
        m->AddCode("Function Again()\nSet o = probe\n"
                   "ExecuteGlobal \"Function Again() : Again = 2 : End Function\"\n"
                   "Again = 1\nEnd Function\n"));
    EXPECT_EQ(probe.use_count(), 4);
    EXPECT_EQ(ToLong(m->Run("Again", {})), 1);
    EXPECT_EQ(ToLong(m->Run("Again", {})), 2);
    EXPECT_EQ(probe.use_count(), 3);
    EXPECT_EQ(c.Engine().retiredCount(), 0u);
}

// A class defined again and again keeps an old definition only while something uses it, and a call site
// that met instances of an earlier definition finds the members of the new one (their ids differ).
TEST(ScriptControl, ClassDefinedAgainFreesDefinitionsNothingUses) {
    ScriptControl c;
    auto probe = std::make_shared<Probe>();
    c.AddObject("probe", probe);
    ScriptModule* m = c.AddModule("Main");
    ASSERT_TRUE(
        m->AddCode("Function Ask(o)\nAsk = o.Who()\nEnd Function\n"
                   "Function Check()\nSet t = New Thing\nCheck = Ask(t)\nEnd Function\n"));
    const int kTimes = 300;
    for (int i = 1; i <= kTimes; ++i) {
        std::string who = "Function Who()\nSet o = probe\nWho = " + std::to_string(i) + "\nEnd Function\n";
        // Who's member id changes from one definition to the next, in a cycle of three.
        std::string body = i % 3 == 0   ? "Public a, b\n" + who
                           : i % 3 == 1 ? who + "Public a\n"
                                        : "Public a\n" + who;
        ASSERT_TRUE(m->AddCode("Class Thing\n" + body + "End Class\n")) << i;
        if (i == 1) {
            ASSERT_TRUE(m->AddCode("Set kept = New Thing\n"));
        }
        ASSERT_EQ(ToLong(m->Run("Check", {})), i) << c.Error().Description;
    }
    // This test, the published objects, the newest definition and the first, which kept's instance uses.
    EXPECT_EQ(probe.use_count(), 4);
    EXPECT_EQ(ToLong(m->Eval("kept.Who()")), 1);
    // An empty definition that names no probe: the first and the 300th are both gone.
    ASSERT_TRUE(m->AddCode("Set kept = Nothing\nClass Thing\nEnd Class\n"));
    EXPECT_EQ(probe.use_count(), 2);
    EXPECT_EQ(c.Error().Number, 0) << c.Error().Description;
}

}  // namespace
}  // namespace zn::vbs

namespace zn::vbs {
namespace {

// Long chains of nested arrays, class instances and dictionaries are released without deep recursion.
TEST(ScriptControl, ReleasesLongChainsWithoutDeepRecursion) {
    ScriptControl c;
    ScriptModule* m = c.AddModule("Main");
    ASSERT_TRUE(
        m->AddCode("Class Link\nPublic NextLink\nEnd Class\n"
                   "Function Build()\n"
                   "Dim a, head, n, d, e, i\n"
                   "For i = 1 To 200000 : a = Array(a) : Next\n"
                   "Set head = Nothing\n"
                   "For i = 1 To 200000 : Set n = New Link : Set n.NextLink = head : Set head = n : Next\n"
                   "Set d = CreateObject(\"Scripting.Dictionary\")\n"
                   "For i = 1 To 200000 : Set e = CreateObject(\"Scripting.Dictionary\") : e.Add \"n\", d : "
                   "Set d = e : Next\n"
                   "Build = UBound(a)\n"
                   "End Function\n"));
    EXPECT_EQ(ToLong(m->Run("Build", {})), 0);
    EXPECT_EQ(c.Error().Number, 0) << c.Error().Description;
}

}  // namespace
}  // namespace zn::vbs
