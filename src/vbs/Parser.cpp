// Parser: recursive descent over the token list, with a pre-scan that finds each scope's declarations so
// that names resolve while parsing.
#include "vbs/Parser.h"

#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "base/Text.h"
#include "vbs/Builtins.h"
#include "vbs/Error.h"
#include "vbs/Interp.h"
#include "vbs/Lexer.h"
#include "vbs/Nodes.h"
#include "vbs/VbsLib.h"

namespace zn::vbs {

namespace {

// enter() counts nesting of expressions, Not, unary signs and statements. Past this depth the
// compile fails with OutOfStack instead of recursing further.
constexpr int kMaxDepth = 120;

// One Parser compiles one text. The constructor lexes it whole, and module(), inScope() or
// expression() then parse. Procedures and classes found in the text are held in newProcs_ and
// newClasses_ and published only at the end of module(). If compilation throws, the module's
// procedure list and procedure index are left as they were.
class Parser {
  public:
    Parser(Interp& in, Module& m, std::string_view text) : in_(in), mod_(m) {
        try {
            toks_ = Lex(text);
        } catch (const LexError& e) {
            // A lexer error is rethrown as a compile ScriptError carrying the lexer's number and
            // position.
            fail(e.number, e.line, e.col);
        }
    }

    std::unique_ptr<Block> module();
    std::unique_ptr<Block> inScope(const Procedure* proc, ClassDef* cls);
    ExprPtr expression(const Procedure* proc, ClassDef* cls);

  private:
    // locals maps lower-case names to slots in the procedure's locals. proc is set while a
    // procedure body is compiled, and only then can new locals be added. roProc exposes an
    // existing procedure's slots for Execute and Eval without adding any.
    struct Scope {
        Procedure* proc = nullptr;          // being compiled; implicit locals join it
        const Procedure* roProc = nullptr;  // Execute inside a running procedure
        ClassDef* cls = nullptr;
        std::unordered_map<std::string, int> locals;
    };

    // Every compile error leaves through here as a ScriptError with compile set. The one-argument
    // form reports the position of the current token.
    [[noreturn]] void fail(int number, int line, int col) {
        ScriptError e;
        e.number = number;
        e.description = ErrorText(number);
        e.line = line;
        e.column = col;
        e.compile = true;
        throw e;
    }
    [[noreturn]] void fail(int number) { fail(number, tok().line, tok().col); }

    // A lookahead past the end returns the last token, so tok(1) or tok(2) near the end does not
    // read out of range.
    const Token& tok(size_t ahead = 0) const {
        size_t i = pos_ + ahead;
        return i < toks_.size() ? toks_[i] : toks_.back();
    }
    T type(size_t ahead = 0) const { return tok(ahead).type; }
    bool accept(T t) {
        if (type() != t) return false;
        ++pos_;
        return true;
    }
    void expect(T t, int number) {
        if (!accept(t)) fail(number);
    }
    // A statement also ends at Else inside a one-line If, and at an End whose following word
    // endsBody accepts. This lets "If a Then b Else c" and "x = 1: End Sub" end a statement
    // without a line break.
    bool atEos() const {
        T t = type();
        if (t == T::Newline || t == T::Colon || t == T::Eof) return true;
        if (t == T::Else) return singleIf_ > 0;
        return t == T::End && endsBody(type(1));
    }
    // "End X" that may follow a statement on its line: End If of a one-line If, the End line of the
    // procedure being compiled and End Class after the last member of a class.
    bool endsBody(T what) const {
        if (what == T::If) return singleIf_ > 0;
        if (what == T::Sub || what == T::Function || what == T::Property) return scope_.proc != nullptr;
        return what == T::Class && scope_.cls != nullptr;
    }
    bool atEndIf() const { return singleIf_ > 0 && type() == T::End && type(1) == T::If; }
    void expectEos() {
        if (!atEos()) fail(err::ExpectedEndOfStatement);
    }
    void skipSeparators() {
        while (type() == T::Newline || type() == T::Colon) ++pos_;
    }
    // Unlike expectName, this accepts keywords, so "obj.End" or "obj.Next" parse as member names.
    std::string nameText() {
        // After a dot any word is a member name, keywords included.
        if (type() == T::Name || IsKeyword(type())) return toks_[pos_++].text;
        fail(err::ExpectedIdent);
    }
    std::string expectName() {
        if (type() != T::Name) fail(err::ExpectedIdent);
        return toks_[pos_++].text;
    }
    // Stamps the token's position on a node so that runtime errors can report where it came from.
    template <typename N>
    std::unique_ptr<N> at(std::unique_ptr<N> n, const Token& t) {
        n->line = t.line;
        n->col = t.col;
        return n;
    }

    // Pre-scans.
    void prescanModule();
    void collectDeclNames(size_t j, std::vector<std::string>& out, bool isConst);
    void prescanLocals(Procedure& p);
    void prescanClass(ClassDef& c);

    // Names.
    ExprPtr resolve(const Token& t, bool hasArgs, std::vector<ExprPtr> args);
    ExprPtr withArgs(ExprPtr base, std::vector<ExprPtr> args);
    Procedure* findProc(const std::string& lname);
    int addLocal(Procedure& p, const std::string& lname);

    // Expressions.
    std::vector<ExprPtr> parseArgs();
    ExprPtr parseChain(size_t stopAt);
    ExprPtr parseExpr();
    ExprPtr parseBinaryLevel(int level);
    ExprPtr parseNot();
    ExprPtr parseUnary();
    ExprPtr parsePow();
    ExprPtr parsePrimary();
    void enter() {
        if (++depth_ > kMaxDepth) fail(err::OutOfStack);
    }

    // Statements.
    void parseBlock(Block& b, std::initializer_list<T> stops);
    void parseStatement(Block& b);
    void parseSimple(Block& b);
    void parseDim(Block& b, bool isField, bool isPublic);
    void parseIf(Block& b);
    void parseSelect(Block& b);
    void parseFor(Block& b);
    void parseDo(Block& b, bool isWhileWend);
    void parseProcedure(ClassDef* cls, bool isPublic, bool isDefault);
    void parseClass();
    void parseAssignOrCall(Block& b);
    void add(Block& b, StmtPtr s, const Token& t) {
        s->line = t.line;
        s->col = t.col;
        b.stmts.push_back(std::move(s));
    }

