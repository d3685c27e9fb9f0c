"""The report of a verification: the verdict, every check with its
outcome and reason, the signer and the time-stamp."""

from __future__ import annotations

import datetime
import enum
from dataclasses import dataclass
from typing import Any, Optional, Tuple

__all__ = ["Outcome", "Check", "Signer", "Timestamp", "Report"]


class Outcome(enum.Enum):
    """The outcome of one check."""

    PASSED = "passed"
    FAILED = "failed"
    NOT_RUN = "not-run"
    IGNORED = "ignored"


_OUTCOMES = {0: Outcome.PASSED, 1: Outcome.FAILED, 2: Outcome.NOT_RUN, 3: Outcome.IGNORED}


@dataclass(frozen=True)
class Check:
    """One check of a verification.

    ``id`` is "file" or "timestamp" (signed files only), "certificate",
    "revocation" (only when revocation is checked), "pinning" or
    "signature". ``reason`` is a stable identifier ("ok",
    "not-run", "signature.mismatch", "chain.untrusted-root", ...; the
    project's docs/errors.md lists them); ``text`` is one line for people
    and may change between releases.
    """

    id: str
    outcome: Outcome
    reason: str
    text: str


@dataclass(frozen=True)
class Signer:
    """The signer certificate a verification found. The serial number and
    the fingerprint are upper-case hex."""

    subject: str
    issuer: str
    serial_number: str
    sha256: str


@dataclass(frozen=True)
class Timestamp:
    """The time-stamp of a signed file. ``verified`` is true when its time
    was taken as the signing time; ``gen_time`` is that time (UTC)."""

    verified: bool
    gen_time: Optional[datetime.datetime]
    authority: str


def _utc(seconds: Optional[int]) -> Optional[datetime.datetime]:
    """Seconds since the Unix epoch as a UTC datetime; None for none, or
    for a time outside what datetime can hold."""
    if seconds is None:
        return None
    try:
        return datetime.datetime.fromtimestamp(seconds, tz=datetime.timezone.utc)
    except (OverflowError, OSError, ValueError):
        return None


class Report:
    """The outcome of one verification.

    ``ok`` is true exactly when the file or data is properly codesigned
    (``code`` 0). ``code`` is the library's error code (docs/errors.md), or
    -1 for a failure that carries none; ``message`` is "" when ok,
    otherwise the library's "Error N: ..." or failure text. The other
    members are read from the library's report when first asked for, so
    that a verification that is only asked for its verdict costs no more.
    """

    __slots__ = ("code", "_native", "_message", "_checks", "_signer", "_timestamp")

    def __init__(self, code: int, native: Any) -> None:
        # Only the verdict is set here: a report is made for every file
        # under the GIL. The other slots stay empty until first asked for.
        self.code: int = code
        self._native = native

    @property
    def ok(self) -> bool:
        """True when properly codesigned."""
        return self.code == 0

    @property
    def message(self) -> str:
        try:
            return self._message
        except AttributeError:
            self._message: str = self._native.message()
            return self._message

    @property
    def checks(self) -> Tuple[Check, ...]:
        """Every check, in order."""
        try:
            return self._checks
        except AttributeError:
            self._checks: Tuple[Check, ...] = tuple(
                Check(id=i, outcome=_OUTCOMES[o], reason=r, text=t)
                for i, o, r, t in self._native.checks()
            )
            return self._checks

    @property
    def signer(self) -> Optional[Signer]:
        """The signer certificate found, or None."""
        try:
            return self._signer
        except AttributeError:
            signer = self._native.signer()
            self._signer: Optional[Signer] = None if signer is None else Signer(*signer)
            return self._signer

    @property
    def timestamp(self) -> Optional[Timestamp]:
        """The time-stamp of a signed file, or None."""
        try:
            return self._timestamp
        except AttributeError:
            stamp = self._native.timestamp()
            if stamp is None:
                self._timestamp: Optional[Timestamp] = None
            else:
                verified, gen_time, authority = stamp
                self._timestamp = Timestamp(verified=verified, gen_time=_utc(gen_time),
                                            authority=authority)
            return self._timestamp

    def check(self, id: str) -> Optional[Check]:
        """The check called ``id``, or None when the report has none."""
        return next((c for c in self.checks if c.id == id), None)

    def failed_checks(self) -> Tuple[Check, ...]:
        """The checks that failed, in order."""
        return tuple(c for c in self.checks if c.outcome is Outcome.FAILED)

    def to_json(self) -> str:
        """The report as one line of JSON (without the newline), in the
        schema of ``zycodesign verify --json`` with its "schemaVersion";
        "file" is the path given, or null for a descriptor or detached
        data."""
        return self._native.json().rstrip("\n")

    def __repr__(self) -> str:
        return f"Report(code={self.code!r}, message={self.message!r}, checks={self.checks!r})"
