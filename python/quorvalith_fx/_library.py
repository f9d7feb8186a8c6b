"""Finds libquorvalith_fx and declares the prototypes of its exported functions."""

import ctypes
import ctypes.util
import os

from ._catalogue import EFFECTS

ENV_VAR = "QUORVALITH_FX_LIBRARY"
SONAME = "libquorvalith_fx.so.1"
PARALLEL_ENV_VAR = "QUORVALITH_FX_PARALLEL_LIBRARY"
PARALLEL_SONAME = "libquorvalith_fx_parallel.so.1"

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


def _load(sonames, env_var, link_name, also_beside=None):
    """Returns (CDLL, path). Order: beside this package, $env_var, beside `also_beside` (the serial
    library's file, for the parallel one), the system's library path. A library named by the
    environment variable that does not load is an error rather than a reason to fall back to some
    other copy."""
    tried = []
    here = os.path.dirname(os.path.abspath(__file__))
    for name in sonames:
        path = os.path.join(here, name)
        if not os.path.exists(path):
            tried.append(f"{path} (not present)")
            continue
        try:
            return ctypes.CDLL(path), path
        except OSError as error:
            tried.append(f"{path} ({error})")

    explicit = os.environ.get(env_var)
    if explicit:
        try:
            return ctypes.CDLL(explicit), explicit
        except OSError as error:
            tried.append(f"${env_var}={explicit} ({error})")
            raise ImportError(f"quorvalith_fx: cannot load {link_name}; tried:\n  "
                              + "\n  ".join(tried)) from None
    tried.append(f"${env_var} (not set)")

    names = []
    if also_beside and os.path.isabs(also_beside):
        names += [os.path.join(os.path.dirname(also_beside), name) for name in sonames]
    found = ctypes.util.find_library(link_name.removeprefix("lib"))
    if found:
        names.append(found)
    if sonames[0] not in names:
        names.append(sonames[0])
    for name in names:
        try:
            return ctypes.CDLL(name), name
        except OSError as error:
            tried.append(f"{name} on the system library path ({error})")
    raise ImportError(f"quorvalith_fx: cannot load {link_name}; tried:\n  " + "\n  ".join(tried)
                      + f"\nBuild the library and set {env_var} to its path, or install it.")


LIBRARY, LIBRARY_PATH = _load((SONAME, "libquorvalith_fx.so"), ENV_VAR, "libquorvalith_fx")

# The parallel companion library, optional: without it every call runs serially (same words).
try:
    PARALLEL, PARALLEL_PATH = _load((PARALLEL_SONAME, "libquorvalith_fx_parallel.so"), PARALLEL_ENV_VAR,
                                    "libquorvalith_fx_parallel", also_beside=LIBRARY_PATH)
except ImportError:
    PARALLEL, PARALLEL_PATH = None, None


def _bind(name, argtypes, library=LIBRARY, prefix="tq_fx_"):
    if library is None:
        return None
    try:
        function = getattr(library, prefix + name)
    except AttributeError:
        return None
    function.argtypes = argtypes
    function.restype = ctypes.c_int32
    return function


# None for a function this build of the library lacks. ctypes releases the GIL around every call.
FUNCTIONS = {name: _bind(name, argtypes) for name, argtypes in PROTOTYPES.items()}
# The same with the thread count appended.
PARALLEL_FUNCTIONS = {name: _bind(name, argtypes + [_i32], PARALLEL, "tq_fx_parallel_")
                      for name, argtypes in PROTOTYPES.items()}
