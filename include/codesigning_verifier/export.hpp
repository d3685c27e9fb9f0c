// Symbol visibility of the library's exported surface. Everything else is
// built hidden.
#pragma once

#define ZY_CODESIGNING_VERIFIER_API __attribute__((visibility("default")))
