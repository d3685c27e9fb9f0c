/* The C interface of the codesigning verifier (C99; usable from C++).
 *
 * Every function is declared in this one header and carries the prefix
 * zycv_ (constants ZYCV_). Link libzycodesigning_verifier_c (pkg-config
 * codesigning_verifier_c, CMake codesigning_verifier::codesigning_verifier_c).
 *
 * Conventions:
 *  - A function that can fail returns an int: ZYCV_OK (0) on success, or one
 *    of the ZYCV_ERROR_ codes below. A verification returns the library's
 *    error code: 0 for properly codesigned, a positive code (1 to 22, 101 to
 *    107; docs/errors.md lists them) for a file or data that is not.
 *  - Nothing aborts, and no C++ exception leaves a function. Running out of
 *    memory is ZYCV_ERROR_OUT_OF_MEMORY.
 *  - Handles are opaque. A handle made by a zycv_..._from / _create function
 *    belongs to the caller, who frees it with the matching _free function
 *    (each accepts NULL). Strings a handle hands out belong to the handle
 *    and live as long as it does. Inputs are copied: the caller may free
 *    what it passed in as soon as the call returns.
 *  - Handles are immutable once made (zycv_fingerprint_store_add excepted,
 *    which must not run while the store is in use elsewhere), so any number
 *    of threads may share one handle and verify at once, as with the C++
 *    interface.
 *  - Nothing needs initialising. The library writes nothing to stdout or
 *    stderr: its diagnostic records go to the process's own Boost.Log sinks
 *    when it has some, and are dropped otherwise. */
#ifndef CODESIGNING_VERIFIER_CODESIGNING_VERIFIER_H
#define CODESIGNING_VERIFIER_CODESIGNING_VERIFIER_H

#include <stddef.h>
#include <stdint.h>

#define ZYCV_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of this interface's own; the library's codes are 0 and above, and -1
 * for a verification that ended with a failure that carries no code. */
#define ZYCV_OK 0
#define ZYCV_ERROR_NO_CODE (-1)          /* failed with no code (see the report's message) */
#define ZYCV_ERROR_OUT_OF_MEMORY (-2)    /* a memory allocation failed */
#define ZYCV_ERROR_INVALID_ARGUMENT (-3) /* a NULL or out-of-range argument */
#define ZYCV_ERROR_INVALID_INPUT (-4)    /* PEM text, a certificate or a fingerprint that does not parse */
#define ZYCV_ERROR_POLICY (-5)           /* text or a file that is not a valid policy */
#define ZYCV_ERROR_UNREADABLE (-6)       /* a file named to a set-up function cannot be read */
#define ZYCV_ERROR_NOT_HELD (-7)         /* a verified file cannot be held as asked, or run */

/* The outcome of one check of a report. */
#define ZYCV_CHECK_PASSED 0
#define ZYCV_CHECK_FAILED 1
#define ZYCV_CHECK_NOT_RUN 2
/* Failed, but the verdict does not rest on it: a time-stamp that cannot be
 * used, under a verdict that passes as of now. */
#define ZYCV_CHECK_IGNORED 3

/* The built-in pinning profiles. */
#define ZYCV_PINNING_SKIP (-1)
#define ZYCV_PINNING_FINGERPRINT 1
#define ZYCV_PINNING_ATTRIBUTE 101

typedef struct zycv_trust_store zycv_trust_store;
typedef struct zycv_fingerprint_store zycv_fingerprint_store;
typedef struct zycv_policy zycv_policy;
typedef struct zycv_pinning zycv_pinning;
typedef struct zycv_report zycv_report;
typedef struct zycv_verified_file zycv_verified_file;

/* zycv_version: the library's version, "MAJOR.MINOR.PATCH"; a static string. */
ZYCV_API const char* zycv_version(void);

/* zycv_code_text: one line about `code` (of this interface or of the
 * library); a static string, never NULL. */
ZYCV_API const char* zycv_code_text(int code);

