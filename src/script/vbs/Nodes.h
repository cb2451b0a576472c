// Nodes: the concrete expression and statement nodes the parser builds, each running itself.
// Variables are slots (locals, fields) or cells (module globals); no name is looked up while running.
#pragma once

#include <string>
#include <vector>

#include "vbs/Ast.h"
#include "vbs/Operators.h"

namespace zn::vbs {

struct Builtin;

// Evaluates an argument list into Args; plain variables are passed by reference when byRef allows.
class ArgEval {
public:
    ArgEval() = default;
    ~ArgEval() {
        for (size_t i = 0; i < built_; ++i) inline_(i)->~Value();
    }
    ArgEval(const ArgEval&) = delete;
    ArgEval& operator=(const ArgEval&) = delete;
    Args eval(Frame& f, const std::vector<ExprPtr>& exprs, const std::vector<bool>* byRef, bool refs,
              Value* extra = nullptr);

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
    Value v;
    explicit Literal(Value x) : v(std::move(x)) {}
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

struct LocalVar : VarExpr {
    int index;
    explicit LocalVar(int i) : index(i) {}
    Value& slot(Frame& f) override { return *f.slots[index]; }
};

struct GlobalVar : VarExpr {
    Value* cell;
    explicit GlobalVar(Value* c) : cell(c) {}
    Value& slot(Frame&) override { return *cell; }
};

struct FieldVar : VarExpr {
    int index;
    explicit FieldVar(int i) : index(i) {}
    Value& slot(Frame& f) override;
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
    Procedure* proc = nullptr;
    bool boundLocal = false;
    Value* bind(Frame& f, bool create);
    const Value& get(Frame& f, Value& tmp) override;
    Value* ref(Frame& f) override { return hasArgs ? nullptr : bind(f, true); }
    void assign(Frame& f, Value&& v, bool set) override;
    void call(Frame& f) override;
};

struct Paren : Expr {
    ExprPtr e;
    explicit Paren(ExprPtr x) : e(std::move(x)) {}
    const Value& get(Frame& f, Value& tmp) override { return e->get(f, tmp); }
    bool pure() const override { return e->pure(); }
};

struct MeExpr : Expr {
    const Value& get(Frame& f, Value& tmp) override;
    bool pure() const override { return true; }
};

struct NewExpr : Expr {
    std::shared_ptr<ClassDef> cls;
    std::string name;  // lower case, when the class was not yet known
    const Value& get(Frame& f, Value& tmp) override;
};

// A call of a module procedure known at compile time.
struct ProcCall : Expr {
    Procedure* proc;
    std::vector<ExprPtr> args;
    const Value& get(Frame& f, Value& tmp) override;
    void call(Frame& f) override;
};

// A member of the class being compiled, reached from inside it (fields are FieldVar).
struct MeCall : Expr {
    int id;
    std::vector<ExprPtr> args;
    const Value& get(Frame& f, Value& tmp) override;
    void assign(Frame& f, Value&& v, bool set) override;
    void call(Frame& f) override;
};

struct BuiltinCall : Expr {
    const Builtin* fn;
    std::vector<ExprPtr> args;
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
    ExprPtr base;
    std::vector<ExprPtr> args;
    const Value& get(Frame& f, Value& tmp) override;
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
    std::shared_ptr<Object> target(Frame& f, int& id);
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

struct Binary : Expr {
    Op op;
    ExprPtr l, r;
    Binary(Op o, ExprPtr a, ExprPtr b) : op(o), l(std::move(a)), r(std::move(b)) {}
    const Value& get(Frame& f, Value& tmp) override;
    bool pure() const override { return l->pure() && r->pure(); }
};

// Statements.
struct CallStmt : Stmt {
    ExprPtr e;
    void exec(Frame& f) override { e->call(f); }
};

struct AssignStmt : Stmt {
    ExprPtr target, value;
    VarExpr* var = nullptr;  // target when it is a plain variable: the common case goes straight to it
    bool set = false;
    void exec(Frame& f) override;
};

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
};

struct SelectStmt : Stmt {
    struct Test {
        int kind = 0;  // 0 equal, 1 range, 2 Is with op
        Op op = Op::Eq;
        ExprPtr a, b;
    };
    struct Arm {
        std::vector<Test> tests;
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
