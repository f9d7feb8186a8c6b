"""Builds the package with the effect catalogue beside its modules, and the library too when
QUORVALITH_FX_LIBRARY names one at build time (otherwise it is found at run time)."""

import os
import shutil

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
# In a source checkout the catalogue lives in the repository; a source archive carries a copy.
CATALOGUES = [os.path.join(HERE, os.pardir, "catalogue", "effects.json"),
              os.path.join(HERE, "quorvalith_fx", "effects.json")]


class BuildPy(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "quorvalith_fx")
        catalogue = next((path for path in CATALOGUES if os.path.exists(path)), None)
        if catalogue is None:
            raise SystemExit("quorvalith_fx: no effect catalogue at " + " or ".join(CATALOGUES))
        shutil.copyfile(catalogue, os.path.join(target, "effects.json"))
        library = os.environ.get("QUORVALITH_FX_LIBRARY")
        if library:
            if not os.path.isfile(library):
                raise SystemExit(f"quorvalith_fx: QUORVALITH_FX_LIBRARY={library} is no file")
            shutil.copyfile(library, os.path.join(target, "libquorvalith_fx.so.1"))


class Distribution_(Distribution):
    def has_ext_modules(self):
        # A package that carries the library is tagged for this platform, not as pure Python.
        return bool(os.environ.get("QUORVALITH_FX_LIBRARY"))


setup(cmdclass={"build_py": BuildPy}, distclass=Distribution_)
