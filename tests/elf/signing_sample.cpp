// A small program for the signing tests: a signed copy must still run and
// print exactly this line.
#include <cstdio>

int main() {
  std::puts("signing sample ran");
  return 0;
}
