// Interp: the run-time state shared by all modules of one script control: published objects, the Err
// object, limits (time-out, call depth, native stack) and procedure calls.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vbs/Ast.h"
#include "vbs/Error.h"

namespace zn::vbs {

class ErrObject;

struct NamedObject {
    std::string name;  // lower case
    Value object;
    bool members = false;  // its members are globals too
};

// Locals of the running procedures on one stack, reserved once: a frame's values never move while it
// lives (ByRef parameters point into their caller's frame), and a call needs no allocation. Its pages
// are touched only as deep as calls go; running out is "Out of stack space", as deep recursion is.
class FrameStack {
  public:
    struct Region {
        Value* vals = nullptr;   // n Empty values
        Value** refs = nullptr;  // n pointers, each to its value: ByRef parameters are pointed elsewhere
        size_t n = 0;
        size_t top = 0;  // where the stack stood before
    };
    FrameStack() = default;
    FrameStack(const FrameStack&) = delete;
    FrameStack& operator=(const FrameStack&) = delete;
    Region push(size_t n) {
        // Each slot: the Value and the pointer to it that the frame's argument list holds.
        size_t need = n * (sizeof(Value) + sizeof(Value*));  // NOLINT(bugprone-sizeof-expression)
        if (need > size_ - top_) [[unlikely]]
            reserve(need);
        Region r;
        r.n = n;
        r.top = top_;
        unsigned char* p = mem_.get() + top_;
        top_ += need;
        r.vals = reinterpret_cast<Value*>(p);
        r.refs = reinterpret_cast<Value**>(p + n * sizeof(Value));
        for (size_t i = 0; i < n; ++i) r.refs[i] = new (&r.vals[i]) Value();
        return r;
    }
    // The values die first (a Class_Terminate they run may push frames above), then the stack drops back.
    void pop(const Region& r) {
        for (size_t i = 0; i < r.n; ++i) r.vals[i].~Value();
        top_ = r.top;
    }

  private:
    void reserve(size_t need);
    std::unique_ptr<unsigned char[]> mem_;
    size_t size_ = 0;
    size_t top_ = 0;
};

// One frame's storage for as long as it is in scope.
struct FrameScope {
    FrameScope(FrameStack& s, size_t n) : stack(s), r(s.push(n)) {}
    ~FrameScope() { stack.pop(r); }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;
    FrameStack& stack;
    FrameStack::Region r;
};

class Interp {
  public:
    Interp();
    ~Interp();

    std::vector<NamedObject> named;
    // The Debug object scripts reach by that name unless they name something else so.
    std::shared_ptr<Object> debug;
    std::shared_ptr<ErrObject> errObject;
    // The Err object's state: number 0 when no error.
    ScriptError err;

    // CreateObject asks the host first (lower-case ProgID); null means not one of the host's.
    std::function<std::shared_ptr<Object>(const std::string&)> createObject;
    // MsgBox and InputBox without a user interface write here.
    std::function<void(const std::string&)> log;
    bool allowUI = true;
    int64_t timeoutMs = 90000;  // -1: none
    // Asked whenever the clock is checked: true stops the run as its time-out would (the program ends).
    std::function<bool()> stopRequested;

    // Calls a procedure; me is the instance for class members.
    Value call(const Procedure& p, Instance* me, const Args& args);
    // Runs a procedure whose frame is ready (refs[i] is its local i, parameters first); out receives what
    // a function returns, else Empty. out is the function's own return variable while it runs: the caller's
    // temporary, which nothing else refers to.
    [[gnu::always_inline]] void run(const Procedure& p, Instance* me, Value** refs, Value& out) {
        run(p, me, refs, out, [](Block& body, Frame& f) { body.exec(f); });
    }
    // The same with the body run by runBody(body, frame): call sites that run many calls inline it.
    template <typename RunBody>
    [[gnu::always_inline]] void run(const Procedure& p, Instance* me, Value** refs, Value& out,
                                    RunBody runBody) {
        enterCall();
        struct Leave {
            Interp& in;
            ~Leave() { in.leaveCall(); }
        } leave{*this};
        out.clear();
        if (p.retSlot >= 0) refs[p.retSlot] = &out;
        Frame f{*this, *p.mod, refs, me, &p};
        if (!p.arrays.empty()) [[unlikely]]
            makeArrays(f, p);
        runBody(*p.body, f);
    }
    FrameStack frames;
    // Runs module-level code of a module.
    void runCode(Module& m, Block& code);
    // Compiles text into the module (module scope) and runs its top-level statements.
    void addCode(Module& m, const std::string& text);
    // Evaluates an expression in the scope of a running frame.
    Value evalIn(Frame& f, const std::string& text);
    // Runs statements in the scope of a running frame (Execute).
    void executeIn(Frame& f, const std::string& text);

    // Counts work; checks the clock now and then and stops a script past its time-out.
    void tick() {
        if (--budget_ <= 0) checkTime();
    }
    // Marks the start and end of an outermost run, where the time-out and stack base are taken.
    struct RunScope {
        explicit RunScope(Interp& in);
        ~RunScope();
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;
        Interp& in;
    };

    // Random numbers as VBScript's Rnd makes them (a 24-bit linear congruential generator).
    float rnd(double arg);
    void randomize(double seed, bool useTimer);

    // Native stack in use since the outermost run, for the depth limit.
    void checkStack();
    // A procedure call begins and ends: the depth and stack limits, and a tick of work.
    void enterCall() {
        if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < stackFloor_ ||
            callDepth_ >= kMaxCallDepth) [[unlikely]]
            checkStack();
        ++callDepth_;
        tick();
    }
    void leaveCall() { --callDepth_; }
    static constexpr int kMaxCallDepth = 3000;

    // Containers (class instances, dictionaries) hand over their values when they die: past a small depth
    // the values wait in a list that the outermost release empties, so a long chain of objects never
    // recurses deeply through destructors.
    void release(std::vector<Value>& values);
    // A procedure replaced by a later definition: freed now when no code runs, else when the outermost run
    // ends (it may be running).
    void retire(std::unique_ptr<Procedure> p);
    size_t retiredCount() const { return retired_.size(); }
    // False once the interpreter is gone; objects that outlive it stop handing values over.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  private:
    // The arrays a procedure declares with Dim a(n) or Dim a().
    static void makeArrays(Frame& f, const Procedure& p);
    void checkTime();
    int budget_ = 1 << 14;
    int runDepth_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    bool hasDeadline_ = false;
    const char* stackBase_ = nullptr;
    size_t stackLimit_ = 0;
    uintptr_t stackFloor_ = 0;  // the lowest stack address a run may reach (the stack grows down)
    int callDepth_ = 0;
    uint32_t rndState_ = 0x50000;
    float lastRnd_ = 0;
    int destroyDepth_ = 0;
    bool draining_ = false;
    std::vector<Value> graveyard_;
    std::vector<std::unique_ptr<Procedure>> retired_;
};

}  // namespace zn::vbs