/* zycv_string_free: frees a string this interface gave the caller (a
 * policy error's message). */
ZYCV_API void zycv_string_free(char* text);

/* ---- Trust stores: the trusted roots ---------------------------------- */

/* zycv_trust_store_from_pem: a store of the certificates in `length` bytes of
 * PEM text. ZYCV_ERROR_INVALID_INPUT for a damaged block or text without
 * any certificate. */
ZYCV_API int zycv_trust_store_from_pem(const char* pem, size_t length, zycv_trust_store** out);
/* zycv_trust_store_from_file: the same for the PEM file at `path`;
 * ZYCV_ERROR_UNREADABLE when it cannot be read. */
ZYCV_API int zycv_trust_store_from_file(const char* path, zycv_trust_store** out);
ZYCV_API void zycv_trust_store_free(zycv_trust_store* store);

/* ---- Fingerprint stores: the signer certificates accepted ------------- */

/* zycv_fingerprint_store_create: an empty store. */
ZYCV_API int zycv_fingerprint_store_create(zycv_fingerprint_store** out);
/* zycv_fingerprint_store_default: the built-in store of the signers of
 * signed files. */
ZYCV_API int zycv_fingerprint_store_default(zycv_fingerprint_store** out);
/* zycv_fingerprint_store_add: appends the SHA-256 fingerprint of a signer
 * certificate: 64 hexadecimal digits in either case, optionally in pairs
 * separated by colons. ZYCV_ERROR_INVALID_INPUT for anything else. */
ZYCV_API int zycv_fingerprint_store_add(zycv_fingerprint_store* store, const char* fingerprint);
ZYCV_API void zycv_fingerprint_store_free(zycv_fingerprint_store* store);

/* ---- Policies ---------------------------------------------------------- */

/* zycv_policy_from_text / zycv_policy_from_file: a verification policy
 * (docs/policy.md). On ZYCV_ERROR_POLICY (or ZYCV_ERROR_UNREADABLE for a
 * file that cannot be read), `*error_line` is the line the error is about
 * (1 for the first; 0 when it concerns no single line) and `*error_message`
 * the error's text, which the caller frees with zycv_string_free; either
 * may be NULL when not wanted, and both are left alone on success. Files a
 * policy names are relative to the folder of `path`, or to the current
 * directory for text. */
ZYCV_API int zycv_policy_from_text(const char* text, size_t length, zycv_policy** out,
                                   size_t* error_line, char** error_message);
ZYCV_API int zycv_policy_from_file(const char* path, zycv_policy** out, size_t* error_line,
                                   char** error_message);
/* zycv_policy_digest: SHA-256 of the policy's canonical form, 64 lower-case
 * hex digits; owned by the policy. */
ZYCV_API const char* zycv_policy_digest(const zycv_policy* policy);
ZYCV_API void zycv_policy_free(zycv_policy* policy);

/* ---- Pinning: who may have signed -------------------------------------- */

/* zycv_pinning_profile: a built-in profile (ZYCV_PINNING_); any other value
 * is ZYCV_ERROR_INVALID_ARGUMENT. */
ZYCV_API int zycv_pinning_profile(int profile, zycv_pinning** out);
/* zycv_pinning_fingerprints: the signers of `store` (copied). */
ZYCV_API int zycv_pinning_fingerprints(const zycv_fingerprint_store* store, zycv_pinning** out);
/* zycv_pinning_policy: the signers, roots and requirements of `policy`
 * (shared; the policy handle may be freed after). */
ZYCV_API int zycv_pinning_policy(const zycv_policy* policy, zycv_pinning** out);
ZYCV_API void zycv_pinning_free(zycv_pinning* pinning);

/* ---- Verification ------------------------------------------------------ *
 * Each returns the verification's code (ZYCV_OK: properly codesigned) and,
 * when `report` is not NULL, stores a report the caller frees with
 * zycv_report_free; `*report` is NULL when the code is one of this
 * interface's own set-up codes (below -1). */

