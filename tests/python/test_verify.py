"""The Python package: the verdicts of the C++ interface on the same cases,
failures as values, set-up errors as exceptions, the report's JSON as the
tool prints it, and threads that give what a serial loop gives."""

import concurrent.futures
import io
import json
import os
import pathlib
import subprocess
import sys

import pytest

import codesigning_verifier as cv

# (file, roots, pinning, code, failed checks as "id:reason"); the codes are
# those the C++ interface's report tests expect for the same cases.
FILE_CASES = [
    ("good.elf", "roots.pem", "skip", 0, []),
    ("good.elf", "roots.pem", "signer.fp", 0, []),
    ("good.elf", "roots.pem", "policy.toml", 0, []),
    ("tampered.elf", "roots.pem", "skip", 1, ["signature:signature.mismatch"]),
    ("expired.elf", "roots.pem", "skip", 5, ["certificate:signer.expired"]),
    ("stamped.elf", "roots.pem", "skip", 0, []),
    ("good.elf", "other-roots.pem", "skip", 6, ["certificate:chain.untrusted-root"]),
    ("good.elf", "roots.pem", "other.fp", 9, ["pinning:pinning.fingerprint-not-listed"]),
    ("malformed.elf", "roots.pem", "skip", 14, ["file:file.malformed"]),
    ("not-signed.elf", "roots.pem", "skip", 15, ["file:file.not-signed"]),
    ("missing.elf", "roots.pem", "skip", 14, ["file:file.not-found"]),
]


def pinning_of(cases, pinning):
    if pinning.endswith(".fp"):
        return {"fingerprints": [cases.text(pinning)]}
    if pinning.endswith(".toml"):
        return {"policy": cv.Policy.from_file(cases[pinning])}
    return {"profile": pinning}


def failed(report):
    return [f"{c.id}:{c.reason}" for c in report.failed_checks()]


@pytest.mark.parametrize("name, roots, pinning, code, checks", FILE_CASES)
@pytest.mark.parametrize("by", ["path", "descriptor"])
def test_signed_files_give_the_verdicts_of_the_cpp_interface(cases, by, name, roots, pinning, code,
                                                             checks):
    if by == "descriptor" and name == "missing.elf":
        pytest.skip("no descriptor of a missing file")
    fd = os.open(cases[name], os.O_RDONLY) if by == "descriptor" else None
    try:
        report = cv.verify_file(cases[name] if fd is None else fd,
                                trust_store=cv.TrustStore.from_file(cases[roots]),
                                **pinning_of(cases, pinning))
        if fd is not None:
            assert os.lseek(fd, 0, os.SEEK_CUR) == 0
    finally:
        if fd is not None:
            os.close(fd)
    assert (report.code, failed(report)) == (code, checks)
    assert report.ok == (code == 0)
    assert (report.message == "") == (code == 0)


def test_the_report_names_signer_and_time_stamp(cases):
    report = cv.verify_file(cases["stamped.elf"], trust_store=cv.TrustStore.from_file(cases["roots.pem"]),
                            profile="skip")
    assert report.ok
    assert [c.id for c in report.checks] == ["file", "timestamp", "certificate", "pinning", "signature"]
    assert all(c.outcome is cv.Outcome.PASSED and c.reason == "ok" for c in report.checks)
    assert report.signer is not None and "CN=" in report.signer.subject
    assert report.timestamp is not None and report.timestamp.verified
    assert report.timestamp.gen_time is not None and report.timestamp.gen_time.tzinfo is not None
    assert cv.verify_file(cases["good.elf"], profile="skip").timestamp is None


@pytest.mark.parametrize("name", ["good.elf", "tampered.elf", "stamped.elf", "malformed.elf"])
def test_the_json_is_the_tools(cases, zycodesign, name):
    roots = cases["roots.pem"]
    tool = subprocess.run([zycodesign, "verify", "--json", "--pinning", "skip", "--trust-store", roots,
                           cases[name]], capture_output=True, text=True)
    report = cv.verify_file(cases[name], trust_store=cv.TrustStore.from_file(roots), profile="skip")
    assert report.to_json() == tool.stdout.rstrip("\n")
    assert json.loads(report.to_json())["schemaVersion"] == 1


@pytest.mark.parametrize("form", [str, os.fsencode, pathlib.Path])
@pytest.mark.parametrize("name, code", [("good.elf", 0), ("tampered.elf", 1), ("missing.elf", 14)])
def test_a_path_may_be_text_bytes_or_path_like(cases, form, name, code):
    report = cv.verify_file(form(cases[name]), trust_store=cv.TrustStore.from_file(cases["roots.pem"]),
                            profile="skip")
    assert report.code == code
    assert json.loads(report.to_json())["file"] == cases[name]


@pytest.mark.parametrize("form", [str, os.fsencode, pathlib.Path])
def test_a_path_with_a_nul_byte_is_refused_not_cut_short(cases, form):
    # Cut at the NUL, the name would be that of the good file.
    with pytest.raises(ValueError):
        cv.verify_file(form(cases["good.elf"] + "\0.tampered"), profile="skip")


