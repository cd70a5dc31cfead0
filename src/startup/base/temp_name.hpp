// Names of new files made beside the file they are about to replace by a
// rename: hidden, unforeseeable, and recognisable as left over.
#pragma once

#include <string>
#include <string_view>

namespace startup::base {

// "." name "." and eight hexadecimal digits that another process cannot
// well foresee; a long name is cut so that the whole stays within 255 bytes.
std::string TempNameFor(std::string_view name);

// Whether entry is a name TempNameFor(name) may have given.
bool IsTempNameOf(std::string_view entry, std::string_view name);

}  // namespace startup::base
