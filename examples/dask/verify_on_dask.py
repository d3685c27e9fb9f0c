#!/usr/bin/env python3
"""Verify many signed files on a Dask cluster.

The files are cut into batches; each batch is one task, run on a worker by
codesigning_verifier.verify_many (threads inside the worker process). The
trust store travels to each worker once, as PEM text, and it and the policy
are loaded there once (a worker plugin), not once per batch or per file.
The reports come back in the order of the files and are printed as JSON
Lines, the same objects `zycodesign verify --json` prints.

The workers must see the files, and the policy, under the same names (a
shared file system, or the same mirror on every machine).

    # on this machine, 4 worker processes of one thread each:
    verify_on_dask.py --local-workers 4 --trust-store roots.pem dist/*.so

    # on a running cluster, by the scheduler's address:
    verify_on_dask.py --scheduler tcp://scheduler:8786 --policy release.toml \\
        --files-from files.txt

    # the files of a tree, as find lists them:
    find dist -type f -print0 |
        verify_on_dask.py --local-workers 8 --files-from - -0 --policy release.toml

Exit status: 0 when every file is properly codesigned, 1 when one is not,
2 for wrong usage or a policy or trust store that cannot be used.
"""

import argparse
import itertools
import json
import os
import sys
from collections import deque

import dask.distributed

import codesigning_verifier

PLUGIN_NAME = "codesigning-verifier-trust"


class TrustMaterial(dask.distributed.WorkerPlugin):
    """The policy and the trust store, loaded once in each worker."""

    name = PLUGIN_NAME

    def __init__(self, policy_path, trust_store_pem, profile):
        self.policy_path = policy_path
        self.trust_store_pem = trust_store_pem
        self.profile = profile
        self.policy = None
        self.trust_store = None

    def setup(self, worker):
        self.policy, self.trust_store = load_trust(self.policy_path, self.trust_store_pem)


def load_trust(policy_path, trust_store_pem):
    """The policy of a file and the trust store of PEM text (either may be
    None). Raises PolicyError, CertificateError."""
    policy = None
    if policy_path is not None:
        policy = codesigning_verifier.Policy.from_file(policy_path)
    trust_store = None
    if trust_store_pem is not None:
        trust_store = codesigning_verifier.TrustStore.from_pem(trust_store_pem)
    return policy, trust_store


def verify_batch(paths, threads):
    """One task: the JSON of each file's report, in the order of `paths`."""
    plugin = dask.distributed.get_worker().plugins[PLUGIN_NAME]
    return [
        report.to_json()
        for report in codesigning_verifier.verify_many(
            paths,
            policy=plugin.policy,
            trust_store=plugin.trust_store,
            profile=plugin.profile,
            jobs=threads,
        )
    ]


def batches(paths, size):
    iterator = iter(paths)
    while batch := list(itertools.islice(iterator, size)):
        yield batch


def verify_on_cluster(client, paths, *, batch_size=64, threads=1, ahead=None):
    """The JSON of each file's report, in the order of `paths`.

    At most `ahead` batches (default: two per worker thread) are out at a
    time, so the files may come from a generator of any length.
    """
    if ahead is None:
        ahead = max(2, 2 * sum(client.nthreads().values()))
    pending = deque()
    for batch in batches(paths, batch_size):
        pending.append(client.submit(verify_batch, batch, threads, pure=False))
        if len(pending) >= ahead:
            yield from pending.popleft().result()
    while pending:
        yield from pending.popleft().result()


def read_names(source, separator):
    stream = sys.stdin.buffer if source == "-" else open(source, "rb")
    with stream:
        for name in stream.read().split(separator):
            if name:
                yield name.decode("utf-8", "surrogateescape")


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Verify signed files on a Dask cluster; prints JSON Lines."
    )
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler's address")
    where.add_argument(
        "--local-workers",
        metavar="N",
        type=int,
        help="start a LocalCluster of N worker processes on this machine",
    )
    pinning = parser.add_mutually_exclusive_group()
    pinning.add_argument("--policy", metavar="FILE", help="verify under this policy")
    pinning.add_argument(
        "--pinning",
        choices=sorted(codesigning_verifier.PROFILES),
        help="pin the signer with a built-in profile (default: the built-in fingerprints)",
    )
    parser.add_argument("--trust-store", metavar="PEM", help="the roots to trust")
    parser.add_argument("--files-from", metavar="LIST", help="names to verify, one per line")
    parser.add_argument("-0", "--null", action="store_true", help="LIST is NUL-separated")
    parser.add_argument("--batch-size", type=int, default=64, metavar="N")
    parser.add_argument(
        "--threads", type=int, default=1, metavar="N", help="threads of each worker process"
    )
    parser.add_argument("files", nargs="*", metavar="FILE")
    args = parser.parse_args(argv)
    if args.batch_size < 1 or args.threads < 1 or (args.local_workers or 1) < 1:
        parser.error("--batch-size, --threads and --local-workers take a number above 0")

    try:
        policy_path = os.path.abspath(args.policy) if args.policy else None
        trust_pem = None
        if args.trust_store:
            with open(args.trust_store, "rb") as pem_file:
                trust_pem = pem_file.read()
        load_trust(policy_path, trust_pem)  # fails here rather than on every worker
    except (OSError, codesigning_verifier.CodesigningVerifierError) as error:
        print(f"verify_on_dask: {error}", file=sys.stderr)
        return 2

    paths = iter(args.files)
    if args.files_from:
        separator = b"\0" if args.null else b"\n"
        paths = itertools.chain(paths, read_names(args.files_from, separator))

    if args.local_workers:
        cluster = dask.distributed.LocalCluster(
            n_workers=args.local_workers,
            threads_per_worker=args.threads,
            processes=True,
            dashboard_address=None,
        )
        client = dask.distributed.Client(cluster)
    else:
        cluster = None
        client = dask.distributed.Client(args.scheduler)
    all_passed = True
    try:
        client.register_worker_plugin(TrustMaterial(policy_path, trust_pem, args.pinning))
        for line in verify_on_cluster(
            client, paths, batch_size=args.batch_size, threads=args.threads
        ):
            sys.stdout.write(line + "\n")
            all_passed = all_passed and json.loads(line)["properlyCodesigned"]
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return 0 if all_passed else 1


if __name__ == "__main__":
    sys.exit(main())
