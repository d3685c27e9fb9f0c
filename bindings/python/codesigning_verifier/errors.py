"""The exceptions of set-up errors.

A file or data that is not properly codesigned is no exception: it is a
:class:`~codesigning_verifier.Report` whose ``ok`` is false. Exceptions are
for what the caller gave that cannot be used.
"""

from __future__ import annotations

__all__ = ["CodesigningVerifierError", "CertificateError", "FingerprintError", "PolicyError"]


class CodesigningVerifierError(Exception):
    """Base class of this package's exceptions."""


class CertificateError(CodesigningVerifierError, ValueError):
    """PEM text or a certificate that does not parse, or holds no certificate."""


class FingerprintError(CodesigningVerifierError, ValueError):
    """Not a SHA-256 fingerprint: 64 hexadecimal digits, optionally in pairs
    separated by colons."""


class PolicyError(CodesigningVerifierError, ValueError):
    """Text or a file that is not a valid verification policy.

    ``line`` is the line the error is about (1 for the first), or 0 when it
    concerns no single line (the file cannot be read, no ``[[signer]]``).
    """

    def __init__(self, message: str, line: int) -> None:
        super().__init__(message)
        self.line = line
