#!/usr/bin/python3
"""The BLAS and LAPACK the trainer's sums run in.

Torch's and numpy's matrix products add up in the order of the libblas.so.3 they load, and on Debian that is whichever
implementation the alternatives system points at: installing a package that brings ATLAS or OpenBLAS switches it, and a
fit's last bits with it. The trainer and its checks therefore run with Debian's reference BLAS and LAPACK first on the
library path (scripts/train-scorer.sh and the tests set it), and refuse to run on any other.

  reference_blas.py     prints the library path that puts the reference BLAS and LAPACK first
"""

import os
import sys
import sysconfig

FOLDERS = tuple(os.path.join("/usr/lib", sysconfig.get_config_var("MULTIARCH") or "x86_64-linux-gnu", name)
                for name in ("blas", "lapack"))


def library_path():
    return ":".join(FOLDERS)


def require():
    """Exits with the way to run it unless every BLAS and LAPACK this process has loaded is the reference one; call it
    once torch and numpy are imported."""
    with open("/proc/self/maps", encoding="utf-8") as maps:
        loaded = {line.split()[-1] for line in maps if "/libblas" in line or "/liblapack" in line}
    others = sorted(path for path in loaded if os.path.dirname(path) not in FOLDERS)
    missing = [folder for folder in FOLDERS if not any(os.path.dirname(path) == folder for path in loaded)]
    if others or missing:
        sys.exit("%s: needs Debian's reference BLAS and LAPACK (libblas3, liblapack3) but loaded %s; run it with "
                 "LD_LIBRARY_PATH=%s" % (os.path.basename(sys.argv[0]), ", ".join(sorted(loaded)) or "none",
                                         library_path()))


if __name__ == "__main__":
    print(library_path())
