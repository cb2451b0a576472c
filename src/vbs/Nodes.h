// Nodes: the concrete expression and statement nodes the parser builds, each running itself.
// Variables are slots (locals, fields) or cells (module globals); no name is looked up while running.
#pragma once

#include <string>
#include <vector>

#include "vbs/Ast.h"
#include "vbs/Operators.h"

namespace zn::vbs {

struct Builtin;

// Evaluates an argument list into Args for built-ins and objects; with refs, plain variables are passed
// by reference.
class ArgEval {
  public:
    ArgEval() = default;
    ~ArgEval() {
        for (size_t i = 0; i < built_; ++i) inline_(i)->~Value();
    }
    ArgEval(const ArgEval&) = delete;
    ArgEval& operator=(const ArgEval&) = delete;
    Args eval(Frame& f, const std::vector<ExprPtr>& exprs, bool refs, Value* extra = nullptr);
    // For callees that only read their arguments (built-ins): a variable, a literal or a computed value is
    // passed as it is, without a copy (stable[i] tells the first two); anything else that yields storage
    // of its own (an array element) is copied, since the callee may run code that changes it.
    Args borrow(Frame& f, const std::vector<ExprPtr>& exprs, const std::vector<char>& stable);

  private:
    static constexpr size_t kInline = 4;
    // Inline temporaries are constructed only as arguments need them: most calls pass variables.
    Value* inline_(size_t i) { return reinterpret_cast<Value*>(storage_) + i; }
    alignas(Value) unsigned char storage_[kInline * sizeof(Value)];
    size_t built_ = 0;
    Value* pinl_[kInline + 1];
    std::vector<Value> heap_;
    std::vector<Value*> pheap_;
};

struct Literal : Expr {
    static constexpr Shape kShape = Shape::Literal;
    Value v;
    explicit Literal(Value x) : v(std::move(x)) { shape = kShape; }
    const Value& get(Frame&, Value&) override { return v; }
    bool pure() const override { return true; }
    bool isLiteral() const override { return true; }
};

// Base of the variables: one storage place.
struct VarExpr : Expr {
    virtual Value& slot(Frame& f) = 0;
    const Value& get(Frame& f, Value&) override { return slot(f); }
    Value* ref(Frame& f) override { return &slot(f); }
    bool pure() const override { return true; }
    void assign(Frame& f, Value&& v, bool set) override;
};

// The variables answer get and ref themselves, each with one virtual call.
struct LocalVar final : VarExpr {
    static constexpr Shape kShape = Shape::Local;
    int index;
    explicit LocalVar(int i) : index(i) { shape = kShape; }
    Value& slot(Frame& f) override { return *f.slots[index]; }
    const Value& get(Frame& f, Value&) override { return *f.slots[index]; }
    Value* ref(Frame& f) override { return f.slots[index]; }
};

struct GlobalVar final : VarExpr {
    static constexpr Shape kShape = Shape::Global;
    Value* cell;
    explicit GlobalVar(Value* c) : cell(c) { shape = kShape; }
    Value& slot(Frame&) override { return *cell; }
    const Value& get(Frame&, Value&) override { return *cell; }
    Value* ref(Frame&) override { return cell; }
};

struct FieldVar final : VarExpr {
    static constexpr Shape kShape = Shape::Field;
    int index;
    explicit FieldVar(int i) : index(i) { shape = kShape; }
    Value& slot(Frame& f) override { return f.me->fields[index]; }
    const Value& get(Frame& f, Value&) override { return f.me->fields[index]; }
    Value* ref(Frame& f) override { return &f.me->fields[index]; }
};

// What a node that calls script procedures learned about its argument list at its first call.
struct CallSite {
    enum Kind : uint8_t {
        Omitted,  // f(a, , c)
        Local,    // a local variable: its slot
        Var,      // another variable (module, field, a name bound late): its storage, or its value
        Element,  // an element of an array variable
        Other     // any other expression: its value
    };
    bool known = false;
    // Every argument a local or another expression, no local before lastImpure: bound in one pass.
    bool simple = false;
    int lastImpure = -1;  // the last argument whose evaluation may change a variable; -1 none
    std::vector<Kind> kinds;
    std::vector<int> slots;  // for Local
    void learn(const std::vector<ExprPtr>& args);
};

// A name unknown when its code was compiled: bound at first use to a module variable or procedure that
// appeared since (ExecuteGlobal, a later AddCode), else to its own local or global variable.
struct LateName : Expr {
    std::string name;  // lower case
    std::string shown;
    int localSlot = -1;  // implicit local in a procedure
    bool hasArgs = false;
    bool explicitOnly = false;  // Option Explicit: never create the variable
    std::vector<ExprPtr> args;
    Value* cell = nullptr;
    Procedure* const* proc = nullptr;  // the procedure's cell in the module
    CallSite site;
    bool boundLocal = false;
    Value* bind(Frame& f, bool create);
    const Value& get(Frame& f, Value& tmp) override;
    Value* ref(Frame& f) override { return hasArgs ? nullptr : bind(f, true); }
    void assign(Frame& f, Value&& v, bool set) override;
    void call(Frame& f) override;
};

struct Paren : Expr {
    static constexpr Shape kShape = Shape::Paren;
    ExprPtr e;
    explicit Paren(ExprPtr x) : e(std::move(x)) { shape = kShape; }
    const Value& get(Frame& f, Value& tmp) override { return e->get(f, tmp); }
    bool pure() const override { return e->pure(); }
};

struct MeExpr : Expr {
    const Value& get(Frame& f, Value& tmp) override;
    bool pure() const override { return true; }
};

// Reads the class through the module's cell for its name: the latest definition is the one made.
struct NewExpr : Expr {
    const std::shared_ptr<ClassDef>* cls = nullptr;
    std::string name;  // lower case
    const Value& get(Frame& f, Value& tmp) override;
};

// Calls a script procedure with its argument expressions evaluated straight into the new frame and its
// result in out; extra is the value of a Property Let or Set, passed last.
void CallProc(Frame& f, const Procedure& p, Instance* me, const std::vector<ExprPtr>& args, CallSite& site,
              Value& out, Value* extra = nullptr);

// A call of a module procedure known at compile time, read through its cell: the latest definition runs.
struct ProcCall : Expr {
    Procedure* const* proc;
    std::vector<ExprPtr> args;
    CallSite site;
    const Value& get(Frame& f, Value& tmp) override;
    void call(Frame& f) override;
};

// A member of the class being compiled, reached from inside it (fields are FieldVar).
struct MeCall : Expr {
    int id;
    std::vector<ExprPtr> args;
    CallSite site;
    const Value& get(Frame& f, Value& tmp) override;
    void assign(Frame& f, Value&& v, bool set) override;
    void call(Frame& f) override;
};

struct BuiltinCall : Expr {
    const Builtin* fn;
    std::vector<ExprPtr> args;
    std::vector<char> stable;  // per argument: a variable or a literal (filled at the first call)
    bool known = false;
    const Value& get(Frame& f, Value& tmp) override;
    bool pure() const override;
};

// A member of an object published with its members as globals.
struct HostMember : Expr {
    std::shared_ptr<Object> obj;
    int id;
    std::vector<ExprPtr> args;
    const Value& get(Frame& f, Value& tmp) override;
    void assign(Frame& f, Value&& v, bool set) override;
    void call(Frame& f) override;
};

// base(args): an array element, or the default member of an object.
struct Index : Expr {
    static constexpr Shape kShape = Shape::Index;
    Index() { shape = kShape; }
    ExprPtr base;
    std::vector<ExprPtr> args;
    const Value& get(Frame& f, Value& tmp) override;
    Value* elementRef(Frame& f, ArrayLock& lock) override;
    bool pure() const override;
    void assign(Frame& f, Value&& v, bool set) override;
    void call(Frame& f) override;
};

// obj.name or obj.name(args); obj null means the object of the innermost With.
struct Member : Expr {
    ExprPtr obj;
    std::string name;
    std::vector<ExprPtr> args;
    const void* cacheLayout = nullptr;
    int cacheId = -1;
    bool cacheInstance = false;  // the cached layout is a script class's
    uint64_t cacheSerial = 0;    // and this is its serial
    CallSite site;
    // 1 when the object is in a local variable that nothing this member runs can reach: no argument names
    // it, so the variable keeps the object alive; 0 when a reference is held for the call; -1 not known.
    int8_t heldByLocal = -1;
    int objLocal = -1;  // the local variable holding the object, if that is what obj is
    void learn();
    // The object and its member id; inst is the object when it is a script class instance. hold keeps the
    // object alive while its member runs, unless its local variable does.
    Object* target(Frame& f, int& id, Instance*& inst, std::shared_ptr<Object>& hold);
    const Value& get(Frame& f, Value& tmp) override;
    void assign(Frame& f, Value&& v, bool set) override;
    void call(Frame& f) override;
};

struct Unary : Expr {
    bool isNot;
    ExprPtr e;
    Unary(bool n, ExprPtr x) : isNot(n), e(std::move(x)) {}
    const Value& get(Frame& f, Value& tmp) override;
    bool pure() const override { return e->pure(); }
};

// An operand that is read without a virtual call when it is a local, a field, a module variable or a
// constant; any other expression is asked for its value.
struct Operand {
    enum Kind : uint8_t { Any, Local, Field, Fixed };
    Kind kind = Any;
    int index = 0;                 // Local, Field
    const Value* fixed = nullptr;  // Fixed: a literal's value or a module variable's cell
    Expr* e = nullptr;
    explicit Operand(Expr* x);
    const Value& get(Frame& f, Value& tmp) const {
        switch (kind) {
            case Local:
                return *f.slots[index];
            case Field:
                return FieldOf(f, index);
            case Fixed:
                return *fixed;
            default:
                return e->get(f, tmp);
        }
    }
    static const Value& FieldOf(Frame& f, int index);
};

struct Binary : Expr {
    static constexpr Shape kShape = Shape::Binary;
    Op op;
    ExprPtr l, r;
    bool rightPure;  // the right side cannot change what the left side's value refers to
    Operand lo, ro;
    Binary(Op o, ExprPtr a, ExprPtr b)
        : op(o), l(std::move(a)), r(std::move(b)), rightPure(r->pure()), lo(l.get()), ro(r.get()) {
        shape = kShape;
    }
    const Value& get(Frame& f, Value& tmp) override;
    bool pure() const override { return l->pure() && r->pure(); }
};

// The node for an operator: arithmetic and comparisons get nodes with their whole-number and Double
// cases inlined; the rest share Binary.
ExprPtr MakeBinary(Op op, ExprPtr a, ExprPtr b);

// Statements.
struct CallStmt : Stmt {
    ExprPtr e;
    void exec(Frame& f) override { e->call(f); }
};

struct AssignStmt : Stmt {
    ExprPtr target, value;
    VarExpr* var = nullptr;  // target when it is a plain variable: the common case goes straight to it
    int local = -1;          // its slot when it is a local
    int field = -1;          // its field when it is one of Me's
    bool set = false;
    void setTarget(ExprPtr t) {
        target = std::move(t);
        var = dynamic_cast<VarExpr*>(target.get());
        if (auto* l = dynamic_cast<LocalVar*>(target.get())) local = l->index;
        if (auto* fv = dynamic_cast<FieldVar*>(target.get())) field = fv->index;
    }
    void exec(Frame& f) override;
};

// local = value (no Set): the most common statement, with nothing to decide about its target.
struct LocalAssign final : Stmt {
    int slot;
    ExprPtr value;
    LocalAssign(int i, ExprPtr v) : slot(i), value(std::move(v)) {}
    void exec(Frame& f) override;
};

// The statement for target = value (no Set).
StmtPtr MakeAssign(ExprPtr target, ExprPtr value);

// s = s & a & b ...: appends in place instead of copying s each time.
struct AppendStmt : Stmt {
    std::unique_ptr<VarExpr> target;
    std::vector<ExprPtr> parts;
    void exec(Frame& f) override;
};

struct IfStmt : Stmt {
    std::vector<std::pair<ExprPtr, Block>> arms;
    std::unique_ptr<Block> otherwise;
    void exec(Frame& f) override;
    // A condition; under On Error Resume Next one that fails counts as true.
    bool test(Frame& f, Expr& cond);
};

struct SelectStmt : Stmt {
    struct Arm {
        std::vector<ExprPtr> tests;  // the arm runs when the subject equals one of them
        Block body;
    };
    ExprPtr subject;
    std::vector<Arm> arms;
    std::unique_ptr<Block> otherwise;
    void exec(Frame& f) override;
};

struct ForStmt : Stmt {
    ExprPtr var, from, to, step;
    Block body;
    void exec(Frame& f) override;
};

struct ForEachStmt : Stmt {
    ExprPtr var, coll;
    Block body;
    void exec(Frame& f) override;
};

struct DoStmt : Stmt {
    ExprPtr cond;
    bool until = false;
    bool post = false;
    Block body;
    void exec(Frame& f) override;
};

struct ExitStmt : Stmt {
    ExitKind kind;
    explicit ExitStmt(ExitKind k) : kind(k) {}
    void exec(Frame& f) override;
};

struct OnErrorStmt : Stmt {
    bool resume;
    explicit OnErrorStmt(bool r) : resume(r) {}
    void exec(Frame& f) override;
};

struct WithStmt : Stmt {
    ExprPtr obj;
    Block body;
    void exec(Frame& f) override;
};

struct ReDimStmt : Stmt {
    bool preserve = false;
    bool fixed = false;  // made by a module-level Dim with bounds
    struct Item {
        ExprPtr target;
        std::vector<ExprPtr> bounds;
    };
    std::vector<Item> items;
    void exec(Frame& f) override;
};

struct EraseStmt : Stmt {
    ExprPtr target;
    void exec(Frame& f) override;
};

// Makes the arrays declared with bounds in a scope.
std::shared_ptr<Array> NewArray(Frame& f, const std::vector<ExprPtr>& bounds);
// Creates an instance of a script class and runs its Class_Initialize.
Value NewInstance(Interp& in, const std::shared_ptr<ClassDef>& cls);

}  // namespace zn::vbs
