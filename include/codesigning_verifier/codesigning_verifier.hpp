// The codesigning verifier: everything a host needs.
#pragma once

#include <codesigning_verifier/default_stores.hpp>
#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/fingerprint_store.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/report.hpp>
#include <codesigning_verifier/status.hpp>
#include <codesigning_verifier/verified_file.hpp>
#include <codesigning_verifier/verify.hpp>
