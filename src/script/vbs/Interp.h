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

class Interp {
public:
    Interp();
    ~Interp();

    std::vector<NamedObject> named;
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

    // Containers (class instances, dictionaries) hand over their values when they die: past a small depth
    // the values wait in a list that the outermost release empties, so a long chain of objects never
    // recurses deeply through destructors.
    void release(std::vector<Value>& values);
    // False once the interpreter is gone; objects that outlive it stop handing values over.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

private:
    void checkTime();
    int budget_ = 1 << 14;
    int runDepth_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    bool hasDeadline_ = false;
    const char* stackBase_ = nullptr;
    size_t stackLimit_ = 0;
    int callDepth_ = 0;
    uint32_t rndState_ = 0x50000;
    float lastRnd_ = 0;
    int destroyDepth_ = 0;
    bool draining_ = false;
    std::vector<Value> graveyard_;
    std::vector<std::vector<Value>> valuePool_;
    std::vector<std::vector<Value*>> refPool_;
};

}  // namespace zn::vbs
