"""Runs the package's pytest suite; exits 77 (a skip, for CTest) where this Python lacks numpy
or pytest."""
import os
import sys

try:
    import numpy  # noqa: F401
    import pytest
except ImportError as missing:
    print(f"SKIPPED: {sys.executable} has no {missing.name} "
          "(Debian: python3-numpy, python3-pytest)")
    sys.exit(77)

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", os.path.dirname(os.path.abspath(__file__))]
                     + sys.argv[1:]))
