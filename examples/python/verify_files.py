#!/usr/bin/env python3
"""verify_files.py: the Python package. Verifies signed ELF files on a
thread pool against the roots of a PEM file, accepting the signers whose
SHA-256 fingerprints are given, and prints each verdict with its failed
checks in the order the files were given.

    verify_files.py ROOTS.pem FINGERPRINT FILE...

Exit status 0 when every FILE is properly codesigned, 1 when one is not, 2
for a set-up error.
"""

import concurrent.futures
import sys

import codesigning_verifier as cv


def main(argv: list) -> int:
    if len(argv) < 4:
        print("usage: verify_files.py ROOTS.pem FINGERPRINT FILE...", file=sys.stderr)
        return 2
    roots_file, fingerprint, files = argv[1], argv[2], argv[3:]
    try:
        # Made once, shared by every thread.
        roots = cv.TrustStore.from_file(roots_file)
        signers = cv.FingerprintStore([fingerprint])
    except (OSError, cv.CodesigningVerifierError) as error:
        print(f"verify_files.py: {error}", file=sys.stderr)
        return 2

    def verify(path: str) -> cv.Report:
        return cv.verify_file(path, trust_store=roots, fingerprints=signers)

    status = 0
    # The GIL is released while a file is verified: the threads use every core.
    with concurrent.futures.ThreadPoolExecutor() as pool:
        for path, report in zip(files, pool.map(verify, files)):
            if report.ok:
                print(f"{path}: properly codesigned")
                continue
            status = 1
            print(f"{path}: NOT properly codesigned ({report.message})")
            for check in report.failed_checks():
                print(f"  {check.id}: {check.text} ({check.reason})")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
