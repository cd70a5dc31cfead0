// Not API: part of the logging library's machinery, not installed.
// The function symbols of an ELF image (its .symtab and .strtab), which name
// the code of a program that has no line tables to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace startup::log::internal {

// One function of an ELF image: where its code lies, at the addresses the
// image was linked for, and its symbol name.
struct FunctionSymbol {
  std::uintptr_t start = 0;
  std::uintptr_t size = 0;
  std::string_view name;  // points into the image

  bool operator==(const FunctionSymbol&) const = default;
};

// The functions of an ELF image of this process's word size and byte order:
// the defined STT_FUNC symbols of its symbol table (.symtab) that have a
// size and a name, sorted by start, one per start (a global name before a
// weak one before a local one). On 32-bit ARM the bit that marks Thumb code
// is cleared from the start. Empty when the image is not such an ELF file
// or has no symbol table (a stripped program). Nothing outside the image is
// read: of a cut or damaged image, what does not lie wholly inside it (a
// section, a name) is left out.
std::vector<FunctionSymbol> ReadFunctionSymbols(std::span<const std::byte> image);

// The function whose code holds address, or null.
const FunctionSymbol* FindFunction(const std::vector<FunctionSymbol>& functions, std::uintptr_t address);

}  // namespace startup::log::internal
