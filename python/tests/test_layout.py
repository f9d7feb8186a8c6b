"""Strided, bottom-up, byte-layout and unaligned views, and the RGB(A) conversions."""

import numpy as np
import pytest

import quorvalith_fx as qfx
from quorvalith_fx import _image
from conftest import EFFECTS, apply, random_words, requires, words_to_bgra

H, W = 12, 11


def _interior(base):
    return base[1:H + 1, 2:W + 2]


def _last_rows(base):  # the view's last row has no padding inside the base array: a row pass
    # that read past `width` words there would read outside it (which the sanitizer build reports)
    return base[-H:, 2:W + 2]


def _flipped(base):
    return base[H:0:-1, 2:W + 2]


def _bytes_interior(base):
    return words_to_bgra(base)[1:H + 1, 2:W + 2]


def _unaligned(base):
    # Rows 4 * W + 6 bytes apart starting at an odd address: no word stride exists.
    flat = base.reshape(-1).view(np.uint8)
    rows = flat[1:1 + H * (4 * W + 6)].reshape(H, 4 * W + 6)
    return rows[:, :4 * W].reshape(H, W, 4)


VIEWS = [_interior, _last_rows, _flipped, _bytes_interior, _unaligned]


def _words(view):
    return view.view(np.uint32)[..., 0] if view.dtype == np.uint8 else view


@pytest.mark.parametrize("make_view", VIEWS, ids=lambda f: f.__name__.strip("_"))
@pytest.mark.parametrize("effect, kwargs", EFFECTS)
def test_view_gives_the_contiguous_result_and_keeps_the_rest(rng, effect, kwargs, make_view):
    base = random_words(rng, H + 3, W + 4)
    view = make_view(base)
    expected = apply(effect, np.ascontiguousarray(_words(view)), kwargs)
    expected_base = base.copy()
    _words(make_view(expected_base))[...] = expected

    assert apply(effect, view, kwargs) is view
    np.testing.assert_array_equal(base, expected_base)


@requires("integral_image")
@pytest.mark.parametrize("make_view", VIEWS, ids=lambda f: f.__name__.strip("_"))
def test_integral_image_of_views(rng, make_view):
    base = random_words(rng, H + 3, W + 4)
    words = _words(make_view(base))
    tables = qfx.integral_image(make_view(base))
    for table, shift in zip(tables, (16, 8, 0)):
        expected = np.zeros((H + 1, W + 1), dtype=np.uint64)
        expected[1:, 1:] = ((words >> shift) & 0xFF).astype(np.uint64).cumsum(0).cumsum(1)
        np.testing.assert_array_equal(table, expected)


@pytest.mark.parametrize("make_view, walk, direct", [
    (_interior, _image.Walk.ROWS, True),
    (_last_rows, _image.Walk.ROWS, True),
    (_interior, _image.Walk.WHOLE, False),
    (_flipped, _image.Walk.ROWS_EITHER, True),
    (_flipped, _image.Walk.ROWS, False),
    (_bytes_interior, _image.Walk.ROWS, True),
    (_unaligned, _image.Walk.ROWS_EITHER, False),
])
def test_which_views_are_handed_over_in_place(make_view, walk, direct):
    base = np.zeros((H + 3, W + 4), dtype=np.uint32)
    words = _words(make_view(base))
    stride = _image.direct_stride(words, walk)
    assert (stride == words.strides[0]) if direct else (stride is None)


def test_packed_images_are_handed_over_whole():
    img = np.zeros((5, 3), dtype=np.uint32)
    assert _image.direct_stride(img, _image.Walk.WHOLE) == 12
    assert _image.direct_stride(img[2:3, :], _image.Walk.WHOLE) == 12
    assert _image.direct_stride(np.zeros((4, 1, 4), np.uint8)[:, :, :].view(np.uint32)[..., 0],
                                _image.Walk.WHOLE) == 4


def test_rgb_conversions_round_trip(rng):
    # The channel order and layouts; premultiplied=True leaves the values as they are.
    rgba = rng.integers(0, 256, size=(3, 5, 4), dtype=np.uint8)
    img = qfx.from_rgba(rgba, premultiplied=True)
    assert img.dtype == np.uint8 and img.shape == (3, 5, 4)
    np.testing.assert_array_equal(img[..., 0], rgba[..., 2])  # B first in memory
    np.testing.assert_array_equal(img[..., 2], rgba[..., 0])
    words = qfx.as_words(img)
    assert words[1, 2] == qfx.color(*rgba[1, 2])
    keep = dict(premultiplied=True)
    np.testing.assert_array_equal(qfx.to_rgba(img, **keep), rgba)
    np.testing.assert_array_equal(qfx.to_rgba(words, **keep), rgba)
    np.testing.assert_array_equal(qfx.to_rgb(words[::-1, 1:], **keep), rgba[::-1, 1:, :3])
    np.testing.assert_array_equal(qfx.to_rgb(words[:, ::2], **keep), rgba[:, ::2, :3])
    np.testing.assert_array_equal(qfx.to_rgba(np.asfortranarray(img), **keep), rgba)

    rgb = rgba[..., :3]
    from_rgb = qfx.from_rgb(rgb, alpha=17, premultiplied=True)
    np.testing.assert_array_equal(qfx.to_rgb(from_rgb, **keep), rgb)
    assert (from_rgb[..., 3] == 17).all()
    assert qfx.to_rgb(from_rgb).flags.c_contiguous


def test_as_bytes_and_as_words_are_views():
    words = np.zeros((2, 3), dtype=np.uint32)
    data = qfx.as_bytes(words)
    data[0, 1] = (1, 2, 3, 4)
    assert words[0, 1] == 0x04030201 and qfx.as_words(data) is not None
    qfx.as_words(data)[1, 2] = 0xAABBCCDD
    assert data[1, 2].tolist() == [0xDD, 0xCC, 0xBB, 0xAA]


@pytest.mark.parametrize("call, error", [
    (lambda: qfx.from_rgb(np.zeros((2, 2, 4), np.uint8)), ValueError),
    (lambda: qfx.from_rgb(np.zeros((2, 2, 3), np.float32)), TypeError),
    (lambda: qfx.from_rgb(np.zeros((2, 2, 3), np.uint8), alpha=256), ValueError),
    (lambda: qfx.from_rgba(np.zeros((2, 2), np.uint8)), ValueError),
    (lambda: qfx.to_rgb(np.zeros((2, 2, 3), np.uint8)), ValueError),
    (lambda: qfx.color(256, 0, 0), ValueError),
])
def test_conversion_errors(call, error):
    with pytest.raises(error):
        call()
