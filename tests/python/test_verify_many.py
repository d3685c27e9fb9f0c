"""verify_many: the reports of verify_file in the order of the paths, from
threads, with only a few paths taken ahead, and set-up errors before any
file is read."""

import itertools
import os

import pytest

import codesigning_verifier as cv

NAMES = ["good.elf", "tampered.elf", "expired.elf", "stamped.elf", "malformed.elf",
         "not-signed.elf", "missing.elf"]


def summary(report):
    return (report.to_json(), report.ok, report.code)


@pytest.mark.parametrize("jobs", [1, 3, 16])
def test_the_reports_are_verify_files_in_the_order_of_the_paths(cases, jobs):
    roots = cv.TrustStore.from_file(cases["roots.pem"])
    paths = [cases[name] for name in NAMES] * 5
    expected = [summary(cv.verify_file(path, trust_store=roots, profile="skip")) for path in paths]
    # From a generator, as a file list or a directory walk gives them.
    reports = cv.verify_many((path for path in paths), trust_store=roots, profile="skip",
                             jobs=jobs)
    assert [summary(report) for report in reports] == expected


def test_descriptors_and_every_way_of_pinning(cases):
    roots = cv.TrustStore.from_file(cases["roots.pem"])
    for pinning in ({"policy": cv.Policy.from_file(cases["policy.toml"])},
                    {"fingerprints": [cases.text("other.fp")]}, {}):
        fds = [os.open(cases[name], os.O_RDONLY) for name in NAMES[:-1]]
        try:
            expected = [summary(cv.verify_file(fd, trust_store=roots, **pinning)) for fd in fds]
            got = [summary(r) for r in cv.verify_many(fds, trust_store=roots, jobs=2, **pinning)]
        finally:
            for fd in fds:
                os.close(fd)
        assert got == expected, pinning


def test_only_a_few_paths_are_taken_ahead(cases):
    taken = []

    def paths():
        for i in itertools.count():  # endless: only what is asked for is read
            taken.append(i)
            yield cases["good.elf"]

    reports = cv.verify_many(paths(), profile="skip", jobs=2,
                             trust_store=cv.TrustStore.from_file(cases["roots.pem"]))
    first = [next(reports) for _ in range(3)]
    assert all(report.ok for report in first)
    # Four paths per thread ahead of the oldest report not yet given.
    assert len(taken) <= 3 + 2 * 4
    reports.close()


@pytest.mark.parametrize("arguments, error", [
    ({"jobs": 0}, ValueError),
    ({"jobs": "2"}, ValueError),
    ({"profile": "nope"}, ValueError),
    ({"profile": "skip", "fingerprints": ["00" * 32]}, TypeError),
])
def test_set_up_errors_raise_before_any_path_is_taken(arguments, error):
    def paths():
        raise AssertionError("a path was taken")
        yield  # a generator

    with pytest.raises(error):
        cv.verify_many(paths(), **arguments)
