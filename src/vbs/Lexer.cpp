// Lexer: VBScript tokens.
#include "vbs/Lexer.h"

#include <cmath>
#include <unordered_map>

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "vbs/Error.h"

namespace zn::vbs {

namespace {

// A function-local static, built on the first call and shared by every later one. It maps
// lower-case spellings to keyword tokens; Lex lower-cases each word before the lookup, so "IF",
// "If" and "if" all match. "rem" is absent because Lex turns it into a comment first.
const std::unordered_map<std::string, T>& Keywords() {
    static const std::unordered_map<std::string, T> k = {{"and", T::And},
                                                         {"as", T::As},
                                                         {"byref", T::ByRef},
                                                         {"byval", T::ByVal},
                                                         {"call", T::Call},
                                                         {"case", T::Case},
                                                         {"class", T::Class},
                                                         {"const", T::Const},
                                                         {"default", T::Default},
                                                         {"dim", T::Dim},
                                                         {"do", T::Do},
                                                         {"each", T::Each},
                                                         {"else", T::Else},
                                                         {"elseif", T::ElseIf},
                                                         {"empty", T::Empty},
                                                         {"end", T::End},
                                                         {"eqv", T::Eqv},
                                                         {"erase", T::Erase},
                                                         {"error", T::Error},
                                                         {"exit", T::Exit},
                                                         {"explicit", T::Explicit},
                                                         {"false", T::False},
                                                         {"for", T::For},
                                                         {"function", T::Function},
                                                         {"get", T::Get},
                                                         {"goto", T::GoTo},
                                                         {"if", T::If},
                                                         {"imp", T::Imp},
                                                         {"in", T::In},
                                                         {"is", T::Is},
                                                         {"let", T::Let},
                                                         {"loop", T::Loop},
                                                         {"me", T::Me},
                                                         {"mod", T::Mod},
                                                         {"new", T::New},
                                                         {"next", T::Next},
                                                         {"not", T::Not},
                                                         {"nothing", T::Nothing},
                                                         {"null", T::Null},
                                                         {"on", T::On},
                                                         {"option", T::Option},
                                                         {"or", T::Or},
                                                         {"preserve", T::Preserve},
                                                         {"private", T::Private},
                                                         {"property", T::Property},
                                                         {"public", T::Public},
                                                         {"redim", T::ReDim},
                                                         {"resume", T::Resume},
                                                         {"select", T::Select},
                                                         {"set", T::Set},
                                                         {"step", T::Step},
                                                         {"sub", T::Sub},
                                                         {"then", T::Then},
                                                         {"to", T::To},
                                                         {"true", T::True},
                                                         {"until", T::Until},
                                                         {"wend", T::Wend},
                                                         {"while", T::While},
                                                         {"with", T::With},
                                                         {"xor", T::Xor}};
    return k;
}

// ASCII letters only: a byte outside a-z and A-Z does not start a name here.
bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Letters, digits and underscores continue a name; only IsAlpha is checked for its first
// character, so a name never starts with a digit or "_".
bool IsIdent(char c) {
    return IsAlpha(c) || IsDigit(c) || c == '_';
}
// Carriage return and line feed are missing on purpose: they end lines and are handled apart.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

}  // namespace

// Works only while And is the first keyword in T and every keyword follows it; a non-keyword token
// added after And would count as a keyword.
bool IsKeyword(T t) {
    return t >= T::And;
}

// Only the two line-ending tokens get their own wording; every other type is reported as "token".
const char* TokenName(T t) {
    switch (t) {
        case T::Eof:
            return "end of script";
        case T::Newline:
            return "end of line";
        default:
            return "token";
    }
}

// One pass over src by index i. line and lineStart track the current line so colOf can give
// 1-based columns. The result always ends with a Newline and then Eof.
std::vector<Token> Lex(std::string_view src) {
    std::vector<Token> out;
    size_t i = 0, n = src.size();
    int line = 1;
    size_t lineStart = 0;
    // Set by blanks and line continuations and cleared by the next push, so spaceBefore tells
    // whether any blank came between a token and the one before it.
    bool space = false;
    // Example: with lineStart 10, position 13 gives column 4.
    auto colOf = [&](size_t p) { return static_cast<int>(p - lineStart) + 1; };
    // Returns the new token so the caller can fill in text and numbers; the reference is good only
    // until the next push, which may reallocate out.
    auto push = [&](T type, size_t start) -> Token& {
        Token t;
        t.type = type;
        t.line = line;
        t.col = colOf(start);
        t.spaceBefore = space;
        out.push_back(std::move(t));
        space = false;
        return out.back();
    };
    auto newline = [&](size_t at) {
        // Collapse runs of line ends; they carry no meaning beyond separating statements.
        if (out.empty() || out.back().type != T::Newline) push(T::Newline, at);
    };
    while (i < n) {
        char c = src[i];
        if (IsBlank(c)) {
            ++i;
            space = true;
            continue;
        }
        // CR LF counts as one line end and a lone CR or LF as one each, so line numbers match
        // however the text was saved.
        if (c == '\r' || c == '\n') {
            newline(i);
            if (c == '\r' && i + 1 < n && src[i + 1] == '\n') ++i;
            ++i;
            ++line;
            lineStart = i;
            continue;
        }
        // A ' comment runs up to the line end but leaves it in place, so the next pass still emits
        // the Newline.
        if (c == '\'') {
            while (i < n && src[i] != '\r' && src[i] != '\n') ++i;
            continue;
        }
        if (c == '_') {
            // Line continuation: "_" followed by blanks and a line end.
            size_t j = i + 1;
            while (j < n && IsBlank(src[j])) ++j;
            // Also taken when only blanks follow "_" up to the end of the text. No Newline is
            // pushed, so the two lines lex as one statement.
            if (j >= n || src[j] == '\r' || src[j] == '\n') {
                if (j < n && src[j] == '\r' && j + 1 < n && src[j + 1] == '\n') ++j;
                // Steps past the line end; at the end of the text i stays at n.
                i = j < n ? j + 1 : j;
                ++line;
                lineStart = i;
                space = true;
                continue;
            }
            // "_" inside a name is consumed by the word branch, so this is reached only for an
            // underscore that starts a token and is not a continuation.
            throw LexError{err::InvalidChar, line, colOf(i)};
        }
        // Colons are never collapsed the way line ends are: "a::b" gives two Colon tokens.
        if (c == ':') {
            push(T::Colon, i);
            ++i;
            continue;
        }
        size_t start = i;
        if (IsAlpha(c)) {
            while (i < n && IsIdent(src[i])) ++i;
            std::string word(src.substr(start, i - start));
            std::string low = LCase(word);
            // Only the whole word counts, in any case: "Rem x" is a comment, while "Remark" stays
            // a name.
            if (low == "rem") {
                while (i < n && src[i] != '\r' && src[i] != '\n') ++i;
                continue;
            }
            // The length is checked before the keyword lookup; a word of 256 characters throws
            // number 1030 at the word's column.
            if (word.size() > 255) throw LexError{1030, line, colOf(start)};
            auto it = Keywords().find(low);
            Token& t = push(it == Keywords().end() ? T::Name : it->second, start);
            // text keeps the spelling as written, for keywords too.
            t.text = std::move(word);
            continue;
        }
        // A bracketed name takes everything up to "]" exactly as written, blanks included; it must
        // close on the same line, and "[]" gives a name with empty text.
        if (c == '[') {
            size_t j = i + 1;
            while (j < n && src[j] != ']' && src[j] != '\r' && src[j] != '\n') ++j;
            if (j >= n || src[j] != ']') throw LexError{err::InvalidChar, line, colOf(i)};
            Token& t = push(T::Name, start);
            t.text = std::string(src.substr(i + 1, j - i - 1));
            i = j + 1;
            continue;
        }
        // Decides what a "." before a digit means. Right after a name, ")", Me or a keyword with
        // no blank between, it is member access ("x.5" lexes as Dot then 5); with a blank ("x .5")
        // it begins the number .5.
        bool prevIsOperand = !out.empty() && (out.back().type == T::Name || out.back().type == T::RParen ||
                                              out.back().type == T::Me || IsKeyword(out.back().type));
        if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(src[i + 1]) && !(prevIsOperand && !space))) {
            while (i < n && IsDigit(src[i])) ++i;
            bool isFloat = false;
            if (i < n && src[i] == '.') {
                isFloat = true;
                ++i;
                while (i < n && IsDigit(src[i])) ++i;
            }
            // An exponent counts only when a digit follows the optional sign; otherwise the "e"
            // stays unread and the check below rejects it.
            if (i < n && (src[i] == 'e' || src[i] == 'E')) {
                size_t j = i + 1;
                if (j < n && (src[j] == '+' || src[j] == '-')) ++j;
                if (j < n && IsDigit(src[j])) {
                    isFloat = true;
                    i = j;
                    while (i < n && IsDigit(src[i])) ++i;
                }
            }
            // Digits may not run straight into a letter or "_": "12abc" or "1e" throws
            // ExpectedEndOfStatement at that character.
            if (i < n && (IsAlpha(src[i]) || src[i] == '_'))
                throw LexError{err::ExpectedEndOfStatement, line, colOf(i)};
            std::string txt(src.substr(start, i - start));
            double v = std::strtod(txt.c_str(), nullptr);
            // Digits alone up to 2^31 - 1 are a whole-number literal; anything larger is a Double.
            const auto whole = isFloat ? std::nullopt : WholeNumber<int32_t>(v, 0, INT32_MAX);
            if (whole) {
                Token& t = push(T::Int, start);
                t.ival = *whole;
                // An Int keeps num and text as well, so a later stage can use either form.
                t.num = v;
                t.text = txt;
            } else {
                // strtod gives infinity on overflow, so "1e400" throws InvalidNumber at the
                // literal's start.
                if (std::isinf(v)) throw LexError{err::InvalidNumber, line, colOf(start)};
                Token& t = push(T::Float, start);
                t.num = v;
                t.text = txt;
            }
            continue;
        }
        // "&" starts a number only before H, O or a digit ("&7" is octal with no letter); in every
        // other case it falls through to the Amp operator below.
        if (c == '&' && i + 1 < n &&
            (src[i + 1] == 'h' || src[i + 1] == 'H' || src[i + 1] == 'o' || src[i + 1] == 'O' ||
             IsDigit(src[i + 1]))) {
            // 16 for H; both O and a bare digit mean octal.
            int base = (src[i + 1] == 'h' || src[i + 1] == 'H') ? 16 : 8;
            size_t j = i + (IsDigit(src[i + 1]) ? 1 : 2);
            uint64_t v = 0;
            size_t digits = 0;
            while (j < n) {
                char d = src[j];
                int dv;
                // In octal, 8 and 9 pass as digits here and then fail the base check below with a
                // Syntax error.
                if (IsDigit(d))
                    dv = d - '0';
                else if (base == 16 && ((d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F')))
                    dv = (d | 0x20) - 'a' + 10;
                else
                    break;
                if (dv >= base) throw LexError{err::Syntax, line, colOf(j)};
                v = v * base + dv;
                // Checked after each digit, so more than 32 bits throws at once: &H100000000 is
                // InvalidNumber.
                if (v > 0xFFFFFFFFull) throw LexError{err::InvalidNumber, line, colOf(start)};
                ++digits;
                ++j;
            }
            // "&H" with no digit after it is a Syntax error.
            if (digits == 0) throw LexError{err::Syntax, line, colOf(i)};
            // An optional trailing "&" is accepted and skipped.
            if (j < n && src[j] == '&') ++j;
            i = j;
            Token& t = push(T::Int, start);
            // Up to 16 bits is an Integer, up to 32 a Long; the high bit makes them negative.
            if (v <= 0xFFFF) {
                // text holds "i" or "l" to mark the subtype, not the literal's spelling. &HFFFF
                // gives Integer -1 and &H8000 gives -32768; &H10000 gives Long 65536, and
                // &HFFFFFFFF gives Long -1.
                t.ival = static_cast<int16_t>(static_cast<uint16_t>(v));
                t.text = "i";
            } else {
                t.ival = static_cast<int32_t>(static_cast<uint32_t>(v));
                t.text = "l";
            }
            t.num = static_cast<double>(t.ival);
            continue;
        }
        // A doubled quote stands for one quote ("a""b" gives a"b). A line end or the end of the
        // text before the closing quote throws UnterminatedString at the opening quote's column.
        if (c == '"') {
            std::string s;
            ++i;
            for (;;) {
                if (i >= n || src[i] == '\r' || src[i] == '\n')
                    throw LexError{err::UnterminatedString, line, colOf(start)};
                if (src[i] == '"') {
                    if (i + 1 < n && src[i + 1] == '"') {
                        s += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                s += src[i++];
            }
            Token& t = push(T::Str, start);
            t.text = std::move(s);
            continue;
        }
        // The text between the "#" signs is kept raw and not checked here; it must close on the
        // same line, else a Syntax error.
        if (c == '#') {
            size_t j = i + 1;
            while (j < n && src[j] != '#' && src[j] != '\r' && src[j] != '\n') ++j;
            if (j >= n || src[j] != '#') throw LexError{err::Syntax, line, colOf(i)};
            Token& t = push(T::Date, start);
            t.text = std::string(src.substr(i + 1, j - i - 1));
            i = j + 1;
            continue;
        }
        T type;
        size_t len = 1;
        // '\0' at the end of the text, so the two-character checks never read past src.
        char d = i + 1 < n ? src[i + 1] : '\0';
        switch (c) {
            case '(':
                type = T::LParen;
                break;
            case ')':
                type = T::RParen;
                break;
            case ',':
                type = T::Comma;
                break;
            // Reached only when the dot does not start a number.
            case '.':
                type = T::Dot;
                break;
            case '+':
                type = T::Plus;
                break;
            case '-':
                type = T::Minus;
                break;
            case '*':
                type = T::Star;
                break;
            case '/':
                type = T::Slash;
                break;
            case '\\':
                type = T::Backslash;
                break;
            case '^':
                type = T::Caret;
                break;
            // Reached only when "&" is not a number prefix.
            case '&':
                type = T::Amp;
                break;
            case '=':
                type = T::Eq;
                break;
            case '<':
                // "<>", "<=" and ">=" are the only two-character operators; len moves i past both
                // characters.
                if (d == '>')
                    type = T::Ne, len = 2;
                else if (d == '=')
                    type = T::Le, len = 2;
                else
                    type = T::Lt;
                break;
            case '>':
                if (d == '=')
                    type = T::Ge, len = 2;
                else
                    type = T::Gt;
                break;
            // Any character not handled above, such as "!" or "$", is InvalidChar at its own
            // column.
            default:
                throw LexError{err::InvalidChar, line, colOf(i)};
        }
        push(type, start);
        i += len;
    }
    // push rather than newline: the last statement always gets a Newline, even when the text
    // already ended with one, which then gives two in a row.
    push(T::Newline, n);
    // Eof carries the last line and the column just past the final character.
    Token end;
    end.type = T::Eof;
    end.line = line;
    end.col = colOf(n);
    out.push_back(end);
    return out;
}

}  // namespace zn::vbs
