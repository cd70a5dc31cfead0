// The restart-code text on arbitrary bytes, against a reference: the text is
// split at every ","; a piece counts when it is an optional "+" or "-"
// followed by decimal digits only, whose value lies within int and is
// greater than 0; without any such piece the codes are {124}. The result is
// never empty, every code is positive and is recognised as an exit code.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "startup/supervisor/rules.hpp"

namespace {

using startup::fuzz::fail;
using startup::fuzz::quoted;
using startup::fuzz::require;

bool referenceCode(std::string_view piece, int& code) {
  bool negative = false;
  if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty()) return false;
  std::int64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > INT_MAX) return false;  // a negative piece is skipped in any case
  }
  if (negative || value == 0) return false;
  code = static_cast<int>(value);
  return true;
}

std::vector<int> reference(std::string_view text) {
  std::vector<int> codes;
  for (std::string_view piece : startup::fuzz::split(text, ',')) {
    int code = 0;
    if (referenceCode(piece, code)) codes.push_back(code);
  }
  if (codes.empty()) codes.push_back(124);
  return codes;
}

std::string describe(const std::vector<int>& codes) {
  std::string out = "{";
  for (int c : codes) out += (out.size() > 1 ? "," : "") + std::to_string(c);
  return out + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = startup::fuzz::asText(data, size);
  const std::vector<int> codes = startup::parseRestartCodes(text);
  require(!codes.empty(), "there is always a restart code");
  for (int c : codes) {
    require(c > 0, "every restart code is greater than 0");
    require(startup::isExitCode(c, codes), "every restart code is an exit code");
  }
  const std::vector<int> want = reference(text);
  if (codes != want)
    fail("parseRestartCodes(" + quoted(text) + ") gave " + describe(codes) + ", want " + describe(want));
  return 0;
}
