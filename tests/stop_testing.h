#pragma once
// Helpers for tests of code that ends the run by throwing a ProgramStop.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "system/message_table.h"
#include "system/stop.h"

namespace tallimer {

// An error number in a failing test's message: "53 (File not found)".
inline void PrintTo(ErrorNumber number, std::ostream* out) {
  *out << static_cast<int>(number);
  if (number == kNormalEnd) {
    *out << " (the normal end)";
  } else {
    *out << " (" << errorText(number) << ")";
  }
}

// The stop a call must end with, as main would report it; a call that
// returns fails the test.
inline ProgramStop stopOf(const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    return caughtStop();
  }
  ADD_FAILURE() << "no stop";
  return {};
}

// The error number a call stops with, or kNormalEnd when it returns.
template <typename Call>
ErrorNumber stopNumberOf(Call&& call) {
  try {
    call();
  } catch (...) {
    return caughtStop().currentError;
  }
  return kNormalEnd;
}

// A parameterised test's name from its case's `what` description.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char c : std::string_view(info.param.what)) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

}  // namespace tallimer
