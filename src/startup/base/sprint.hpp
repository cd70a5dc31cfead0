// The default text form of values and the two ways of joining them.
//
// Texts (std::string, std::string_view, C strings, a single char) stand as
// they are; integers print in decimal, bool as true/false, floating point in
// the shortest form that reads back the same, an Error as its text, and any
// type with a String() member as what that gives. Should String() throw,
// the exception's text stands in its place: making a text never throws on
// a value's account.
//
// Sprint puts a space only between two neighbouring values neither of which
// is a text; SprintSpaced puts one between every two.
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

#include "startup/base/error.hpp"

namespace startup::base {

namespace detail {

template <class T>
concept Text = std::convertible_to<const T&, std::string_view> || std::same_as < std::remove_cv_t<T>,
char > ;

template <class T>
concept Stringer = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string_view>;
};

void appendDouble(std::string& out, double v);

// Appends what the exception being handled says: its what() for a
// standard exception, "unknown exception" for anything else. Called in a
// catch block.
void appendCurrentException(std::string& out);

// A value's String(), or, should it throw, the exception's text in its
// place: making a text never throws.
template <class T>
void appendStringer(std::string& out, const T& v) {
  try {
    out += std::string_view(v.String());
  } catch (...) {
    appendCurrentException(out);
  }
}

template <class T>
void appendValue(std::string& out, const T& v) {
  if constexpr (std::same_as<T, char>) {
    out += v;
  } else if constexpr (std::is_pointer_v<T>) {
    static_assert(Text<T>, "no default text form for this pointer type");
    if (v == nullptr) {
      out += "(null)";
    } else {
      out += v;
    }
  } else if constexpr (Text<T>) {
    out += std::string_view(v);
  } else if constexpr (std::same_as<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::integral<T>) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
  } else if constexpr (std::floating_point<T>) {
    appendDouble(out, static_cast<double>(v));
  } else if constexpr (std::same_as<T, Error>) {
    out += v.Text();
  } else if constexpr (Stringer<T>) {
    appendStringer(out, v);
  } else {
    static_assert(sizeof(T) == 0, "no default text form for this type");
  }
}

}  // namespace detail

// Appends the values to out, a space only between two non-text neighbours.
template <class... A>
void SprintTo(std::string& out, const A&... values) {
  [[maybe_unused]] bool previousIsValue = false;
  [[maybe_unused]] bool first = true;
  (
      [&] {
        constexpr bool isText = detail::Text<A>;
        if (!first && previousIsValue && !isText) out += ' ';
        detail::appendValue(out, values);
        previousIsValue = !isText;
        first = false;
      }(),
      ...);
}

// Appends the values to out with one space between every two.
template <class... A>
void SprintSpacedTo(std::string& out, const A&... values) {
  [[maybe_unused]] bool first = true;
  (
      [&] {
        if (!first) out += ' ';
        detail::appendValue(out, values);
        first = false;
      }(),
      ...);
}

template <class... A>
std::string Sprint(const A&... values) {
  std::string out;
  SprintTo(out, values...);
  return out;
}

template <class... A>
std::string SprintSpaced(const A&... values) {
  std::string out;
  SprintSpacedTo(out, values...);
  return out;
}

}  // namespace startup::base
