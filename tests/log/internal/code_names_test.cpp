#include "startup/log/internal/code_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "startup/log/callstack.hpp"

// A function of this program that the symbol table must name (outside
// namespace startup::log, taking one of its types).
namespace code_names_test {
[[gnu::noinline]] int probe(const startup::log::CallStack& settings) { return settings.Depth + 1; }
}  // namespace code_names_test

namespace startup::log::internal {
namespace {

std::uintptr_t addressOf(auto* function) { return reinterpret_cast<std::uintptr_t>(function); }

TEST(CodeNames, Demangle) {
  struct {
    const char* symbol;
    const char* want;
  } cases[] = {
      {"_ZN7startup3log6LoggerD1Ev", "startup::log::Logger::~Logger()"},
      {"_ZNKR7startup3log1X1fEv", "startup::log::X::f() const &"},
      {"_ZN7startup3log12_GLOBAL__N_17cutBackEim.cold",
       "startup::log::(anonymous namespace)::cutBack(int, unsigned long) [clone .cold]"},
      {"main", "main"},
      {"f", "f"},  // a C function, not the type code of float
      {"i", "i"},
      {"_Z", "_Z"},  // not a whole name: kept as it is
      {"_Znot a name", "_Znot a name"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Demangle(c.symbol), c.want) << c.symbol;
}

// The package is told by where a function is declared, not by any mention of
// its name: a caller whose parameters are the package's types is the caller's.
TEST(CodeNames, InLoggingPackage) {
  struct {
    const char* symbol;
    bool want;
  } cases[] = {
      {"_ZN7startup3log6LoggerD1Ev", true},
      {"_ZNK7startup3log5Level3IntEv", true},                   // const member
      {"_ZNKR7startup3log1X1fEv", true},                        // const & member
      {"_ZN7startup3log12_GLOBAL__N_17cutBackEim", true},       // unnamed namespace inside
      {"_ZN7startup3log12_GLOBAL__N_17cutBackEim.cold", true},  // its cold part
      {"_ZZN7startup3log7DefaultEvENKUlvE_clEv", true},         // a lambda in one of its functions
      {"_ZZZN7startup3log1fEvENKUlvE_clEvENKUlvE_clEv", true},  // a lambda in that lambda
      {"_ZN7startup4base5Error4TextEv", false},                 // another module of the project
      {"_ZN7startup7logging3fooEv", false},                     // a namespace named alike
      {"_ZN3app7startup3log1fEv", false},                       // app::startup::log
      {"_Z7logHereRN7startup3log6LoggerENS0_5LevelE", false},   // takes the package's types
      {"_ZZ4mainENKUlvE_clEv", false},                          // a lambda in main
      {"_ZNSt6vectorIN7startup3log11logFileInfoESaIS2_EE12emplace_backIJS2_EEERS2_DpOT_", false},
      {"main", false},
      {"_ZN", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(InLoggingPackage(c.symbol), c.want) << c.symbol;
}

TEST(CodeNames, NamesFunctionsOfTheProgramByItsSymbolTable) {
  struct {
    std::uintptr_t address;
    const char* want;
    bool inPackage;
  } cases[] = {
      {addressOf(&code_names_test::probe), "code_names_test::probe(startup::log::CallStack const&)", false},
      {addressOf(&InLoggingPackage),
       "startup::log::internal::InLoggingPackage(std::basic_string_view<char, "
       "std::char_traits<char> >)",
       true},
  };
  for (const auto& c : cases) {
    // The start of the code, and a byte inside it (as a return address minus one is).
    for (const std::uintptr_t address : {c.address, c.address + 1}) {
      const CodeName name = NameCode(address);
      EXPECT_EQ(name.text, c.want);
      EXPECT_EQ(name.inPackage, c.inPackage) << name.text;
    }
  }
}

TEST(CodeNames, AnAddressOfNoCodeIsWrittenInHex) {
  const auto data = std::make_unique<int>(0);
  const std::uintptr_t address = addressOf(data.get());
  char want[2 + 2 * sizeof address + 1];
  std::snprintf(want, sizeof want, "0x%jx", static_cast<std::uintmax_t>(address));
  const CodeName name = NameCode(address);
  EXPECT_EQ(name.text, want);
  EXPECT_FALSE(name.inPackage);
}

// The symbol table is read once, by whichever thread comes first.
TEST(CodeNames, ThreadsNameCodeAtOnce) {
  std::vector<std::string> names(4);
  std::vector<std::thread> threads;
  for (auto& n : names) {
    threads.emplace_back([&n] { n = NameCode(addressOf(&code_names_test::probe)).text; });
  }
  for (auto& t : threads) t.join();
  for (const auto& n : names) EXPECT_EQ(n, "code_names_test::probe(startup::log::CallStack const&)");
}

}  // namespace
}  // namespace startup::log::internal
