"""Builds the package with the effect catalogue and its reader beside its modules, and the libraries
too when QUORVALITH_FX_LIBRARY (and QUORVALITH_FX_PARALLEL_LIBRARY, for threads=) name them at build
time (otherwise they are found at run time)."""

import os
import shutil

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
# The catalogue, its reader and the licence (MIT): in a source checkout from the repository; a source
# archive carries copies inside the package.
SOURCES = {"effects.json": ["effects.json"], "_catalogue.py": ["reader.py", "_catalogue.py"],
           "LICENSE": ["LICENSE"]}
PLACES = [os.path.join(HERE, os.pardir, "catalogue"), os.path.join(HERE, os.pardir),
          os.path.join(HERE, "quorvalith_fx")]


def _find(names):
    for place in PLACES:
        for name in names:
            path = os.path.join(place, name)
            if os.path.exists(path):
                return path
    raise SystemExit("quorvalith_fx: none of " + ", ".join(names) + " in " + " or ".join(PLACES))


# The libraries a package may carry, named at build time. Without QUORVALITH_FX_PARALLEL_LIBRARY the
# parallel one (for threads=) is taken from beside the serial one when it is there.
LIBRARIES = [("QUORVALITH_FX_LIBRARY", "libquorvalith_fx.so.1"),
             ("QUORVALITH_FX_PARALLEL_LIBRARY", "libquorvalith_fx_parallel.so.1")]


class BuildPy(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "quorvalith_fx")
        for name, names in SOURCES.items():
            shutil.copyfile(_find(names), os.path.join(target, name))
        serial = os.environ.get(LIBRARIES[0][0])
        beside = os.path.join(os.path.dirname(serial), LIBRARIES[1][1]) if serial else None
        for variable, name in LIBRARIES:
            library = os.environ.get(variable)
            if not library and variable == LIBRARIES[1][0] and beside and os.path.isfile(beside):
                library = beside
            if library:
                if not os.path.isfile(library):
                    raise SystemExit(f"quorvalith_fx: {variable}={library} is no file")
                shutil.copyfile(library, os.path.join(target, name))


class Distribution_(Distribution):
    def has_ext_modules(self):
        # A package that carries the library is tagged for this platform, not as pure Python.
        return bool(os.environ.get("QUORVALITH_FX_LIBRARY"))


setup(cmdclass={"build_py": BuildPy}, distclass=Distribution_)