/* zycv_verify_file: the signed ELF file at `path` (UTF-8). A NULL
 * `trust_store` selects the built-in roots of signed files plus the system
 * certificates. */
ZYCV_API int zycv_verify_file(const char* path, const zycv_pinning* pinning,
                              const zycv_trust_store* trust_store, zycv_report** report);
/* zycv_verify_fd: the signed ELF file open for reading at `fd`: what was
 * opened is verified, whatever its name. The descriptor stays the
 * caller's; it is not closed and its offset is left as it was. */
ZYCV_API int zycv_verify_fd(int fd, const zycv_pinning* pinning,
                            const zycv_trust_store* trust_store, zycv_report** report);

/* The signature of detached data: an RSASSA-PKCS1-v1_5 signature with
 * SHA-256 over the data, the signer's certificate (PEM), the certificates
 * between it and a root (PEM, any number; NULL for none) and the signing
 * time in seconds since the Unix epoch (NULL for none: the signer must be
 * valid now). Certificates are strictly validated: no self-signed signer,
 * nothing expired or revoked, revocation lists not consulted. A NULL
 * `trust_store` is an empty store. A certificate that does not parse is
 * ZYCV_ERROR_INVALID_INPUT. */
typedef struct zycv_detached_signature {
  const unsigned char* signature;
  size_t signature_length;
  const char* certificate_pem;
  const char* chain_pem;
  const int64_t* signing_time;
} zycv_detached_signature;

/* zycv_verify_data: the `length` bytes at `data`. */
ZYCV_API int zycv_verify_data(const void* data, size_t length,
                              const zycv_detached_signature* signature,
                              const zycv_pinning* pinning, const zycv_trust_store* trust_store,
                              zycv_report** report);

/* zycv_read_fn: puts up to `size` bytes into `buffer`; returns how many (0
 * at the end of the data), or -1 for a read error, which fails the
 * verification. */
typedef long (*zycv_read_fn)(void* context, unsigned char* buffer, size_t size);

/* zycv_verify_stream: the data `read` gives, read through to its end. */
ZYCV_API int zycv_verify_stream(zycv_read_fn read, void* context,
                                const zycv_detached_signature* signature,
                                const zycv_pinning* pinning, const zycv_trust_store* trust_store,
                                zycv_report** report);

/* ---- Reports ------------------------------------------------------------ *
 * Strings belong to the report. An index past the last check gives NULL
 * (and ZYCV_ERROR_INVALID_ARGUMENT from zycv_report_check_outcome). */

ZYCV_API int zycv_report_code(const zycv_report* report);
/* zycv_report_message: "" when properly codesigned; otherwise the status's
 * "Error N: ..." or the failure's text ("Invalid Binary: N", ...). */
ZYCV_API const char* zycv_report_message(const zycv_report* report);

/* The checks in order: "file" and "timestamp" (signed files only),
 * "certificate", "revocation" (only when revocation is checked), "pinning",
 * "signature". The
 * reason is a stable id ("ok", "not-run", "signature.mismatch", ...); the
 * text is one line for people and may change between releases. */
ZYCV_API size_t zycv_report_check_count(const zycv_report* report);
ZYCV_API const char* zycv_report_check_id(const zycv_report* report, size_t index);
ZYCV_API int zycv_report_check_outcome(const zycv_report* report, size_t index);
ZYCV_API const char* zycv_report_check_reason(const zycv_report* report, size_t index);
ZYCV_API const char* zycv_report_check_text(const zycv_report* report, size_t index);

/* The signer certificate the verification found; NULL without one. The
 * serial number and the fingerprint are upper-case hex. */
ZYCV_API const char* zycv_report_signer_subject(const zycv_report* report);
ZYCV_API const char* zycv_report_signer_issuer(const zycv_report* report);
ZYCV_API const char* zycv_report_signer_serial_number(const zycv_report* report);
ZYCV_API const char* zycv_report_signer_sha256(const zycv_report* report);

