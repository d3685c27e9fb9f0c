"""Fixtures of the Python package's tests, run by CTest against the build
tree: PYTHONPATH holds <build>/python, ZY_MAKE_BINDING_CASES the program that
writes the case files, ZY_ZYCODESIGN the tool."""

import os
import pathlib
import subprocess

import pytest


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "cluster: runs a Dask cluster (a long test)")


class Cases:
    """The case files of make_binding_cases, by name."""

    def __init__(self, root: pathlib.Path) -> None:
        self.root = root

    def __getitem__(self, name: str) -> str:
        return str(self.root / name)

    def text(self, name: str) -> str:
        return (self.root / name).read_text()

    def bytes(self, name: str) -> bytes:
        return (self.root / name).read_bytes()


@pytest.fixture(scope="session")
def cases(tmp_path_factory: pytest.TempPathFactory) -> Cases:
    root = tmp_path_factory.mktemp("cases")
    subprocess.run([os.environ["ZY_MAKE_BINDING_CASES"], str(root)], check=True)
    return Cases(root)


@pytest.fixture(scope="session")
def zycodesign() -> str:
    return os.environ["ZY_ZYCODESIGN"]
