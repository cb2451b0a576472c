// Interp: procedure calls, limits and class instances.
#include "vbs/Interp.h"

#include <sys/resource.h>

#include <cmath>
#include <cstring>

#include "base/Text.h"
#include "vbs/Builtins.h"
#include "vbs/ErrObject.h"
#include "vbs/Nodes.h"
#include "vbs/Parser.h"

namespace zn::vbs {

namespace {
const char* StackHere() {
    // The address of a local stands for the current stack depth.
    return static_cast<const char*>(__builtin_frame_address(0));
}
}  // namespace

// The 16 MB block is allocated once, on the first call, and is never grown. Each later call only
// checks need against the space left above top_, and throws OutOfStack when it does not fit.
void FrameStack::reserve(size_t need) {
    // 16 MB of address space: 350,000 locals, far beyond the call depth limit times usual frames.
    constexpr size_t kSize = size_t{16} << 20;
    if (!mem_) {
        mem_.reset(new unsigned char[kSize]);
        size_ = kSize;
    }
    if (need > size_ - top_) Throw(err::OutOfStack);
}

// The native stack limit is half the soft RLIMIT_STACK, or half of 8 MB when the limit is
// unlimited or unreadable. With 8 MB a script may use 4 MB before checkStack throws.
Interp::Interp() : debug(MakeDebugObject()), errObject(std::make_shared<ErrObject>(*this)) {
    rlimit rl{};
    size_t stack = 8u << 20;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) stack = rl.rlim_cur;
    // Leave room for the host below the script and for sanitizer-sized frames.
    stackLimit_ = stack / 2;
}

Interp::~Interp() {
    *alive = false;
}

// Clearing a value can run destructors, such as ~Instance, that call release again. Past 32 nested
// levels, heap values are parked in graveyard_ instead of cleared, which bounds native recursion
// on long chains of objects.
void Interp::release(std::vector<Value>& values) {
    ++destroyDepth_;
    for (Value& v : values) {
        if (destroyDepth_ > 32 && v.heap())
            graveyard_.push_back(std::move(v));
        else
            v.clear();
    }
    --destroyDepth_;
    // Only the outermost release drains the graveyard, one value at a time. Values dropped during
    // that drain that reach the depth limit are parked again, and the same loop picks them up.
    // draining_ keeps a release reached during the drain from starting a second loop.
    if (destroyDepth_ > 0 || draining_) return;
    draining_ = true;
    while (!graveyard_.empty()) {
        Value v = std::move(graveyard_.back());
        graveyard_.pop_back();
        ++destroyDepth_;
        v.clear();
        --destroyDepth_;
    }
    draining_ = false;
}

// Only the outermost scope records the stack base and floor, the step budget of 4096, and the
// deadline. Nested runs share them, so the time-out counts from the first entry. A negative
// timeoutMs means no deadline.
Interp::RunScope::RunScope(Interp& i) : in(i) {
    if (in.runDepth_++ == 0) {
        in.stackBase_ = StackHere();
        uintptr_t base = reinterpret_cast<uintptr_t>(in.stackBase_);
        in.stackFloor_ = base > in.stackLimit_ ? base - in.stackLimit_ : 0;
        in.budget_ = 1 << 12;
        in.hasDeadline_ = in.timeoutMs >= 0;
        if (in.hasDeadline_)
            in.deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(in.timeoutMs);
    }
}

// Procedures retired during the run are freed only here, once no executing code can still be
// inside them. They are swapped into a local first, so retired_ is already empty while they are
// destroyed.
Interp::RunScope::~RunScope() {
    if (--in.runDepth_ == 0) {
        in.stackBase_ = nullptr;
        in.stackFloor_ = 0;
        in.hasDeadline_ = false;
        std::vector<std::unique_ptr<Procedure>> dead;
        dead.swap(in.retired_);
    }
}

// While code runs, the procedure being replaced may still be executing, so its deletion waits for
// the outermost RunScope to end.
void Interp::retire(std::unique_ptr<Procedure> p) {
    if (runDepth_ > 0)
        retired_.push_back(std::move(p));
    else
        p.reset();
}

// The budget is refilled to 4096 steps each time. The time-out error is fatal, so On Error Resume
// Next cannot swallow it. stopRequested lets the host abort the script the same way.
void Interp::checkTime() {
    budget_ = 1 << 12;
    if ((hasDeadline_ && std::chrono::steady_clock::now() > deadline_) ||
        (stopRequested && stopRequested())) {
        ScriptError e;
        e.number = err::Timeout;
        e.description = ErrorText(err::Timeout);
        e.fatal = true;
        throw e;
    }
}

void Interp::checkStack() {
    const char* here = StackHere();
    if (!stackBase_) return;
    // The distance is taken in either direction from the base, so the check holds whichever way
    // the stack grows. Outside any run stackBase_ is null and nothing is checked.
    size_t used =
        stackBase_ > here ? static_cast<size_t>(stackBase_ - here) : static_cast<size_t>(here - stackBase_);
    if (used > stackLimit_ || callDepth_ >= kMaxCallDepth) Throw(err::OutOfStack);
}

