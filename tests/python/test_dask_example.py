"""examples/dask: on a LocalCluster of several worker processes, by the
scheduler's address and started by the example itself, the reports of a few
thousand signed files (some tampered, expired, time-stamped, malformed and
not signed) are those `zycodesign verify --json` gives for the same files,
in the same order."""

import json
import os
import random
import subprocess
import sys

import dask.distributed
import pytest

pytestmark = pytest.mark.cluster

EXAMPLE = os.environ.get("ZY_DASK_EXAMPLE", "")

# How many of each case file the tree holds; mostly good, as a release.
MIX = {"good.elf": 2000, "stamped.elf": 100, "tampered.elf": 100, "expired.elf": 100,
       "not-signed.elf": 60, "malformed.elf": 40}


@pytest.fixture(scope="module")
def release(cases, tmp_path_factory):
    """A list of the files (links to the case files, in a shuffled order,
    ten directories), with the policy and the roots to verify them under."""
    root = tmp_path_factory.mktemp("release")
    names = [name for name, count in MIX.items() for _ in range(count)]
    random.Random(32).shuffle(names)
    paths = []
    for i, name in enumerate(names):
        path = root / f"part-{i % 10}" / f"{i:05d}-{name}"
        path.parent.mkdir(exist_ok=True)
        os.link(cases[name], path)
        paths.append(str(path))
    listing = root / "files.txt"
    listing.write_text("".join(path + "\n" for path in paths))
    options = ["--policy", cases["policy.toml"], "--trust-store", cases["roots.pem"]]
    return str(listing), options


def parsed(output):
    return [json.loads(line) for line in output.splitlines()]


@pytest.fixture(scope="module")
def tool_reports(zycodesign, release):
    listing, options = release
    result = subprocess.run([zycodesign, "verify", "--json", *options, "--files-from", listing],
                            capture_output=True, text=True)
    assert result.returncode == 1, result.stderr
    return parsed(result.stdout)


def run_example(*arguments):
    return subprocess.run([sys.executable, EXAMPLE, *arguments], capture_output=True, text=True,
                          timeout=240)


def test_on_a_scheduler_by_its_address(release, tool_reports):
    listing, options = release
    with dask.distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                       dashboard_address=None) as cluster:
        result = run_example("--scheduler", cluster.scheduler_address, *options,
                             "--files-from", listing, "--batch-size", "100")
    assert result.returncode == 1, result.stderr
    assert parsed(result.stdout) == tool_reports


def test_on_a_local_cluster_it_starts(cases, zycodesign):
    files = [cases[name] for name in MIX] + [cases["good.elf"]]
    options = ["--trust-store", cases["roots.pem"]]
    expected = subprocess.run([zycodesign, "verify", "--json", "--pinning", "skip", *options,
                               *files], capture_output=True, text=True)
    result = run_example("--local-workers", "2", "--threads", "2", "--pinning", "skip",
                         *options, "--batch-size", "2", *files)
    assert result.returncode == expected.returncode == 1, result.stderr
    assert parsed(result.stdout) == parsed(expected.stdout)

    passed = run_example("--local-workers", "2", "--pinning", "skip", *options,
                         cases["good.elf"], cases["stamped.elf"])
    assert passed.returncode == 0, passed.stderr
