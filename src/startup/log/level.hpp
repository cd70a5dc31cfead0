// Log levels: seven graded values, smaller is more severe, and their names,
// five-character tags and terminal colours.
#pragma once

#include <string_view>

#include "startup/color/color.hpp"

namespace startup::log {

class Level;

// The interface through which levels travel. Level is its only implementation.
class Leveler {
 public:
  virtual ~Leveler() = default;
  // The level's terminal colour, or null for a number without one.
  virtual const color::Color* Color() const = 0;
  // The level's number; every comparison between levels is made on it.
  virtual int Int() const = 0;
  // Whether this level, taken as a maximum, admits other: other.Int() <= Int().
  virtual bool IsEnabled(const Level& other) const = 0;
  // The level itself ("Level" in the interface's vocabulary; C++ reserves
  // that name for the constructor of Level).
  virtual Level ToLevel() const = 0;
  // The display name; "Unknown" for a number without one.
  virtual std::string_view String() const = 0;
  // "[" + five-character tag + "]"; "[]" for a number without a name.
  virtual std::string_view Tag() const = 0;
};

class Level final : public Leveler {
 public:
  constexpr Level() = default;
  constexpr explicit Level(int number) : number_(number) {}

  const color::Color* Color() const override;
  int Int() const override { return number_; }
  bool IsEnabled(const Level& other) const override { return other.number_ <= number_; }
  Level ToLevel() const override { return *this; }
  std::string_view String() const override;
  std::string_view Tag() const override;

  friend constexpr bool operator==(const Level& a, const Level& b) { return a.number_ == b.number_; }
  friend constexpr auto operator<=>(const Level& a, const Level& b) { return a.number_ <=> b.number_; }

 private:
  int number_ = 0;
};

inline const Level LevelFatal{0};
inline const Level LevelError{1};
inline const Level LevelWarn{2};
inline const Level LevelOkay{3};
inline const Level LevelInfo{4};
inline const Level LevelProgress{5};
inline const Level LevelDebug{6};

// The name of a level number; "Unknown" outside the table.
std::string_view levelName(int number);
// The five-character tag of a level name; empty for a name without one.
std::string_view levelTag(std::string_view name);

}  // namespace startup::log
