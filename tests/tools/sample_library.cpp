// A small shared library for the signing tests: a signed copy must still
// load and answer.
extern "C" __attribute__((visibility("default"))) int zySampleAnswer() { return 42; }
