// ScriptError: a VBScript run-time or compilation error with its number, description and position.
// Thrown through the interpreter; On Error Resume Next catches it per statement.
#pragma once

#include <string>

namespace zn::vbs {

struct ScriptError {
    int number = 0;
    std::string description;
    std::string source;
    int line = 0;          // 1-based; 0 until the failing statement is known
    int column = 0;        // 1-based
    bool compile = false;  // a compilation (syntax) error
    bool fatal = false;    // stops the script even under On Error Resume Next (time-out)
};

// The standard description of a VBScript error number ("" when unknown).
const char* ErrorText(int number);

[[noreturn]] void Throw(int number);
[[noreturn]] void Throw(int number, std::string description);

namespace err {
constexpr int InvalidCall = 5;
constexpr int Overflow = 6;
constexpr int OutOfMemory = 7;
constexpr int Subscript = 9;
constexpr int ArrayFixed = 10;
constexpr int DivByZero = 11;
constexpr int TypeMismatch = 13;
constexpr int OutOfStack = 28;
constexpr int SubNotDefined = 35;
constexpr int BadFileMode = 54;
constexpr int FileNotFound = 53;
constexpr int FileExists = 58;
constexpr int PastEnd = 62;
constexpr int PermissionDenied = 70;
constexpr int PathNotFound = 76;
constexpr int ObjectNotSet = 91;
constexpr int InvalidNull = 94;
constexpr int ObjectRequired = 424;
constexpr int CantCreate = 429;
constexpr int NoSuchMember = 438;
constexpr int NotOptional = 449;
constexpr int WrongArgs = 450;
constexpr int NotCollection = 451;
constexpr int KeyExists = 457;
constexpr int Undefined = 500;
constexpr int IllegalAssign = 501;
constexpr int ClassNotDefined = 506;
constexpr int ElementNotFound = 32811;
constexpr int RegexSyntax = 5017;
constexpr int Timeout = -2147467260;  // E_ABORT: the script ran past the control's time-out
// Compilation errors.
constexpr int Syntax = 1002;
constexpr int ExpectedLParen = 1005;
constexpr int ExpectedRParen = 1006;
constexpr int ExpectedIdent = 1010;
constexpr int ExpectedEquals = 1011;
constexpr int ExpectedIf = 1012;
constexpr int ExpectedTo = 1013;
constexpr int ExpectedEnd = 1014;
constexpr int ExpectedFunction = 1015;
constexpr int ExpectedSub = 1016;
constexpr int ExpectedThen = 1017;
constexpr int ExpectedWend = 1018;
constexpr int ExpectedLoop = 1019;
constexpr int ExpectedNext = 1020;
constexpr int ExpectedCase = 1021;
constexpr int ExpectedSelect = 1022;
constexpr int ExpectedExpression = 1023;
constexpr int ExpectedStatement = 1024;
constexpr int ExpectedEndOfStatement = 1025;
constexpr int ExpectedInteger = 1026;
constexpr int ParensOnSubCall = 1044;
constexpr int ExpectedWhileUntil = 1027;
constexpr int ExpectedWith = 1029;
constexpr int InvalidNumber = 1031;
constexpr int InvalidChar = 1032;
constexpr int UnterminatedString = 1033;
constexpr int InvalidExit = 1039;
constexpr int NameRedefined = 1041;
constexpr int ExpectedLiteral = 1045;
constexpr int ExpectedIn = 1046;
constexpr int ExpectedClass = 1047;
constexpr int ExpectedProperty = 1050;
}  // namespace err

}  // namespace zn::vbs
