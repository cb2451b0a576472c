// Nodes: how each compiled node runs.
#include "vbs/Nodes.h"

#include <charconv>
#include <cmath>
#include <new>

#include "vbs/Builtins.h"
#include "vbs/Error.h"
#include "vbs/Interp.h"
#include "vbs/Objects.h"

namespace zn::vbs {

namespace {

inline bool IsWhole(VType t) {
    return t == VType::Integer || t == VType::Long;
}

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

// Where the element that the indexes name is in the array's data; error 9 when they do not fit it.
inline size_t ElementOffset(const Array& arr, const Args& a) {
    size_t n = a.size();
    if (n != arr.ubound.size() || n > 64) Throw(err::Subscript);
    int32_t idx[64];
    for (size_t i = 0; i < n; ++i) idx[i] = IndexOf(a[i]);
    int64_t off = ArrayOffset(arr, idx, n);
    if (off < 0) Throw(err::Subscript);
    return static_cast<size_t>(off);
}

const Value& ElementOf(const Value& base, const Args& a, Value& tmp) {
    if (base.type == VType::Array) {
        const Array& arr = *base.arr;
        return arr.data[ElementOffset(arr, a)];
    }
    if (base.type == VType::Object) {
        if (!base.obj) Throw(err::ObjectNotSet);
        std::shared_ptr<Object> o = base.obj;
        tmp = o->invoke(kDefaultMember, Invoke::Get, a);
        return tmp;
    }
    Throw(err::TypeMismatch);
}

void AssignElement(Value& base, const Args& a, Value&& v, bool set) {
    if (base.type == VType::Array) {
        Array& arr = OwnArray(base);
        StoreLet(arr.data[ElementOffset(arr, a)], std::move(v), set);
        return;
    }
    if (base.type == VType::Object) {
        if (!base.obj) Throw(err::ObjectNotSet);
        std::shared_ptr<Object> o = base.obj;
        std::vector<Value*> refs(a.data(), a.data() + a.size());
        if (!set && v.type == VType::Object) v = Deref(v);
        refs.push_back(&v);
        o->invoke(kDefaultMember, set ? Invoke::Set : Invoke::Let, Args(refs.data(), refs.size()));
        return;
    }
    Throw(err::TypeMismatch);
}

}  // namespace

namespace {

// An error out of statement s, called inside the handler: it gets the statement's place, then goes on up
// unless On Error Resume Next takes it.
[[gnu::noinline, gnu::cold]] void StatementFailed(Frame& f, const Stmt& s, ScriptError& e) {
    if (e.line == 0) {
        e.line = s.line;
        e.column = s.col;
    }
    if (!f.resumeNext || e.fatal) throw;  // NOLINT(misc-throw-by-value-catch-by-reference): the error caught
    f.in.err = e;
}

// The statements of a block, up to an Exit; inlined into the loops that run their bodies many times.
[[gnu::always_inline]] inline void RunBlock(const Block& b, Frame& f) {
    for (const auto& s : b.stmts) {
        try {
            s->exec(f);
        } catch (ScriptError& e) {
            StatementFailed(f, *s, e);
        }
        if (f.exit != ExitKind::None) return;
    }
}

}  // namespace

void Block::exec(Frame& f) {
    RunBlock(*this, f);
}

void Expr::assign(Frame&, Value&&, bool) {
    Throw(err::IllegalAssign);
}

Args ArgEval::eval(Frame& f, const std::vector<ExprPtr>& exprs, bool refs, Value* extra) {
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
        const Value& v = e->get(f, *t);
        if (&v != t) *t = v;
        ptrs[i] = t;
    }
    if (extra) ptrs[n - 1] = extra;
    return Args(ptrs, n);
}

Args ArgEval::borrow(Frame& f, const std::vector<ExprPtr>& exprs, const std::vector<char>& stable) {
    size_t n = exprs.size();
    if (n > kInline) return eval(f, exprs, true);
    for (size_t i = 0; i < n; ++i) {
        Expr* e = exprs[i].get();
        while (built_ <= i) new (inline_(built_++)) Value();
        Value* t = inline_(i);
        if (!e) {
            *t = Value::Missing();
            pinl_[i] = t;
            continue;
        }
        const Value& v = e->get(f, *t);
        if (&v == t || stable[i]) {
            pinl_[i] = const_cast<Value*>(&v);
        } else {
            *t = v;
            pinl_[i] = t;
        }
    }
    return Args(pinl_, n);
}

void VarExpr::assign(Frame& f, Value&& v, bool set) {
    StoreLet(slot(f), std::move(v), set);
}

void CallSite::learn(const std::vector<ExprPtr>& args) {
    kinds.resize(args.size());
    slots.resize(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        Expr* e = args[i].get();
        if (!e)
            kinds[i] = Omitted;
        else if (auto* l = As<LocalVar>(e))
            kinds[i] = Local, slots[i] = l->index;
        else if (dynamic_cast<VarExpr*>(e) || dynamic_cast<LateName*>(e))
            kinds[i] = Var;
        else if (As<Index>(e))
            kinds[i] = Element;
        else
            kinds[i] = Other;
        if (e && !e->pure()) lastImpure = static_cast<int>(i);
    }
    simple = true;
    for (size_t i = 0; i < args.size(); ++i) {
        bool plain = kinds[i] == Other || (kinds[i] == Local && static_cast<int>(i) >= lastImpure);
        if (!plain) simple = false;
    }
    known = true;
}

namespace {

// Fills a new frame's parameters from the argument expressions: ByRef parameters get the storage of
// variables and array elements (their arrays locked in locks), the others values.
[[gnu::noinline]] void BindArgs(Frame& f, const Procedure& p, const std::vector<ExprPtr>& args,
                                const CallSite& site, Value* vals, Value** refs,
                                std::unique_ptr<std::vector<ArrayLock>>& locks) {
    const size_t na = args.size();
    bool deferred = false;
    for (size_t i = 0; i < na; ++i) {
        Value* r = nullptr;
        switch (site.kinds[i]) {
            case CallSite::Omitted:
                vals[i] = Value::Missing();
                continue;
            case CallSite::Local:
                r = f.slots[site.slots[i]];
                break;
            case CallSite::Var:
                r = args[i]->ref(f);
                break;
            case CallSite::Element:
                if (p.byRef[i]) {
                    ArrayLock lock;
                    r = args[i]->elementRef(f, lock);
                    if (r) {
                        refs[i] = r;
                        if (!locks) locks = std::make_unique<std::vector<ArrayLock>>();
                        locks->push_back(std::move(lock));
                        continue;
                    }
                }
                break;
            case CallSite::Other:
                break;
        }
        if (r) {
            if (p.byRef[i]) {
                refs[i] = r;
            } else if (static_cast<int>(i) >= site.lastImpure) {
                vals[i] = *r;
            } else {
                // A ByVal parameter takes its copy once every argument is evaluated, as the callee does on
                // entry: a later argument may still change this variable.
                refs[i] = r;
                deferred = true;
            }
            continue;
        }
        const Value& v = args[i]->get(f, vals[i]);
        if (&v != &vals[i]) vals[i] = v;
    }
    if (deferred) {
        for (size_t i = 0; i < na; ++i) {
            if (!p.byRef[i] && refs[i] != &vals[i]) {
                vals[i] = *refs[i];
                refs[i] = &vals[i];
            }
        }
    }
}

}  // namespace

