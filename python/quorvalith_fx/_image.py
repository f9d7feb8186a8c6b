"""Checks image arrays and hands them to the library, directly or through a contiguous copy."""

import enum
import operator

import numpy as np

INT32_MAX = 2**31 - 1

class Walk(enum.Enum):
    """How an effect walks the buffer, which decides what a strided view needs."""
    WHOLE = 1         # every word of height * row_pitch, padding included
    ROWS = 2          # width words per row, top-down rows only
    ROWS_EITHER = 3   # width words per row; a negative stride (bottom-up rows) is served


def words_of(img, name, writable):
    """Checks `img` and returns its (H, W) uint32 view (the array itself for uint32 input)."""
    if not isinstance(img, np.ndarray):
        raise TypeError(f"{name} must be a numpy array, not {type(img).__name__}")
    if img.dtype == np.uint8:
        if img.ndim != 3 or img.shape[2] != 4:
            raise ValueError(f"{name}: a uint8 image must have shape (H, W, 4) with bytes "
                             f"B, G, R, A; got shape {img.shape}")
        if img.shape[0] < 1 or img.shape[1] < 1:
            raise ValueError(f"{name} has no pixels (shape {img.shape})")
        if img.strides[2] != 1 or (img.shape[1] > 1 and img.strides[1] != 4):
            raise ValueError(f"{name}: the pixels within a row must be contiguous "
                             f"(strides {img.strides})")
        words = img.view(np.uint32)[..., 0]
    elif img.dtype == np.uint32:
        if img.ndim != 2:
            raise ValueError(f"{name}: a uint32 image must have shape (H, W); "
                             f"got shape {img.shape}")
        if img.shape[0] < 1 or img.shape[1] < 1:
            raise ValueError(f"{name} has no pixels (shape {img.shape})")
        if img.shape[1] > 1 and img.strides[1] != 4:
            raise ValueError(f"{name}: the pixels within a row must be contiguous "
                             f"(strides {img.strides})")
        words = img
    elif img.dtype.kind == "u" and img.dtype.itemsize == 4:
        raise TypeError(f"{name}: uint32 pixel words must be in native byte order, "
                        f"got {img.dtype.str}")
    else:
        raise TypeError(f"{name} must be uint8 (H, W, 4) or uint32 (H, W), not {img.dtype}")
    height, width = words.shape
    if width > INT32_MAX or height > INT32_MAX or width * height > INT32_MAX:
        raise ValueError(f"{name} is too large: {height} x {width} pixels exceed 2**31 - 1")
    if writable:
        if not img.flags.writeable:
            raise ValueError(
                f"{name} is read-only (as np.asarray(Image.open(...)) is); pass a writable "
                f"image: quorvalith_fx.from_rgba(rgba) or from_rgb(rgb) for an R, G, B(, A) "
                f"array, or np.array({name}, copy=True)")
        if height > 1 and abs(words.strides[0]) < 4 * width:
            raise ValueError(f"{name}: its rows overlap in memory "
                             f"(row stride {words.strides[0]} bytes)")
    return words


def direct_stride(words, walk):
    """The stride_bytes to hand the library for `words` in place, or None when it needs a copy."""
    height, width = words.shape
    if words.ctypes.data % 4:
        return None
    stride = words.strides[0] if height > 1 else 4 * width
    if walk is Walk.WHOLE:
        return stride if stride == 4 * width else None
    if stride % 4 or abs(stride) > INT32_MAX or abs(stride) < 4 * width:
        return None
    if height * (abs(stride) // 4) > INT32_MAX:
        return None
    if stride < 0 and walk is not Walk.ROWS_EITHER:
        return None
    return stride


def check_status(status, name, zero_status):
    """Turns a status the library returned after our own argument checks into an exception."""
    if status == 0:
        return
    if zero_status and status == -2:
        raise MemoryError(f"{name}: the library could not obtain its scratch memory")
    if not zero_status and status == -1:
        # Every argument the library tests was validated before the call; what remains is scratch.
        raise MemoryError(f"{name}: the library could not obtain its scratch memory")
    raise RuntimeError(f"{name}: unexpected status {status}")


def run(img, walk, name, call, zero_status=False):
    """Applies call(address, width, height, stride_bytes) -> status to `img` in place."""
    words = words_of(img, "img", writable=True)
    height, width = words.shape
    stride = direct_stride(words, walk)
    if stride is not None:
        check_status(call(words.ctypes.data, width, height, stride), name, zero_status)
        return img
    packed = np.array(words, dtype=np.uint32, order="C", copy=True)
    check_status(call(packed.ctypes.data, width, height, 4 * width), name, zero_status)
    words[...] = packed
    return img


def packed_or_none(words):
    """`words` when it is stored as one contiguous, aligned block of height * width words."""
    return words if direct_stride(words, Walk.WHOLE) is not None else None


def int32(value, name, minimum=-2**31):
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not minimum <= value <= INT32_MAX:
        if minimum > -2**31:
            raise ValueError(f"{name} must lie in {minimum}..{INT32_MAX}, got {value}")
        raise ValueError(f"{name} must fit a 32-bit signed integer, got {value}")
    return value
