// The line a benchmark prints for each of its figures, which scripts/bench
// collects: the measured ratio against a baseline of the same run, beside its
// goal, and whether the goal is met.
#pragma once

#include <cstdio>
#include <string_view>

namespace quorbel::testing {

// Prints "figure: NAME = 1.42x (goal <= 1.1x): met" (or ": not met") and
// flushes it, so that a reader of a pipe has it even if the program is stopped
// later. A figure whose measurement failed (`measured` false) meets no goal.
// Returns whether the goal is met.
inline bool print_figure(std::string_view name, double ratio, double goal, bool measured = true) {
  const bool met = measured && ratio <= goal;
  std::printf("figure: %.*s = %.2fx (goal <= %gx): %s\n", static_cast<int>(name.size()),
              name.data(), ratio, goal, met ? "met" : "not met");
  std::fflush(stdout);
  return met;
}

}  // namespace quorbel::testing
