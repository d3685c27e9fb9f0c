// make_binding_cases DIR: writes the files of binding_cases.hpp into DIR,
// for test suites in other languages (the Python package's).
#include <exception>
#include <iostream>

#include "binding_cases.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_binding_cases DIR\n";
    return 2;
  }
  try {
    zy::testing::writeBindingCases(argv[1]);
  } catch (const std::exception& failure) {
    std::cerr << "make_binding_cases: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
