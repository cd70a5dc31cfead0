// Lexical path helpers with the usual cleaning rules, and the two lookups
// that touch the file system (link resolution, the own executable).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "startup/base/error.hpp"

namespace startup::base {

// The shortest path naming the same file by lexical processing alone:
// repeated separators merged, "." elements dropped, ".." elements removed
// together with the element before them ("/.." is "/"), no trailing
// separator. The empty path is ".".
std::string Clean(std::string_view path);

// The path made absolute against the working directory, then cleaned.
Result<std::string> Abs(std::string_view path);

// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string Join(std::initializer_list<std::string_view> elements);

// Everything but the last element, cleaned; "." when there is no separator.
std::string Dir(std::string_view path);

// The last element, trailing separators dropped; "." for the empty path and
// "/" for a path of separators only.
std::string Base(std::string_view path);

// The absolute path with every symbolic link resolved; the file must exist.
Result<std::string> EvalSymlinks(std::string_view path);

// The path of the running program's executable file.
Result<std::string> Executable();

}  // namespace startup::base
