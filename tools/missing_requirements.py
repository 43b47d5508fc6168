"""Prints, one a line, the requirements of an extra of pyproject.toml (the
`test` extra by default) that the installed packages do not meet, for
tools/ensure_deps.sh to install with pip.  A requirement with extras of its
own ("name[extra]") is always printed, as is every one where the `packaging`
library (which pytest brings) is not installed: pip skips those already met.

    python3 tools/missing_requirements.py [EXTRA]
"""

import os
import sys
from importlib.metadata import PackageNotFoundError, version

import tomllib

PYPROJECT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "pyproject.toml")


def missing(requirements):
    """The requirements (PEP 508 strings) that the installed distributions do not meet."""
    try:
        from packaging.requirements import Requirement
    except ImportError:
        return list(requirements)
    found = []
    for text in requirements:
        requirement = Requirement(text)
        if requirement.marker is not None and not requirement.marker.evaluate():
            continue
        try:
            met = not requirement.extras and requirement.specifier.contains(version(requirement.name), prereleases=True)
        except PackageNotFoundError:
            met = False
        if not met:
            found.append(text)
    return found


def main(argv):
    extra = argv[0] if argv else "test"
    with open(PYPROJECT, "rb") as f:
        requirements = tomllib.load(f)["project"]["optional-dependencies"][extra]
    for requirement in missing(requirements):
        print(requirement)


if __name__ == "__main__":
    main(sys.argv[1:])
