// The version of KVLIB: the numbers a program can test at compile time, and
// kv::version() (kvlib.hpp) for the library it runs with. The build reads
// the numbers from here; a change of MAJOR is a change that breaks programs.
#pragma once

#define KVLIB_VERSION_MAJOR 1
#define KVLIB_VERSION_MINOR 0
#define KVLIB_VERSION_PATCH 0

// "1.0.0"
#define KVLIB_VERSION_STRING_OF(a, b, c) #a "." #b "." #c
#define KVLIB_VERSION_STRING_EXPANDED(a, b, c) KVLIB_VERSION_STRING_OF(a, b, c)
#define KVLIB_VERSION_STRING \
    KVLIB_VERSION_STRING_EXPANDED(KVLIB_VERSION_MAJOR, KVLIB_VERSION_MINOR, KVLIB_VERSION_PATCH)
