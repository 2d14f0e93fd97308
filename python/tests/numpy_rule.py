"""The enlargement rule written plainly in numpy: the oracle of the tests and the benchmark's
pure-numpy peer."""
import numpy as np


def enlarge_rule(region: np.ndarray) -> np.ndarray:
    """Doubles an (h, w) or (h, w, 3) uint8 region, h and w at least 3.

    Each 2 x 2 block of the interior is s, (s+r)>>1 / (s+b)>>1, (s+r+b+d)>>2 for the source
    sample s and its right (r), lower (b) and diagonal (d) neighbours; the last column and the
    last row are repeated."""
    s = region.astype(np.uint16)
    h, w = s.shape[:2]
    out = np.empty((2 * h, 2 * w) + s.shape[2:], np.uint16)
    here, right, below, diagonal = s[:-1, :-1], s[:-1, 1:], s[1:, :-1], s[1:, 1:]
    out[0:2 * h - 2:2, 0:2 * w - 2:2] = here
    out[0:2 * h - 2:2, 1:2 * w - 2:2] = (here + right) >> 1
    out[1:2 * h - 2:2, 0:2 * w - 2:2] = (here + below) >> 1
    out[1:2 * h - 2:2, 1:2 * w - 2:2] = (here + right + below + diagonal) >> 2
    # The last column, rows 0 .. 2h-3: each source sample four times.
    out[0:2 * h - 2, 2 * w - 2:] = np.repeat(s[:-1, -1], 2, axis=0)[:, None]
    # The last two rows: each sample of the last source row twice, in both rows.
    out[2 * h - 2:] = np.repeat(s[-1], 2, axis=0)[None]
    return out.astype(np.uint8)
