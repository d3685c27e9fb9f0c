/* c_verify_file: the C interface. Verifies signed ELF files against the
 * roots of a PEM file, accepting the signers whose SHA-256 fingerprints are
 * given, and prints each verdict with its failed checks; with --json, the
 * report's JSON line instead.
 *
 *   c_verify_file [--json] ROOTS.pem FINGERPRINT FILE...
 *
 * Exit status 0 when every FILE is properly codesigned, 1 when one is not,
 * 2 for a set-up error. */
#include <codesigning_verifier/codesigning_verifier.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  int json = argc > 1 && strcmp(argv[1], "--json") == 0;
  int first = json ? 2 : 1;
  zycv_trust_store* roots = NULL;
  zycv_fingerprint_store* signers = NULL;
  zycv_pinning* pinning = NULL;
  int status = 0;
  int code;
  int i;

  if (argc - first < 3) {
    fprintf(stderr, "usage: c_verify_file [--json] ROOTS.pem FINGERPRINT FILE...\n");
    return 2;
  }
  code = zycv_trust_store_from_file(argv[first], &roots);
  if (code == ZYCV_OK) {
    code = zycv_fingerprint_store_create(&signers);
  }
  if (code == ZYCV_OK) {
    code = zycv_fingerprint_store_add(signers, argv[first + 1]);
  }
  if (code == ZYCV_OK) {
    /* The pinning has its own copy of the store. */
    code = zycv_pinning_fingerprints(signers, &pinning);
  }
  zycv_fingerprint_store_free(signers);
  if (code != ZYCV_OK) {
    fprintf(stderr, "c_verify_file: %s\n", zycv_code_text(code));
    zycv_trust_store_free(roots);
    return 2;
  }

  for (i = first + 2; i < argc; ++i) {
    zycv_report* report = NULL;
    code = zycv_verify_file(argv[i], pinning, roots, &report);
    if (report == NULL) {
      fprintf(stderr, "c_verify_file: %s: %s\n", argv[i], zycv_code_text(code));
      status = 2;
      continue;
    }
    if (json) {
      fputs(zycv_report_json(report), stdout);
    } else if (code == ZYCV_OK) {
      printf("%s: properly codesigned\n", argv[i]);
    } else {
      size_t check;
      printf("%s: NOT properly codesigned (%s)\n", argv[i], zycv_report_message(report));
      for (check = 0; check < zycv_report_check_count(report); ++check) {
        if (zycv_report_check_outcome(report, check) == ZYCV_CHECK_FAILED) {
          printf("  %s: %s (%s)\n", zycv_report_check_id(report, check),
                 zycv_report_check_text(report, check), zycv_report_check_reason(report, check));
        }
      }
    }
    if (code != ZYCV_OK && status == 0) {
      status = 1;
    }
    zycv_report_free(report);
  }
  zycv_pinning_free(pinning);
  zycv_trust_store_free(roots);
  return status;
}
