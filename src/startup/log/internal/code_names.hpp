// Not API: part of the logging library's machinery, not installed.
// Names the code addresses of this process for call stacks built without
// line tables: by the program's own function symbols, else by the dynamic
// linker's, else by the bare address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace startup::log::internal {

// What is known of the code at one address.
struct CodeName {
  // The function's name, demangled; "<object>+0x<offset>" for unnamed code
  // of a shared object; "0x<address>" when nothing names it.
  std::string text;
  // Whether the function lies in the logging package (namespace
  // startup::log).
  bool inPackage = false;
};

// Names the code at address: the program's symbol table (.symtab of
// /proc/self/exe, placed by its load address) first, then dladdr. The
// symbol table is read at the first call, once for every thread, and kept.
CodeName NameCode(std::uintptr_t address);

// The demangled form of a C++ symbol name; any other name (a C function's,
// or one the demangler does not take) comes back as it is.
std::string Demangle(std::string_view symbol);

// Whether a mangled symbol names something of namespace startup::log or
// nested in it: a function or member of it (also in an unnamed namespace
// inside it), or a lambda or local class in one of its functions.
bool InLoggingPackage(std::string_view symbol);

}  // namespace startup::log::internal