@pytest.mark.parametrize("path", [1.5, None, bytearray(b"good.elf")])
def test_a_path_of_another_type_raises_type_error(cases, path):
    with pytest.raises(TypeError):
        cv.verify_file(path, profile="skip")


DATA_CASES = [
    ("data.sig", "roots.pem", "signer.fp", 0, []),
    ("data-bad.sig", "roots.pem", "signer.fp", 1, ["signature:signature.mismatch"]),
    ("data.sig", "other-roots.pem", "skip", 6, ["certificate:chain.untrusted-root"]),
    ("data.sig", "roots.pem", "other.fp", 9, ["pinning:pinning.fingerprint-not-listed"]),
]


@pytest.mark.parametrize("signature, roots, pinning, code, checks", DATA_CASES)
@pytest.mark.parametrize("form", ["bytes", "memoryview", "stream"])
def test_detached_data_in_every_form(cases, form, signature, roots, pinning, code, checks):
    data = cases.bytes("data.bin")
    given = {"bytes": data, "memoryview": memoryview(bytearray(data)), "stream": io.BytesIO(data)}[form]
    report = cv.verify_data(given, cases.bytes(signature), cases.text("leaf.pem"), cases.text("chain.pem"),
                            trust_store=cv.TrustStore.from_file(cases[roots]), **pinning_of(cases, pinning))
    assert (report.code, failed(report)) == (code, checks)
    assert json.loads(report.to_json())["file"] is None


def test_a_stream_that_fails_fails_the_verification(cases):
    class Failing(io.RawIOBase):
        def read(self, size=-1):
            raise OSError("disk gone")

    report = cv.verify_data(Failing(), cases.bytes("data.sig"), cases.text("leaf.pem"), cases.text("chain.pem"),
                            trust_store=cv.TrustStore.from_file(cases["roots.pem"]), profile="skip")
    assert not report.ok


def test_set_up_errors_raise_named_exceptions(cases):
    with pytest.raises(cv.CertificateError):
        cv.TrustStore.from_pem("no certificate here")
    with pytest.raises(FileNotFoundError):
        cv.TrustStore.from_file(cases["missing.pem"])
    with pytest.raises(cv.FingerprintError):
        cv.FingerprintStore(["12:34"])
    with pytest.raises(cv.CertificateError):
        cv.verify_data(b"x", b"sig", "not a certificate", profile="skip")
    with pytest.raises(TypeError):
        cv.verify_data(b"x", b"sig", cases.text("leaf.pem"))
    with pytest.raises(TypeError):
        cv.verify_file(cases["good.elf"], profile="skip", fingerprints=[])
    with pytest.raises(ValueError):
        cv.verify_file(cases["good.elf"], profile="nothing")


@pytest.mark.parametrize("text, line", [
    ('[[signer]]\nname = "a"\nunknown_key = 1\n', 3),
    ('[[signer]]\nname = "a"\n[signer.leaf]\nsha256 = ["00"]\n', 4),
    ("# nothing but a comment\n", 0),
])
def test_a_policy_error_names_its_line(text, line):
    with pytest.raises(cv.PolicyError) as raised:
        cv.Policy.from_text(text)
    assert raised.value.line == line
    if line:
        assert str(raised.value).startswith(f"line {line}: ")


def test_an_unreadable_policy_file_is_a_policy_error_about_no_line(cases):
    with pytest.raises(cv.PolicyError) as raised:
        cv.Policy.from_file(cases["missing.toml"])
    assert raised.value.line == 0


def test_a_thread_pool_gives_what_a_serial_loop_gives(cases, tmp_path):
    names = [name for name, *_ in FILE_CASES] * 4
    roots = cv.TrustStore.from_file(cases["roots.pem"])
    fingerprints = cv.FingerprintStore([cases.text("signer.fp")])

    def verdict(name):
        report = cv.verify_file(cases[name], trust_store=roots, fingerprints=fingerprints)
        return report.code, failed(report), report.to_json()

    serial = [verdict(name) for name in names]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        assert list(pool.map(verdict, names)) == serial
    assert {code for code, _, _ in serial} == {0, 1, 9, 14, 15}


def test_the_example_prints_each_verdict_in_order(cases):
    example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "python", "verify_files.py")
    run = subprocess.run([sys.executable, example, cases["roots.pem"], cases.text("signer.fp"),
                          cases["good.elf"], cases["tampered.elf"]], capture_output=True, text=True)
    assert run.returncode == 1, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0] == f"{cases['good.elf']}: properly codesigned"
    assert lines[1].startswith(f"{cases['tampered.elf']}: NOT properly codesigned (Error 1: ")
    assert lines[2].startswith("  signature: ") and lines[2].endswith(" (signature.mismatch)")
    assert run.stderr == ""


def test_a_fingerprint_added_after_use_is_pinned_from_then_on(cases):
    roots = cv.TrustStore.from_file(cases["roots.pem"])
    store = cv.FingerprintStore([cases.text("other.fp")])
    assert cv.verify_file(cases["good.elf"], trust_store=roots, fingerprints=store).code == 9
    store.add(cases.text("signer.fp"))
    assert cv.verify_file(cases["good.elf"], trust_store=roots, fingerprints=store).code == 0
