"""What a verification is checked against: trusted roots, accepted signer
fingerprints, and verification policies. Each is immutable once made
(a FingerprintStore until it is first used) and may be shared by threads."""

from __future__ import annotations

import os
from typing import Iterable, Union

from . import _native
from .errors import CertificateError, FingerprintError, PolicyError

__all__ = ["TrustStore", "FingerprintStore", "Policy", "PathLike"]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _raise_for(code: int) -> None:
    if code == _native.ERROR_OUT_OF_MEMORY:
        raise MemoryError()
    raise RuntimeError(_native.code_text(code))


class TrustStore:
    """Trusted root certificates."""

    def __init__(self, native: object) -> None:
        self._native = native

    @classmethod
    def from_pem(cls, pem: Union[str, bytes]) -> "TrustStore":
        """The certificates of PEM text. Raises CertificateError for a
        damaged block or text without any certificate."""
        text = pem.encode() if isinstance(pem, str) else bytes(pem)
        code, native = _native.trust_store_from_pem(text)
        if code == _native.ERROR_INVALID_INPUT:
            raise CertificateError("not PEM text with one or more certificates")
        if native is None:
            _raise_for(code)
        return cls(native)

    @classmethod
    def from_file(cls, path: PathLike) -> "TrustStore":
        """The certificates of a PEM file. Raises OSError when it cannot be
        read, CertificateError as from_pem."""
        with open(path, "rb") as pem:
            return cls.from_pem(pem.read())


class FingerprintStore:
    """The SHA-256 fingerprints of the signer certificates accepted."""

    def __init__(self, fingerprints: Iterable[str] = ()) -> None:
        """A store of ``fingerprints``: 64 hexadecimal digits each, in either
        case, optionally in pairs separated by colons. Raises
        FingerprintError for anything else."""
        code, native = _native.fingerprint_store_create()
        if native is None:
            _raise_for(code)
        self._native = native
        self._pinned: object = None
        for fingerprint in fingerprints:
            self.add(fingerprint)

    def add(self, fingerprint: str) -> None:
        """Appends a fingerprint; raises FingerprintError for one that is not."""
        code = self._native.add(fingerprint)
        self._pinned = None
        if code == _native.ERROR_INVALID_INPUT:
            raise FingerprintError(f"not a SHA-256 fingerprint: {fingerprint!r}")
        if code != _native.OK:
            _raise_for(code)

    @classmethod
    def default(cls) -> "FingerprintStore":
        """The built-in store of the publisher's signers of signed files."""
        store = cls.__new__(cls)
        code, native = _native.fingerprint_store_default()
        if native is None:
            _raise_for(code)
        store._native = native
        store._pinned = None
        return store

    def _pinning(self) -> object:
        """The pinning of these signers, made once until the store changes."""
        if self._pinned is None:
            code, pinning = _native.pinning_fingerprints(self._native)
            if pinning is None:
                _raise_for(code)
            self._pinned = pinning
        return self._pinned


class Policy:
    """A verification policy (the project's docs/policy.md describes the
    format): who may sign, and under which conditions."""

    def __init__(self, native: object) -> None:
        self._native = native
        self._pinned: object = None

    def _pinning(self) -> object:
        """The pinning of this policy, made once."""
        if self._pinned is None:
            code, pinning = _native.pinning_policy(self._native)
            if pinning is None:
                _raise_for(code)
            self._pinned = pinning
        return self._pinned

    @property
    def digest(self) -> str:
        """SHA-256 of the policy's canonical form, 64 lower-case hex digits."""
        return self._native.digest()

    @classmethod
    def from_text(cls, text: str) -> "Policy":
        """The policy in ``text``; files it names are relative to the current
        directory. Raises PolicyError, whose ``line`` names the line."""
        return cls._made(*_native.policy_from_text(text))

    @classmethod
    def from_file(cls, path: PathLike) -> "Policy":
        """The policy in the file at ``path``; files it names are relative to
        its folder. Raises PolicyError (``line`` 0 when the file cannot be
        read)."""
        return cls._made(*_native.policy_from_file(os.fsdecode(path)))

    @classmethod
    def _made(cls, code: int, native: object, line: int, message: str) -> "Policy":
        if code in (_native.ERROR_POLICY, _native.ERROR_UNREADABLE):
            raise PolicyError(message, line)
        if native is None:
            _raise_for(code)
        return cls(native)
