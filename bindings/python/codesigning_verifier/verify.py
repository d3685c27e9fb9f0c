"""The verifications: signed ELF files and detached data."""

from __future__ import annotations

from typing import BinaryIO, Iterable, Optional, Union

from . import _native
from .errors import CertificateError
from .report import Report
from .stores import FingerprintStore, PathLike, Policy, TrustStore, _raise_for

__all__ = ["verify_file", "verify_data", "PROFILES"]

#: The built-in pinning profiles, by name.
PROFILES = {
    "skip": _native.PINNING_SKIP,
    "fingerprint": _native.PINNING_FINGERPRINT,
    "attribute": _native.PINNING_ATTRIBUTE,
}

Fingerprints = Union[FingerprintStore, Iterable[str]]


_PROFILE_PINNINGS: dict = {}
_DEFAULT_FINGERPRINTS: list = []


def _pinning(
    policy: Optional[Policy], fingerprints: Optional[Fingerprints], profile: Optional[str]
) -> object:
    """The pinning handle of the caller's choice; those of stores, policies
    and profiles are made once and shared."""
    if policy is None and profile is None:
        # The common case first: it runs under the GIL for every file.
        if fingerprints is None:
            if not _DEFAULT_FINGERPRINTS:
                _DEFAULT_FINGERPRINTS.append(FingerprintStore.default())
            fingerprints = _DEFAULT_FINGERPRINTS[0]
        elif not isinstance(fingerprints, FingerprintStore):
            if isinstance(fingerprints, str):
                raise TypeError("fingerprints must be a FingerprintStore or an iterable of str")
            fingerprints = FingerprintStore(fingerprints)
        return fingerprints._pinning()
    chosen = [name for name, value in (("policy", policy), ("fingerprints", fingerprints),
                                       ("profile", profile)) if value is not None]
    if len(chosen) > 1:
        raise TypeError(f"give one of policy, fingerprints and profile, not {' and '.join(chosen)}")
    if profile is not None:
        if profile not in PROFILES:
            raise ValueError(f"no pinning profile {profile!r}; one of {', '.join(PROFILES)}")
        pinning = _PROFILE_PINNINGS.get(profile)
        if pinning is None:
            code, pinning = _native.pinning_profile(PROFILES[profile])
            if pinning is None:
                _raise_for(code)
            _PROFILE_PINNINGS[profile] = pinning
        return pinning
    return policy._pinning()


def _report(code: int, native: object) -> Report:
    if native is None:
        if code == _native.ERROR_INVALID_INPUT:
            raise CertificateError("the signer certificate or the chain does not parse")
        _raise_for(code)
    return Report(code, native)


def verify_file(
    path: Union[PathLike, int],
    *,
    trust_store: Optional[TrustStore] = None,
    policy: Optional[Policy] = None,
    fingerprints: Optional[Fingerprints] = None,
    profile: Optional[str] = None,
) -> Report:
    """Is the signed ELF file at ``path`` properly codesigned?

    ``path`` may also be a descriptor open for reading (an int): what was
    opened is verified, whatever its name; it is not closed and its offset
    is left as it was. The JSON's "file" is then null.

    The signer is pinned by at most one of: a verification ``policy``, the
    accepted ``fingerprints`` (a FingerprintStore or fingerprint strings),
    or a built-in ``profile`` ("skip", "fingerprint", "attribute"); with
    none, by the built-in fingerprints of the publisher's signers. Without a
    ``trust_store``, the built-in roots and the system certificates are
    trusted (a policy with roots of its own uses those).

    A file that is not properly codesigned, cannot be read or is malformed
    gives a Report with ``ok`` false; only set-up errors raise. The GIL is
    released while the file is verified.
    """
    pinning = _pinning(policy, fingerprints, profile)
    store = None if trust_store is None else trust_store._native
    if isinstance(path, int):
        if path < 0:
            raise ValueError(f"not a file descriptor: {path}")
        code, native = _native.verify_fd(path, pinning, store)
    else:
        code, native = _native.verify_file(path, pinning, store)
    return _report(code, native)


def verify_data(
    data: Union[bytes, bytearray, memoryview, BinaryIO],
    signature: bytes,
    certificate: Union[str, bytes],
    chain: Union[str, bytes, None] = None,
    *,
    signing_time: Optional[int] = None,
    trust_store: Optional[TrustStore] = None,
    policy: Optional[Policy] = None,
    fingerprints: Optional[Fingerprints] = None,
    profile: Optional[str] = None,
) -> Report:
    """Is ``data`` properly codesigned by the detached ``signature``?

    ``data`` is a bytes-like object or a binary file object (read through to
    its end). ``signature`` is an RSASSA-PKCS1-v1_5 signature with SHA-256;
    ``certificate`` the signer's certificate and ``chain`` the certificates
    between it and a root, both PEM. ``signing_time`` (seconds since the
    Unix epoch) is the time the signer must have been valid at; without it,
    now. Certificates are validated strictly (nothing self-signed, expired
    or revoked; revocation lists not consulted). The signer is pinned by
    exactly one of ``policy``, ``fingerprints`` and ``profile``; the roots
    are ``trust_store`` (none trusted without it).

    Failures are values in the Report; a certificate that does not parse
    raises CertificateError. The GIL is released during the verification.
    """
    if policy is None and fingerprints is None and profile is None:
        raise TypeError("verify_data needs a policy, fingerprints or a profile")
    pinning = _pinning(policy, fingerprints, profile)
    cert = certificate.decode() if isinstance(certificate, bytes) else certificate
    chained = chain.decode() if isinstance(chain, bytes) else chain
    store = None if trust_store is None else trust_store._native
    if hasattr(data, "read"):
        code, native = _native.verify_stream(
            data.read, bytes(signature), cert, chained, signing_time, pinning, store
        )
    else:
        code, native = _native.verify_data(
            data, bytes(signature), cert, chained, signing_time, pinning, store
        )
    return _report(code, native)
