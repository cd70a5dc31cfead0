#include "startup/log/internal/code_names.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "startup/base/fd.hpp"
#include "startup/log/internal/elf_symbols.hpp"

namespace startup::log::internal {

namespace {

// The program's own functions, as its symbol table lists them.
struct ProgramFunctions {
  std::uintptr_t loadAddress = 0;         // where a position-independent program was placed; 0 otherwise
  std::vector<FunctionSymbol> functions;  // their names point into the mapped file, kept for good
};

// The program's file, mapped for reading; empty when it cannot be (no /proc).
std::span<const std::byte> mapOwnExecutable() {
  auto [fd, err] = base::OpenFile("/proc/self/exe", O_RDONLY);
  struct stat st {};
  if (err || fstat(fd.Get(), &st) != 0 || st.st_size <= 0) return {};
  const auto size = static_cast<std::size_t>(st.st_size);
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
  if (p == MAP_FAILED) return {};
  return {static_cast<const std::byte*>(p), size};
}

// The load address of the program, which dl_iterate_phdr lists first.
std::uintptr_t programLoadAddress() {
  std::uintptr_t address = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
        return 1;  // the first is enough
      },
      &address);
  return address;
}

// Read at the first call; never freed, as a call stack may be taken on
// any thread until the process ends.
const ProgramFunctions& programFunctions() {
  static const ProgramFunctions* const program =
      new ProgramFunctions{programLoadAddress(), ReadFunctionSymbols(mapOwnExecutable())};
  return *program;
}

void appendHex(std::string& out, std::uintptr_t value) {
  char buf[2 * sizeof value];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, 16);
  out += "0x";
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

CodeName named(std::string_view symbol) { return {Demangle(symbol), InLoggingPackage(symbol)}; }

}  // namespace

std::string Demangle(std::string_view symbol) {
  // Only "_Z" names: the demangler also takes the codes of types, and would
  // turn a C function called "f" into "float".
  if (!symbol.starts_with("_Z")) return std::string(symbol);
  const std::string mangled(symbol);
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : mangled;
}

bool InLoggingPackage(std::string_view symbol) {
  if (!symbol.starts_with("_Z")) return false;
  symbol.remove_prefix(2);
  // "Z<function>E<entity>": something local to a function; what counts is
  // the function, which follows.
  while (symbol.starts_with('Z')) symbol.remove_prefix(1);
  if (!symbol.starts_with('N')) return false;  // not nested in a namespace or class
  symbol.remove_prefix(1);
  // The qualifiers of a member function (restrict, volatile, const, & or &&).
  for (const char qualifier : {'r', 'V', 'K'}) {
    if (symbol.starts_with(qualifier)) symbol.remove_prefix(1);
  }
  if (symbol.starts_with('R') || symbol.starts_with('O')) symbol.remove_prefix(1);
  return symbol.starts_with("7startup3log");
}

CodeName NameCode(std::uintptr_t address) {
  const ProgramFunctions& program = programFunctions();
  if (const FunctionSymbol* f = FindFunction(program.functions, address - program.loadAddress)) {
    return named(f->name);
  }
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(address), &info) != 0) {
    if (info.dli_sname != nullptr && *info.dli_sname != '\0') return named(info.dli_sname);
    if (info.dli_fname != nullptr && *info.dli_fname != '\0') {
      CodeName name{info.dli_fname, false};
      name.text += '+';
      appendHex(name.text, address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
      return name;
    }
  }
  CodeName name;
  appendHex(name.text, address);
  return name;
}

}  // namespace startup::log::internal
