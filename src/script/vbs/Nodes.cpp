// Nodes: how each compiled node runs.
#include "vbs/Nodes.h"

#include <charconv>
#include <new>
#include <cmath>

#include "vbs/Builtins.h"
#include "vbs/Error.h"
#include "vbs/Interp.h"
#include "vbs/Objects.h"

namespace zn::vbs {

namespace {

inline bool IsWholeType(VType t) { return t == VType::Integer || t == VType::Long; }

bool Truthy(const Value& v) {
    if (v.type == VType::Boolean) return v.b;
    if (v.type == VType::Null) return false;
    if (v.type == VType::Object) return ToBool(Deref(v));
    return ToBool(v);
}

bool CondOf(Frame& f, Expr& e) {
    Value tmp;
    return Truthy(e.get(f, tmp));
}

int32_t IndexOf(const Value& v) {
    if (v.type == VType::Integer || v.type == VType::Long) return v.i;
    if (v.type == VType::Object) return ToLong(Deref(v));
    return ToLong(v);
}

// Makes a shared array this variable's own before it is written.
Array& OwnArray(Value& v) {
    // Copy-on-write. Array values share one Array through a shared_ptr, so if any other Value
    // still holds it (use_count above 1), it is copied first. After "b = a", writing b(0) copies
    // the Array, and a keeps its old elements.
    if (v.arr.use_count() > 1) v.arr = std::make_shared<Array>(*v.arr);
    return *v.arr;
}

// Set requires an object and stores the reference as is. Let replaces an object by its
// dereferenced default value. Any other value is moved in unchanged.
void StoreLet(Value& dst, Value&& v, bool set) {
    if (set) {
        if (v.type != VType::Object) Throw(err::ObjectRequired);
        dst = std::move(v);
        return;
    }
    if (v.type == VType::Object) {
        Value d = Deref(v);
        dst = std::move(d);
        return;
    }
    dst = std::move(v);
}

// An array needs exactly one subscript per dimension, at most 64 to fit idx. A negative
// ArrayOffset means an index out of range. The returned reference points into the array's own
// data, so it stays valid only while that Array lives. An object is asked for its default member
// instead, and the result lands in tmp.
const Value& ElementOf(const Value& base, const Args& a, Value& tmp) {
    if (base.type == VType::Array) {
        const Array& arr = *base.arr;
        size_t n = a.size();
        if (n != arr.ubound.size()) Throw(err::Subscript);
        int32_t idx[64];
        if (n > 64) Throw(err::Subscript);
        for (size_t i = 0; i < n; ++i) idx[i] = IndexOf(a[i]);
        int64_t off = ArrayOffset(arr, idx, n);
        if (off < 0) Throw(err::Subscript);
        return arr.data[static_cast<size_t>(off)];
    }
    if (base.type == VType::Object) {
        if (!base.obj) Throw(err::ObjectNotSet);
        // The local shared_ptr keeps the object alive while invoke runs, even if the call
        // overwrites base.
        std::shared_ptr<Object> o = base.obj;
        tmp = o->invoke(kDefaultMember, Invoke::Get, a);
        return tmp;
    }
    Throw(err::TypeMismatch);
}

// Arrays are made unshared first, so the write is seen only through this variable. Objects get the
// subscripts plus the value as one trailing argument to the default member's Let or Set.
void AssignElement(Value& base, const Args& a, Value&& v, bool set) {
    if (base.type == VType::Array) {
        Array& arr = OwnArray(base);
        size_t n = a.size();
        if (n != arr.ubound.size() || n > 64) Throw(err::Subscript);
        int32_t idx[64];
        for (size_t i = 0; i < n; ++i) idx[i] = IndexOf(a[i]);
        int64_t off = ArrayOffset(arr, idx, n);
        if (off < 0) Throw(err::Subscript);
        StoreLet(arr.data[static_cast<size_t>(off)], std::move(v), set);
        return;
    }
    if (base.type == VType::Object) {
        if (!base.obj) Throw(err::ObjectNotSet);
        std::shared_ptr<Object> o = base.obj;
        // The argument pointers are copied so the assigned value can be appended as the last
        // argument.
        std::vector<Value*> refs(a.data(), a.data() + a.size());
        if (!set && v.type == VType::Object) v = Deref(v);
        refs.push_back(&v);
        o->invoke(kDefaultMember, set ? Invoke::Set : Invoke::Let, Args(refs.data(), refs.size()));
        return;
    }
    Throw(err::TypeMismatch);
}

}  // namespace

// Runs the statements in order. An error without a position gets the failing statement's line and
// column. With Resume Next, a non-fatal error is stored in Err and execution goes on with the next
// statement. A set f.exit stops the block at once, so the enclosing loop or procedure can handle
// it.
void Block::exec(Frame& f) {
    for (auto& s : stmts) {
        try {
            s->exec(f);
        } catch (ScriptError& e) {
            if (e.line == 0) {
                e.line = s->line;
                e.column = s->col;
            }
            if (!f.resumeNext || e.fatal) throw;
            f.in.err = e;
        }
        if (f.exit != ExitKind::None) return;
    }
}

// Expressions that are not storage places, such as literals and operators, cannot be assigned to.
void Expr::assign(Frame&, Value&&, bool) { Throw(err::IllegalAssign); }

// Builds the pointer array that Args wraps. Up to kInline arguments use inline storage, and more
// use heap_ and pheap_. The returned Args points into this ArgEval, which must outlive it. An
// omitted argument becomes Missing. With refs, a variable argument is passed as a pointer to the
// variable itself, so the callee can change it. Other arguments are evaluated into temporaries.
// extra, the value of a property assignment, always goes last.
Args ArgEval::eval(Frame& f, const std::vector<ExprPtr>& exprs, const std::vector<bool>*, bool refs, Value* extra) {
    size_t n = exprs.size() + (extra ? 1 : 0);
    bool small = n <= kInline;
    Value** ptrs;
    if (small) {
        ptrs = pinl_;
    } else {
        heap_.resize(n);
        pheap_.resize(n);
        ptrs = pheap_.data();
    }
    // Inline Values are constructed lazily up to index i. built_ counts them, so the destructor
    // destroys exactly those.
    auto temp = [&](size_t i) -> Value* {
        if (!small) return &heap_[i];
        while (built_ <= i) new (inline_(built_++)) Value();
        return inline_(i);
    };
    for (size_t i = 0; i < exprs.size(); ++i) {
        Expr* e = exprs[i].get();
        if (!e) {
            Value* t = temp(i);
            *t = Value::Missing();
            ptrs[i] = t;
            continue;
        }
        if (refs) {
            if (Value* r = e->ref(f)) {
                ptrs[i] = r;
                continue;
            }
        }
        Value* t = temp(i);
        Value tmp;
        const Value& v = e->get(f, tmp);
        // A freshly computed value is moved, while a reference to existing storage is copied.
        if (&v == &tmp) *t = std::move(tmp);
        else *t = v;
        ptrs[i] = t;
    }
    if (extra) ptrs[n - 1] = extra;
    return Args(ptrs, n);
}

void VarExpr::assign(Frame& f, Value&& v, bool set) { StoreLet(slot(f), std::move(v), set); }

// Uses f.me directly, so this runs only inside a class instance's frame.
Value& FieldVar::slot(Frame& f) { return f.me->fields[index]; }

// Tries in order: the cached global cell, then a previously chosen local, then the cached
// procedure, the module's globals, and the module's procedures. Failing those, Option Explicit
// raises Undefined with the name as written. Otherwise the name becomes the procedure's implicit
// local, or else a new global. For a local only the decision is cached, because the slot belongs
// to each call's frame.
Value* LateName::bind(Frame& f, bool) {
    if (cell) return cell;
    if (boundLocal) return f.slots[localSlot];
    if (proc) return nullptr;
    if (Value* c = f.mod.global(name)) return cell = c;
    if (Procedure* p = f.mod.proc(name)) {
        proc = p;
        return nullptr;
    }
    if (explicitOnly) Throw(err::Undefined, std::string(ErrorText(err::Undefined)) + ": '" + shown + "'");
    if (localSlot >= 0 && f.slots) {
        boundLocal = true;
        return f.slots[localSlot];
    }
    return cell = f.mod.addGlobal(name);
}

// A name bound to a procedure is called, passing variable arguments by reference. A plain name
// returns its variable directly. With arguments, it is indexed as an array or through a default
// member.
const Value& LateName::get(Frame& f, Value& tmp) {
    Value* c = bind(f, true);
    if (proc) {
        ArgEval av;
        Args a = av.eval(f, args, nullptr, true);
        tmp = f.in.call(*proc, nullptr, a);
        return tmp;
    }
    if (!hasArgs) return *c;
    ArgEval av;
    Args a = av.eval(f, args, nullptr, false);
    return ElementOf(*c, a, tmp);
}

void LateName::assign(Frame& f, Value&& v, bool set) {
    Value* c = bind(f, true);
    // A procedure name is not a storage place.
    if (proc) Throw(err::IllegalAssign);
    if (!hasArgs) {
        StoreLet(*c, std::move(v), set);
        return;
    }
    ArgEval av;
    Args a = av.eval(f, args, nullptr, false);
    AssignElement(*c, a, std::move(v), set);
}

// Statement form: evaluates for the side effects, such as a procedure call, and drops the value.
void LateName::call(Frame& f) {
    Value tmp;
    get(f, tmp);
}

const Value& MeExpr::get(Frame& f, Value& tmp) {
    if (!f.me) Throw(err::ObjectRequired);
    // shared_from_this gives an owning reference to the current instance.
    tmp = Value::Obj(f.me->shared_from_this());
    return tmp;
}

// The class is looked up by name on the first run and cached in cls. Later runs skip the lookup.
// The regexp fallback is not cached, so a class of that name defined afterwards is found on a
// later run.
const Value& NewExpr::get(Frame& f, Value& tmp) {
    if (!cls) {
        auto it = f.mod.classes.find(name);
        if (it == f.mod.classes.end()) {
            // RegExp is the one class VBScript itself provides to New; a script's own class of that name wins.
            if (name == "regexp") {
                tmp = Value::Obj(MakeRegExp());
                return tmp;
            }
            Throw(err::ClassNotDefined);
        }
        cls = it->second;
    }
    tmp = NewInstance(f.in, cls);
    return tmp;
}

// Arguments are passed with refs so ByRef parameters can write back into caller variables. There
// is no instance for a module procedure.
const Value& ProcCall::get(Frame& f, Value& tmp) {
    ArgEval av;
    Args a = av.eval(f, args, &proc->byRef, true);
    tmp = f.in.call(*proc, nullptr, a);
    return tmp;
}

void ProcCall::call(Frame& f) {
    ArgEval av;
    Args a = av.eval(f, args, &proc->byRef, true);
    f.in.call(*proc, nullptr, a);
}

// f.me is used without a check, so this node runs only inside an instance of the class that
// compiled it.
const Value& MeCall::get(Frame& f, Value& tmp) {
    ArgEval av;
    Args a = av.eval(f, args, nullptr, true);
    tmp = f.me->invokeInside(id, Invoke::Get, a);
    return tmp;
}

// Let dereferences an object value. The value is passed as the extra last argument, and the index
// arguments are passed by value.
void MeCall::assign(Frame& f, Value&& v, bool set) {
    ArgEval av;
    if (!set && v.type == VType::Object) v = Deref(v);
    Args a = av.eval(f, args, nullptr, false, &v);
    f.me->invokeInside(id, set ? Invoke::Set : Invoke::Let, a);
}

void MeCall::call(Frame& f) {
    ArgEval av;
    Args a = av.eval(f, args, nullptr, true);
    f.me->invokeInside(id, Invoke::Call, a);
}

const Value& BuiltinCall::get(Frame& f, Value& tmp) {
    // The argument count is checked before any argument is evaluated. A negative maxArgs means no
    // upper limit: with minArgs 1 and maxArgs 2, three arguments raise WrongArgs.
    int n = static_cast<int>(args.size());
    if (n < fn->minArgs || (fn->maxArgs >= 0 && n > fn->maxArgs)) Throw(err::WrongArgs);
    ArgEval av;
    Args a = av.eval(f, args, nullptr, true);
    tmp = fn->fn(f, a);
    return tmp;
}

// Pure only if the builtin is and every present argument is. Omitted arguments do not count
// against it.
bool BuiltinCall::pure() const {
    if (!fn->pure) return false;
    for (auto& a : args)
        if (a && !a->pure()) return false;
    return true;
}

const Value& HostMember::get(Frame& f, Value& tmp) {
    ArgEval av;
    Args a = av.eval(f, args, nullptr, true);
    tmp = obj->invoke(id, Invoke::Get, a);
    return tmp;
}

// Same protocol as MeCall::assign, but on the object fixed when the code was compiled.
void HostMember::assign(Frame& f, Value&& v, bool set) {
    ArgEval av;
    if (!set && v.type == VType::Object) v = Deref(v);
    Args a = av.eval(f, args, nullptr, false, &v);
    obj->invoke(id, set ? Invoke::Set : Invoke::Let, a);
}

void HostMember::call(Frame& f) {
    ArgEval av;
    Args a = av.eval(f, args, nullptr, true);
    obj->invoke(id, Invoke::Call, a);
}

const Value& Index::get(Frame& f, Value& tmp) {
    Value btmp;
    const Value& b = base->get(f, btmp);
    // The fast path needs exactly one present argument and a one-dimensional array returned by
    // reference. Returning an element of a temporary base would leave a dangling reference once
    // btmp is gone.
    if (args.size() == 1 && b.type == VType::Array && &b != &btmp && b.arr->ubound.size() == 1 && args[0]) {
        // One-dimensional element: no argument list needed.
        Value it;
        const Value& iv = args[0]->get(f, it);
        int32_t idx = IsWholeType(iv.type) ? iv.i : IndexOf(iv);
        // The lower bound is 0. With ubound 4, index 5 raises Subscript.
        if (idx < 0 || idx > b.arr->ubound[0]) Throw(err::Subscript);
        return b.arr->data[static_cast<size_t>(idx)];
    }
    ArgEval av;
    Args a = av.eval(f, args, nullptr, false);
    // If ElementOf already filled tmp, as for a default member, no copy is made.
    if (&b == &btmp) {
        // The element must outlive this temporary base.
        Value keep = std::move(btmp);
        const Value& r = ElementOf(keep, a, tmp);
        if (&r != &tmp) tmp = r;
        return tmp;
    }
    return ElementOf(b, a, tmp);
}

bool Index::pure() const {
    if (!base->pure()) return false;
    for (auto& a : args)
        if (!a || !a->pure()) return false;
    return true;
}

void Index::assign(Frame& f, Value&& v, bool set) {
    // Fast path for a Let of a non-object into one element of a one-dimensional array variable.
    // The value goes straight in, since StoreLet would not change it.
    if (args.size() == 1 && args[0] && !set && v.type != VType::Object) {
        Value* b = base->ref(f);
        if (b && b->type == VType::Array && b->arr->ubound.size() == 1) {
            Value it;
            const Value& iv = args[0]->get(f, it);
            int32_t idx = IsWholeType(iv.type) ? iv.i : IndexOf(iv);
            // The index may have been computed by code that replaced the array: look again.
            if (b->type == VType::Array && b->arr->ubound.size() == 1) {
                Array& arr = OwnArray(*b);
                if (idx < 0 || idx > arr.ubound[0]) Throw(err::Subscript);
                arr.data[static_cast<size_t>(idx)] = std::move(v);
                return;
            }
        }
    }
    ArgEval av;
    Args a = av.eval(f, args, nullptr, false);
    // Through a variable, the write lands in that variable's own array. A computed base can only
    // take the assignment through an object's default member. For example, f(1) = 2, where f
    // returns an array, raises IllegalAssign.
    if (Value* b = base->ref(f)) {
        AssignElement(*b, a, std::move(v), set);
        return;
    }
    Value b = base->eval(f);
    if (b.type != VType::Object) Throw(err::IllegalAssign);
    AssignElement(b, a, std::move(v), set);
}

void Index::call(Frame& f) {
    Value tmp;
    get(f, tmp);
}

// Takes the object from obj or from the innermost With, and requires a non-Nothing object. The
// member id is cached per node, keyed by the object's layout pointer. Objects of the same layout
// reuse the id without a name lookup. An object with no layout is always looked up and never
// cached. The returned shared_ptr keeps the object alive after tmp is gone.
std::shared_ptr<Object> Member::target(Frame& f, int& id) {
    Value tmp;
    const Value* ov;
    if (obj) {
        ov = &obj->get(f, tmp);
    } else {
        if (!f.with) Throw(err::ObjectRequired);
        ov = f.with;
    }
    if (ov->type != VType::Object || !ov->obj) Throw(err::ObjectRequired);
    std::shared_ptr<Object> o = ov->obj;
    const void* lay = o->layout();
    if (lay && lay == cacheLayout) {
        id = cacheId;
    } else {
        id = o->memberId(name);
        if (lay) {
            cacheLayout = lay;
            cacheId = id;
        }
    }
    if (id < 0) Throw(err::NoSuchMember);
    return o;
}

const Value& Member::get(Frame& f, Value& tmp) {
    int id;
    // The object and member are resolved before the arguments are evaluated.
    std::shared_ptr<Object> o = target(f, id);
    ArgEval av;
    Args a = av.eval(f, args, nullptr, true);
    tmp = o->invoke(id, Invoke::Get, a);
    return tmp;
}

// Let dereferences an object value, which then becomes the last argument of the member's Let or
// Set.
void Member::assign(Frame& f, Value&& v, bool set) {
    int id;
    std::shared_ptr<Object> o = target(f, id);
    if (!set && v.type == VType::Object) v = Deref(v);
    ArgEval av;
    Args a = av.eval(f, args, nullptr, false, &v);
    o->invoke(id, set ? Invoke::Set : Invoke::Let, a);
}

void Member::call(Frame& f) {
    int id;
    std::shared_ptr<Object> o = target(f, id);
    ArgEval av;
    Args a = av.eval(f, args, nullptr, true);
    o->invoke(id, Invoke::Call, a);
}

// Object operands are reduced to their default value before Not or negation.
const Value& Unary::get(Frame& f, Value& tmp) {
    Value t;
    const Value* v = &e->get(f, t);
    Value d;
    if (v->type == VType::Object) {
        d = Deref(*v);
        v = &d;
    }
    tmp = isNot ? Not(*v) : Negate(*v);
    return tmp;
}

namespace {

// The whole-number fast path of the common operators; false when it does not apply.
inline bool FastInt(Op op, int32_t x, int32_t y, bool bothInt, Value& out) {
    int64_t z;
    switch (op) {
        case Op::Add: z = int64_t{x} + y; break;
        case Op::Sub: z = int64_t{x} - y; break;
        case Op::Mul: z = int64_t{x} * y; break;
        case Op::IntDiv:
            if (y == 0) return false;
            z = int64_t{x} / y;
            break;
        case Op::Mod:
            if (y == 0) return false;
            z = int64_t{x} % y;
            break;
        case Op::Lt: out.setBool(x < y); return true;
        case Op::Le: out.setBool(x <= y); return true;
        case Op::Gt: out.setBool(x > y); return true;
        case Op::Ge: out.setBool(x >= y); return true;
        case Op::Eq: out.setBool(x == y); return true;
        case Op::Ne: out.setBool(x != y); return true;
        default: return false;
    }
    if (bothInt && z >= -32768 && z <= 32767) {
        out.setInt(static_cast<int32_t>(z));
    } else if (z >= INT32_MIN && z <= INT32_MAX) {
        out.setLong(static_cast<int32_t>(z));
    } else {
        out.setDouble(static_cast<double>(z));
    }
    return true;
}

// Add, Sub and Mul are accepted only when the result is finite. 1e308 * 10 gives infinity, so the
// case goes to the general path. Division never takes this path.
inline bool FastDbl(Op op, double x, double y, Value& out) {
    switch (op) {
        case Op::Add: out.setDouble(x + y); return std::isfinite(out.d);
        case Op::Sub: out.setDouble(x - y); return std::isfinite(out.d);
        case Op::Mul: out.setDouble(x * y); return std::isfinite(out.d);
        case Op::Lt: out.setBool(x < y); return true;
        case Op::Le: out.setBool(x <= y); return true;
        case Op::Gt: out.setBool(x > y); return true;
        case Op::Ge: out.setBool(x >= y); return true;
        case Op::Eq: out.setBool(x == y); return true;
        case Op::Ne: out.setBool(x != y); return true;
        default: return false;
    }
}

inline bool IsWhole(VType t) { return t == VType::Integer || t == VType::Long; }

}  // namespace

namespace {

// Everything but the common cases: objects, mixed subtypes, errors.
[[gnu::noinline]] const Value& SlowBinary(Op op, const Value* a, const Value* b, bool la, bool lb, Value& tmp) {
    // Is compares object identity, so two Nothing references compare equal. Every other operator
    // works on dereferenced values through Apply, which also receives whether each operand was a
    // literal.
    if (op == Op::Is) {
        if (a->type != VType::Object || b->type != VType::Object) Throw(err::ObjectRequired);
        tmp.setBool(a->obj == b->obj);
        return tmp;
    }
    Value da, db;
    if (a->type == VType::Object) {
        da = Deref(*a);
        a = &da;
    }
    if (b->type == VType::Object) {
        db = Deref(*b);
        b = &db;
    }
    tmp = Apply(op, *a, *b, la, lb);
    return tmp;
}

}  // namespace

// The left operand is evaluated first. Fast paths handle Integer/Long pairs, a Double left operand
// with a Double or whole right one, and String & String or String & whole concatenation. Anything
// else, including Integer + Double, goes to SlowBinary.
const Value& Binary::get(Frame& f, Value& tmp) {
    Value lt;
    const Value* a = &l->get(f, lt);
    if (a != &lt && !r->pure()) {
        // The right side may change what a refers to: keep the left value as it is now.
        lt = *a;
        a = &lt;
    }
    Value rt;
    const Value* b = &r->get(f, rt);
    if (IsWhole(a->type) && IsWhole(b->type)) {
        if (FastInt(op, a->i, b->i, a->type == VType::Integer && b->type == VType::Integer, tmp)) return tmp;
    } else if (a->type == VType::Double && (b->type == VType::Double || IsWhole(b->type))) {
        if (FastDbl(op, a->d, b->type == VType::Double ? b->d : b->i, tmp)) return tmp;
    } else if (a->type == VType::String && b->type == VType::String && op == Op::Concat) {
        // A temporary left string is moved, and its buffer is reused. In (a & b) & c, the inner
        // result simply gets c appended.
        if (a == &lt) {
            tmp = std::move(lt);
        } else {
            tmp.clear();
            tmp.type = VType::String;
            tmp.s.reserve(a->s.size() + b->s.size());
            tmp.s = a->s;
        }
        tmp.s += b->s;
        return tmp;
    } else if (a->type == VType::String && IsWhole(b->type) && op == Op::Concat) {
        // An int32 needs at most 11 characters ("-2147483648"), so 16 bytes are enough.
        char buf[16];
        auto res = std::to_chars(buf, buf + sizeof buf, b->i);
        if (a == &lt) {
            tmp = std::move(lt);
        } else {
            tmp.clear();
            tmp.type = VType::String;
            tmp.s.reserve(a->s.size() + 12);
            tmp.s = a->s;
        }
        tmp.s.append(buf, res.ptr);
        return tmp;
    }
    return SlowBinary(op, a, b, l->isLiteral(), r->isLiteral(), tmp);
}

void AssignStmt::exec(Frame& f) {
    // Fast path for a Let to a plain variable. A non-object value is written straight into the
    // slot and moved if temporary. x = x is skipped, since r is then dst itself.
    if (var && !set) {
        Value tmp;
        const Value& r = value->get(f, tmp);
        if (r.type != VType::Object) {
            Value& dst = var->slot(f);
            if (&r == &tmp) dst = std::move(tmp);
            else if (&r != &dst) dst = r;
            return;
        }
        // The value is copied, because r may refer into a variable that the assignment changes.
        var->assign(f, Value(r), false);
        return;
    }
    // The whole value is evaluated before the target's subscripts or object, which are evaluated
    // inside assign.
    target->assign(f, value->eval(f), set);
}

// All parts are joined before the target is read, so parts that name the target see its old value.
// A String target is appended in place. A Null target stays Null when every part is Null. Any
// other target is converted with ToText and replaced by a String.
void AppendStmt::exec(Frame& f) {
    std::string add;
    bool allNull = true;
    for (auto& p : parts) {
        Value t;
        const Value* v = &p->get(f, t);
        Value d;
        if (v->type == VType::Object) {
            d = Deref(*v);
            v = &d;
        }
        if (v->type == VType::String) add += v->s;
        else add += ToText(*v);
        if (v->type != VType::Null) allNull = false;
    }
    Value& s = target->slot(f);
    if (s.type == VType::String) {
        s.s += add;
        return;
    }
    if (s.type == VType::Null && allNull) return;
    Value cur = s.type == VType::Object ? Deref(s) : s;
    s = Value::Str(ToText(cur) + add);
}

// Only the first truthy arm runs, and later conditions are not evaluated.
void IfStmt::exec(Frame& f) {
    for (auto& arm : arms) {
        if (CondOf(f, *arm.first)) {
            arm.second.exec(f);
            return;
        }
    }
    if (otherwise) otherwise->exec(f);
}

// The subject is evaluated and dereferenced once. Each test is evaluated as it is reached, and the
// first hit runs its arm and ends the statement. A Compare result of 2 counts as no match. With
// Case 1 To 5 and subject 3, c1 is at least 0 and c2 at most 0, so it matches.
void SelectStmt::exec(Frame& f) {
    Value subj = subject->eval(f);
    if (subj.type == VType::Object) subj = Deref(subj);
    for (auto& arm : arms) {
        for (auto& t : arm.tests) {
            Value at;
            Value av = t.a->eval(f);
            if (av.type == VType::Object) av = Deref(av);
            bool hit;
            if (t.kind == 1) {
                Value bv = t.b->eval(f);
                if (bv.type == VType::Object) bv = Deref(bv);
                int c1 = Compare(subj, av, false, t.a->isLiteral());
                int c2 = Compare(subj, bv, false, t.b->isLiteral());
                hit = c1 != 2 && c2 != 2 && c1 >= 0 && c2 <= 0;
            } else {
                int c = Compare(subj, av, false, t.a->isLiteral());
                if (c == 2) {
                    hit = false;
                } else {
                    switch (t.kind == 0 ? Op::Eq : t.op) {
                        case Op::Eq: hit = c == 0; break;
                        case Op::Ne: hit = c != 0; break;
                        case Op::Lt: hit = c < 0; break;
                        case Op::Le: hit = c <= 0; break;
                        case Op::Gt: hit = c > 0; break;
                        default: hit = c >= 0; break;
                    }
                }
            }
            if (hit) {
                arm.body.exec(f);
                return;
            }
        }
    }
    if (otherwise) otherwise->exec(f);
}

namespace {

// Rank 2 (Byte, Empty, Boolean, Integer) lets the counter stay Integer, and rank 3 is Long. Rank 0
// sends the loop to the floating-point path.
int WholeRankOf(const Value& v) {
    switch (v.type) {
        case VType::Byte:
        case VType::Empty:
        case VType::Boolean:
        case VType::Integer: return 2;
        case VType::Long: return 3;
        default: return 0;  // not whole
    }
}

int64_t WholeValue(const Value& v) {
    // True counts as -1, as in VBScript arithmetic.
    if (v.type == VType::Boolean) return v.b ? -1 : 0;
    if (v.type == VType::Empty) return 0;
    return v.i;
}

}  // namespace

// Start, end and step are evaluated once, before the loop variable is resolved, and the step
// defaults to Integer 1. The counter is Integer only when all three have rank 2. A non-negative
// step runs while the counter is at most end, and a negative one while it is at least end.
void ForStmt::exec(Frame& f) {
    Value a = from->eval(f), b = to->eval(f), s = step ? step->eval(f) : Value::Int(1);
    if (a.type == VType::Object) a = Deref(a);
    if (b.type == VType::Object) b = Deref(b);
    if (s.type == VType::Object) s = Deref(s);
    Value* slot = var->ref(f);
    if (!slot) Throw(err::InvalidCall);
    int ra = WholeRankOf(a), rb = WholeRankOf(b), rs = WholeRankOf(s);
    if (ra && rb && rs) {
        bool isInt = ra == 2 && rb == 2 && rs == 2;
        int64_t i = WholeValue(a), end = WholeValue(b), st = WholeValue(s);
        *slot = isInt ? Value::Int(static_cast<int32_t>(i)) : Value::Lng(static_cast<int32_t>(i));
        while (st >= 0 ? i <= end : i >= end) {
            body.exec(f);
            if (f.exit != ExitKind::None) {
                // Only Exit For is consumed here. Exit Do or Exit Sub stays set for the enclosing
                // construct.
                if (f.exit == ExitKind::For) f.exit = ExitKind::None;
                return;
            }
            f.in.tick();
            Value& c = *slot;
            // The counter is read back from the variable, so assignments in the body take effect.
            // With For i = 1 To 3, setting i = 5 in the body ends the loop after that pass.
            if (IsWhole(c.type)) i = c.i;
            else i = static_cast<int64_t>(ToLong(c.type == VType::Object ? Deref(c) : c));
            i += st;
            // Stepping past the counter's range widens it, as Variant arithmetic does.
            if (isInt && i >= -32768 && i <= 32767) {
                if (c.type == VType::Integer) c.i = static_cast<int32_t>(i);
                else c.setInt(static_cast<int32_t>(i));
            } else if (i >= INT32_MIN && i <= INT32_MAX) {
                if (c.type == VType::Long) c.i = static_cast<int32_t>(i);
                else c.setLong(static_cast<int32_t>(i));
            } else {
                c.setDouble(static_cast<double>(i));
            }
        }
        return;
    }
    // The counter keeps the start's Double, Single, Currency or Date subtype at first, and
    // anything else becomes Double. After each step it is stored as Double. For x = 0 To 1 Step
    // 0.5 runs with 0, 0.5 and 1.
    double x = ToDouble(a), end = ToDouble(b), st = ToDouble(s);
    *slot = a.type == VType::String ? Value::Dbl(x) : a;
    if (slot->type != VType::Double && slot->type != VType::Single && slot->type != VType::Currency &&
        slot->type != VType::Date)
        *slot = Value::Dbl(x);
    while (st >= 0 ? x <= end : x >= end) {
        body.exec(f);
        if (f.exit != ExitKind::None) {
            if (f.exit == ExitKind::For) f.exit = ExitKind::None;
            return;
        }
        f.in.tick();
        Value& c = *slot;
        x = ToDouble(c.type == VType::Object ? Deref(c) : c) + st;
        c = Value::Dbl(x);
    }
}

// The collection is evaluated once. Holding the Array's shared_ptr makes writes through the
// variable copy it first, so the loop walks the original elements. An object's items are
// snapshotted into a vector, and an object without items raises NoSuchMember. Multi-dimensional
// arrays are walked in storage order.
void ForEachStmt::exec(Frame& f) {
    Value c = coll->eval(f);
    std::vector<Value> items;
    std::shared_ptr<Array> arr;
    if (c.type == VType::Array) {
        arr = c.arr;
    } else if (c.type == VType::Object && c.obj) {
        if (!c.obj->items(items)) Throw(err::NoSuchMember);
    } else {
        Throw(err::NotCollection);
    }
    size_t n = arr ? arr->data.size() : items.size();
    for (size_t i = 0; i < n; ++i) {
        Value item = arr ? arr->data[i] : items[i];
        // A variable receives the item directly. Any other target is assigned with Set for objects
        // and Let otherwise.
        if (Value* slot = var->ref(f)) *slot = std::move(item);
        else {
            bool isObj = item.type == VType::Object;
            var->assign(f, std::move(item), isObj);
        }
        body.exec(f);
        if (f.exit != ExitKind::None) {
            if (f.exit == ExitKind::For) f.exit = ExitKind::None;
            return;
        }
        f.in.tick();
    }
}

// A condition checked before the body is skipped when post is set, and one checked after runs only
// then. until inverts the test. Without a condition, only an exit or an error ends the loop.
void DoStmt::exec(Frame& f) {
    for (;;) {
        if (cond && !post) {
            bool c = CondOf(f, *cond);
            if (until ? c : !c) break;
        }
        body.exec(f);
        if (f.exit != ExitKind::None) {
            if (f.exit == ExitKind::Do) f.exit = ExitKind::None;
            return;
        }
        if (cond && post) {
            bool c = CondOf(f, *cond);
            if (until ? c : !c) break;
        }
        f.in.tick();
    }
}

void ExitStmt::exec(Frame& f) {
    // Exit Sub, Exit Function and Exit Property clear Err, as VBScript does.
    if (kind == ExitKind::Proc) f.in.err = ScriptError();
    // Block::exec stops on this, and each enclosing loop resets only its own kind.
    f.exit = kind;
}

void OnErrorStmt::exec(Frame& f) {
    // The flag lives in the frame, so it affects only the current procedure call. Both forms clear
    // Err.
    f.resumeNext = resume;
    f.in.err = ScriptError();
}

// The object is evaluated once and kept in the local o, and Member nodes without obj read it
// through f.with. Restore puts back the outer With even when the body throws, so nested With
// blocks unwind correctly.
void WithStmt::exec(Frame& f) {
    Value o = obj->eval(f);
    if (o.type != VType::Object || !o.obj) Throw(err::ObjectRequired);
    struct Restore {
        Frame& f;
        Value* saved;
        ~Restore() { f.with = saved; }
    } restore{f, f.with};
    f.with = &o;
    body.exec(f);
}

// Each bound is an upper bound with lower bound 0, converted with ToLong after dereferencing. More
// than 60 dimensions raise Subscript.
std::shared_ptr<Array> NewArray(Frame& f, const std::vector<ExprPtr>& bounds) {
    // "Dim a()" declares a dynamic array that has no elements yet.
    if (bounds.empty()) return std::make_shared<Array>();
    std::vector<int32_t> ub;
    if (bounds.size() > 60) Throw(err::Subscript);
    for (auto& b : bounds) {
        Value v = b->eval(f);
        ub.push_back(ToLong(v.type == VType::Object ? Deref(v) : v));
    }
    return MakeArray(ub);
}

// Each target must be a storage place, and without Preserve its old contents are dropped. With
// Preserve, the dimension count must stay the same unless the old array is empty, and every
// dimension but the last must keep its upper bound.
void ReDimStmt::exec(Frame& f) {
    for (auto& item : items) {
        Value* slot = item.target->ref(f);
        if (!slot) Throw(err::IllegalAssign);
        std::shared_ptr<Array> na = NewArray(f, item.bounds);
        na->fixed = fixed;
        if (preserve && slot->type == VType::Array && slot->arr) {
            const Array& old = *slot->arr;
            if (old.ubound.size() != na->ubound.size() && !old.ubound.empty()) Throw(err::Subscript);
            size_t dims = na->ubound.size();
            for (size_t d = 0; d + 1 < dims && d < old.ubound.size(); ++d)
                if (old.ubound[d] != na->ubound[d]) Throw(err::Subscript);
            // Copy every element whose index exists in both.
            std::vector<int32_t> idx(dims, 0);
            // Each flat index k is decoded with the first dimension varying fastest. Indices that
            // fall outside the new bounds get a negative offset and are dropped. Shrinking ubound
            // from 2 to 1 drops element 2.
            for (size_t k = 0; k < old.data.size() && !old.ubound.empty(); ++k) {
                size_t rem = k;
                for (size_t d = 0; d < dims; ++d) {
                    size_t w = static_cast<size_t>(old.ubound[d]) + 1;
                    idx[d] = static_cast<int32_t>(rem % w);
                    rem /= w;
                }
                int64_t off = ArrayOffset(*na, idx.data(), dims);
                if (off >= 0) na->data[static_cast<size_t>(off)] = old.data[k];
            }
        }
        *slot = Value::Arr(na);
    }
}

void EraseStmt::exec(Frame& f) {
    Value* slot = target->ref(f);
    if (!slot) Throw(err::IllegalAssign);
    if (slot->type != VType::Array) Throw(err::TypeMismatch);
    // A fixed array keeps its bounds and gets fresh default Values, while a dynamic array becomes
    // empty. Since a new Array is made, other variables sharing the old one keep their elements.
    if (slot->arr->fixed) {
        auto a = std::make_shared<Array>();
        a->ubound = slot->arr->ubound;
        a->data.resize(slot->arr->data.size());
        a->fixed = true;
        *slot = Value::Arr(a);
        return;
    }
    *slot = Value::Arr(std::make_shared<Array>());
}

// Array fields with bounds get fixed arrays, whose bounds are evaluated in a temporary frame on
// the class's module. Unbounded ones get empty dynamic arrays. Class_Initialize then runs with the
// instance as me and no arguments, after the fields are set up.
Value NewInstance(Interp& in, const std::shared_ptr<ClassDef>& cls) {
    auto inst = std::make_shared<Instance>(cls);
    if (!cls->arrays.empty() && cls->mod) {
        Frame f{in, *cls->mod};
        for (auto& ai : cls->arrays) {
        auto a = ai.bounds.empty() ? std::make_shared<Array>() : NewArray(f, ai.bounds);
        a->fixed = !ai.bounds.empty();
        inst->fields[ai.slot] = Value::Arr(a);
    }
    }
    if (cls->init) in.call(*cls->init, inst.get(), Args());
    return Value::Obj(inst);
}

}  // namespace zn::vbs
