// Ast: the compiled form of a module: expression and statement nodes with names already resolved to
// slots, procedures, classes and the module's global storage. Nodes run themselves (Nodes.cpp).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vbs/Object.h"
#include "vbs/Value.h"

namespace zn::vbs {

class Interp;
struct Module;
struct Procedure;
struct ClassDef;
class Instance;

enum class ExitKind : uint8_t { None, Do, For, Proc };

// One activation: a procedure call or a run of module-level code.
struct Frame {
    Interp& in;
    Module& mod;
    Value** slots = nullptr;  // locals; ByRef parameters point at the caller's storage
    Instance* me = nullptr;
    const Procedure* proc = nullptr;
    Value* with = nullptr;  // object of the innermost With
    bool resumeNext = false;
    ExitKind exit = ExitKind::None;
};

// Keeps an array locked (see Array::locks) while one of its elements is passed ByRef.
class ArrayLock {
  public:
    ArrayLock() = default;
    ArrayLock(ArrayLock&& o) noexcept : a_(std::move(o.a_)) {}
    ArrayLock(const ArrayLock&) = delete;
    ArrayLock& operator=(const ArrayLock&) = delete;
    ArrayLock& operator=(ArrayLock&&) = delete;
    ~ArrayLock() {
        if (a_) --a_->locks;
    }
    void lock(std::shared_ptr<Array> a) {
        ++a->locks;
        a_ = std::move(a);
    }

  private:
    std::shared_ptr<Array> a_;
};

struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;

struct Expr {
    // The node classes the compiler looks for when it builds on nodes already made (see As).
    enum class Shape : uint8_t { Other, Local, Field, Global, Literal, Paren, Binary, Index, Numbers };
    int line = 0;
    int col = 0;
    Shape shape = Shape::Other;
    virtual ~Expr() = default;
    // The value; may refer into a variable's storage (valid until the next write), else into tmp.
    virtual const Value& get(Frame& f, Value& tmp) = 0;
    Value eval(Frame& f) {
        Value tmp;
        const Value& r = get(f, tmp);
        if (&r == &tmp) return tmp;
        return r;
    }
    // Storage of a plain variable, for ByRef passing; null for anything else.
    virtual Value* ref(Frame&) { return nullptr; }
    // Storage of an array element for ByRef passing, its array locked by lock; null when this is no
    // element of an array variable.
    virtual Value* elementRef(Frame&, ArrayLock&) { return nullptr; }
    // Reads no state that a call could change and calls nothing.
    virtual bool pure() const { return false; }
    virtual bool isLiteral() const { return false; }
    // Assignment with this expression as the target.
    virtual void assign(Frame& f, Value&& v, bool set);
    // Used as a statement: a call whose result is dropped.
    virtual void call(Frame& f) {
        Value tmp;
        get(f, tmp);
    }
};

// e as a T when it is one (T names its Shape as kShape), else null: a dynamic_cast for the classes the
// compiler tests often.
template <typename T>
T* As(Expr* e) {
    return e && e->shape == T::kShape ? static_cast<T*>(e) : nullptr;
}

struct Stmt {
    int line = 0;
    int col = 0;
    virtual ~Stmt() = default;
    virtual void exec(Frame& f) = 0;
};

struct Block {
    std::vector<StmtPtr> stmts;
    void exec(Frame& f);
};

// Arrays declared with bounds ("Dim a(5)") exist from the start of their scope.
struct ArrayInit {
    int slot = -1;          // local or field slot
    Value* cell = nullptr;  // or a module-level variable
    std::vector<ExprPtr> bounds;
};

enum class ProcKind : uint8_t { Sub, Function, PropGet, PropLet, PropSet };

struct Procedure {
    std::string name;
    ProcKind kind = ProcKind::Sub;
    bool isPublic = true;
    bool isDefault = false;
    std::vector<std::string> params;
    std::vector<char> byRef;
    std::vector<std::string> locals;  // parameters first
    int retSlot = -1;
    std::vector<ArrayInit> arrays;
    std::unique_ptr<Block> body;
    ClassDef* cls = nullptr;
    Module* mod = nullptr;
    int line = 0;
    int col = 0;
    bool hasReturn() const { return kind == ProcKind::Function || kind == ProcKind::PropGet; }
};

struct ClassDef {
    std::string name;
    Module* mod = nullptr;
    std::vector<std::string> fields;
    std::vector<ArrayInit> arrays;
    struct Member {
        std::string name;
        bool isPublic = true;
        int field = -1;
        Procedure* method = nullptr;
        Procedure* get = nullptr;
        Procedure* let = nullptr;
        Procedure* set = nullptr;
    };
    std::vector<Member> members;  // id = index + 1
    std::unordered_map<std::string, int> memberIndex;
    int defaultMember = -1;
    Procedure* init = nullptr;
    Procedure* term = nullptr;
    std::vector<std::unique_ptr<Procedure>> procs;
    std::shared_ptr<bool> alive;  // the module's liveness flag
    // Unique for every definition ever made in this process: a freed definition's address may be reused
    // by a new one, so call sites that cache a class's member ids check this too.
    uint64_t serial = NextSerial();
    static uint64_t NextSerial() {
        static uint64_t next = 0;
        return ++next;
    }
    int findMember(const std::string& lowerName) const {
        auto it = memberIndex.find(lowerName);
        return it == memberIndex.end() ? -1 : it->second;
    }
};

class Instance : public Object {
  public:
    Instance(std::shared_ptr<ClassDef> cls);
    ~Instance() override;
    std::string typeName() const override { return cls->name; }
    int memberId(std::string_view name) override;
    const void* layout() const override { return cls.get(); }
    Value invoke(int id, Invoke kind, const Args& args) override;
    // Member access from inside the class, where private members are visible too.
    Value invokeInside(int id, Invoke kind, const Args& args);

