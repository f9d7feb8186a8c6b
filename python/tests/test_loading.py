"""Where the package finds the library, and the ImportError when it finds none."""

import os
import shutil
import subprocess
import sys

import quorvalith_fx as qfx

PACKAGE = os.path.dirname(qfx.__file__)
PROBE = "import quorvalith_fx as q; print(q.library_path); print(q.available('tone_map_aces'))"


def _run(tmp_path, env_changes):
    env = {k: v for k, v in os.environ.items()
           if k not in ("QUORVALITH_FX_LIBRARY", "LD_LIBRARY_PATH")}
    env.update(env_changes, PYTHONPATH=str(tmp_path), PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, "-c", PROBE], capture_output=True, text=True, env=env,
                          cwd=tmp_path, timeout=60)


def _copy_package(tmp_path, with_library):
    target = tmp_path / "quorvalith_fx"
    shutil.copytree(PACKAGE, target, ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    shutil.copy(qfx.catalogue_path, target / "effects.json")
    shutil.copy(qfx._catalogue.__file__, target / "_catalogue.py")
    if with_library:
        shutil.copy(qfx.library_path, target / "libquorvalith_fx.so.1")
    return target


def test_library_beside_the_package_comes_first(tmp_path):
    target = _copy_package(tmp_path, with_library=True)
    child = _run(tmp_path, {"QUORVALITH_FX_LIBRARY": "/nonexistent/libquorvalith_fx.so.1"})
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == [str(target / "libquorvalith_fx.so.1"), "True"]


def test_environment_variable_then_system_path(tmp_path):
    _copy_package(tmp_path, with_library=False)
    child = _run(tmp_path, {"QUORVALITH_FX_LIBRARY": qfx.library_path})
    assert child.returncode == 0, child.stderr
    assert child.stdout.split()[0] == qfx.library_path

    child = _run(tmp_path, {"LD_LIBRARY_PATH": os.path.dirname(os.path.abspath(qfx.library_path))})
    assert child.returncode == 0, child.stderr
    assert child.stdout.split()[1] == "True"


def test_import_error_names_every_place_tried(tmp_path):
    target = _copy_package(tmp_path, with_library=False)
    child = _run(tmp_path, {"QUORVALITH_FX_LIBRARY": "/nonexistent/libquorvalith_fx.so.1"})
    assert child.returncode != 0
    message = child.stderr
    assert "ImportError" in message
    assert str(target / "libquorvalith_fx.so.1") in message
    assert "QUORVALITH_FX_LIBRARY=/nonexistent/libquorvalith_fx.so.1" in message
