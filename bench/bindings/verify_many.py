#!/usr/bin/env python3
"""verify_many.py JOBS ROOTS.pem FINGERPRINT LIST: verifies the files named
in LIST (one a line) with the Python package on JOBS threads; exits 1 unless
every one is properly codesigned. The Python side of bench/compare-python."""

import concurrent.futures
import sys

import codesigning_verifier as cv


def main() -> int:
    jobs, roots_file, fingerprint, listing = sys.argv[1:5]
    with open(listing) as names:
        files = names.read().split("\n")[:-1]
    roots = cv.TrustStore.from_file(roots_file)
    signers = cv.FingerprintStore([fingerprint])
    with concurrent.futures.ThreadPoolExecutor(max_workers=int(jobs)) as pool:
        reports = pool.map(lambda f: cv.verify_file(f, trust_store=roots, fingerprints=signers), files)
        return 0 if all(r.ok for r in reports) else 1


if __name__ == "__main__":
    sys.exit(main())
