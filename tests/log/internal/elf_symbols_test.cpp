/*
 * Builds small ELF images in memory and checks which functions ReadFunctionSymbols takes from them
 * and what FindFunction then answers for an address. Image lays out headers, symbols and strings
 * from a list of SymbolSpec rows, and all tests but the Thumb one use the list kSymbols. The tests
 * of bad input spoil a copy of a good Image, or cut it short, and compare what is still read with
 * what the whole image gives.
 */
#include "startup/log/internal/elf_symbols.hpp"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace startup::log::internal {
namespace {

using Ehdr = ElfW(Ehdr);
using Shdr = ElfW(Shdr);
using Sym = ElfW(Sym);

struct SymbolSpec {
  const char* name;  // null: a name offset beyond the string table
  std::uintptr_t value;
  std::uintptr_t size;
  unsigned char type;
  unsigned char binding;
  bool defined = true;
};

// A small ELF image of this process's kind: a header, the section headers
// (null, .symtab, .strtab), the symbol table and its string table.
struct Image {
  std::vector<std::byte> bytes;
  std::size_t symtabHeader = 0, strtabHeader = 0;

  explicit Image(const std::vector<SymbolSpec>& symbols) {
    std::string strings(1, '\0');
    // ELF reserves entry 0 of a symbol table for a null symbol, so the specs start at entry 1.
    std::vector<Sym> table(1, Sym{});
    for (const auto& s : symbols) {
      Sym sym{};
      // Taken before the name is appended, so it is the offset where the name will start: 1 for
      // weak_fn, then 1 + 7 + 1 = 9 for local_alias. An empty name still gets an offset of its
      // own, which points straight at a zero byte.
      sym.st_name = s.name == nullptr ? 0xffffff : static_cast<ElfW(Word)>(strings.size());
      if (s.name != nullptr) strings.append(s.name).push_back('\0');
      sym.st_value = s.value;
      sym.st_size = s.size;
      // The binding fills the high four bits and the type the low four: a weak function is (2 <<
      // 4) | 2 = 0x22.
      sym.st_info = static_cast<unsigned char>((s.binding << 4) | s.type);
      sym.st_shndx = s.defined ? 1 : SHN_UNDEF;
      table.push_back(sym);
    }
    // The parts follow each other without gaps. With kSymbols on a 64-bit system the section
    // headers start at 64, the symbols at 64 + 3 * 64 = 256 and the strings at 256 + 11 * 24 =
    // 520. The strings come last, so a cut anywhere before them loses every name.
    const std::size_t shoff = sizeof(Ehdr);
    const std::size_t symOff = shoff + 3 * sizeof(Shdr);
    const std::size_t strOff = symOff + table.size() * sizeof(Sym);
    Shdr sections[3]{};
    sections[1].sh_type = SHT_SYMTAB;
    sections[1].sh_offset = symOff;
    sections[1].sh_size = table.size() * sizeof(Sym);
    // The index of .strtab among the section headers, which is how a reader gets from the symbols
    // to their names.
    sections[1].sh_link = 2;
    sections[1].sh_entsize = sizeof(Sym);
    sections[2].sh_type = SHT_STRTAB;
    sections[2].sh_offset = strOff;
    sections[2].sh_size = strings.size();
    // Byte offsets into bytes, not section indexes, so that tests can pass them to get and put.
    symtabHeader = shoff + sizeof(Shdr);
    strtabHeader = shoff + 2 * sizeof(Shdr);

    Ehdr h{};
    std::memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    h.e_ident[EI_DATA] = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    h.e_ident[EI_VERSION] = EV_CURRENT;
    h.e_type = ET_EXEC;
    h.e_shoff = shoff;
    h.e_shentsize = sizeof(Shdr);
    h.e_shnum = 3;
    bytes.resize(strOff + strings.size());
    put(0, h);
    std::memcpy(bytes.data() + symOff, table.data(), table.size() * sizeof(Sym));
    std::memcpy(bytes.data() + strOff, strings.data(), strings.size());
    std::memcpy(bytes.data() + shoff, sections, sizeof sections);
  }

