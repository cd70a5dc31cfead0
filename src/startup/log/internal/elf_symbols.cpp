/*
 * Turns the symbol table of an ELF image held in memory into a sorted list of functions, and looks
 * addresses up in that list. ReadFunctionSymbols checks the header, walks the section headers for
 * symbol tables, follows the link of each to its strings, and gathers candidates that it then
 * sorts and thins to one per start. Offsets and sizes come from the image itself, so the small
 * helpers check them against its length before reading. FindFunction depends on the order the sort
 * leaves, and the names are views that last only as long as the image.
 */
#include "startup/log/internal/elf_symbols.hpp"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace startup::log::internal {

namespace {

using Ehdr = ElfW(Ehdr);
using Shdr = ElfW(Shdr);
using Sym = ElfW(Sym);

constexpr unsigned char kClass = sizeof(ElfW(Addr)) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// A copy of element index of an array of T at offset base of bytes, when it
// lies wholly inside them (copied: the image need not be aligned for T).
template <class T>
std::optional<T> element(std::span<const std::byte> bytes, std::uint64_t base, std::uint64_t index) {
  // The room left is divided, instead of index being multiplied, so that a huge index cannot
  // overflow. With 100 bytes, base 40 and a T of 24 bytes, 60 / 24 is 2: indexes 0 and 1 pass, 2
  // does not.
  if (base > bytes.size() || index >= (bytes.size() - base) / sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data() + base + index * sizeof(T), sizeof(T));
  return value;
}

// The bytes of a section, or none when they do not lie wholly in the image.
std::span<const std::byte> contents(std::span<const std::byte> image, const Shdr& section) {
  // A SHT_NOBITS section occupies no bytes of the file. The offset is compared first because the
  // subtraction after it would wrap for one past the end.
  if (section.sh_type == SHT_NOBITS || section.sh_offset > image.size() ||
      section.sh_size > image.size() - section.sh_offset) {
    return {};
  }
  return image.subspan(section.sh_offset, section.sh_size);
}

std::optional<Ehdr> header(std::span<const std::byte> image) {
  auto h = element<Ehdr>(image, 0, 0);
  // The entry size must match because element steps through the section headers by sizeof(Shdr).
  if (!h || std::memcmp(h->e_ident, ELFMAG, SELFMAG) != 0 || h->e_ident[EI_CLASS] != kClass ||
      h->e_ident[EI_DATA] != kByteOrder || h->e_shentsize != sizeof(Shdr)) {
    return std::nullopt;
  }
  return h;
}

std::optional<Shdr> section(std::span<const std::byte> image, const Ehdr& h, std::uint64_t index) {
  if (index >= h.e_shnum) return std::nullopt;
  return element<Shdr>(image, h.e_shoff, index);
}

// The NUL-terminated name at offset of a string table; empty when it does
// not end inside the table.
std::string_view nameAt(std::span<const std::byte> strings, std::uint64_t offset) {
  if (offset >= strings.size()) return {};
  const auto* first = reinterpret_cast<const char*>(strings.data()) + offset;
  const auto* end = static_cast<const char*>(std::memchr(first, '\0', strings.size() - offset));
  return end == nullptr ? std::string_view() : std::string_view(first, static_cast<std::size_t>(end - first));
}

// Which of several names of one start is kept: global, then weak, then local.
int bindingRank(const Sym& s) {
  // The binding is the upper four bits of st_info in both ELF classes, so the 32-bit macro serves
  // for either.
  switch (ELF32_ST_BIND(s.st_info)) {
    case STB_GLOBAL: return 0;
    case STB_WEAK: return 1;
    default: return 2;
  }
}

struct Candidate {
  FunctionSymbol function;
  int rank;
};

void addFunctions(std::span<const std::byte> symbols, std::span<const std::byte> strings, std::vector<Candidate>& out) {
  // Ends at the first index that does not fit whole, so an empty table adds nothing and a trailing
  // partial symbol is ignored.
  for (std::uint64_t i = 0;; ++i) {
    const auto s = element<Sym>(symbols, 0, i);
    if (!s) return;
    if (ELF32_ST_TYPE(s->st_info) != STT_FUNC || s->st_shndx == SHN_UNDEF || s->st_size == 0) continue;
    const std::string_view name = nameAt(strings, s->st_name);
    if (name.empty()) continue;
    std::uintptr_t start = s->st_value;
#if defined(__arm__)
    start &= ~std::uintptr_t{1};  // the Thumb bit
#endif
    out.push_back({{start, s->st_size, name}, bindingRank(*s)});
  }
}

}  // namespace

std::vector<FunctionSymbol> ReadFunctionSymbols(std::span<const std::byte> image) {
  const auto h = header(image);
  if (!h) return {};
  std::vector<Candidate> found;
  for (std::uint64_t i = 0; i < h->e_shnum; ++i) {
    const auto symtab = section(image, *h, i);
    if (!symtab || symtab->sh_type != SHT_SYMTAB || symtab->sh_entsize != sizeof(Sym)) continue;
    const auto strtab = section(image, *h, symtab->sh_link);
    if (!strtab || strtab->sh_type != SHT_STRTAB) continue;
    addFunctions(contents(image, *symtab), contents(image, *strtab), found);
  }
  // Rank comes second so that the preferred name leads each run of equal starts; the name comes
  // last so that ties do not depend on the table's order.
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.function.start != b.function.start) return a.function.start < b.function.start;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.function.name < b.function.name;
  });
  std::vector<FunctionSymbol> functions;
  functions.reserve(found.size());
  for (const Candidate& c : found) {
    if (functions.empty() || functions.back().start != c.function.start) functions.push_back(c.function);
  }
  return functions;
}

const FunctionSymbol* FindFunction(const std::vector<FunctionSymbol>& functions, std::uintptr_t address) {
  // Finds the first function starting beyond address, so the one before it is the only candidate.
  // For a start of 0x100 and a size of 0x20, 0x11f is inside and 0x120 gives null.
  auto after = std::upper_bound(functions.begin(), functions.end(), address,
                                [](std::uintptr_t a, const FunctionSymbol& f) { return a < f.start; });
  if (after == functions.begin()) return nullptr;
  const FunctionSymbol& f = *std::prev(after);
  return address - f.start < f.size ? &f : nullptr;
}

}  // namespace startup::log::internal
