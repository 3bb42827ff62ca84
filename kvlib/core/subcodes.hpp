// The subcodes of the runtime core's errors, in one table: evaluation of
// text, its operators and builtins report as subsystem BASE; the state
// tables, the active server and the resistance registry as KVLIB. Every
// error of the core takes its number here. The other folders keep tables of
// their own (subcodes.hpp) in their own thousands, so that no two errors
// under one subsystem name share a number (scripts/check-subcodes); the
// application's BASE numbers are app/subcodes.hpp's.
#pragma once

namespace kv::core::subcode {

inline constexpr const char* kEvaluationSubsystem = "BASE";

// BASE: evaluation of text.
inline constexpr int UndefinedRoutine = 1001;  // a call of a name no routine has
inline constexpr int NoVariable = 1003;        // reading a variable that does not exist
inline constexpr int NotCallable = 1004;       // calling a value that is no callable
inline constexpr int TooDeep = 1005;           // routine calls nested too deeply
inline constexpr int Interrupted = 1006;       // the user stopped the run
inline constexpr int BudgetSpent = 1007;       // a harness's bound on evaluation steps used up
inline constexpr int IndexNotList = 1068;      // [] on a value that is no list
inline constexpr int BadPosition = 1069;       // a list position that is no whole number

// BASE: an operand of the wrong kind, one number per operator
// (operand_subcode() in operators.hpp gives an operator's).
inline constexpr int NegOperand = 1071;        // unary -
inline constexpr int PlusOperand = 1072;       // unary +
inline constexpr int NotOperand = 1073;        // .NOT.
inline constexpr int AddOperand = 1074;        // +
inline constexpr int SubOperand = 1075;        // -
inline constexpr int MulOperand = 1076;        // *
inline constexpr int DivOperand = 1077;        // /
inline constexpr int LogicalOperand = 1078;    // .AND., .OR. and IIF's condition
inline constexpr int EqOperand = 1079;         // =
inline constexpr int ExactEqOperand = 1080;    // ==
inline constexpr int NotEqOperand = 1081;      // !=
inline constexpr int LessOperand = 1082;       // <
inline constexpr int LessEqOperand = 1083;     // <=
inline constexpr int GreaterOperand = 1084;    // >
inline constexpr int GreaterEqOperand = 1085;  // >=
inline constexpr int ModOperand = 1086;        // %

// BASE: builtins and the limits of what evaluation builds.
inline constexpr int BuiltinArgument = 1099;  // a builtin's argument of the wrong kind
inline constexpr int TooLarge = 1101;         // a result longer than max_built_size()
inline constexpr int OutOfMemory = 1102;      // memory ran out while a routine ran
inline constexpr int WriteFailed = 1103;      // PRINT could not write standard output
inline constexpr int Bound = 1132;            // reading a list position outside the list
inline constexpr int BoundAssign = 1133;      // assigning a list position outside the list
inline constexpr int RemoveBound = 1134;      // REMOVE of a position outside the list
inline constexpr int ZeroDivisor = 1340;      // division by zero (passed over quietly)
inline constexpr int Syntax = 1449;           // a text that does not parse

inline constexpr const char* kStateSubsystem = "KVLIB";

// KVLIB: the state tables and the active server.
inline constexpr int NoTable = 2001;       // a state table read before KV_ON made it
inline constexpr int TableNotList = 2002;  // a state table that holds no list
inline constexpr int NoServer = 2003;      // no server record at the active server number
inline constexpr int ShortRecord = 2004;   // a record shorter than the field read from it
inline constexpr int CounterFull = 2005;   // a server record's id counter with no next id

// KVLIB: the resistance registry.
inline constexpr int CallTextNotText = 2101;  // a registered call text that is no text
inline constexpr int AddressNotText = 2102;   // an address argument that is no text

}  // namespace kv::core::subcode
