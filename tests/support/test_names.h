// Readable, stable names for the cases of parameterised test suites, so that
// a case keeps its name from build to build and can be picked with
// `ctest -R` or `--gtest_filter`.
#ifndef KORVO_TESTS_SUPPORT_TEST_NAMES_H_
#define KORVO_TESTS_SUPPORT_TEST_NAMES_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace korvo::testing {

// Turns `text` into a test name: each run of characters other than ASCII
// letters and digits becomes one '_'; "" becomes "empty" and a text of
// blanks only "blank"; at most 60 characters are kept. Texts that differ only
// in punctuation give the same name: a suite names its cases by fields that
// tell them apart (gtest refuses two cases of the same name).
inline std::string TestName(std::string_view text) {
  if (text.empty()) return "empty";
  if (text.find_first_not_of(" \t") == std::string_view::npos) return "blank";
  std::string name;
  for (char c : text) {
    bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                (c >= '0' && c <= '9');
    if (word) {
      name += c;
    } else if (name.empty() || name.back() != '_') {
      name += '_';
    }
    if (name.size() == 60) break;
  }
  return name;
}

// TestName of `text` behind the case's number in its suite, for suites whose
// cases differ mostly in punctuation (parser input): "c07_X_a_b_".
inline std::string NumberedTestName(std::size_t index, std::string_view text) {
  std::string name = "c";
  if (index < 10) name += '0';
  name += std::to_string(index);
  name += '_';
  name += TestName(text);
  return name;
}

// A name generator for INSTANTIATE_TEST_SUITE_P that names each case by the
// TestName of one of its text fields: NameBy(&ModeCase::name).
template <class Case, class Field>
auto NameBy(Field Case::*field) {
  return [field](const ::testing::TestParamInfo<Case>& param_info) {
    return TestName(param_info.param.*field);
  };
}

}  // namespace korvo::testing

#endif  // KORVO_TESTS_SUPPORT_TEST_NAMES_H_
