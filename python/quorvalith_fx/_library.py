"""Finds libquorvalith_fx and declares the prototypes of its exported functions."""

import ctypes
import ctypes.util
import os

from ._catalogue import EFFECTS

ENV_VAR = "QUORVALITH_FX_LIBRARY"
SONAME = "libquorvalith_fx.so.1"

_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32
_f64 = ctypes.c_double
_ptr = ctypes.c_void_p

# The arguments before an effect's own settings, by how it takes the image, and the C type of each
# kind of setting; every function returns int32_t.
_HEAD = {"in_place": [_ptr, _i32, _i32, _i32],
         "source_to_destination": [_ptr, _ptr, _i32, _i32, _i32],
         "tables": [_ptr, _ptr, _ptr, _ptr, _i32, _i32, _i32]}
_SETTING = {"number": _f64, "integer": _i32, "seed": _u32, "colour": _u32}
PROTOTYPES = {name: _HEAD[effect["call"]] + [_SETTING[p["type"]] for p in effect["params"]]
              for name, effect in EFFECTS.items()}


def _load():
    """Returns (CDLL, path). Order: beside this package, $QUORVALITH_FX_LIBRARY, the system's
    library path. A library named by the environment variable that does not load is an error rather
    than a reason to fall back to some other copy."""
    tried = []
    here = os.path.dirname(os.path.abspath(__file__))
    for name in (SONAME, "libquorvalith_fx.so"):
        path = os.path.join(here, name)
        if not os.path.exists(path):
            tried.append(f"{path} (not present)")
            continue
        try:
            return ctypes.CDLL(path), path
        except OSError as error:
            tried.append(f"{path} ({error})")

    explicit = os.environ.get(ENV_VAR)
    if explicit:
        try:
            return ctypes.CDLL(explicit), explicit
        except OSError as error:
            tried.append(f"${ENV_VAR}={explicit} ({error})")
            raise ImportError("quorvalith_fx: cannot load libquorvalith_fx; tried:\n  "
                              + "\n  ".join(tried)) from None
    tried.append(f"${ENV_VAR} (not set)")

    names = []
    found = ctypes.util.find_library("quorvalith_fx")
    if found:
        names.append(found)
    if SONAME not in names:
        names.append(SONAME)
    for name in names:
        try:
            return ctypes.CDLL(name), name
        except OSError as error:
            tried.append(f"{name} on the system library path ({error})")
    raise ImportError("quorvalith_fx: cannot load libquorvalith_fx; tried:\n  " + "\n  ".join(tried)
                      + f"\nBuild the library and set {ENV_VAR} to its path, or install it.")


LIBRARY, LIBRARY_PATH = _load()


def _bind(name, argtypes):
    try:
        function = getattr(LIBRARY, "tq_fx_" + name)
    except AttributeError:
        return None
    function.argtypes = argtypes
    function.restype = ctypes.c_int32
    return function


# None for a function this build of the library lacks. ctypes releases the GIL around every call.
FUNCTIONS = {name: _bind(name, argtypes) for name, argtypes in PROTOTYPES.items()}
