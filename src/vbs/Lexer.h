// Lexer: turns VBScript source text into tokens with 1-based line and column.
// Keywords and names are case-insensitive; comments and line continuations disappear here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zn::vbs {

enum class T : uint8_t {
    Eof,
    Newline,  // end of a line
    Colon,    // ':' between statements on one line
    Name,
    Int,
    Float,
    Str,
    Date,
    LParen,
    RParen,
    Comma,
    Dot,
    Plus,
    Minus,
    Star,
    Slash,
    Backslash,
    Caret,
    Amp,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    // Keywords
    And,
    As,
    ByRef,
    ByVal,
    Call,
    Case,
    Class,
    Const,
    Default,
    Dim,
    Do,
    Each,
    Else,
    ElseIf,
    Empty,
    End,
    Eqv,
    Erase,
    Error,
    Exit,
    Explicit,
    False,
    For,
    Function,
    Get,
    GoTo,
    If,
    Imp,
    In,
    Is,
    Let,
    Loop,
    Me,
    Mod,
    New,
    Next,
    Not,
    Nothing,
    Null,
    On,
    Option,
    Or,
    Preserve,
    Private,
    Property,
    Public,
    ReDim,
    Resume,
    Select,
    Set,
    Step,
    Sub,
    Then,
    To,
    True,
    Until,
    Wend,
    While,
    With,
    Xor
};

struct Token {
    T type = T::Eof;
    int line = 1;
    int col = 1;
    bool spaceBefore = false;  // whitespace before the token (tells "a (b)" from "a(b)")
    std::string text;          // name as written, string contents, number or date text
    double num = 0;
    int64_t ival = 0;
};

struct LexError {
    int number;
    int line;
    int col;
};

// Throws LexError on an unterminated string, a bad number or an invalid character.
std::vector<Token> Lex(std::string_view src);
const char* TokenName(T t);
bool IsKeyword(T t);

}  // namespace zn::vbs
