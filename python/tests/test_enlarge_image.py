"""qelscale.enlarge_image(): Pillow images in their own mode, alpha as a plane, dpi doubled."""
import numpy as np
import pytest

import qelscale
from numpy_rule import enlarge_rule

Image = pytest.importorskip("PIL.Image", reason="Pillow (python3-pil) is not installed")


def random_planes(shape, seed):
    return np.random.default_rng(seed).integers(0, 256, shape, np.uint8)


@pytest.mark.parametrize("mode, samples", [("L", 1), ("LA", 2), ("RGB", 3), ("RGBA", 4)])
@pytest.mark.parametrize("times", [1, 2])
def test_modes_are_kept_and_each_plane_follows_the_rule(mode, samples, times):
    planes = random_planes((7, 5, samples), seed=samples)
    image = Image.fromarray(planes[..., 0] if samples == 1 else planes, mode)
    image.info["dpi"] = (72, 150.5)
    image.info["icc_profile"] = b"profile"
    image.info["exif"] = b"stale"
    result = qelscale.enlarge_image(image, times=times)
    assert result.mode == mode
    assert result.size == (5 * 2**times, 7 * 2**times)
    assert result.info == {"dpi": (72 * 2**times, 150.5 * 2**times), "icc_profile": b"profile"}
    got = np.asarray(result).reshape(result.size[1], result.size[0], samples)
    # The colour samples are enlarged together, the alpha apart: each plane by the rule.
    for k in range(samples):
        expected = planes[..., k]
        for _ in range(times):
            expected = enlarge_rule(expected)
        np.testing.assert_array_equal(got[..., k], expected, err_msg=f"plane {k}")


def test_region_and_no_dpi():
    planes = random_planes((9, 8, 3), seed=5)
    result = qelscale.enlarge_image(Image.fromarray(planes, "RGB"), region=(1, 2, 6, 5))
    assert "dpi" not in result.info
    np.testing.assert_array_equal(np.asarray(result), enlarge_rule(planes[2:6, 1:7]))


@pytest.mark.parametrize("mode", ["1", "P", "I;16", "CMYK", "F"])
def test_other_modes_are_refused(mode):
    with pytest.raises(ValueError, match=f"not {mode}; convert"):
        qelscale.enlarge_image(Image.new(mode, (5, 5)))


def test_failures_come_through():
    with pytest.raises(qelscale.RegionTooSmallError):
        qelscale.enlarge_image(Image.new("RGBA", (2, 9)))