// The argument count must match exactly. A ByRef parameter gets the caller's Value address in
// refs, and a ByVal parameter gets a copy in vals. The frame from FrameScope is released when call
// returns or throws.
Value Interp::call(const Procedure& p, Instance* me, const Args& args) {
    if (!p.body) Throw(err::SubNotDefined);
    size_t np = p.params.size();
    if (args.size() != np) Throw(err::WrongArgs);
    FrameScope frame(frames, p.locals.size());
    Value* vals = frame.r.vals;
    Value** refs = frame.r.refs;
    for (size_t i = 0; i < np; ++i) {
        if (p.byRef[i])
            refs[i] = &args[i];
        else
            vals[i] = args[i];
    }
    Value out;
    run(p, me, refs, out);
    return out;
}

// A declaration without bounds gets an empty dynamic array. One with bounds gets an array built
// from them and marked fixed.
void Interp::makeArrays(Frame& f, const Procedure& p) {
    for (auto& ai : p.arrays) {
        if (ai.bounds.empty()) {
            *f.slots[ai.slot] = Value::Arr(std::make_shared<Array>());
        } else {
            auto a = NewArray(f, ai.bounds);
            a->fixed = true;
            *f.slots[ai.slot] = Value::Arr(a);
        }
    }
}

void Interp::runCode(Module& m, Block& code) {
    RunScope run(*this);
    Frame f{*this, m};
    code.exec(f);
}

// Top-level code, Execute and Eval texts are dropped once run: procedures and classes they define belong
// to the module, and no other node refers into them, so a loop of Execute calls does not grow memory.
void Interp::addCode(Module& m, const std::string& text) {
    std::unique_ptr<Block> code = CompileModule(*this, m, text);
    runCode(m, *code);
}

Value Interp::evalIn(Frame& f, const std::string& text) {
    // The text compiles in the caller's module, procedure and class of Me, so it sees the caller's
    // locals and members.
    ExprPtr e = CompileExpression(*this, f.mod, f.proc, f.me ? f.me->cls.get() : nullptr, text);
    return e->eval(f);
}

void Interp::executeIn(Frame& f, const std::string& text) {
    std::unique_ptr<Block> code =
        CompileInScope(*this, f.mod, f.proc, f.me ? f.me->cls.get() : nullptr, text);
    Block* b = code.get();
    // The executed text starts without the caller's On Error Resume Next. Restore puts the
    // caller's setting back even when the text throws, so the setting neither leaks in nor is
    // changed by the text.
    bool savedResume = f.resumeNext;
    f.resumeNext = false;
    struct Restore {
        Frame& f;
        bool r;
        ~Restore() { f.resumeNext = r; }
    } restore{f, savedResume};
    b->exec(f);
}

// A negative argument reseeds from its float bits, so the same negative number always yields the
// same value. Zero returns the previous value without advancing. Any other value advances the
// 24-bit state, and dividing by 2^24 keeps the result in [0, 1).
float Interp::rnd(double arg) {
    // VBScript's generator: x = (x * 0x43FD43FD + 0xC39EC3) mod 2^24.
    if (arg < 0) {
        float fa = static_cast<float>(arg);
        uint32_t bits;
        std::memcpy(&bits, &fa, 4);
        rndState_ = (bits + (bits >> 24)) & 0xFFFFFF;
    } else if (arg == 0) {
        return lastRnd_;
    }
    rndState_ = (rndState_ * 0x43FD43FDu + 0xC39EC3u) & 0xFFFFFFu;
    lastRnd_ = static_cast<float>(rndState_) / 16777216.0f;
    return lastRnd_;
}

void Interp::randomize(double seed, bool useTimer) {
    if (useTimer) {
        auto now = std::chrono::system_clock::now().time_since_epoch();
        seed = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() %
                                   86400000) /
               1000.0;
    }
    float fs = static_cast<float>(seed);
    uint32_t bits;
    std::memcpy(&bits, &fs, 4);
    uint32_t s = (bits ^ (bits >> 16)) & 0xFFFF;
    // The low byte of the state is kept. The 16 folded bits are ORed into bits 8 to 23, over
    // whatever bits 16 to 23 held.
    rndState_ = (rndState_ & 0xFF00FFu) | (s << 8);
    rndState_ &= 0xFFFFFFu;
}

Instance::Instance(std::shared_ptr<ClassDef> c) : cls(std::move(c)) {
    // There is one empty Value per field of the class.
    fields.resize(cls->fields.size());
}

