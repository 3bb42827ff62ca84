// The builtins of evaluated text and scripts: output (PRINT, SHOW), lists
// (LEN, APPEND, REMOVE), control (IIF is parsed as a special form, EVAL,
// EVALUATE), loops (WHILE, FOR), routines and variables (ROUTINE, PRIVATE, PUBLIC), the text
// helpers a condition over fields needs (UPPER, TRIM, VAL, STR, SUBSTR, CHR, ...),
// numbers (INT, ROUND, ABS, MIN, MAX), DATE, ENV and SLEEPMS.
#pragma once

namespace kv::core {

void register_builtins();

}  // namespace kv::core