  template <class T>
  T get(std::size_t offset) const {
    // Copied rather than cast, since a byte buffer promises no alignment for T at an arbitrary
    // offset. Neither get nor put checks the range: offset + sizeof(T) must not exceed
    // bytes.size().
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
  }
  template <class T>
  void put(std::size_t offset, const T& v) {
    std::memcpy(bytes.data() + offset, &v, sizeof v);
  }
};

// The order matters. weak_fn comes before lower addresses, so the result has to be sorted, and
// global_fn stands between its two aliases, so keeping simply the first or the last entry at
// 0x1000 would give the wrong name.
const std::vector<SymbolSpec> kSymbols = {
    {"weak_fn", 0x1040, 0x10, STT_FUNC, STB_WEAK},     {"local_alias", 0x1000, 0x20, STT_FUNC, STB_LOCAL},
    {"global_fn", 0x1000, 0x20, STT_FUNC, STB_GLOBAL},  // the name kept for 0x1000
    {"weak_alias", 0x1000, 0x20, STT_FUNC, STB_WEAK},  {"an_object", 0x2000, 0x40, STT_OBJECT, STB_GLOBAL},
    {"an_import", 0, 0, STT_FUNC, STB_GLOBAL, false},  {"no_size", 0x3000, 0, STT_FUNC, STB_GLOBAL},
    {"", 0x4000, 0x10, STT_FUNC, STB_LOCAL},           {nullptr, 0x5000, 0x10, STT_FUNC, STB_GLOBAL},
    {"static_fn", 0x1060, 0x08, STT_FUNC, STB_LOCAL},  // the last name in the string table
};

// Ten symbols become three: the object, the import, the one without a size and the two without a
// usable name drop out, and the three at 0x1000 count as one.
TEST(ElfSymbols, KeepsDefinedSizedNamedFunctionsSortedOnePerStart) {
  const Image image(kSymbols);
  const std::vector<FunctionSymbol> want = {
      {0x1000, 0x20, "global_fn"}, {0x1040, 0x10, "weak_fn"}, {0x1060, 0x08, "static_fn"}};
  EXPECT_EQ(ReadFunctionSymbols(image.bytes), want);
}

// A function covers its start up to, but not including, start + size: global_fn ends at 0x1000 +
// 0x20 = 0x1020, so 0x101f is inside it and 0x1020 is not.
TEST(ElfSymbols, FindFunctionByAddress) {
  const Image image(kSymbols);
  const auto functions = ReadFunctionSymbols(image.bytes);
  struct {
    std::uintptr_t address;
    const char* want;  // null: none
  } cases[] = {
      {0x0fff, nullptr}, {0x1000, "global_fn"}, {0x101f, "global_fn"},
      {0x1020, nullptr}, {0x1047, "weak_fn"},   {0x1060, "static_fn"},
      {0x1068, nullptr}, {0x2000, nullptr},     {~std::uintptr_t{0}, nullptr},
  };
  for (const auto& c : cases) {
    const FunctionSymbol* f = FindFunction(functions, c.address);
    if (c.want == nullptr) {
      // The message is evaluated only when the check fails, and then f is not null, so f->name can
      // be read here.
      EXPECT_EQ(f, nullptr) << std::hex << c.address << " found in " << f->name;
    } else {
      ASSERT_NE(f, nullptr) << std::hex << c.address;
      EXPECT_EQ(f->name, c.want) << std::hex << c.address;
    }
  }
  EXPECT_EQ(FindFunction({}, 0x1000), nullptr);
}

TEST(ElfSymbols, ThumbBitIsClearedOnArmOnly) {
  // Bit 0 of a function's value marks Thumb code on 32-bit ARM and is not part of the address, so
  // 0x1081 starts at 0x1080 there. Elsewhere an odd start is an ordinary address.
  const Image image({{"thumb_fn", 0x1081, 0x08, STT_FUNC, STB_GLOBAL}});
  const auto functions = ReadFunctionSymbols(image.bytes);
  ASSERT_EQ(functions.size(), 1u);
#if defined(__arm__)
  EXPECT_EQ(functions[0].start, 0x1080u);
#else
  EXPECT_EQ(functions[0].start, 0x1081u);
#endif
}

TEST(ElfSymbols, ImagesOfAnotherKindGiveNothing) {
  const Image good(kSymbols);
  struct {
    const char* label;
    void (*spoil)(Image&);
  } cases[] = {
      {"not ELF", [](Image& i) { i.bytes[1] = std::byte{'X'}; }},
      {"the other word size",
       [](Image& i) { i.bytes[EI_CLASS] = std::byte{sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64}; }},
      {"the other byte order",
       [](Image& i) {
         i.bytes[EI_DATA] = std::byte{std::endian::native == std::endian::little ? ELFDATA2MSB : ELFDATA2LSB};
       }},
      {"section headers of another size",
       [](Image& i) {
         auto h = i.get<Ehdr>(0);
         h.e_shentsize = sizeof(Shdr) + 8;
         i.put(0, h);
       }},
      {"no symbol table (stripped)",
       [](Image& i) {
         auto s = i.get<Shdr>(i.symtabHeader);
         s.sh_type = SHT_PROGBITS;
         i.put(i.symtabHeader, s);
       }},
      {"empty", [](Image& i) { i.bytes.clear(); }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that one case's damage does not carry over into the next.
    Image image = good;
    c.spoil(image);
    EXPECT_TRUE(ReadFunctionSymbols(image.bytes).empty()) << c.label;
  }
}

// Offsets and sizes that point outside the image, or that overflow when
// added, give nothing and read nothing outside it.
TEST(ElfSymbols, DamagedHeadersReadNothingOutside) {
  // Nine below the wrap to zero, so adding even a small offset overflows. As the symbol table's
  // size on a 64-bit system, 256 + kHuge wraps to 247, which lies inside the image: a bounds check
  // on the plain sum would pass.
  constexpr auto kHuge = ~ElfW(Off){0} - 8;
  const Image good(kSymbols);
  struct {
    const char* label;
    void (*spoil)(Image&);
    std::size_t want;  // functions still read
  } cases[] = {
      {"section headers beyond the end",
       [](Image& i) {
         auto h = i.get<Ehdr>(0);
         h.e_shoff = kHuge;
         i.put(0, h);
       },
       0},
      {"more section headers than there are",
       [](Image& i) {
         auto h = i.get<Ehdr>(0);
         // On a 64-bit system this claims 64 + 65535 * 64 = 4194304 bytes of headers and section
         // headers. The three real section headers still lie inside the image, so the functions
         // are still found.
         h.e_shnum = 0xffff;
         i.put(0, h);
       },
       3},
      {"symbols beyond the end",
       [](Image& i) {
         auto s = i.get<Shdr>(i.symtabHeader);
         s.sh_offset = kHuge;
         i.put(i.symtabHeader, s);
       },
       0},
      {"a symbol table whose size overflows",
       [](Image& i) {
         auto s = i.get<Shdr>(i.symtabHeader);
         s.sh_size = kHuge;
         i.put(i.symtabHeader, s);
       },
       0},
      {"a string table whose size overflows",
       [](Image& i) {
         auto s = i.get<Shdr>(i.strtabHeader);
         s.sh_size = kHuge;
         i.put(i.strtabHeader, s);
       },
       0},
      {"the string table cut before the last name's end",
       [](Image& i) {
         auto s = i.get<Shdr>(i.strtabHeader);
         // Takes "fn" and the closing zero byte off the table, though the bytes remain in the
         // image. The name must be judged against the section's size, not the image's end.
         s.sh_size -= 3;
         i.put(i.strtabHeader, s);
       },
       2},  // static_fn's name no longer ends inside it
      {"the string table's link beyond the section headers",
       [](Image& i) {
         auto s = i.get<Shdr>(i.symtabHeader);
         s.sh_link = 7;
         i.put(i.symtabHeader, s);
       },
       0},
      {"the link to a section that is no string table",
       [](Image& i) {
         auto s = i.get<Shdr>(i.symtabHeader);
         // Section 1 is the symbol table itself: inside the image, but of the wrong type.
         s.sh_link = 1;
         i.put(i.symtabHeader, s);
       },
       0},
  };
  for (const auto& c : cases) {
    Image image = good;
    c.spoil(image);
    const auto copy = std::make_unique<std::byte[]>(image.bytes.size());
    std::memcpy(copy.get(), image.bytes.data(), image.bytes.size());
    EXPECT_EQ(ReadFunctionSymbols({copy.get(), image.bytes.size()}).size(), c.want) << c.label;
  }
}

// Every prefix of an image, each in a heap block of exactly its size (so
// that AddressSanitizer sees a read beyond it), gives some of the image's
// functions and never one it does not have.
TEST(ElfSymbols, EveryCutImageGivesPartOfTheWhole) {
  const Image image(kSymbols);
  const auto whole = ReadFunctionSymbols(image.bytes);
  for (std::size_t n = 0; n <= image.bytes.size(); ++n) {
    const auto cut = std::make_unique<std::byte[]>(n);
    if (n > 0) std::memcpy(cut.get(), image.bytes.data(), n);
    const auto got = ReadFunctionSymbols({cut.get(), n});
    for (const auto& f : got) {
      // A cut between the names local_alias and global_fn is the telling one: a reader that used
      // the remaining strings would name 0x1000 local_alias, which the whole image does not give.
      EXPECT_NE(std::find(whole.begin(), whole.end(), f), whole.end()) << "cut at " << n << ": " << f.name;
    }
    if (n == image.bytes.size()) {
      EXPECT_EQ(got, whole);
    }
  }
}

}  // namespace
}  // namespace startup::log::internal