Instance::~Instance() {
    // The class's alive flag is checked, and the destructor does nothing more when that flag is
    // missing or false, or the module has no interpreter. The fields are then freed only by their
    // own destructors.
    if (!cls->alive || !*cls->alive || !cls->mod || !cls->mod->in) return;
    Interp& in = *cls->mod->in;
    if (terminated || !cls->term) {
        in.release(fields);
        return;
    }
    // Class_Terminate needs a living Me: hand the fields to a stand-in that will not terminate again.
    auto standIn = std::make_shared<Instance>(cls);
    standIn->fields = std::move(fields);
    standIn->terminated = true;
    try {
        // RunScope applies the limits even when the destruction happens outside any run. Errors
        // from Class_Terminate are swallowed.
        Interp::RunScope run(in);
        in.call(*cls->term, standIn.get(), Args());
    } catch (...) {
        // An error in Class_Terminate has nowhere to go.
    }
}

int Instance::memberId(std::string_view name) {
    int id = cls->findMember(LCase(name));
    // Private members report -1, as if unknown, to callers outside the class.
    if (id < 0 || !cls->members[id - 1].isPublic) return -1;
    return id;
}

// This entry point checks the class's alive flag, sets up the run limits and resolves the default
// member; invokeInside does none of these.
Value Instance::invoke(int id, Invoke kind, const Args& args) {
    if (!cls->alive || !*cls->alive) Throw(err::ObjectRequired);
    // A host may call into a script object outside any run: limits apply there too.
    Interp::RunScope run(*cls->mod->in);
    if (id == kDefaultMember) {
        if (cls->defaultMember < 0) Throw(err::NoSuchMember);
        id = cls->defaultMember;
    }
    return invokeInside(id, kind, args);
}

Value Instance::invokeInside(int id, Invoke kind, const Args& args) {
    if (id < 1 || id > static_cast<int>(cls->members.size())) Throw(err::NoSuchMember);
    const ClassDef::Member& m = cls->members[id - 1];
    Interp& in = *cls->mod->in;
    bool assign = kind == Invoke::Let || kind == Invoke::Set;
    if (m.field >= 0) {
        Value& fv = fields[m.field];
        // A plain Set needs an object. A plain Let of an object stores Deref(v) rather than the
        // reference. With index arguments the field must be an array, and OwnArray runs before the
        // element is written.
        if (assign) {
            size_t n = args.size() - 1;
            Value v = args[n];
            if (n == 0) {
                if (kind == Invoke::Set) {
                    if (v.type != VType::Object) Throw(err::ObjectRequired);
                    fv = std::move(v);
                } else {
                    fv = v.type == VType::Object ? Deref(v) : std::move(v);
                }
                return Value();
            }
            if (fv.type != VType::Array) Throw(err::TypeMismatch);
            OwnArray(fv);
            std::vector<int32_t> idx;
            for (size_t i = 0; i < n; ++i) idx.push_back(ToLong(args[i]));
            int64_t off = ArrayOffset(*fv.arr, idx.data(), n);
            if (off < 0) Throw(err::Subscript);
            fv.arr->data[static_cast<size_t>(off)] =
                v.type == VType::Object && kind == Invoke::Let ? Deref(v) : v;
            return Value();
        }
        // A read with no arguments returns the field itself. With arguments it indexes an array
        // field or forwards them to an object field's default member.
        if (args.size() == 0) return fv;
        if (fv.type == VType::Array) {
            std::vector<int32_t> idx;
            for (size_t i = 0; i < args.size(); ++i) idx.push_back(ToLong(args[i]));
            int64_t off = ArrayOffset(*fv.arr, idx.data(), idx.size());
            if (off < 0) Throw(err::Subscript);
            return fv.arr->data[static_cast<size_t>(off)];
        }
        if (fv.type == VType::Object && fv.obj) return fv.obj->invoke(kDefaultMember, Invoke::Get, args);
        Throw(err::TypeMismatch);
    }
    if (assign) {
        // Set uses Property Set and falls back to Property Let; Let uses only Property Let.
        // Without a setter, a readable member gives IllegalAssign, and anything else gives
        // NoSuchMember.
        const Procedure* p = kind == Invoke::Set ? (m.set ? m.set : m.let) : (m.let ? m.let : nullptr);
        if (!p) Throw(m.method || m.get ? err::IllegalAssign : err::NoSuchMember);
        in.call(*p, this, args);
        return Value();
    }
    // A method takes precedence over a Property Get of the same member.
    const Procedure* p = m.method ? m.method : m.get;
    if (!p) Throw(err::NoSuchMember);
    if (p->params.empty() && args.size() > 0) {
        // Owner("k") on a member without parameters indexes what it returns.
        Value v = in.call(*p, this, Args());
        if (v.type == VType::Object && v.obj) return v.obj->invoke(kDefaultMember, Invoke::Get, args);
        if (v.type == VType::Array) {
            std::vector<int32_t> idx;
            for (size_t i = 0; i < args.size(); ++i) idx.push_back(ToLong(args[i]));
            int64_t off = ArrayOffset(*v.arr, idx.data(), idx.size());
            if (off < 0) Throw(err::Subscript);
            return v.arr->data[static_cast<size_t>(off)];
        }
        Throw(err::WrongArgs);
    }
    return in.call(*p, this, args);
}

}  // namespace zn::vbs
