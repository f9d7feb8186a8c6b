#!/usr/bin/env python3
"""The bash completion of qfx, driven through an interactive bash: each case types a line and TAB,
then reads back the line as readline left it and the words the completion offered (COMPREPLY, with
COMP_WORDS and COMP_CWORD as bash itself split the line).

  completion_test.py QFX_COMPLETION_SCRIPT
"""

import os
import pty
import select
import subprocess
import sys
import tempfile
import time

E = "qfx photo.png out.png "  # a line up to its effects

# (typed, the line after TAB, the words offered or None where one word completes the line)
CASES = [
    ("qfx li", "qfx list ", None),
    ("qfx lis", "qfx list ", None),
    ("qfx st", "qfx stats ", None),
    ("qfx completion ", "qfx completion bash ", None),
    ("qfx help vig", "qfx help vignette ", None),
    (E + "blo", E + "bloom ", None),
    (E + "bloom:", E + "bloom:", ["intensity=", "sigma=", "threshold=", "tint_color="]),
    (E + "bloom:th", E + "bloom:threshold=", None),
    (E + "bloom:threshold=0.5,int", E + "bloom:threshold=0.5,intensity=", None),
    (E + "bloom:threshold=0.5,intensity=2,s", E + "bloom:threshold=0.5,intensity=2,sigma=", None),
    # typed with the '=' quoted: the word keeps its value (bash reads both the same)
    (E + "bloom:threshold\\=0.5,int", E + "bloom:threshold=0.5,intensity=", None),
    (E + "shadow:g", E + "shadow:grow=", None),
    (E + "glitch_displacement:", E + "glitch_displacement:", ["band_count=", "max_shift=", "seed="]),
    (E + "bloom:sigma=", E + "bloom:sigma=", []),
    (E + "integral_image:n", E + "integral_image:npy=", None),
    ("qfx --thr", "qfx --threads ", None),
    ("qfx -t ", "qfx -t ", []),
    ("qfx --no-cl", "qfx --no-clobber ", None),
    ("qfx --png", "qfx --png-", ["--png-filter", "--png-level"]),
    ("qfx --format ", "qfx --format ", ["jpeg", "png", "tiff", "webp"]),
    ("qfx --png-filter p", "qfx --png-filter paeth ", None),
    ("qfx --raw 64x48 --pixel-format rgb", "qfx --raw 64x48 --pixel-format rgb", ["rgba", "rgbx"]),
    ("qfx --raw ", "qfx --raw ", []),
    ("qfx --keep", "qfx --keep-orientation ", None),
    ("qfx pho", "qfx photo", ["photo.png", "photo2.jpg"]),
    ("qfx my", "qfx my\\ photo.png ", None),
    ("qfx -o fol", "qfx -o folder/", None),
    ("qfx -o folder/ photo.png photo2.jpg vignette:str", "qfx -o folder/ photo.png photo2.jpg vignette:strength=",
     None),
]

MARK = "@@"


def main(script):
    work = tempfile.mkdtemp()
    for name in ("photo.png", "photo2.jpg", "my photo.png"):
        open(os.path.join(work, name), "w").close()
    os.mkdir(os.path.join(work, "folder"))
    replies = os.path.join(work, ".replies")
    setup = os.path.join(work, ".setup")
    with open(setup, "w") as f:
        f.write(f"""
PS1=''; PS2=''
bind 'set bell-style none' 2>/dev/null
bind 'set show-all-if-ambiguous off' 2>/dev/null
source {script!r}
# The completion as registered, its replies recorded
_qfx_probe() {{ _qfx "$@"; printf '%s\\n' "${{COMPREPLY[@]}}" > {replies!r}; }}
eval "$(complete -p qfx | sed 's/-F _qfx /-F _qfx_probe /')"
_qfx_line() {{ printf '\\n{MARK}[%s]{MARK}\\n' "$READLINE_LINE"; READLINE_LINE=''; READLINE_POINT=0; }}
bind -x '"\\C-xl": _qfx_line'
cd {work!r}
echo {MARK}ready{MARK}
""")
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.update({"TERM": "dumb", "INPUTRC": "/dev/null", "HOME": work})
        os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
    buffer = b""

    def read_until(token, timeout=10.0):
        nonlocal buffer
        end = time.time() + timeout
        while token not in buffer:
            left = end - time.time()
            if left <= 0:
                raise TimeoutError(f"no {token!r} in {buffer[-400:]!r}")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                try:
                    buffer += os.read(fd, 4096)
                except OSError:
                    raise TimeoutError("bash ended: " + repr(buffer[-400:]))
        at = buffer.index(token) + len(token)
        head, buffer = buffer[:at], buffer[at:]
        return head

    os.write(fd, f"source {setup}\n".encode())
    read_until(f"{MARK}ready{MARK}".encode())
    failures = 0
    for typed, line, offered in CASES:
        if os.path.exists(replies):
            os.remove(replies)
        os.write(fd, typed.encode() + b"\t")
        time.sleep(0.05)
        os.write(fd, b"\x18l")
        text = read_until(f"]{MARK}".encode()).decode(errors="replace")
        got_line = text[text.rindex(MARK + "[") + len(MARK) + 1:-len(MARK) - 1]
        got_offered = None
        if os.path.exists(replies):
            with open(replies) as f:
                got_offered = sorted(w for w in f.read().split("\n") if w)
        problems = []
        if got_line != line:
            problems.append(f"line {got_line!r}, expected {line!r}")
        if offered is not None and got_offered != sorted(offered):
            problems.append(f"offered {got_offered}, expected {sorted(offered)}")
        if problems:
            failures += 1
            print(f"FAIL {typed!r}: " + "; ".join(problems))
    os.write(fd, b"exit\n")
    os.close(fd)
    os.waitpid(pid, 0)
    subprocess.run(["rm", "-rf", work])
    print(f"{len(CASES) - failures} of {len(CASES)} completion cases pass")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