/* The time-stamp of a signed file: 1 when the file carries one (and then
 * `*verified` is 1 when its time was taken as the signing time, and
 * `*gen_time` its time in seconds since the Unix epoch, or INT64_MIN when
 * it has none), 0 otherwise. Either pointer may be NULL. */
ZYCV_API int zycv_report_timestamp(const zycv_report* report, int* verified, int64_t* gen_time);
/* zycv_report_timestamp_authority: the time-stamping authority's subject;
 * NULL without a time-stamp. */
ZYCV_API const char* zycv_report_timestamp_authority(const zycv_report* report);

/* zycv_report_json: the report as one JSON object on one line with its
 * newline, in the schema of `zycodesign verify --json` (docs/json.md) with
 * its "schemaVersion"; "file" is the path given, or null for a descriptor
 * or detached data. NULL only when memory runs out. */
ZYCV_API const char* zycv_report_json(const zycv_report* report);

ZYCV_API void zycv_report_free(zycv_report* report);

/* ---- Verified files: run exactly the bytes verified --------------------- *
 * Verifying a path and then running that path again leaves a gap in which
 * other bytes can be put there. A verified file holds the bytes verified:
 * ZYCV_HOLD_SNAPSHOT copies them into a sealed memory file in the pass that
 * verifies them (a file larger than `max_snapshot_size` bytes, 0 for the
 * default of 512 MiB, is refused before anything is read);
 * ZYCV_HOLD_IN_PLACE keeps the verified descriptor, and is refused unless
 * the file and every folder above it are owned by root or the caller and
 * writable by nobody else. */
#define ZYCV_HOLD_SNAPSHOT 0
#define ZYCV_HOLD_IN_PLACE 1

/* zycv_verified_file_open / _open_fd: verifies the signed ELF file at
 * `path` (or open at `fd`, which stays the caller's) as zycv_verify_file
 * does and holds it. Returns the verification's code; on ZYCV_OK `*out` is
 * the verified file, which the caller frees with zycv_verified_file_free.
 * Otherwise `*out` is NULL and, when `report` is not NULL, `*report` is the
 * report of a file that is not properly codesigned (NULL for set-up codes).
 * ZYCV_ERROR_NOT_HELD: the file cannot be held as asked; `*error_message`
 * (when not NULL; the caller frees it with zycv_string_free) says why. */
ZYCV_API int zycv_verified_file_open(const char* path, int hold, uint64_t max_snapshot_size,
                                     const zycv_pinning* pinning,
                                     const zycv_trust_store* trust_store,
                                     zycv_verified_file** out, zycv_report** report,
                                     char** error_message);
ZYCV_API int zycv_verified_file_open_fd(int fd, int hold, uint64_t max_snapshot_size,
                                        const zycv_pinning* pinning,
                                        const zycv_trust_store* trust_store,
                                        zycv_verified_file** out, zycv_report** report,
                                        char** error_message);
/* zycv_verified_file_fd: the descriptor of the verified bytes
 * (close-on-exec), owned by the verified file; -1 for NULL. */
ZYCV_API int zycv_verified_file_fd(const zycv_verified_file* file);
/* zycv_verified_file_report: the report of the verification that accepted
 * the file, owned by the verified file. */
ZYCV_API const zycv_report* zycv_verified_file_report(const zycv_verified_file* file);
/* zycv_verified_file_exec: replaces the process with the verified program,
 * with `argv` and `envp` (NULL-terminated). Returns only when that fails:
 * ZYCV_ERROR_NOT_HELD with the system's reason in `*error_message` (when
 * not NULL; freed with zycv_string_free). */
ZYCV_API int zycv_verified_file_exec(const zycv_verified_file* file, char* const argv[],
                                     char* const envp[], char** error_message);
ZYCV_API void zycv_verified_file_free(zycv_verified_file* file);

#ifdef __cplusplus
}
#endif

#endif