    Interp& in_;
    Module& mod_;
    std::vector<Token> toks_;
    size_t pos_ = 0;
    Scope scope_;
    int depth_ = 0;
    int singleIf_ = 0;
    int doDepth_ = 0;
    int forDepth_ = 0;
    bool moduleLevel_ = true;
    bool globalsViaLate_ = false;  // Execute in a procedure: new names are module globals bound late
    std::unordered_map<std::string, std::unique_ptr<Procedure>> newProcs_;
    std::vector<std::string> newProcOrder_;
    std::unordered_map<std::string, std::shared_ptr<ClassDef>> newClasses_;
    std::unordered_set<std::string> definedProcs_;
    std::unordered_set<std::string> definedClasses_;
};

// Walks a comma-separated declaration list. depth keeps commas inside "a(2, 3)" from splitting a
// name. For Dim-like lists, a top-level token other than a bound, As, a name or a parenthesis
// stops the scan. For Const, the initializer is skipped up to the next top-level comma. For
// example, "Dim a(2, 3), b" yields a and b, and "Const X = 1, Y = 2" yields x and y.
void Parser::collectDeclNames(size_t j, std::vector<std::string>& out, bool isConst) {
    // j is at the first name after Dim/Const/ReDim/Public/Private.
    for (;;) {
        if (j >= toks_.size() || toks_[j].type != T::Name) return;
        out.push_back(LCase(toks_[j].text));
        ++j;
        int depth = 0;
        while (j < toks_.size()) {
            T t = toks_[j].type;
            if (t == T::Newline || t == T::Colon || t == T::Eof) return;
            if (t == T::LParen) ++depth;
            if (t == T::RParen) --depth;
            if (t == T::Comma && depth == 0) break;
            if (!isConst && depth == 0 && t != T::LParen && t != T::RParen && t != T::Comma && t != T::As &&
                t != T::Name && t != T::Int)
                return;
            ++j;
        }
        if (j >= toks_.size() || toks_[j].type != T::Comma) return;
        ++j;
    }
}

// Runs before any parsing so that names used before their definition resolve. Each module-level
// Sub, Function and Property gets a bodiless Procedure, and each Class gets a ClassDef. Dim,
// ReDim, Const and Public/Private lists declare globals. Without Option Explicit, "x =", "Set x ="
// and For loop variables also declare globals. Only the first token of each statement is examined,
// where a statement starts after a line break, ':', Then or Else.
void Parser::prescanModule() {
    bool inProc = false, inClass = false, start = true;
    for (size_t i = 0; i < toks_.size() && toks_[i].type != T::Eof;) {
        T t = toks_[i].type;
        if (t == T::Newline || t == T::Colon || t == T::Then || t == T::Else) {
            start = true;
            ++i;
            continue;
        }
        // End is checked wherever it stands, so a closing "End Sub" after a statement on the same
        // line still ends the body.
        if (t == T::End) {
            // Wherever it stands: "End Sub" may follow the procedure's last statement on its line.
            T nt = toks_[i + 1].type;
            if (nt == T::Sub || nt == T::Function || nt == T::Property) inProc = false;
            if (nt == T::Class) inClass = false;
            start = false;
            ++i;
            continue;
        }
        if (!start) {
            ++i;
            continue;
        }
        start = false;
        size_t j = i;
        bool modifier = false;
        while (toks_[j].type == T::Public || toks_[j].type == T::Private || toks_[j].type == T::Default) {
            ++j;
            modifier = true;
        }
        T k = toks_[j].type;
        // After Property, the Get, Let or Set word is skipped to reach the name. Only definitions
        // outside any class or procedure are registered. A repeated name keeps its first Procedure
        // here, and parseProcedure reports the repetition.
        if (k == T::Sub || k == T::Function || k == T::Property) {
            size_t n = j + 1;
            if (k == T::Property &&
                (toks_[n].type == T::Get || toks_[n].type == T::Let || toks_[n].type == T::Set))
                ++n;
            if (!inClass && !inProc && toks_[n].type == T::Name) {
                std::string ln = LCase(toks_[n].text);
                if (!newProcs_.count(ln)) {
                    auto p = std::make_unique<Procedure>();
                    p->name = toks_[n].text;
                    p->mod = &mod_;
                    newProcs_[ln] = std::move(p);
                    newProcOrder_.push_back(ln);
                }
            }
            inProc = true;
            i = n;
            continue;
        }
        // Nested class headers are ignored. A class defined twice in one text keeps its first
        // ClassDef, and parseClass reports the repetition.
        if (k == T::Class && !inProc && !inClass) {
            if (toks_[j + 1].type == T::Name) {
                std::string ln = LCase(toks_[j + 1].text);
                if (!newClasses_.count(ln)) {
                    auto c = std::make_shared<ClassDef>();
                    c->name = toks_[j + 1].text;
                    c->mod = &mod_;
                    c->alive = mod_.alive;
                    newClasses_[ln] = c;
                }
            }
            inClass = true;
            i = j + 1;
            continue;
        }
        // Option Explicit is noted as it is met, so implicit assignments further down are no
        // longer turned into globals. Assignments above it in the text already were.
        if (k == T::Option && toks_[j + 1].type == T::Explicit) mod_.optionExplicit = true;
        // Statements inside procedure and class bodies are left to prescanLocals and prescanClass,
        // which run when those bodies are parsed.
        if (inProc || inClass) {
            i = j + 1;
            continue;
        }
        std::vector<std::string> names;
        if (k == T::Dim || k == T::ReDim) {
            size_t n = j + 1;
            if (toks_[n].type == T::Preserve) ++n;
            collectDeclNames(n, names, false);
        } else if (k == T::Const) {
            collectDeclNames(j + 1, names, true);
        } else if (modifier && k == T::Name) {
            collectDeclNames(j, names, false);
        } else if (!mod_.optionExplicit) {
            if (k == T::Name && toks_[j + 1].type == T::Eq) names.push_back(LCase(toks_[j].text));
            if (k == T::Set && toks_[j + 1].type == T::Name && toks_[j + 2].type == T::Eq)
                names.push_back(LCase(toks_[j + 1].text));
            if (k == T::For) {
                size_t n = j + 1;
                if (toks_[n].type == T::Each) ++n;
                if (toks_[n].type == T::Name) names.push_back(LCase(toks_[n].text));
            }
        }
        // A name that is also a procedure is not made a global, so "Foo = 1" at module level keeps
        // Foo resolving to the procedure.
        for (auto& n : names)
            if (!findProc(n)) mod_.addGlobal(n);
        i = j + 1;
    }
}

// Runs from just after the header up to the procedure's End line. Every Dim and Const name becomes
// a local before the body is parsed, so a use above its Dim still resolves to the slot. ReDim
// declares a local only for a name that is not already a local, a member of the current class or a
// global.
void Parser::prescanLocals(Procedure& p) {
    bool start = true;
    for (size_t i = pos_; i < toks_.size() && toks_[i].type != T::Eof; ++i) {
        T t = toks_[i].type;
        // The procedure ends at its End line, which may follow its last statement on the same line.
        if (t == T::End && (toks_[i + 1].type == T::Sub || toks_[i + 1].type == T::Function ||
                            toks_[i + 1].type == T::Property))
            return;
        if (t == T::Newline || t == T::Colon || t == T::Then || t == T::Else) {
            start = true;
            continue;
        }
        if (!start) continue;
        start = false;
        std::vector<std::string> names;
        if (t == T::Dim) collectDeclNames(i + 1, names, false);
        if (t == T::Const) collectDeclNames(i + 1, names, true);
        for (auto& n : names) addLocal(p, n);
        if (t == T::ReDim) {
            size_t n = i + 1;
            if (toks_[n].type == T::Preserve) ++n;
            // names is still empty here, because Dim and Const were not matched on this token, so
            // it holds only the ReDim names.
            collectDeclNames(n, names, false);
            // ReDim of a name that is no local, field or global declares a local.
            for (auto& nm : names) {
                if (scope_.locals.count(nm)) continue;
                if (scope_.cls && scope_.cls->findMember(nm) >= 0) continue;
                if (mod_.global(nm)) continue;
                addLocal(p, nm);
            }
        }
    }
}

// Gives every member of the class an id before the class body is parsed. Ids start at 1 and index
// members at id - 1; Object.h reserves id 0 for the default member. Property Get, Let and Set of
// one name share one member. Each field also gets the next slot in fields, in declaration order.
// Statements inside member bodies are skipped.
void Parser::prescanClass(ClassDef& c) {
    bool start = true, inProc = false;
    auto member = [&](const std::string& name, bool isPublic) -> ClassDef::Member& {
        std::string ln = LCase(name);
        int id = c.findMember(ln);
        if (id < 0) {
            ClassDef::Member m;
            m.name = name;
            m.isPublic = isPublic;
            c.members.push_back(m);
            id = static_cast<int>(c.members.size());
            c.memberIndex[ln] = id;
        }
        return c.members[id - 1];
    };
    for (size_t i = pos_; i < toks_.size() && toks_[i].type != T::Eof; ++i) {
        T t = toks_[i].type;
        if (t == T::Newline || t == T::Colon) {
            start = true;
            continue;
        }
        if (t == T::End) {
            // End lines may follow a statement or member on their line.
            T nt = toks_[i + 1].type;
            if (nt == T::Class) return;
            if (nt == T::Sub || nt == T::Function || nt == T::Property) inProc = false;
            start = false;
            continue;
        }
        if (!start) continue;
        start = false;
        size_t j = i;
        bool isPublic = true, modifier = false;
        while (toks_[j].type == T::Public || toks_[j].type == T::Private || toks_[j].type == T::Default) {
            if (toks_[j].type == T::Private) isPublic = false;
            modifier = true;
            ++j;
        }
        T k = toks_[j].type;
        if (inProc) continue;
        if (k == T::Sub || k == T::Function || k == T::Property) {
            size_t n = j + 1;
            // The word after Property is skipped unconditionally, on the assumption that it is
            // Get, Let or Set.
            if (k == T::Property) ++n;
            if (toks_[n].type == T::Name) member(toks_[n].text, isPublic);
            inProc = true;
            continue;
        }
        if (k == T::Dim || (modifier && k == T::Name)) {
            std::vector<std::string> names;
            collectDeclNames(k == T::Dim ? j + 1 : j, names, false);
            size_t from = k == T::Dim ? j + 1 : j;
            for (auto& n : names) {
                // Recover the spelling for TypeName-free uses; the lower name is the key.
                std::string shown = n;
                // The last token on the line that matches the lower-case name supplies the
                // spelling that is kept.
                for (size_t q = from; q < toks_.size() && toks_[q].type != T::Newline; ++q)
                    if (toks_[q].type == T::Name && LCase(toks_[q].text) == n) shown = toks_[q].text;
                ClassDef::Member& m = member(shown, isPublic);
                // A field declared twice keeps its first slot.
                if (m.field < 0) {
                    m.field = static_cast<int>(c.fields.size());
                    c.fields.push_back(n);
                }
            }
        }
    }
}

// Slots are handed out in order, so parameters a and b get 0 and 1 and the first Dim afterwards
// gets 2. A repeated name returns its existing slot.
int Parser::addLocal(Procedure& p, const std::string& lname) {
    auto it = scope_.locals.find(lname);
    if (it != scope_.locals.end()) return it->second;
    int slot = static_cast<int>(p.locals.size());
    p.locals.push_back(lname);
    scope_.locals[lname] = slot;
    return slot;
}

// Procedures of the text being compiled come first, so a new definition takes precedence over the
// module's current one.
Procedure* Parser::findProc(const std::string& lname) {
    auto it = newProcs_.find(lname);
    if (it != newProcs_.end()) return it->second.get();
    return mod_.proc(lname);
}

ExprPtr Parser::withArgs(ExprPtr base, std::vector<ExprPtr> args) {
    auto n = std::make_unique<Index>();
    n->line = base->line;
    n->col = base->col;
    n->base = std::move(base);
    n->args = std::move(args);
    return n;
}

// The lookup order is: the function's own name without arguments (its return slot), locals, class
// members, procedures, globals, named host objects, members of named host objects, builtins,
// constants and Debug. A name that matches none of these becomes a LateName. In Function F, "F =
// 3" writes the return slot, but "F(1)" is not in locals and reaches findProc as a call.
ExprPtr Parser::resolve(const Token& t, bool hasArgs, std::vector<ExprPtr> args) {
    std::string ln = LCase(t.text);
    auto var = [&](ExprPtr v) -> ExprPtr {
        v->line = t.line;
        v->col = t.col;
        if (!hasArgs) return v;
        return withArgs(std::move(v), std::move(args));
    };
    if (scope_.proc || scope_.roProc) {
        const Procedure* p = scope_.proc ? scope_.proc : scope_.roProc;
        if (!hasArgs && p->retSlot >= 0 && ln == LCase(p->name))
            return var(std::make_unique<LocalVar>(p->retSlot));
        auto it = scope_.locals.find(ln);
        if (it != scope_.locals.end()) return var(std::make_unique<LocalVar>(it->second));
    }
    if (scope_.cls) {
        int id = scope_.cls->findMember(ln);
        if (id > 0) {
            const ClassDef::Member& m = scope_.cls->members[id - 1];
            // A field becomes a direct slot access. Any other member is called on Me by id, with
            // the arguments passed to the call rather than wrapped in an Index.
            if (m.field >= 0) return var(std::make_unique<FieldVar>(m.field));
            auto c = std::make_unique<MeCall>();
            c->id = id;
            c->args = std::move(args);
            return at(std::move(c), t);
        }
    }
    if (findProc(ln)) {
        auto c = std::make_unique<ProcCall>();
        c->proc = mod_.procCell(ln);
        c->args = std::move(args);
        return at(std::move(c), t);
    }
    if (Value* cell = mod_.global(ln)) return var(std::make_unique<GlobalVar>(cell));
    // The stored name is compared with the lower-case ln, so only a named object stored under a
    // lower-case name matches.
    for (auto& no : in_.named) {
        if (no.name == ln) return var(std::make_unique<Literal>(no.object));
    }
    // Only objects flagged with members contribute. The first object whose memberId knows the name
    // is bound by id at compile time.
    for (auto& no : in_.named) {
        if (!no.members || !no.object.obj) continue;
        int id = no.object.obj->memberId(ln);
        if (id >= 0) {
            auto h = std::make_unique<HostMember>();
            h->obj = no.object.obj;
            h->id = id;
            h->args = std::move(args);
            return at(std::move(h), t);
        }
    }
    if (const Builtin* b = FindBuiltin(ln)) {
        auto c = std::make_unique<BuiltinCall>();
        c->fn = b;
        c->args = std::move(args);
        return at(std::move(c), t);
    }
    Value k;
    if (FindConstant(ln, k)) return var(std::make_unique<Literal>(std::move(k)));
    if (ln == "debug") return var(std::make_unique<Literal>(Value::Obj(in_.debug)));
    // Unknown now: an implicit variable, or something defined before it first runs.
    if (!mod_.optionExplicit && !globalsViaLate_) {
        if (scope_.proc) {
            auto l = std::make_unique<LateName>();
            l->name = ln;
            l->shown = t.text;
            l->localSlot = addLocal(*scope_.proc, ln);
            l->hasArgs = hasArgs;
            l->args = std::move(args);
            return at(std::move(l), t);
        }
    }
    // Module level, Option Explicit and late-global compiles all end here. The name is looked up
    // again when the code runs.
    auto l = std::make_unique<LateName>();
    l->name = ln;
    l->shown = t.text;
    // explicitOnly records Option Explicit so that the name can be treated as undeclared at run
    // time.
    l->explicitOnly = mod_.optionExplicit;
    l->hasArgs = hasArgs;
    l->args = std::move(args);
    return at(std::move(l), t);
}

// An omitted argument is stored as nullptr. "f(a, , c)" gives a, null and c, and "f()" gives an
// empty list.
std::vector<ExprPtr> Parser::parseArgs() {
    std::vector<ExprPtr> args;
    expect(T::LParen, err::ExpectedLParen);
    if (accept(T::RParen)) return args;
    for (;;) {
        if (type() == T::Comma || type() == T::RParen)
            args.push_back(nullptr);
        else
            args.push_back(parseExpr());
        if (accept(T::Comma)) continue;
        expect(T::RParen, err::ExpectedRParen);
        return args;
    }
}

// Parses a name, Me or a leading-dot operand, followed by any ".member" and "(...)" suffixes.
// stopAt is the index of a "(" that must not be read as an argument list; call statements use it
// to reparse "Foo (a), b". A leading dot gives a Member with no object, which the enclosing With
// supplies.
ExprPtr Parser::parseChain(size_t stopAt) {
    const Token& first = tok();
    ExprPtr node;
    if (type() == T::Name) {
        ++pos_;
        if (type() == T::LParen && pos_ != stopAt) {
            std::vector<ExprPtr> args = parseArgs();
            node = resolve(first, true, std::move(args));
        } else {
            node = resolve(first, false, {});
        }
    } else if (type() == T::Me) {
        if (!scope_.cls) fail(1037);
        ++pos_;
        node = at(std::make_unique<MeExpr>(), first);
        // Me.member resolves inside the class, where private members are visible.
        if (type() == T::Dot && (tok(1).type == T::Name || IsKeyword(tok(1).type))) {
            int id = scope_.cls->findMember(LCase(tok(1).text));
            if (id > 0) {
                const Token& mt = tok(1);
                pos_ += 2;
                std::vector<ExprPtr> args;
                bool hasArgs = false;
                if (type() == T::LParen && pos_ != stopAt) {
                    args = parseArgs();
                    hasArgs = true;
                }
                const ClassDef::Member& m = scope_.cls->members[id - 1];
                if (m.field >= 0) {
                    node = at(std::make_unique<FieldVar>(m.field), mt);
                    if (hasArgs) node = withArgs(std::move(node), std::move(args));
                } else {
                    auto c = std::make_unique<MeCall>();
                    c->id = id;
                    c->args = std::move(args);
                    node = at(std::move(c), mt);
                }
            }
        }
    } else if (type() == T::Dot) {
        ++pos_;
        auto m = std::make_unique<Member>();
        m->line = first.line;
        m->col = first.col;
        m->name = nameText();
        if (type() == T::LParen && pos_ != stopAt) m->args = parseArgs();
        node = std::move(m);
    } else {
        fail(err::ExpectedStatement);
    }
    for (;;) {
        // "Echo .Name" inside With: a dot after a blank starts a new operand.
        if (type() == T::Dot && !tok().spaceBefore) {
            ++pos_;
            auto m = std::make_unique<Member>();
            m->line = tok().line;
            m->col = tok().col;
            m->name = nameText();
            m->obj = std::move(node);
            if (type() == T::LParen && pos_ != stopAt) m->args = parseArgs();
            node = std::move(m);
        } else if (type() == T::LParen && pos_ != stopAt) {
            node = withArgs(std::move(node), parseArgs());
        } else {
            return node;
        }
    }
}

// Binary precedence levels from loosest: Imp, Eqv, Xor, Or, And, (Not), comparisons, &, + -, Mod, \, * /.
ExprPtr Parser::parseExpr() {
    enter();
    ExprPtr e = parseBinaryLevel(0);
    --depth_;
    return e;
}

// Each level parses the next tighter level and then loops, so operators are left-associative: a -
// b - c is (a - b) - c, and a = b = c is (a = b) = c. Level 5 is Not, and level 11 (* and /) takes
// its operands from parseUnary.
ExprPtr Parser::parseBinaryLevel(int level) {
    if (level == 5) return parseNot();
    ExprPtr left = level == 11 ? parseUnary() : parseBinaryLevel(level + 1);
    for (;;) {
        T t = type();
        Op op;
        bool match = true;
        switch (level) {
            case 0:
                match = t == T::Imp, op = Op::Imp;
                break;
            case 1:
                match = t == T::Eqv, op = Op::Eqv;
                break;
            case 2:
                match = t == T::Xor, op = Op::Xor;
                break;
            case 3:
                match = t == T::Or, op = Op::Or;
                break;
            case 4:
                match = t == T::And, op = Op::And;
                break;
            case 6:
                switch (t) {
                    case T::Eq:
                        op = Op::Eq;
                        break;
                    case T::Ne:
                        op = Op::Ne;
                        break;
                    case T::Lt:
                        op = Op::Lt;
                        break;
                    case T::Gt:
                        op = Op::Gt;
                        break;
                    case T::Le:
                        op = Op::Le;
                        break;
                    case T::Ge:
                        op = Op::Ge;
                        break;
                    case T::Is:
                        op = Op::Is;
                        break;
                    default:
                        match = false, op = Op::Eq;
                        break;
                }
                break;
            case 7:
                match = t == T::Amp, op = Op::Concat;
                break;
            case 8:
                match = t == T::Plus || t == T::Minus;
                op = t == T::Plus ? Op::Add : Op::Sub;
                break;
            case 9:
                match = t == T::Mod, op = Op::Mod;
                break;
            case 10:
                match = t == T::Backslash, op = Op::IntDiv;
                break;
            default:
                match = t == T::Star || t == T::Slash;
                op = t == T::Star ? Op::Mul : Op::Div;
                break;
        }
        if (!match) return left;
        const Token& ot = tok();
        ++pos_;
        ExprPtr right = level == 11 ? parseUnary() : parseBinaryLevel(level + 1);
        // MakeBinary builds the node, stamped with the operator's token position.
        left = at(MakeBinary(op, std::move(left), std::move(right)), ot);
    }
}

// Not binds looser than comparisons and tighter than And. "Not a = b" is Not (a = b), while "Not a
// And b" is (Not a) And b. A chain of Nots recurses and counts depth.
ExprPtr Parser::parseNot() {
    if (type() == T::Not) {
        const Token& t = tok();
        ++pos_;
        enter();
        ExprPtr e = parseNot();
        --depth_;
        return at(std::make_unique<Unary>(true, std::move(e)), t);
    }
    return parseBinaryLevel(6);
}

// A minus before a numeric literal is folded at compile time, so "-5" becomes a literal. The
// literal then reaches Apply as a literal operand in comparisons. A minus before anything else
// becomes a Unary node, and a plus is dropped.
ExprPtr Parser::parseUnary() {
    // Level 11 (* and /) operands: unary minus binds looser than ^ but tighter than *.
    if (type() == T::Minus || type() == T::Plus) {
        const Token& t = tok();
        bool neg = type() == T::Minus;
        ++pos_;
        enter();
        ExprPtr e = parseUnary();
        --depth_;
        if (!neg) return e;
        if (e->isLiteral()) {
            auto* lit = static_cast<Literal*>(e.get());
            if (lit->v.isNumeric()) return at(std::make_unique<Literal>(Negate(lit->v)), t);
        }
        return at(std::make_unique<Unary>(false, std::move(e)), t);
    }
    return parsePow();
}

// ^ is left-associative: 2^3^2 is (2^3)^2 = 64. A sign right after ^ applies to a whole power
// chain: 2^-2^2 is 2^-(2^2). Because parseUnary handles a leading minus, -2^2 is -(2^2) = -4.
ExprPtr Parser::parsePow() {
    ExprPtr left = parsePrimary();
    while (type() == T::Caret) {
        const Token& t = tok();
        ++pos_;
        ExprPtr right;
        if (type() == T::Minus || type() == T::Plus) {
            const Token& ut = tok();
            bool neg = type() == T::Minus;
            ++pos_;
            enter();
            right = parsePow();
            --depth_;
            if (neg) right = at(std::make_unique<Unary>(false, std::move(right)), ut);
        } else {
            right = parsePrimary();
        }
        left = at(MakeBinary(Op::Pow, std::move(left), std::move(right)), t);
    }
    return left;
}

ExprPtr Parser::parsePrimary() {
    const Token& t = tok();
    switch (t.type) {
        case T::Int: {
            ++pos_;
            Value v;
            // The token's text marks whether it keeps the Integer or the Long subtype. Otherwise
            // Value::Whole chooses from the value.
            if (t.text == "i")
                v = Value::Int(static_cast<int32_t>(t.ival));
            else if (t.text == "l")
                v = Value::Lng(static_cast<int32_t>(t.ival));
            else
                v = Value::Whole(t.ival);
            return at(std::make_unique<Literal>(v), t);
        }
        case T::Float:
            ++pos_;
            return at(std::make_unique<Literal>(Value::Dbl(t.num)), t);
        case T::Str:
            ++pos_;
            return at(std::make_unique<Literal>(Value::Str(t.text)), t);
        case T::Date: {
            // The current local year is passed to lib::ParseDate along with the literal's text. A
            // text ParseDate rejects fails as Syntax.
            std::time_t now = std::time(nullptr);
            std::tm tmv{};
            localtime_r(&now, &tmv);
            auto d = lib::ParseDate(t.text, tmv.tm_year + 1900);
            if (!d) fail(err::Syntax);
            ++pos_;
            return at(std::make_unique<Literal>(Value::Date(*d)), t);
        }
        case T::True:
            ++pos_;
            return at(std::make_unique<Literal>(Value::Bool(true)), t);
        case T::False:
            ++pos_;
            return at(std::make_unique<Literal>(Value::Bool(false)), t);
        case T::Empty:
            ++pos_;
            return at(std::make_unique<Literal>(Value()), t);
        case T::Null:
            ++pos_;
            return at(std::make_unique<Literal>(Value::Null()), t);
        case T::Nothing:
            ++pos_;
            return at(std::make_unique<Literal>(Value::Nothing()), t);
        case T::LParen: {
            ++pos_;
            ExprPtr e = parseExpr();
            expect(T::RParen, err::ExpectedRParen);
            auto p = at(std::make_unique<Paren>(std::move(e)), t);
            // A parenthesized expression can still be indexed or have members: (a)(0) is rare, allow .x
            return p;
        }
        case T::New: {
            ++pos_;
            const Token& nt = tok();
            std::string name = expectName();
            std::string ln = LCase(name);
            auto n = at(std::make_unique<NewExpr>(), t);
            // operator[] gives the module's cell for the class name, inserting an empty one if
            // needed, so New can name a class defined later. module() fills that cell when the
            // class is compiled.
            n->cls = &mod_.classes[ln];
            n->name = ln;
            (void)nt;
            return n;
        }
        case T::Name:
        case T::Me:
        case T::Dot:
            return parseChain(SIZE_MAX);
        default:
            fail(err::ExpectedExpression);
    }
}

// Parses statements until a listed stop token, Eof or any End. The End is left for the caller to
// check against its own keyword.
void Parser::parseBlock(Block& b, std::initializer_list<T> stops) {
    for (;;) {
        skipSeparators();
        T t = type();
        if (t == T::Eof) return;
        for (T s : stops)
            if (t == s) return;
        if (t == T::End) return;
        parseStatement(b);
    }
}

// Only a plain local, global or field with the same slot or cell counts as the same variable.
// Every other expression gives false.
bool SameVar(Expr* a, Expr* b) {
    if (auto* x = As<LocalVar>(a)) {
        auto* y = As<LocalVar>(b);
        return y && y->index == x->index;
    }
    if (auto* x = As<GlobalVar>(a)) {
        auto* y = As<GlobalVar>(b);
        return y && y->cell == x->cell;
    }
    if (auto* x = As<FieldVar>(a)) {
        auto* y = As<FieldVar>(b);
        return y && y->index == x->index;
    }
    return false;
}

// The statement's first operand is a chain. "=" after it makes an assignment, and anything else
// makes a call statement, either ending right there or followed by arguments without parentheses.
void Parser::parseAssignOrCall(Block& b) {
    const Token& st = tok();
    size_t start = pos_;
    ExprPtr target = parseChain(SIZE_MAX);
    if (accept(T::Eq)) {
        ExprPtr value = parseExpr();
        expectEos();
        // s = s & x & y: append in place when nothing on the right can change s.
        if (auto* bin = As<Binary>(value.get());
            bin && bin->op == Op::Concat && dynamic_cast<VarExpr*>(target.get())) {
            std::vector<Binary*> chain;
            Expr* cur = value.get();
            while (auto* cb = As<Binary>(cur)) {
                if (cb->op != Op::Concat) break;
                chain.push_back(cb);
                cur = cb->l.get();
            }
            bool ok = SameVar(cur, target.get());
            for (auto* cb : chain)
                if (!cb->r->pure()) ok = false;
            if (ok) {
                auto s = std::make_unique<AppendStmt>();
                for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                    s->parts.push_back(std::move((*it)->r));
                s->target.reset(static_cast<VarExpr*>(target.release()));
                add(b, std::move(s), st);
                return;
            }
        }
        add(b, MakeAssign(std::move(target), std::move(value)), st);
        return;
    }
    if (atEos()) {
        // "Foo (a)" and "Foo(a)" as statements put a in parentheses: it is passed by value. Two or more
        // arguments in parentheses are no call statement ("Call Foo(a, b)" or "Foo a, b" is).
        std::vector<ExprPtr>* args = nullptr;
        Expr* t = target.get();
        if (auto* m = dynamic_cast<Member*>(t))
            args = &m->args;
        else if (auto* p = dynamic_cast<ProcCall*>(t))
            args = &p->args;
        else if (auto* l = dynamic_cast<LateName*>(t))
            args = &l->args;
        else if (auto* c = dynamic_cast<MeCall*>(t))
            args = &c->args;
        else if (auto* h = dynamic_cast<HostMember*>(t))
            args = &h->args;
        else if (auto* bc = dynamic_cast<BuiltinCall*>(t))
            args = &bc->args;
        else if (auto* ix = As<Index>(t))
            args = &ix->args;
        // The chain has just ended in ")", so "Foo(a, b)" on its own is the parenthesized call
        // that VBScript rejects.
        if (args && args->size() >= 2 && toks_[pos_ - 1].type == T::RParen) fail(err::ParensOnSubCall);
        // Wrapping the single argument in Paren makes it an expression, so a variable is passed by
        // value and not by reference. Builtins and Index targets are left as they are.
        if (args && args->size() == 1 && (*args)[0] && toks_[pos_ - 1].type == T::RParen &&
            !dynamic_cast<BuiltinCall*>(t) && !As<Index>(t)) {
            ExprPtr inner = std::move((*args)[0]);
            int l = inner->line, c = inner->col;
            (*args)[0] = std::make_unique<Paren>(std::move(inner));
            (*args)[0]->line = l;
            (*args)[0]->col = c;
        }
    } else {
        // A call without parentheses. If the chain swallowed "(...)" that begins the argument list, as in
        // "Foo (a), b" or "Foo (a) + 1", parse the chain again stopping before it.
        size_t stopAt = SIZE_MAX;
        {
            // Find the last top-level "(" that belongs to the chain: re-scan from start.
            size_t j = start;
            int depth = 0;
            size_t lastParen = SIZE_MAX;
            for (; j < pos_; ++j) {
                if (toks_[j].type == T::LParen) {
                    if (depth == 0) lastParen = j;
                    ++depth;
                } else if (toks_[j].type == T::RParen) {
                    --depth;
                }
            }
            if (lastParen != SIZE_MAX && toks_[pos_ - 1].type == T::RParen) {
                // Only when the group closes the chain ("a.b(1).c x" keeps its inner group).
                int d = 0;
                size_t k = lastParen;
                for (; k < pos_; ++k) {
                    if (toks_[k].type == T::LParen) ++d;
                    if (toks_[k].type == T::RParen && --d == 0) break;
                }
                if (k == pos_ - 1) stopAt = lastParen;
            }
        }
        if (stopAt != SIZE_MAX) {
            pos_ = start;
            target = parseChain(stopAt);
        }
        std::vector<ExprPtr> args;
        // A leading comma records a missing argument, and a trailing comma at the end of the
        // statement adds one more. "Foo a," gives a and a missing argument.
        for (;;) {
            if (type() == T::Comma)
                args.push_back(nullptr);
            else
                args.push_back(parseExpr());
            if (accept(T::Comma)) {
                if (atEos())
                    args.push_back(nullptr);
                else
                    continue;
            }
            break;
        }
        expectEos();
        // Give the arguments to the callee.
        Expr* t = target.get();
        // The arguments go to a call node that has none yet. Inside Function F, "F x" is a
        // recursive call, made through the class's member id in a class or the module's procedure
        // cell otherwise. Any other target, such as a variable holding an object, is wrapped in an
        // Index.
        if (auto* m = dynamic_cast<Member*>(t); m && m->args.empty())
            m->args = std::move(args);
        else if (auto* p = dynamic_cast<ProcCall*>(t); p && p->args.empty())
            p->args = std::move(args);
        else if (auto* mc = dynamic_cast<MeCall*>(t); mc && mc->args.empty())
            mc->args = std::move(args);
        else if (auto* h = dynamic_cast<HostMember*>(t); h && h->args.empty())
            h->args = std::move(args);
        else if (auto* bc = dynamic_cast<BuiltinCall*>(t); bc && bc->args.empty())
            bc->args = std::move(args);
        else if (auto* l = dynamic_cast<LateName*>(t); l && !l->hasArgs) {
            l->hasArgs = true;
            l->args = std::move(args);
        } else if (auto* lv = As<LocalVar>(t); lv && scope_.proc && lv->index == scope_.proc->retSlot) {
            // Inside Function F, "F x" calls F: a member of the class in a class, else the module's F.
            std::string ln = LCase(scope_.proc->name);
            if (scope_.cls) {
                auto c = std::make_unique<MeCall>();
                c->id = scope_.cls->findMember(ln);
                c->args = std::move(args);
                target = at(std::move(c), st);
            } else {
                auto c = std::make_unique<ProcCall>();
                c->proc = mod_.procCell(ln);
                c->args = std::move(args);
                target = at(std::move(c), st);
            }
        } else {
            target = withArgs(std::move(target), std::move(args));
        }
    }
    auto s = std::make_unique<CallStmt>();
    s->e = std::move(target);
    add(b, std::move(s), st);
}

// Dim bounds must be integer literals, while ReDim accepts expressions. "Dim a()" has parentheses
// without bounds and becomes a non-fixed array. Class fields record ArrayInit on the class.
// Procedure locals record it on the procedure. Module-level and Execute-time declarations emit a
// ReDimStmt at the point of the Dim.
void Parser::parseDim(Block& b, bool isField, bool isPublic) {
    (void)isPublic;
    for (;;) {
        const Token& nt = tok();
        std::string name = expectName();
        std::string ln = LCase(name);
        std::vector<ExprPtr> bounds;
        bool hasParens = false;
        if (accept(T::LParen)) {
            hasParens = true;
            if (!accept(T::RParen)) {
                for (;;) {
                    // Dim sizes are whole numbers written out; ReDim takes expressions.
                    if (type() != T::Int) fail(err::ExpectedInteger);
                    bounds.push_back(parsePrimary());
                    if (accept(T::Comma)) continue;
                    expect(T::RParen, err::ExpectedRParen);
                    break;
                }
            }
        }
        if (isField) {
            int id = scope_.cls->findMember(ln);
            // A name that prescanClass recorded as a method rather than a field has field -1, and
            // such a declaration records no array.
            int field = id > 0 ? scope_.cls->members[id - 1].field : -1;
            if (field >= 0 && hasParens) {
                ArrayInit ai;
                ai.slot = field;
                ai.bounds = std::move(bounds);
                scope_.cls->arrays.push_back(std::move(ai));
            }
        } else if (scope_.proc) {
            int slot = addLocal(*scope_.proc, ln);
            if (hasParens) {
                ArrayInit ai;
                ai.slot = slot;
                ai.bounds = std::move(bounds);
                scope_.proc->arrays.push_back(std::move(ai));
            }
        } else if (auto local = scope_.locals.find(ln); scope_.roProc && local != scope_.locals.end()) {
            // Execute in a running procedure declares one of its variables: an array is made in its slot.
            if (hasParens) {
                auto r = std::make_unique<ReDimStmt>();
                r->fixed = !bounds.empty();
                ReDimStmt::Item item;
                item.target = at(std::make_unique<LocalVar>(local->second), nt);
                item.bounds = std::move(bounds);
                r->items.push_back(std::move(item));
                add(b, std::move(r), nt);
            }
        } else {
            Value* cell = globalsViaLate_ ? mod_.addGlobal(ln) : mod_.addGlobal(ln);
            if (hasParens) {
                auto r = std::make_unique<ReDimStmt>();
                r->fixed = !bounds.empty();
                ReDimStmt::Item item;
                item.target = at(std::make_unique<GlobalVar>(cell), nt);
                item.bounds = std::move(bounds);
                r->items.push_back(std::move(item));
                add(b, std::move(r), nt);
            }
        }
        if (!accept(T::Comma)) break;
    }
}

void Parser::parseIf(Block& b) {
    const Token& it = tok();
    ++pos_;
    auto s = std::make_unique<IfStmt>();
    ExprPtr cond = parseExpr();
    expect(T::Then, err::ExpectedThen);
    // Then followed by a line break or ':' starts the block form, which must close with End If.
    // Each ElseIf arm's block stops at the next ElseIf or Else.
    if (type() == T::Newline || type() == T::Colon) {
        Block body;
        parseBlock(body, {T::ElseIf, T::Else});
        s->arms.emplace_back(std::move(cond), std::move(body));
        for (;;) {
            if (type() == T::ElseIf) {
                ++pos_;
                ExprPtr c = parseExpr();
                expect(T::Then, err::ExpectedThen);
                Block body2;
                parseBlock(body2, {T::ElseIf, T::Else});
                s->arms.emplace_back(std::move(c), std::move(body2));
                continue;
            }
            if (type() == T::Else) {
                ++pos_;
                s->otherwise = std::make_unique<Block>();
                parseBlock(*s->otherwise, {});
            }
            break;
        }
        if (type() != T::End) fail(err::ExpectedEnd);
        if (tok(1).type != T::If) fail(err::ExpectedIf, tok(1).line, tok(1).col);
        pos_ += 2;
        add(b, std::move(s), it);
        return;
    }
    // One-line form: statements separated by ':' up to the line end, with an optional Else part. "End If"
    // may close it on the same line, after a statement or a ':'; the Else part may be empty.
    ++singleIf_;
    Block body;
    for (;;) {
        parseStatement(body);
        if (type() == T::Colon) {
            ++pos_;
            if (type() == T::Newline || type() == T::Eof || type() == T::Else || atEndIf()) break;
            continue;
        }
        break;
    }
    s->arms.emplace_back(std::move(cond), std::move(body));
    if (type() == T::Else) {
        ++pos_;
        s->otherwise = std::make_unique<Block>();
        while (type() != T::Newline && type() != T::Eof && !atEndIf()) {
            parseStatement(*s->otherwise);
            if (type() != T::Colon) break;
            ++pos_;
        }
    }
    const bool endIf = atEndIf();
    --singleIf_;
    if (endIf) {
        pos_ += 2;
        expectEos();
    }
    add(b, std::move(s), it);
}

// After Case Else the arm list ends. A further Case then meets the End check and fails as
// ExpectedEnd. Each Case line takes a comma-separated list of expressions.
void Parser::parseSelect(Block& b) {
    const Token& st = tok();
    ++pos_;
    expect(T::Case, err::ExpectedCase);
    auto s = std::make_unique<SelectStmt>();
    s->subject = parseExpr();
    expectEos();
    skipSeparators();
    while (type() == T::Case) {
        ++pos_;
        if (accept(T::Else)) {
            s->otherwise = std::make_unique<Block>();
            parseBlock(*s->otherwise, {T::Case});
            break;
        }
        // A list of expressions only: "Case Is > 3" and "Case 3 To 6" belong to other Basics.
        SelectStmt::Arm arm;
        for (;;) {
            arm.tests.push_back(parseExpr());
            if (!accept(T::Comma)) break;
        }
        expectEos();
        parseBlock(arm.body, {T::Case});
        s->arms.push_back(std::move(arm));
    }
    if (type() != T::End) fail(err::ExpectedEnd);
    if (tok(1).type != T::Select) fail(err::ExpectedSelect, tok(1).line, tok(1).col);
    pos_ += 2;
    add(b, std::move(s), st);
}

// forDepth_ counts open For loops so that parseStatement can refuse Exit For outside one. A name
// after Next is skipped without being compared with the loop variable.
void Parser::parseFor(Block& b) {
    const Token& ft = tok();
    ++pos_;
    ++forDepth_;
    if (accept(T::Each)) {
        auto s = std::make_unique<ForEachStmt>();
        const Token& vt = tok();
        if (type() != T::Name) fail(err::ExpectedIdent);
        ++pos_;
        s->var = resolve(vt, false, {});
        expect(T::In, err::ExpectedIn);
        s->coll = parseExpr();
        expectEos();
        parseBlock(s->body, {T::Next});
        expect(T::Next, err::ExpectedNext);
        if (type() == T::Name) ++pos_;
        --forDepth_;
        add(b, std::move(s), ft);
        return;
    }
    auto s = std::make_unique<ForStmt>();
    const Token& vt = tok();
    if (type() != T::Name) fail(err::ExpectedIdent);
    ++pos_;
    s->var = resolve(vt, false, {});
    // The counter must resolve to a variable slot or a LateName. A procedure, builtin or constant
    // name fails here.
    if (!dynamic_cast<VarExpr*>(s->var.get()) && !dynamic_cast<LateName*>(s->var.get()))
        fail(1040, vt.line, vt.col);
    expect(T::Eq, err::ExpectedEquals);
    s->from = parseExpr();
    expect(T::To, err::ExpectedTo);
    s->to = parseExpr();
    if (accept(T::Step)) s->step = parseExpr();
    expectEos();
    parseBlock(s->body, {T::Next});
    expect(T::Next, err::ExpectedNext);
    if (type() == T::Name) ++pos_;
    --forDepth_;
    add(b, std::move(s), ft);
}

// While...Wend is a DoStmt with a While condition at the top. Do may carry While or Until at the
// top or at the Loop line, but not both; a second condition fails. post marks a condition tested
// after the body.
void Parser::parseDo(Block& b, bool isWhileWend) {
    const Token& dt = tok();
    ++pos_;
    ++doDepth_;
    auto s = std::make_unique<DoStmt>();
    if (isWhileWend) {
        s->cond = parseExpr();
        expectEos();
        parseBlock(s->body, {T::Wend});
        expect(T::Wend, err::ExpectedWend);
    } else {
        if (type() == T::While || type() == T::Until) {
            s->until = type() == T::Until;
            ++pos_;
            s->cond = parseExpr();
        }
        expectEos();
        parseBlock(s->body, {T::Loop});
        expect(T::Loop, err::ExpectedLoop);
        if (type() == T::While || type() == T::Until) {
            if (s->cond) fail(err::ExpectedEndOfStatement);
            s->until = type() == T::Until;
            ++pos_;
            s->post = true;
            s->cond = parseExpr();
        }
    }
    --doDepth_;
    add(b, std::move(s), dt);
}

// A module-level procedure reuses the Procedure registered by prescanModule, and a second
// definition of the name in the same text fails. A class member gets a new Procedure, which the
// class stores in procs. Scope, the loop depths and moduleLevel_ are saved and restored around the
// body, so Exit Do cannot reach a loop outside the procedure.
void Parser::parseProcedure(ClassDef* cls, bool isPublic, bool isDefault) {
    const Token& pt = tok();
    ProcKind kind;
    if (accept(T::Sub)) {
        kind = ProcKind::Sub;
    } else if (accept(T::Function)) {
        kind = ProcKind::Function;
    } else {
        expect(T::Property, err::ExpectedProperty);
        if (!cls) fail(1048, pt.line, pt.col);
        if (accept(T::Get))
            kind = ProcKind::PropGet;
        else if (accept(T::Let))
            kind = ProcKind::PropLet;
        else if (accept(T::Set))
            kind = ProcKind::PropSet;
        else
            fail(1049);
    }
    const Token& nt = tok();
    std::string name = expectName();
    std::string ln = LCase(name);
    Procedure* p;
    std::unique_ptr<Procedure> owned;
    if (!cls) {
        if (definedProcs_.count(ln)) fail(err::NameRedefined, nt.line, nt.col);
        definedProcs_.insert(ln);
        auto it = newProcs_.find(ln);
        if (it == newProcs_.end()) fail(err::Syntax, nt.line, nt.col);
        p = it->second.get();
    } else {
        owned = std::make_unique<Procedure>();
        p = owned.get();
        p->mod = &mod_;
    }
    p->name = name;
    p->kind = kind;
    p->isPublic = isPublic;
    p->isDefault = isDefault;
    p->cls = cls;
    p->line = pt.line;
    p->col = pt.col;
    Scope saved = std::move(scope_);
    scope_ = Scope();
    scope_.proc = p;
    scope_.cls = cls;
    const bool hasList = type() == T::LParen;
    if (accept(T::LParen)) {
        if (!accept(T::RParen)) {
            for (;;) {
                // Parameters are ByRef unless marked ByVal. "a()" declares an array parameter, and
                // its empty parentheses are skipped.
                bool byRef = true;
                if (accept(T::ByVal))
                    byRef = false;
                else
                    accept(T::ByRef);
                std::string pn = expectName();
                if (accept(T::LParen)) expect(T::RParen, err::ExpectedRParen);
                p->params.push_back(pn);
                p->byRef.push_back(byRef);
                addLocal(*p, LCase(pn));
                if (accept(T::Comma)) continue;
                expect(T::RParen, err::ExpectedRParen);
                break;
            }
        }
    }
    // Functions and Property Get get a return slot. Its key is the prefixed name, not the plain
    // name, so resolve reaches it only through retSlot and "F(x)" still finds the procedure.
    if (p->hasReturn()) p->retSlot = addLocal(*p, "\x01" + ln);
    // The body may start on the header's line right after a parameter list; after a bare name a ':' or a
    // line break comes first.
    if (!hasList && type() != T::Newline && type() != T::Colon && type() != T::Eof)
        fail(err::ExpectedEndOfStatement);
    // Runs after the parameters are slotted, so a Dim with a parameter's name reuses that
    // parameter's slot.
    prescanLocals(*p);
    p->body = std::make_unique<Block>();
    bool savedModuleLevel = moduleLevel_;
    moduleLevel_ = false;
    int savedDo = doDepth_, savedFor = forDepth_;
    doDepth_ = forDepth_ = 0;
    parseBlock(*p->body, {});
    doDepth_ = savedDo;
    forDepth_ = savedFor;
    moduleLevel_ = savedModuleLevel;
    if (type() != T::End) fail(err::ExpectedEnd);
    ++pos_;
    T want = kind == ProcKind::Sub ? T::Sub : (kind == ProcKind::Function ? T::Function : T::Property);
    if (type() != want)
        fail(kind == ProcKind::Sub
                 ? err::ExpectedSub
                 : (kind == ProcKind::Function ? err::ExpectedFunction : err::ExpectedProperty));
    ++pos_;
    expectEos();
    scope_ = std::move(saved);
    // prescanClass must already have given the name an id. Get, Let and Set fill separate fields
    // of one member, and a Sub or Function sets method. Class_Initialize and Class_Terminate are
    // recognized only as Subs.
    if (cls) {
        int id = cls->findMember(ln);
        if (id < 0) fail(err::Syntax, nt.line, nt.col);
        ClassDef::Member& m = cls->members[id - 1];
        m.isPublic = isPublic;
        switch (kind) {
            case ProcKind::PropGet:
                m.get = p;
                break;
            case ProcKind::PropLet:
                m.let = p;
                break;
            case ProcKind::PropSet:
                m.set = p;
                break;
            default:
                m.method = p;
                break;
        }
        if (isDefault) cls->defaultMember = id;
        if (ln == "class_initialize" && kind == ProcKind::Sub) cls->init = p;
        if (ln == "class_terminate" && kind == ProcKind::Sub) cls->term = p;
        cls->procs.push_back(std::move(owned));
    }
}

// After the header, the body is a sequence of members, each optionally prefixed by Public, Private
// or Default: procedures, or field declarations with or without Dim. Anything else fails, and Eof
// before End Class fails as ExpectedEnd. Field declarations go to a throwaway block, because
// parseDim records their arrays on the class.
void Parser::parseClass() {
    const Token& ct = tok();
    ++pos_;
    std::string name = expectName();
    std::string ln = LCase(name);
    if (definedClasses_.count(ln)) fail(err::NameRedefined, ct.line, ct.col);
    definedClasses_.insert(ln);
    auto it = newClasses_.find(ln);
    if (it == newClasses_.end()) fail(err::Syntax);
    ClassDef* cls = it->second.get();
    expectEos();
    prescanClass(*cls);
    Scope saved = std::move(scope_);
    scope_ = Scope();
    scope_.cls = cls;
    for (;;) {
        skipSeparators();
        if (type() == T::End && tok(1).type == T::Class) {
            pos_ += 2;
            break;
        }
        if (type() == T::Eof) fail(err::ExpectedEnd);
        bool isPublic = true, isDefault = false, modifier = false;
        while (type() == T::Public || type() == T::Private || type() == T::Default) {
            if (type() == T::Private) isPublic = false;
            if (type() == T::Default) isDefault = true;
            modifier = true;
            ++pos_;
        }
        if (type() == T::Sub || type() == T::Function || type() == T::Property) {
            parseProcedure(cls, isPublic, isDefault);
            continue;
        }
        if (type() == T::Dim || (modifier && type() == T::Name)) {
            accept(T::Dim);
            Block dummy;
            parseDim(dummy, true, isPublic);
            expectEos();
            continue;
        }
        fail(err::ExpectedStatement);
    }
    expectEos();
    scope_ = std::move(saved);
}

// Dispatches on the statement's first token. Each statement consumes its own end of statement
// except If, loops and procedures, which end in their closing keywords.
void Parser::parseStatement(Block& b) {
    enter();
    const Token& t = tok();
    switch (t.type) {
        case T::Dim:
            ++pos_;
            parseDim(b, false, true);
            expectEos();
            break;
        case T::Public:
        case T::Private:
        case T::Default: {
            // Modifiers are accepted only at module level outside a procedure. "Private Const"
            // goes back through parseStatement on the Const token.
            if (!moduleLevel_ || scope_.proc) fail(err::ExpectedStatement);
            bool isPublic = t.type != T::Private, isDefault = false;
            while (type() == T::Public || type() == T::Private || type() == T::Default) {
                if (type() == T::Default) isDefault = true;
                ++pos_;
            }
            if (type() == T::Sub || type() == T::Function || type() == T::Property) {
                parseProcedure(nullptr, isPublic, isDefault);
            } else if (type() == T::Const) {
                parseStatement(b);
            } else {
                parseDim(b, false, isPublic);
                expectEos();
            }
            break;
        }
        // Each constant becomes an assignment executed where the Const stands, to the target
        // resolve finds for the name.
        case T::Const: {
            ++pos_;
            for (;;) {
                const Token& nt = tok();
                if (type() != T::Name) fail(err::ExpectedIdent);
                ++pos_;
                ExprPtr target = resolve(nt, false, {});
                expect(T::Eq, err::ExpectedEquals);
                auto s = std::make_unique<AssignStmt>();
                s->setTarget(std::move(target));
                s->value = parseExpr();
                add(b, std::move(s), nt);
                if (!accept(T::Comma)) break;
            }
            expectEos();
            break;
        }
        // ReDim needs a parenthesized list of bound expressions for each name. Preserve applies to
        // every item of the statement.
        case T::ReDim: {
            ++pos_;
            auto s = std::make_unique<ReDimStmt>();
            s->preserve = accept(T::Preserve);
            for (;;) {
                const Token& nt = tok();
                if (type() != T::Name) fail(err::ExpectedIdent);
                ++pos_;
                ReDimStmt::Item item;
                item.target = resolve(nt, false, {});
                expect(T::LParen, err::ExpectedLParen);
                for (;;) {
                    item.bounds.push_back(parseExpr());
                    if (accept(T::Comma)) continue;
                    expect(T::RParen, err::ExpectedRParen);
                    break;
                }
                s->items.push_back(std::move(item));
                if (!accept(T::Comma)) break;
            }
            expectEos();
            add(b, std::move(s), t);
            break;
        }
        case T::Sub:
        case T::Function:
            if (!moduleLevel_ || scope_.proc || singleIf_) fail(err::ExpectedStatement);
            parseProcedure(nullptr, true, false);
            break;
        case T::Property:
            fail(1048);
        case T::Class:
            if (!moduleLevel_ || scope_.proc || singleIf_) fail(err::ExpectedStatement);
            parseClass();
            break;
        case T::If:
            parseIf(b);
            break;
        case T::Select:
            parseSelect(b);
            break;
        case T::For:
            parseFor(b);
            break;
        case T::Do:
            parseDo(b, false);
            break;
        case T::While:
            parseDo(b, true);
            break;
        case T::Exit: {
            ++pos_;
            ExitKind k;
            T w = type();
            if (w == T::Do) {
                if (doDepth_ == 0) fail(err::InvalidExit);
                k = ExitKind::Do;
            } else if (w == T::For) {
                if (forDepth_ == 0) fail(err::InvalidExit);
                k = ExitKind::For;
            } else if (w == T::Sub || w == T::Function || w == T::Property) {
                // An Exit must match the kind of the enclosing procedure. Exit Function inside a
                // Sub fails. Under Execute in a running procedure, roProc provides the kind.
                const Procedure* p = scope_.proc ? scope_.proc : scope_.roProc;
                if (!p) fail(err::InvalidExit);
                bool ok =
                    (w == T::Sub && p->kind == ProcKind::Sub) ||
                    (w == T::Function && p->kind == ProcKind::Function) ||
                    (w == T::Property && (p->kind == ProcKind::PropGet || p->kind == ProcKind::PropLet ||
                                          p->kind == ProcKind::PropSet));
                if (!ok) fail(err::InvalidExit);
                k = ExitKind::Proc;
            } else {
                fail(err::InvalidExit);
            }
            ++pos_;
            expectEos();
            add(b, std::make_unique<ExitStmt>(k), t);
            break;
        }
        // Only "On Error Resume Next" and "On Error GoTo 0" are accepted. Any other label or line
        // number fails as Syntax.
        case T::On: {
            ++pos_;
            expect(T::Error, err::Syntax);
            bool resume;
            if (accept(T::Resume)) {
                if (type() != T::Next) fail(err::Syntax);
                ++pos_;
                resume = true;
            } else {
                expect(T::GoTo, err::Syntax);
                if (type() != T::Int || tok().ival != 0) fail(err::Syntax);
                ++pos_;
                resume = false;
            }
            expectEos();
            add(b, std::make_unique<OnErrorStmt>(resume), t);
            break;
        }
        case T::With: {
            ++pos_;
            auto s = std::make_unique<WithStmt>();
            s->obj = parseExpr();
            expectEos();
            parseBlock(s->body, {});
            if (type() != T::End) fail(err::ExpectedEnd);
            if (tok(1).type != T::With) fail(err::ExpectedWith, tok(1).line, tok(1).col);
            pos_ += 2;
            add(b, std::move(s), t);
            break;
        }
        case T::Set: {
            ++pos_;
            auto s = std::make_unique<AssignStmt>();
            s->set = true;
            // Set takes a full chain as target, so "Set o.Item(1) = x" and "Set .Child = y" parse.
            // The value expression follows "=".
            if (type() != T::Name && type() != T::Dot && type() != T::Me) fail(err::ExpectedIdent);
            s->setTarget(parseChain(SIZE_MAX));
            expect(T::Eq, err::ExpectedEquals);
            s->value = parseExpr();
            expectEos();
            add(b, std::move(s), t);
            break;
        }
        case T::Let:
            ++pos_;
            parseAssignOrCall(b);
            break;
        // Call parses the chain with its own parentheses, so "Call Foo(a, b)" keeps both arguments
        // and is not reparsed.
        case T::Call: {
            ++pos_;
            if (type() != T::Name && type() != T::Dot && type() != T::Me) fail(err::ExpectedIdent);
            auto s = std::make_unique<CallStmt>();
            s->e = parseChain(SIZE_MAX);
            expectEos();
            add(b, std::move(s), t);
            break;
        }
        case T::Erase: {
            ++pos_;
            const Token& nt = tok();
            if (type() != T::Name) fail(err::ExpectedIdent);
            ++pos_;
            auto s = std::make_unique<EraseStmt>();
            s->target = resolve(nt, false, {});
            expectEos();
            add(b, std::move(s), t);
            break;
        }
        case T::Option:
            ++pos_;
            expect(T::Explicit, err::Syntax);
            mod_.optionExplicit = true;
            expectEos();
            break;
        case T::Name:
        case T::Me:
        case T::Dot:
            parseAssignOrCall(b);
            break;
        case T::Loop:
            fail(1038);
        case T::Next:
            fail(1055);
        default:
            fail(err::ExpectedStatement);
    }
    --depth_;
}

// The prescan runs first, then the whole text is parsed. An End left over at module level fails.
std::unique_ptr<Block> Parser::module() {
    prescanModule();
    auto b = std::make_unique<Block>();
    for (;;) {
        parseBlock(*b, {});
        if (type() == T::Eof) break;
        // A stray "End ..." at module level.
        fail(err::ExpectedStatement);
    }
    // Everything compiled: publish the procedures and classes.
    // A procedure defined again replaces the old definition in its place in the list; the old one is freed
    // once no code runs (it may be the one running ExecuteGlobal).
    for (auto& ln : newProcOrder_) {
        // A registered name without a parsed body is not published. A redefined procedure replaces
        // the old one in procIndex and at its own position in procs. The old Procedure goes to
        // in_.retire instead of being freed here.
        auto& owned = newProcs_[ln];
        Procedure* p = owned.get();
        if (!p->body) continue;
        Procedure*& cell = mod_.procIndex[ln];
        Procedure* old = cell;
        cell = p;
        if (old) {
            for (auto& q : mod_.procs)
                if (q == old) q = p;
        } else {
            mod_.procs.push_back(p);
        }
        std::unique_ptr<Procedure>& store = mod_.procStore[ln];
        if (store) in_.retire(std::move(store));
        store = std::move(owned);
    }
    // Classes replace any earlier definition by name, filling the cells that NewExpr nodes point
    // at.
    for (auto& [ln, c] : newClasses_) mod_.classes[ln] = c;
    return b;
}

// Without a procedure this is a module compile. Otherwise the procedure's slots are visible by
// name, names not found are bound late as globals, and moduleLevel_ is off, so Sub, Class and
// modifiers are refused.
std::unique_ptr<Block> Parser::inScope(const Procedure* proc, ClassDef* cls) {
    if (!proc) return module();
    scope_.roProc = proc;
    scope_.cls = cls;
    for (size_t i = 0; i < proc->locals.size(); ++i) scope_.locals[proc->locals[i]] = static_cast<int>(i);
    moduleLevel_ = false;
    globalsViaLate_ = true;
    auto b = std::make_unique<Block>();
    parseBlock(*b, {});
    if (type() != T::Eof) fail(err::ExpectedStatement);
    return b;
}

// Compiles one expression with the same name rules as inScope. proc may be null, leaving only the
// class and module scopes. Separators around the expression are skipped, and any token left after
// it fails.
ExprPtr Parser::expression(const Procedure* proc, ClassDef* cls) {
    scope_.roProc = proc;
    scope_.cls = cls;
    if (proc)
        for (size_t i = 0; i < proc->locals.size(); ++i) scope_.locals[proc->locals[i]] = static_cast<int>(i);
    globalsViaLate_ = true;
    skipSeparators();
    ExprPtr e = parseExpr();
    skipSeparators();
    if (type() != T::Eof) fail(err::ExpectedEndOfStatement);
    return e;
}

}  // namespace

// Each entry point builds a fresh Parser, so no scope or depth state carries over between
// compiles.
std::unique_ptr<Block> CompileModule(Interp& in, Module& m, std::string_view text) {
    Parser p(in, m, text);
    return p.module();
}

std::unique_ptr<Block> CompileInScope(Interp& in, Module& m, const Procedure* proc, ClassDef* cls,
                                      std::string_view text) {
    Parser p(in, m, text);
    return p.inScope(proc, cls);
}

ExprPtr CompileExpression(Interp& in, Module& m, const Procedure* proc, ClassDef* cls,
                          std::string_view text) {
    Parser p(in, m, text);
    return p.expression(proc, cls);
}

}  // namespace zn::vbs