[[gnu::always_inline]] inline void CallProcInline(Frame& f, const Procedure& p, Instance* me,
                                                  const std::vector<ExprPtr>& args, CallSite& site,
                                                  Value& out, Value* extra) {
    const size_t na = args.size();
    if (na + (extra ? 1 : 0) != p.params.size() || !p.body) [[unlikely]]
        Throw(p.body ? err::WrongArgs : err::SubNotDefined);
    if (!site.known) [[unlikely]]
        site.learn(args);
    FrameScope frame(f.in.frames, p.locals.size());
    Value* vals = frame.r.vals;
    Value** refs = frame.r.refs;
    std::unique_ptr<std::vector<ArrayLock>> locks;  // made only when an element is passed ByRef
    if (site.simple) {
        // Locals and values, bound in order: nothing evaluated later can change a local copied here.
        for (size_t i = 0; i < na; ++i) {
            if (site.kinds[i] == CallSite::Local) {
                Value* r = f.slots[site.slots[i]];
                if (p.byRef[i])
                    refs[i] = r;
                else
                    vals[i] = *r;
            } else {
                const Value& v = args[i]->get(f, vals[i]);
                if (&v != &vals[i]) vals[i] = v;
            }
        }
    } else if (na) {
        BindArgs(f, p, args, site, vals, refs, locks);
    }
    if (extra) vals[na] = std::move(*extra);
    f.in.run(p, me, refs, out, [](Block& body, Frame& callee) { RunBlock(body, callee); });
}

void CallProc(Frame& f, const Procedure& p, Instance* me, const std::vector<ExprPtr>& args, CallSite& site,
              Value& out, Value* extra) {
    CallProcInline(f, p, me, args, site, out, extra);
}

Operand::Operand(Expr* x) : e(x) {
    if (auto* l = As<LocalVar>(x)) {
        kind = Local;
        index = l->index;
    } else if (auto* fv = As<FieldVar>(x)) {
        kind = Field;
        index = fv->index;
    } else if (auto* g = As<GlobalVar>(x)) {
        kind = Fixed;
        fixed = g->cell;
    } else if (auto* k = As<Literal>(x)) {
        kind = Fixed;
        fixed = &k->v;
    }
}

const Value& Operand::FieldOf(Frame& f, int index) {
    return f.me->fields[index];
}

