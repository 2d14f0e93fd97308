"""Test set-up: the package from this source tree (unless QELSCALE_TEST_INSTALLED is set, to
test an installed one) and the shared library the package finds ($QELSCALE_LIBRARY, set by
CTest to the build tree's copy, else the installed libQelscale.so.3)."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
if not os.environ.get("QELSCALE_TEST_INSTALLED"):
    sys.path.insert(0, os.path.dirname(here))
