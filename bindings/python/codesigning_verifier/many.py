"""Many signed files verified at once, on threads of this process."""

from __future__ import annotations

import os
from collections import deque
from concurrent.futures import ThreadPoolExecutor
from typing import Iterable, Iterator, Optional, Union

from . import _native
from .report import Report
from .stores import PathLike, Policy, TrustStore
from .verify import Fingerprints, _pinning, _report

__all__ = ["verify_many"]

#: Files begun ahead of the oldest report not yet given, per thread: enough
#: that a slow file does not leave the threads idle, few enough that memory
#: stays small however many paths there are.
_AHEAD_PER_JOB = 4


def verify_many(
    paths: Iterable[Union[PathLike, int]],
    *,
    trust_store: Optional[TrustStore] = None,
    policy: Optional[Policy] = None,
    fingerprints: Optional[Fingerprints] = None,
    profile: Optional[str] = None,
    jobs: Optional[int] = None,
) -> Iterator[Report]:
    """The Report of each signed ELF file of ``paths``, in their order.

    Each file is verified as verify_file verifies it, with the same
    arguments, on ``jobs`` threads (default: the cores this process may run
    on) that run at once, since a verification releases the GIL. The
    reports come as a generator, each as soon as it and those before it are
    done; only a few files beyond the oldest report not yet taken are
    begun, so ``paths`` may be a generator of any length and memory stays
    bounded. The pinning is made once for all files. Set-up errors (a bad
    ``profile``, two ways of pinning, bad ``jobs``) raise here, before any
    file is verified; what a file holds never raises.
    """
    if jobs is None:
        jobs = len(os.sched_getaffinity(0)) or 1
    if isinstance(jobs, bool) or not isinstance(jobs, int) or jobs < 1:
        raise ValueError(f"jobs must be a number above 0, not {jobs!r}")
    pinning = _pinning(policy, fingerprints, profile)
    store = None if trust_store is None else trust_store._native
    return _reports(iter(paths), jobs, pinning, store)


def _verify(path: Union[PathLike, int], pinning: object, store: object) -> Report:
    if isinstance(path, int):
        if path < 0:
            raise ValueError(f"not a file descriptor: {path}")
        return _report(*_native.verify_fd(path, pinning, store))
    return _report(*_native.verify_file(path, pinning, store))


def _reports(paths: Iterator, jobs: int, pinning: object, store: object) -> Iterator[Report]:
    with ThreadPoolExecutor(max_workers=jobs, thread_name_prefix="verify_many") as pool:
        pending: deque = deque()
        for path in paths:
            pending.append(pool.submit(_verify, path, pinning, store))
            if len(pending) >= jobs * _AHEAD_PER_JOB:
                yield pending.popleft().result()
        while pending:
            yield pending.popleft().result()
