#pragma once
// The demangled form of a C++ type name (std::type_info::name(), Itanium ABI), written
// into the caller's buffer, for the terminate handler: no allocation, no lock, bounded
// stack. It knows the names an uncaught exception's type has in practice (built-in types,
// qualifiers, pointers and references, namespaces and nested classes, template arguments
// that are types, integers or booleans, the std:: abbreviations, back-references) and
// writes them as __cxa_demangle does; for any other form (function, array and member
// pointer types, template parameters, expressions, local and unnamed types, ABI tags) it
// answers false and the caller keeps the mangled name.

#include <cstddef>

// False, with `out` empty, when the name is not of the forms above or does not fit.
bool FLTDemangleTypeName(const char* mangled, char* out, size_t size);