Value* LateName::bind(Frame& f, bool) {
    if (cell) return cell;
    if (boundLocal) return f.slots[localSlot];
    if (proc) return nullptr;
    if (Value* c = f.mod.global(name)) return cell = c;
    if (Procedure* const* p = f.mod.definedProcCell(name)) {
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

const Value& LateName::get(Frame& f, Value& tmp) {
    Value* c = bind(f, true);
    if (proc) {
        CallProcInline(f, **proc, nullptr, args, site, tmp, nullptr);
        return tmp;
    }
    if (!hasArgs) return *c;
    ArgEval av;
    Args a = av.eval(f, args, false);
    return ElementOf(*c, a, tmp);
}

void LateName::assign(Frame& f, Value&& v, bool set) {
    Value* c = bind(f, true);
    if (proc) Throw(err::IllegalAssign);
    if (!hasArgs) {
        StoreLet(*c, std::move(v), set);
        return;
    }
    ArgEval av;
    Args a = av.eval(f, args, false);
    AssignElement(*c, a, std::move(v), set);
}

void LateName::call(Frame& f) {
    Value tmp;
    get(f, tmp);
}

const Value& MeExpr::get(Frame& f, Value& tmp) {
    if (!f.me) Throw(err::ObjectRequired);
    tmp = Value::Obj(f.me->shared_from_this());
    return tmp;
}

const Value& NewExpr::get(Frame& f, Value& tmp) {
    if (!*cls) {
        // RegExp is the one class VBScript itself provides to New; a script's own class of that name wins.
        if (name == "regexp") {
            tmp = Value::Obj(MakeRegExp());
            return tmp;
        }
        Throw(err::ClassNotDefined);
    }
    tmp = NewInstance(f.in, *cls);
    return tmp;
}

// The cell stays null when the compiled text named a procedure it did not manage to define.
const Value& ProcCall::get(Frame& f, Value& tmp) {
    if (!*proc) [[unlikely]]
        Throw(err::SubNotDefined);
    CallProcInline(f, **proc, nullptr, args, site, tmp, nullptr);
    return tmp;
}

void ProcCall::call(Frame& f) {
    if (!*proc) [[unlikely]]
        Throw(err::SubNotDefined);
    Value ignored;
    CallProcInline(f, **proc, nullptr, args, site, ignored, nullptr);
}

namespace {

// The procedure that reads member m with these arguments, when a direct call can do it: a member without
// parameters given arguments indexes its result, which the general path does.
const Procedure* GetterOf(const ClassDef::Member& m, size_t nargs) {
    const Procedure* p = m.method ? m.method : m.get;
    if (!p || (p->params.empty() && nargs > 0)) return nullptr;
    return p;
}

const Procedure* SetterOf(const ClassDef::Member& m, bool set) {
    return set ? (m.set ? m.set : m.let) : m.let;
}

}  // namespace

const Value& MeCall::get(Frame& f, Value& tmp) {
    const ClassDef::Member& m = f.me->cls->members[id - 1];
    if (const Procedure* p = GetterOf(m, args.size())) {
        CallProcInline(f, *p, f.me, args, site, tmp, nullptr);
        return tmp;
    }
    ArgEval av;
    Args a = av.eval(f, args, true);
    tmp = f.me->invokeInside(id, Invoke::Get, a);
    return tmp;
}

void MeCall::assign(Frame& f, Value&& v, bool set) {
    if (!set && v.type == VType::Object) v = Deref(v);
    if (const Procedure* p = SetterOf(f.me->cls->members[id - 1], set)) {
        Value ignored;
        CallProcInline(f, *p, f.me, args, site, ignored, &v);
        return;
    }
    ArgEval av;
    Args a = av.eval(f, args, false, &v);
    f.me->invokeInside(id, set ? Invoke::Set : Invoke::Let, a);
}

void MeCall::call(Frame& f) {
    Value tmp;
    get(f, tmp);
}

const Value& BuiltinCall::get(Frame& f, Value& tmp) {
    int n = static_cast<int>(args.size());
    if (n < fn->minArgs || (fn->maxArgs >= 0 && n > fn->maxArgs)) Throw(err::WrongArgs);
    ArgEval av;
    if (!fn->pure) {
        // Execute, Eval and the like run code that could change what a borrowed argument refers to.
        tmp = fn->fn(f, av.eval(f, args, true));
        return tmp;
    }
    if (!known) {
        stable.resize(args.size());
        for (size_t i = 0; i < args.size(); ++i)
            stable[i] = args[i] && (args[i]->isLiteral() || dynamic_cast<VarExpr*>(args[i].get()));
        known = true;
    }
    tmp = fn->fn(f, av.borrow(f, args, stable));
    return tmp;
}

bool BuiltinCall::pure() const {
    if (!fn->pure) return false;
    for (auto& a : args)
        if (a && !a->pure()) return false;
    return true;
}

const Value& HostMember::get(Frame& f, Value& tmp) {
    ArgEval av;
    Args a = av.eval(f, args, true);
    tmp = obj->invoke(id, Invoke::Get, a);
    return tmp;
}

void HostMember::assign(Frame& f, Value&& v, bool set) {
    ArgEval av;
    if (!set && v.type == VType::Object) v = Deref(v);
    Args a = av.eval(f, args, false, &v);
    obj->invoke(id, set ? Invoke::Set : Invoke::Let, a);
}

void HostMember::call(Frame& f) {
    ArgEval av;
    Args a = av.eval(f, args, true);
    obj->invoke(id, Invoke::Call, a);
}

const Value& Index::get(Frame& f, Value& tmp) {
    Value btmp;
    const Value& b = base->get(f, btmp);
    if (args.size() == 1 && b.type == VType::Array && &b != &btmp && b.arr->ubound.size() == 1 && args[0]) {
        // One-dimensional element: no argument list needed.
        Value it;
        const Value& iv = args[0]->get(f, it);
        if (b.type == VType::Array && b.arr->ubound.size() == 1) [[likely]] {
            int32_t idx = IsWhole(iv.type) ? iv.i : IndexOf(iv);
            if (idx < 0 || idx > b.arr->ubound[0]) Throw(err::Subscript);
            return b.arr->data[static_cast<size_t>(idx)];
        }
        // The index was computed by code that replaced the array.
        Value index = iv;
        Value* one = &index;
        return ElementOf(b, Args(&one, 1), tmp);
    }
    ArgEval av;
    Args a = av.eval(f, args, false);
    if (&b == &btmp) {
        // The element must outlive this temporary base.
        Value keep = std::move(btmp);
        const Value& r = ElementOf(keep, a, tmp);
        if (&r != &tmp) tmp = r;
        return tmp;
    }
    return ElementOf(b, a, tmp);
}

Value* Index::elementRef(Frame& f, ArrayLock& lock) {
    Value* b = base->ref(f);
    if (!b || b->type != VType::Array) return nullptr;
    ArgEval av;
    Args a = av.eval(f, args, false);
    // The indexes may have been computed by code that replaced the array: look again.
    if (b->type != VType::Array) return nullptr;
    Array& arr = OwnArray(*b);
    Value* element = &arr.data[ElementOffset(arr, a)];
    lock.lock(b->arr);
    return element;
}

bool Index::pure() const {
    if (!base->pure()) return false;
    for (auto& a : args)
        if (!a || !a->pure()) return false;
    return true;
}

void Index::assign(Frame& f, Value&& v, bool set) {
    if (args.size() == 1 && args[0] && !set && v.type != VType::Object) {
        Value* b = base->ref(f);
        if (b && b->type == VType::Array && b->arr->ubound.size() == 1) {
            Value it;
            const Value& iv = args[0]->get(f, it);
            int32_t idx = IsWhole(iv.type) ? iv.i : IndexOf(iv);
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
    Args a = av.eval(f, args, false);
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

void Member::learn() {
    // A member can reach a local of this frame only through an argument of this call.
    auto* local = As<LocalVar>(obj.get());
    heldByLocal = local != nullptr;
    objLocal = local ? local->index : -1;
    for (auto& a : args) {
        auto* l = As<LocalVar>(a.get());
        if ((l && local && l->index == local->index) || dynamic_cast<LateName*>(a.get())) heldByLocal = 0;
    }
}

[[gnu::always_inline]] inline Object* Member::target(Frame& f, int& id, Instance*& inst,
                                                     std::shared_ptr<Object>& hold) {
    if (heldByLocal < 0) [[unlikely]]
        learn();
    Value tmp;
    const Value* ov;
    if (objLocal >= 0) {
        ov = f.slots[objLocal];
    } else if (obj) {
        ov = &obj->get(f, tmp);
    } else {
        if (!f.with) Throw(err::ObjectRequired);
        ov = f.with;
    }
    if (ov->type != VType::Object || !ov->obj) Throw(err::ObjectRequired);
    if (!heldByLocal || ov == &tmp) hold = ov->obj;
    Object* o = ov->obj.get();
    const void* lay = o->layout();
    if (lay && lay == cacheLayout &&
        (!cacheInstance || static_cast<Instance*>(o)->cls->serial == cacheSerial)) {
        id = cacheId;
        inst = cacheInstance ? static_cast<Instance*>(o) : nullptr;
    } else {
        id = o->memberId(name);
        inst = dynamic_cast<Instance*>(o);
        if (lay) {
            cacheLayout = lay;
            cacheId = id;
            cacheInstance = inst != nullptr;
            cacheSerial = inst ? inst->cls->serial : 0;
        }
    }
    if (id < 0) Throw(err::NoSuchMember);
    // A script class whose module is gone has no code left to run.
    if (inst && !*inst->cls->alive) Throw(err::ObjectRequired);
    return o;
}

const Value& Member::get(Frame& f, Value& tmp) {
    int id;
    Instance* inst;
    std::shared_ptr<Object> hold;
    Object* o = target(f, id, inst, hold);
    if (inst) {
        const ClassDef::Member& m = inst->cls->members[id - 1];
        if (m.field >= 0 && args.empty()) {
            tmp = inst->fields[m.field];
            return tmp;
        }
        if (const Procedure* p = GetterOf(m, args.size())) {
            CallProcInline(f, *p, inst, args, site, tmp, nullptr);
            return tmp;
        }
    }
    ArgEval av;
    Args a = av.eval(f, args, true);
    tmp = o->invoke(id, Invoke::Get, a);
    return tmp;
}

void Member::assign(Frame& f, Value&& v, bool set) {
    int id;
    Instance* inst;
    std::shared_ptr<Object> hold;
    Object* o = target(f, id, inst, hold);
    if (inst) {
        const ClassDef::Member& m = inst->cls->members[id - 1];
        if (m.field >= 0 && args.empty()) {
            StoreLet(inst->fields[m.field], std::move(v), set);
            return;
        }
        if (const Procedure* p = SetterOf(m, set)) {
            if (!set && v.type == VType::Object) v = Deref(v);
            Value ignored;
            CallProcInline(f, *p, inst, args, site, ignored, &v);
            return;
        }
    }
    if (!set && v.type == VType::Object) v = Deref(v);
    ArgEval av;
    Args a = av.eval(f, args, false, &v);
    o->invoke(id, set ? Invoke::Set : Invoke::Let, a);
}

void Member::call(Frame& f) {
    int id;
    Instance* inst;
    std::shared_ptr<Object> hold;
    Object* o = target(f, id, inst, hold);
    if (inst) {
        if (const Procedure* p = GetterOf(inst->cls->members[id - 1], args.size())) {
            Value ignored;
            CallProcInline(f, *p, inst, args, site, ignored, nullptr);
            return;
        }
    }
    ArgEval av;
    Args a = av.eval(f, args, true);
    o->invoke(id, Invoke::Call, a);
}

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

// A whole-number result: Integer when both operands were Integers and it fits, else Long, else Double.
[[gnu::always_inline]] inline void FitWhole(int64_t z, bool bothInt, Value& out) {
    if (bothInt && z >= -32768 && z <= 32767)
        out.setInt(static_cast<int32_t>(z));
    else if (z >= INT32_MIN && z <= INT32_MAX)
        out.setLong(static_cast<int32_t>(z));
    else
        out.setDouble(static_cast<double>(z));
}

constexpr bool IsComparison(Op op) {
    return op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Gt || op == Op::Le || op == Op::Ge;
}

template <Op kOp, typename T>
inline bool Compared(T x, T y) {
    if constexpr (kOp == Op::Eq)
        return x == y;
    else if constexpr (kOp == Op::Ne)
        return x != y;
    else if constexpr (kOp == Op::Lt)
        return x < y;
    else if constexpr (kOp == Op::Gt)
        return x > y;
    else if constexpr (kOp == Op::Le)
        return x <= y;
    else
        return x >= y;
}

// Whole-number operands; false when the case needs the general rules (division by zero).
template <Op kOp>
inline bool WholeCase(int32_t x, int32_t y, bool bothInt, Value& out) {
    if constexpr (IsComparison(kOp)) {
        out.setBool(Compared<kOp>(x, y));
        return true;
    } else {
        int64_t z;
        if constexpr (kOp == Op::Add)
            z = int64_t{x} + y;
        else if constexpr (kOp == Op::Sub)
            z = int64_t{x} - y;
        else if constexpr (kOp == Op::Mul)
            z = int64_t{x} * y;
        else {
            if (y == 0) return false;
            // Divides in 32 bits, the one quotient that needs more (the lowest Long by -1) apart.
            if constexpr (kOp == Op::IntDiv)
                z = y == -1 ? -int64_t{x} : x / y;
            else
                z = y == -1 ? 0 : x % y;
        }
        FitWhole(z, bothInt, out);
        return true;
    }
}

// Double with Double or a whole number; false when the case needs the general rules (overflow, \, Mod).
template <Op kOp>
inline bool DoubleCase(double x, double y, Value& out) {
    if constexpr (IsComparison(kOp)) {
        out.setBool(Compared<kOp>(x, y));
        return true;
    } else if constexpr (kOp == Op::Add || kOp == Op::Sub || kOp == Op::Mul) {
        double z = kOp == Op::Add ? x + y : (kOp == Op::Sub ? x - y : x * y);
        if (!std::isfinite(z)) return false;
        out.setDouble(z);
        return true;
    } else {
        return false;
    }
}

// Everything but the common cases: objects, mixed subtypes, errors.
[[gnu::noinline]] const Value& SlowBinary(Op op, const Value* a, const Value* b, bool la, bool lb,
                                          Value& tmp) {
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

// How a binary node reads one operand: a local's slot, a whole-number literal kept in the node, or the
// operand's own get. Fixing it per node leaves one code path with no temporary for locals and literals.
enum class Side : uint8_t { Local, Whole, Any };

template <Side kS>
[[gnu::always_inline]] inline const Value& SideValue(const Operand& o, Frame& f, Value& t) {
    if constexpr (kS == Side::Local)
        return *f.slots[o.index];
    else if constexpr (kS == Side::Whole)
        return *o.fixed;
    else
        return o.get(f, t);
}

template <Op kOp, Side kL, Side kR>
struct BinaryOf final : Binary {
    BinaryOf(ExprPtr a, ExprPtr b)
        : Binary(kOp, std::move(a), std::move(b)),
          leftLiteral(l->isLiteral()),
          rightLiteral(r->isLiteral()),
          divisor(kR == Side::Whole ? ro.fixed->i : 0) {}
    bool leftLiteral, rightLiteral;
    ConstDivisor divisor;  // a whole literal on the right of \\ or Mod
    const Value& get(Frame& f, Value& tmp) override {
        Value lt;
        const Value* a = &SideValue<kL>(lo, f, lt);
        if constexpr (kL == Side::Any) {
            if (!rightPure && a != &lt) {
                // The right side may change what a refers to: keep the left value as it is now.
                lt = *a;
                a = &lt;
            }
        }
        Value rt;
        const Value* b = &SideValue<kR>(ro, f, rt);
        VType ta = a->type, tb = b->type;
        bool wholeA = kL == Side::Whole || IsWhole(ta), wholeB = kR == Side::Whole || IsWhole(tb);
        if (wholeA && wholeB) {
            if constexpr (kR == Side::Whole && (kOp == Op::IntDiv || kOp == Op::Mod)) {
                if (divisor.magic) {
                    FitWhole(divisor.apply<kOp>(a->i), ta == VType::Integer && tb == VType::Integer, tmp);
                    return tmp;
                }
            }
            if (WholeCase<kOp>(a->i, b->i, ta == VType::Integer && tb == VType::Integer, tmp)) return tmp;
        } else if ((ta == VType::Double || wholeA) && (tb == VType::Double || wholeB)) {
            double x = ta == VType::Double ? a->d : a->i, y = tb == VType::Double ? b->d : b->i;
            if (DoubleCase<kOp>(x, y, tmp)) return tmp;
        }
        return SlowBinary(kOp, a, b, leftLiteral, rightLiteral, tmp);
    }
};

template <Side kS>
bool Fits(const Operand& o) {
    if constexpr (kS == Side::Local)
        return o.kind == Operand::Local;
    else if constexpr (kS == Side::Whole)
        return o.kind == Operand::Fixed && o.e->isLiteral() && IsWhole(o.fixed->type);
    else
        return true;
}

template <Op kOp, Side kL, Side kR>
ExprPtr TryBinary(std::unique_ptr<Binary>& generic) {
    // A local on the left is read after the right side ran: only right sides that change no variable.
    if (!Fits<kL>(generic->lo) || !Fits<kR>(generic->ro) || (kL == Side::Local && !generic->rightPure))
        return nullptr;
    return std::make_unique<BinaryOf<kOp, kL, kR>>(std::move(generic->l), std::move(generic->r));
}

template <Op kOp>
ExprPtr MakeBinaryOf(ExprPtr a, ExprPtr b) {
    auto generic = std::make_unique<Binary>(kOp, std::move(a), std::move(b));
    ExprPtr e;
    (e = TryBinary<kOp, Side::Local, Side::Local>(generic)) ||
        (e = TryBinary<kOp, Side::Local, Side::Whole>(generic)) ||
        (e = TryBinary<kOp, Side::Local, Side::Any>(generic)) ||
        (e = TryBinary<kOp, Side::Any, Side::Local>(generic)) ||
        (e = TryBinary<kOp, Side::Any, Side::Whole>(generic)) ||
        (e = TryBinary<kOp, Side::Whole, Side::Local>(generic)) ||
        (e = TryBinary<kOp, Side::Any, Side::Any>(generic));
    return e;
}

ExprPtr MakeNodes(Op op, ExprPtr a, ExprPtr b);

// Pure arithmetic (locals, fields, module variables, array elements and number literals under + - * \ Mod
// and the comparisons) runs as one small program over machine numbers instead of a node per operator (see
// NumExpr below).

// A number a program step works on. Left uninitialised where a program's steps are kept: each step writes
// its own.
struct Num {
    union {
        int64_t i;
        double d;
    };
    VType t;  // Integer, Long or Double
};

struct NumOperand {
    // ElementLocal and ElementCell: an element of a one-dimensional array in a local or module variable.
    enum Kind : uint8_t { Step, Local, Field, Cell, Const, ElementLocal, ElementCell };
    Kind kind = Const;
    int32_t index = 0;            // an earlier step, a local or a field
    int32_t sub = 0;              // an element's subscript: an earlier step
    const Value* cell = nullptr;  // a module variable
    Num k{{0}, VType::Empty};     // a constant
    ConstDivisor divisor{0};      // a whole constant on the right of \\ or Mod
};

struct NumStep;
// Runs step s and the steps after it, each handing on to the next (a call in tail position): 0 when the
// result is in out, 1 when the general rules must decide (out unchanged).
using NumStepFn = int (*)(const NumStep* s, Frame& f, Num* val, Value& out);

struct NumStep {
    Op op = Op::Add;
    NumOperand a, b;
    int32_t at = 0;           // its value's place in val: its own index
    NumStepFn run = nullptr;  // specialised for op and the kinds of a and b (see StepFnOf)
};

constexpr bool NumOp(Op op) {
    return op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::IntDiv || op == Op::Mod ||
           IsComparison(op);
}

// An Integer, Long or Double value as a Num; false for any other subtype.
[[gnu::always_inline]] inline bool NumOf(const Value& v, Num& x) {
    if (IsWhole(v.type)) {
        x.i = v.i;
    } else if (v.type == VType::Double) {
        x.d = v.d;
    } else {
        return false;
    }
    x.t = v.type;
    return true;
}

template <NumOperand::Kind kK>
[[gnu::always_inline]] inline bool Fetch(const NumOperand& o, Frame& f, const Num* val, Num& x) {
    if constexpr (kK == NumOperand::Step) {
        x = val[o.index];
        return true;
    } else if constexpr (kK == NumOperand::Const) {
        x = o.k;
        return true;
    } else if constexpr (kK == NumOperand::Local) {
        return NumOf(*f.slots[o.index], x);
    } else if constexpr (kK == NumOperand::Field) {
        return NumOf(f.me->fields[static_cast<size_t>(o.index)], x);
    } else if constexpr (kK == NumOperand::Cell) {
        return NumOf(*o.cell, x);
    } else {
        const Value& av = kK == NumOperand::ElementLocal ? *f.slots[o.index] : *o.cell;
        const Num& at = val[o.sub];
        if (av.type != VType::Array || at.t == VType::Double) return false;
        const Array& arr = *av.arr;
        if (arr.ubound.size() != 1 || at.i < 0 || at.i > arr.ubound[0]) return false;
        return NumOf(arr.data[static_cast<size_t>(at.i)], x);
    }
}

// After the last step: its value is the result.
int FinishSteps(const NumStep* s, Frame&, Num* val, Value& out) {
    const Num& r = val[s->at - 1];
    if (r.t == VType::Integer)
        out.setInt(static_cast<int32_t>(r.i));
    else if (r.t == VType::Long)
        out.setLong(static_cast<int32_t>(r.i));
    else
        out.setDouble(r.d);
    return 0;
}

template <Op kOp, NumOperand::Kind kA, NumOperand::Kind kB>
int RunStep(const NumStep* s, Frame& f, Num* val, Value& out) {
    Num x, y;  // NOLINT(cppcoreguidelines-pro-type-member-init): filled by Fetch
    if (!Fetch<kA>(s->a, f, val, x) || !Fetch<kB>(s->b, f, val, y)) return 1;
    Num& z = val[s->at];
    if (x.t != VType::Double && y.t != VType::Double) {
        int64_t w;
        if constexpr (IsComparison(kOp)) {
            // A comparison is the last step: a Boolean is no operand of another.
            out.setBool(Compared<kOp>(x.i, y.i));
            return 0;
        } else if constexpr (kOp == Op::Add) {
            w = x.i + y.i;
        } else if constexpr (kOp == Op::Sub) {
            w = x.i - y.i;
        } else if constexpr (kOp == Op::Mul) {
            w = x.i * y.i;
        } else if (kB == NumOperand::Const && s->b.divisor.magic) {
            w = s->b.divisor.template apply<kOp>(static_cast<int32_t>(x.i));
        } else {
            if (y.i == 0) return 1;
            // In 32 bits unless the quotient needs more (the lowest Long divided by -1).
            auto a = static_cast<int32_t>(x.i), b = static_cast<int32_t>(y.i);
            if constexpr (kOp == Op::IntDiv)
                w = b == -1 ? -x.i : a / b;
            else
                w = b == -1 ? 0 : a % b;
        }
        if (x.t == VType::Integer && y.t == VType::Integer && w >= -32768 && w <= 32767)
            z.t = VType::Integer;
        else if (w >= INT32_MIN && w <= INT32_MAX)
            z.t = VType::Long;
        else
            return 1;  // a Double by the general rules
        z.i = w;
        return s[1].run(s + 1, f, val, out);
    }
    double dx = x.t == VType::Double ? x.d : static_cast<double>(x.i);
    double dy = y.t == VType::Double ? y.d : static_cast<double>(y.i);
    if constexpr (IsComparison(kOp)) {
        out.setBool(Compared<kOp>(dx, dy));
        return 0;
    } else if constexpr (kOp == Op::Add) {
        z.d = dx + dy;
    } else if constexpr (kOp == Op::Sub) {
        z.d = dx - dy;
    } else if constexpr (kOp == Op::Mul) {
        z.d = dx * dy;
    } else {
        return 1;  // \ and Mod round a Double first
    }
    if (!std::isfinite(z.d)) return 1;
    z.t = VType::Double;
    return s[1].run(s + 1, f, val, out);
}

template <Op kOp, NumOperand::Kind kA>
NumStepFn StepFnOfB(NumOperand::Kind b) {
    switch (b) {
        case NumOperand::Step:
            return RunStep<kOp, kA, NumOperand::Step>;
        case NumOperand::Local:
            return RunStep<kOp, kA, NumOperand::Local>;
        case NumOperand::Field:
            return RunStep<kOp, kA, NumOperand::Field>;
        case NumOperand::Cell:
            return RunStep<kOp, kA, NumOperand::Cell>;
        case NumOperand::ElementLocal:
            return RunStep<kOp, kA, NumOperand::ElementLocal>;
        case NumOperand::ElementCell:
            return RunStep<kOp, kA, NumOperand::ElementCell>;
        default:
            return RunStep<kOp, kA, NumOperand::Const>;
    }
}

template <Op kOp>
NumStepFn StepFnOfOp(NumOperand::Kind a, NumOperand::Kind b) {
    switch (a) {
        case NumOperand::Step:
            return StepFnOfB<kOp, NumOperand::Step>(b);
        case NumOperand::Local:
            return StepFnOfB<kOp, NumOperand::Local>(b);
        case NumOperand::Field:
            return StepFnOfB<kOp, NumOperand::Field>(b);
        case NumOperand::Cell:
            return StepFnOfB<kOp, NumOperand::Cell>(b);
        case NumOperand::ElementLocal:
            return StepFnOfB<kOp, NumOperand::ElementLocal>(b);
        case NumOperand::ElementCell:
            return StepFnOfB<kOp, NumOperand::ElementCell>(b);
        default:
            return StepFnOfB<kOp, NumOperand::Const>(b);
    }
}

NumStepFn StepFnOf(const NumStep& s) {
    switch (s.op) {
        case Op::Add:
            return StepFnOfOp<Op::Add>(s.a.kind, s.b.kind);
        case Op::Sub:
            return StepFnOfOp<Op::Sub>(s.a.kind, s.b.kind);
        case Op::Mul:
            return StepFnOfOp<Op::Mul>(s.a.kind, s.b.kind);
        case Op::IntDiv:
            return StepFnOfOp<Op::IntDiv>(s.a.kind, s.b.kind);
        case Op::Mod:
            return StepFnOfOp<Op::Mod>(s.a.kind, s.b.kind);
        case Op::Eq:
            return StepFnOfOp<Op::Eq>(s.a.kind, s.b.kind);
        case Op::Ne:
            return StepFnOfOp<Op::Ne>(s.a.kind, s.b.kind);
        case Op::Lt:
            return StepFnOfOp<Op::Lt>(s.a.kind, s.b.kind);
        case Op::Gt:
            return StepFnOfOp<Op::Gt>(s.a.kind, s.b.kind);
        case Op::Le:
            return StepFnOfOp<Op::Le>(s.a.kind, s.b.kind);
        default:
            return StepFnOfOp<Op::Ge>(s.a.kind, s.b.kind);
    }
}

// The program: it does the cases of Integer, Long and Double operands; any other (another subtype, an
// overflow, a division by zero, \ or Mod of a Double, a subscript out of range) is left to the nodes the
// program was made from, which give the exact Variant result or error. The program reads only variables, so
// running the nodes after it changes nothing.
struct NumExpr final : Expr {
    static constexpr Shape kShape = Shape::Numbers;
    NumExpr() { shape = kShape; }
    static constexpr size_t kMaxSteps = 24;
    std::vector<NumStep> code;  // the program's steps, then the step that hands on its result
    ExprPtr tree;               // the same expression as nodes
    uint32_t runs = 0, missed = 0;
    bool off = false;  // the general rules decide most runs here: the nodes alone run it

    const Value& get(Frame& f, Value& tmp) override {
        switch (run(f, tmp)) {
            case 0:
                return tmp;
            case 1:
                return general(f, tmp);
            default:
                return tree->get(f, tmp);
        }
    }
    // The program's own steps, without the finish, for a larger program to take in.
    std::vector<NumStep> program() const { return {code.begin(), code.end() - 1}; }
    // Runs the program into out: 0 done, 1 for the general rules (out unchanged), 2 when off.
    [[gnu::always_inline]] int run(Frame& f, Value& out) {
        if (off) [[unlikely]]
            return 2;
        Num val[kMaxSteps];  // NOLINT(cppcoreguidelines-pro-type-member-init): written before read
        ++runs;
        return code[0].run(code.data(), f, val, out);
    }
    bool pure() const override { return true; }

    // A run the general rules decide; when they decide a good part of them, the program is dropped.
    [[gnu::noinline]] const Value& general(Frame& f, Value& tmp) {
        if (++missed >= 64 && missed * 4 >= runs) off = true;
        return tree->get(f, tmp);
    }
};

// An operand of a number program: a variable or literal it reads, or a program it extends.
struct NumPiece {
    NumOperand operand;
    std::vector<NumStep> steps;  // the steps before the operand: its program, or an element's subscript
};

// A variable or a number literal.
bool NumLeaf(Expr* x, NumOperand& out) {
    if (auto* l = As<LocalVar>(x)) {
        out.kind = NumOperand::Local, out.index = l->index;
    } else if (auto* fv = As<FieldVar>(x)) {
        out.kind = NumOperand::Field, out.index = fv->index;
    } else if (auto* g = As<GlobalVar>(x)) {
        out.kind = NumOperand::Cell, out.cell = g->cell;
    } else if (auto* k = As<Literal>(x); k && NumOf(k->v, out.k)) {
        out.kind = NumOperand::Const;
        if (IsWhole(k->v.type)) out.divisor = ConstDivisor(k->v.i);
    } else {
        return false;
    }
    return true;
}

// Whether x can be part of a number program, and as what; x is left as it is.
bool NumPieceOf(Expr* x, NumPiece& out) {
    if (NumLeaf(x, out.operand)) return true;
    out.operand.kind = NumOperand::Step;
    if (auto* w = As<NumExpr>(x)) {
        out.steps = w->program();
        return !IsComparison(out.steps.back().op);  // a Boolean is no operand of a step
    }
    if (auto* ix = As<Index>(x)) {
        // An element of a one-dimensional array variable: its subscript is a step before it.
        if (ix->args.size() != 1 || !ix->args[0]) return false;
        NumOperand element;
        if (auto* l = As<LocalVar>(ix->base.get()))
            element.kind = NumOperand::ElementLocal, element.index = l->index;
        else if (auto* g = As<GlobalVar>(ix->base.get()))
            element.kind = NumOperand::ElementCell, element.cell = g->cell;
        else
            return false;
        NumPiece at;
        if (!NumPieceOf(ix->args[0].get(), at)) return false;
        if (at.operand.kind != NumOperand::Step) {
            // A subscript read straight from a variable or literal: a step that adds Integer 0 passes it on
            // with its subtype.
            NumStep same;
            same.a = at.operand;
            same.b.k.i = 0;
            same.b.k.t = VType::Integer;
            at.steps.push_back(same);
        }
        out.steps = std::move(at.steps);
        element.sub = static_cast<int32_t>(out.steps.size()) - 1;
        out.operand = element;
        return true;
    }
    // A single operator on two variables or literals: a program of one step.
    auto* b = As<Binary>(x);
    NumStep s;
    if (!b || !NumOp(b->op) || IsComparison(b->op) || !NumLeaf(b->l.get(), s.a) || !NumLeaf(b->r.get(), s.b))
        return false;
    s.op = b->op;
    out.steps.push_back(s);
    return true;
}

// The nodes of an operand taken into a program: a program's own nodes, else the operand itself.
ExprPtr NumTree(ExprPtr e) {
    if (auto* w = As<NumExpr>(e.get())) return std::move(w->tree);
    return e;
}

// op over a and b as one number program when both sides can be part of one and together they hold two
// operators or more; null (a and b unchanged) otherwise.
ExprPtr MakeNumExpr(Op op, ExprPtr& a, ExprPtr& b) {
    NumPiece pa, pb;
    if (!NumOp(op) || !NumPieceOf(a.get(), pa) || !NumPieceOf(b.get(), pb) ||
        (pa.steps.empty() && pb.steps.empty()) || pa.steps.size() + pb.steps.size() + 1 > NumExpr::kMaxSteps)
        return nullptr;
    auto w = std::make_unique<NumExpr>();
    NumStep s;
    s.op = op;
    auto operand = [&](const NumPiece& p, NumOperand& o) {
        auto shift = static_cast<int32_t>(w->code.size());
        // Steps move up by shift: the operands that name one follow.
        auto moved = [shift](NumOperand& x) {
            if (x.kind == NumOperand::Step) x.index += shift;
            if (x.kind == NumOperand::ElementLocal || x.kind == NumOperand::ElementCell) x.sub += shift;
        };
        for (NumStep st : p.steps) {
            moved(st.a);
            moved(st.b);
            w->code.push_back(st);
        }
        o = p.operand;
        if (o.kind == NumOperand::Step)
            o.index = static_cast<int32_t>(w->code.size()) - 1;
        else
            moved(o);
    };
    operand(pa, s.a);
    operand(pb, s.b);
    w->code.push_back(s);
    for (size_t i = 0; i < w->code.size(); ++i) {
        w->code[i].at = static_cast<int32_t>(i);
        w->code[i].run = StepFnOf(w->code[i]);
    }
    NumStep finish;
    finish.at = static_cast<int32_t>(w->code.size());
    finish.run = FinishSteps;
    w->code.push_back(finish);
    w->tree = MakeNodes(op, NumTree(std::move(a)), NumTree(std::move(b)));
    return w;
}

// local = a number program: the program writes the variable itself.
struct NumAssign final : Stmt {
    int slot;
    std::unique_ptr<NumExpr> value;
    NumAssign(int i, std::unique_ptr<NumExpr> v) : slot(i), value(std::move(v)) {}
    void exec(Frame& f) override {
        Value& dst = *f.slots[slot];
        int r = value->run(f, dst);
        if (r == 0) [[likely]]
            return;
        Value tmp;
        const Value& v = r == 1 ? value->general(f, tmp) : value->tree->get(f, tmp);
        if (&v == &tmp)
            dst = std::move(tmp);
        else if (&v != &dst)
            dst = v;
    }
};

// Parentheses around an operand change nothing about its value. A literal keeps them: in parentheses it
// counts as no literal in comparisons.
ExprPtr Unwrapped(ExprPtr e) {
    while (auto* p = As<Paren>(e.get())) {
        if (p->e->isLiteral()) break;
        ExprPtr inner = std::move(p->e);
        e = std::move(inner);
    }
    return e;
}

// The node for op over a and b.
ExprPtr MakeNodes(Op op, ExprPtr a, ExprPtr b) {
    switch (op) {
        case Op::Add:
            return MakeBinaryOf<Op::Add>(std::move(a), std::move(b));
        case Op::Sub:
            return MakeBinaryOf<Op::Sub>(std::move(a), std::move(b));
        case Op::Mul:
            return MakeBinaryOf<Op::Mul>(std::move(a), std::move(b));
        case Op::IntDiv:
            return MakeBinaryOf<Op::IntDiv>(std::move(a), std::move(b));
        case Op::Mod:
            return MakeBinaryOf<Op::Mod>(std::move(a), std::move(b));
        case Op::Eq:
            return MakeBinaryOf<Op::Eq>(std::move(a), std::move(b));
        case Op::Ne:
            return MakeBinaryOf<Op::Ne>(std::move(a), std::move(b));
        case Op::Lt:
            return MakeBinaryOf<Op::Lt>(std::move(a), std::move(b));
        case Op::Gt:
            return MakeBinaryOf<Op::Gt>(std::move(a), std::move(b));
        case Op::Le:
            return MakeBinaryOf<Op::Le>(std::move(a), std::move(b));
        case Op::Ge:
            return MakeBinaryOf<Op::Ge>(std::move(a), std::move(b));
        default:
            return std::make_unique<Binary>(op, std::move(a), std::move(b));
    }
}

}  // namespace

ExprPtr MakeBinary(Op op, ExprPtr a, ExprPtr b) {
    a = Unwrapped(std::move(a));
    b = Unwrapped(std::move(b));
    if (ExprPtr w = MakeNumExpr(op, a, b)) return w;
    return MakeNodes(op, std::move(a), std::move(b));
}

// Concatenation and the operators without a node of their own.
const Value& Binary::get(Frame& f, Value& tmp) {
    Value lt;
    const Value* a = &lo.get(f, lt);
    if (a != &lt && !rightPure) {
        // The right side may change what a refers to: keep the left value as it is now.
        lt = *a;
        a = &lt;
    }
    Value rt;
    const Value* b = &ro.get(f, rt);
    if (op == Op::Concat && a->type == VType::String && (b->type == VType::String || IsWhole(b->type))) {
        char buf[16];
        std::string_view add;
        if (b->type == VType::String) {
            add = b->s;
        } else {
            auto res = std::to_chars(buf, buf + sizeof buf, b->i);
            add = std::string_view(buf, static_cast<size_t>(res.ptr - buf));
        }
        if (a == &lt) {
            tmp = std::move(lt);
        } else {
            std::string& t = tmp.setString();
            t.reserve(a->s.size() + add.size());
            t = a->s;
        }
        tmp.s += add;
        return tmp;
    }
    if (a->type == VType::Boolean && b->type == VType::Boolean && (op == Op::And || op == Op::Or)) {
        tmp.setBool(op == Op::And ? (a->b && b->b) : (a->b || b->b));
        return tmp;
    }
    return SlowBinary(op, a, b, l->isLiteral(), r->isLiteral(), tmp);
}

void AssignStmt::exec(Frame& f) {
    if (var && !set) {
        Value tmp;
        const Value& r = value->get(f, tmp);
        if (r.type != VType::Object) {
            Value& dst = local >= 0 ? *f.slots[local] : field >= 0 ? f.me->fields[field] : var->slot(f);
            if (&r == &tmp)
                dst = std::move(tmp);
            else if (&r != &dst)
                dst = r;
            return;
        }
        var->assign(f, Value(r), false);
        return;
    }
    target->assign(f, value->eval(f), set);
}

namespace {

// a(i) = value for a one-dimensional array in a local or module variable, the common case of an element
// assignment: no argument list, and no copy of the value on its way.
struct ElementAssign final : Stmt {
    int slot = -1;          // the array's local
    Value* cell = nullptr;  // or its module variable
    Index* target = nullptr;
    ExprPtr targetOwner;
    ExprPtr value;
    NumExpr* numbers = nullptr;  // value, when it is a number program: run without a virtual call
    void exec(Frame& f) override {
        Value v;
        int ran = numbers ? numbers->run(f, v) : 2;
        if (ran == 1) {
            Value tmp;
            const Value& r = numbers->general(f, tmp);
            if (r.type == VType::Object) {
                targetOwner->assign(f, Value(r), false);
                return;
            }
            v = r;
        } else if (ran == 2) {
            Value tmp;
            const Value& r = value->get(f, tmp);
            if (!r.heap()) [[likely]] {
                v.type = r.type;
                v.cy = r.cy;
            } else if (r.type == VType::Object) {
                targetOwner->assign(f, Value(r), false);
                return;
            } else if (&r == &tmp) {
                v = std::move(tmp);
            } else {
                v = r;
            }
        }
        Value it;
        const Value& iv = target->args[0]->get(f, it);
        Value& b = slot >= 0 ? *f.slots[slot] : *cell;
        if (b.type == VType::Array && b.arr->ubound.size() == 1) [[likely]] {
            int32_t idx = IsWhole(iv.type) ? iv.i : IndexOf(iv);
            Array& arr = OwnArray(b);
            if (idx < 0 || idx > arr.ubound[0]) Throw(err::Subscript);
            Value& e = arr.data[static_cast<size_t>(idx)];
            if (!e.heap() && !v.heap()) {
                e.type = v.type;
                e.cy = v.cy;
                return;
            }
            e = std::move(v);
            return;
        }
        Value index = iv;
        Value* one = &index;
        AssignElement(b, Args(&one, 1), std::move(v), false);
    }
};

}  // namespace

StmtPtr MakeAssign(ExprPtr target, ExprPtr value) {
    if (auto* local = As<LocalVar>(target.get())) {
        if (As<NumExpr>(value.get()))
            return std::make_unique<NumAssign>(
                local->index, std::unique_ptr<NumExpr>(static_cast<NumExpr*>(value.release())));
        return std::make_unique<LocalAssign>(local->index, std::move(value));
    }
    if (auto* ix = As<Index>(target.get()); ix && ix->args.size() == 1 && ix->args[0]) {
        auto* l = As<LocalVar>(ix->base.get());
        auto* g = As<GlobalVar>(ix->base.get());
        if (l || g) {
            auto s = std::make_unique<ElementAssign>();
            s->slot = l ? l->index : -1;
            s->cell = g ? g->cell : nullptr;
            s->target = ix;
            s->targetOwner = std::move(target);
            s->numbers = As<NumExpr>(value.get());
            s->value = std::move(value);
            return s;
        }
    }
    auto s = std::make_unique<AssignStmt>();
    s->setTarget(std::move(target));
    s->value = std::move(value);
    return s;
}

void LocalAssign::exec(Frame& f) {
    Value tmp;
    const Value& r = value->get(f, tmp);
    Value& dst = *f.slots[slot];
    if (!r.heap() && !dst.heap()) [[likely]] {
        dst.type = r.type;
        dst.cy = r.cy;
        return;
    }
    if (r.type == VType::Object) {
        StoreLet(dst, Value(r), false);
        return;
    }
    if (&r == &tmp)
        dst = std::move(tmp);
    else if (&r != &dst)
        dst = r;
}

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
        if (v->type == VType::String)
            add += v->s;
        else
            add += ToText(*v);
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

bool IfStmt::test(Frame& f, Expr& cond) {
    if (!f.resumeNext) return CondOf(f, cond);
    try {
        return CondOf(f, cond);
    } catch (ScriptError& e) {
        if (e.fatal) throw;
        if (e.line == 0) {
            e.line = cond.line;
            e.column = cond.col;
        }
        f.in.err = e;
        // Resume Next goes on with the statement after the failing one: the first of this arm.
        return true;
    }
}

void IfStmt::exec(Frame& f) {
    for (auto& arm : arms) {
        if (test(f, *arm.first)) {
            arm.second.exec(f);
            return;
        }
    }
    if (otherwise) otherwise->exec(f);
}

void SelectStmt::exec(Frame& f) {
    Value subj = subject->eval(f);
    if (subj.type == VType::Object) subj = Deref(subj);
    for (auto& arm : arms) {
        for (auto& t : arm.tests) {
            Value av = t->eval(f);
            if (av.type == VType::Object) av = Deref(av);
            // Null never matches.
            if (Compare(subj, av, false, t->isLiteral()) == 0) {
                arm.body.exec(f);
                return;
            }
        }
    }
    if (otherwise) otherwise->exec(f);
}

namespace {

int WholeRankOf(const Value& v) {
    switch (v.type) {
        case VType::Byte:
        case VType::Empty:
        case VType::Boolean:
        case VType::Integer:
            return 2;
        case VType::Long:
            return 3;
        default:
            return 0;  // not whole
    }
}

int64_t WholeValue(const Value& v) {
    if (v.type == VType::Boolean) return v.b ? -1 : 0;
    if (v.type == VType::Empty) return 0;
    return v.i;
}

}  // namespace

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
        // The counter's subtype while it keeps it, and that subtype's range.
        const VType counter = isInt ? VType::Integer : VType::Long;
        const int64_t low = isInt ? -32768 : INT32_MIN, high = isInt ? 32767 : INT32_MAX;
        while (st >= 0 ? i <= end : i >= end) {
            RunBlock(body, f);
            if (f.exit != ExitKind::None) {
                if (f.exit == ExitKind::For) f.exit = ExitKind::None;
                return;
            }
            f.in.tick();
            Value& c = *slot;
            if (c.type == counter) [[likely]] {
                i = int64_t{c.i} + st;
                if (i >= low && i <= high) [[likely]] {
                    c.put(static_cast<int32_t>(i));
                    continue;
                }
            } else if (IsWhole(c.type)) {
                i = int64_t{c.i} + st;
            } else {
                i = int64_t{ToLong(c.type == VType::Object ? Deref(c) : c)} + st;
            }
            // Stepping past the counter's range widens it, as Variant arithmetic does.
            if (isInt && i >= -32768 && i <= 32767) {
                if (c.type == VType::Integer)
                    c.put(static_cast<int32_t>(i));
                else
                    c.setInt(static_cast<int32_t>(i));
            } else if (i >= INT32_MIN && i <= INT32_MAX) {
                if (c.type == VType::Long)
                    c.put(static_cast<int32_t>(i));
                else
                    c.setLong(static_cast<int32_t>(i));
            } else {
                c.setDouble(static_cast<double>(i));
            }
        }
        return;
    }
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
        if (Value* slot = var->ref(f))
            *slot = std::move(item);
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

void DoStmt::exec(Frame& f) {
    for (;;) {
        if (cond && !post) {
            bool c = CondOf(f, *cond);
            if (until ? c : !c) break;
        }
        RunBlock(body, f);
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
    f.exit = kind;
}

void OnErrorStmt::exec(Frame& f) {
    f.resumeNext = resume;
    f.in.err = ScriptError();
}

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

void ReDimStmt::exec(Frame& f) {
    for (auto& item : items) {
        Value* slot = item.target->ref(f);
        if (!slot) Throw(err::IllegalAssign);
        // An array declared with its size keeps it; so does one whose element a running procedure holds.
        if (slot->type == VType::Array && ((slot->arr->fixed && !fixed) || slot->arr->locks > 0))
            Throw(err::ArrayFixed);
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
    if (slot->arr->locks > 0) Throw(err::ArrayFixed);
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

Value NewInstance(Interp& in, const std::shared_ptr<ClassDef>& def) {
    auto inst = std::make_shared<Instance>(def);
    // From here on the instance holds the definition: def may be a module's cell, which Class_Initialize
    // can fill with a new definition.
    const std::shared_ptr<ClassDef>& cls = inst->cls;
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
