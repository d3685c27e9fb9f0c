"""Is this code or data properly codesigned?

The Python interface of the codesigning verifier: an RSA signature checked
with a signer certificate that chains to a trusted root, valid at the
signing time, and pinned to the publisher the caller expects.

    import codesigning_verifier as cv

    roots = cv.TrustStore.from_file("roots.pem")
    report = cv.verify_file("app.bin", trust_store=roots, fingerprints=[SIGNER_SHA256])
    if not report.ok:
        print(report.message, [c.reason for c in report.failed_checks()])

Verifications release the GIL, so threads over many files use every core:
verify_many gives the reports of many files in order from a thread pool
(examples/dask runs it on every worker of a cluster). The library prints
nothing.
"""

from . import _native
from .errors import CertificateError, CodesigningVerifierError, FingerprintError, PolicyError
from .many import verify_many
from .report import Check, Outcome, Report, Signer, Timestamp
from .stores import FingerprintStore, Policy, TrustStore
from .verify import PROFILES, verify_data, verify_file

__version__: str = _native.version()

__all__ = [
    "CertificateError",
    "Check",
    "CodesigningVerifierError",
    "FingerprintStore",
    "FingerprintError",
    "Outcome",
    "PROFILES",
    "Policy",
    "PolicyError",
    "Report",
    "Signer",
    "Timestamp",
    "TrustStore",
    "verify_data",
    "verify_file",
    "verify_many",
]