    std::shared_ptr<ClassDef> cls;
    std::vector<Value> fields;
    bool terminated = false;
};

// A script module: its globals, procedures and classes.
struct Module {
    std::string name;
    Interp* in = nullptr;
    std::deque<Value> globals;  // stable addresses: nodes hold pointers to cells
    std::unordered_map<std::string, int> globalIndex;
    std::unordered_map<std::string, std::unique_ptr<Procedure>>
        procStore;                  // the living definition of each name
    std::vector<Procedure*> procs;  // in order of definition, one per name
    // One cell per procedure name, never moved nor removed: compiled calls read the procedure through it, so
    // a later definition of the name (AddCode, ExecuteGlobal) replaces the old one for every caller. A cell
    // holds null while its name is only being compiled.
    std::unordered_map<std::string, Procedure*> procIndex;
    // One cell per class name, never moved nor removed (New reads through it); null until the class is
    // defined. A definition replaced by a later one lives on while instances of it do.
    std::unordered_map<std::string, std::shared_ptr<ClassDef>> classes;
    bool optionExplicit = false;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    Value* global(const std::string& lowerName) {
        auto it = globalIndex.find(lowerName);
        return it == globalIndex.end() ? nullptr : &globals[it->second];
    }
    Value* addGlobal(const std::string& lowerName) {
        if (Value* v = global(lowerName)) return v;
        globalIndex[lowerName] = static_cast<int>(globals.size());
        globals.emplace_back();
        return &globals.back();
    }
    Procedure* proc(const std::string& lowerName) {
        auto it = procIndex.find(lowerName);
        return it == procIndex.end() ? nullptr : it->second;
    }
    // The cell of a procedure name, made (holding null) when the name has none yet.
    Procedure* const* procCell(const std::string& lowerName) { return &procIndex[lowerName]; }
    // The cell of a defined procedure; null when no procedure has that name.
    Procedure* const* definedProcCell(const std::string& lowerName) {
        auto it = procIndex.find(lowerName);
        return it == procIndex.end() || !it->second ? nullptr : &it->second;
    }
};

}  // namespace zn::vbs
