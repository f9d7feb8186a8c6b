#!/usr/bin/env python3
"""Everything in C and C++ that lists the effects, made from the catalogue (effects.json). Effects are
numbered in the order include/quorvalith_fx.h declares them (a new one is declared last), so that the
numbers in fuzz corpora and in the word-comparison protocol keep their meaning.

  registry.py cpp HEADER DIR                 the C++ lists, into DIR (at build time):
      effect_headers.inc     the library's internal header of each effect
      parallel_entries.inc   libquorvalith_fx_parallel's two entries per effect and its variant report
      effect_list.inc        the tests' and fuzz targets' enum of effects and what the catalogue says
      effect_dispatch.inc    their exported and internal call of each effect
      words_dispatch.inc     the word-comparison program's call of each effect
      wasm_bands.inc         the band entries of the WebAssembly module for shared memory
  registry.py parallel-header HEADER PAR_H  rewrites the generated block of quorvalith_fx_parallel.h
  registry.py demo OUT                      the pictures of `qfx demo` (at build time)
  registry.py check HEADER PAR_H            the committed block of quorvalith_fx_parallel.h is current

Build-time outputs go to the build tree; the public header's block is
committed, since the header is the manual, and the `catalogue` test fails when it is stale.
Only the standard library is used.
"""

import importlib.util
import os
import re
import sys

sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, os.pardir, "src")
_spec = importlib.util.spec_from_file_location("qfx_catalogue_generate", os.path.join(HERE, "generate.py"))
generate = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(generate)

BEGIN = "/* Generated from catalogue/effects.json by catalogue/registry.py: begin */"
END = "/* Generated from catalogue/effects.json by catalogue/registry.py: end */"
NOTE = "// Generated from catalogue/effects.json by catalogue/registry.py; do not edit.\n"

# The C parameters before an effect's own settings, with their types, by call kind.
IMAGE_PARAMS = {
    "in_place": [("uint32_t*", "pixels"), ("int32_t", "width"), ("int32_t", "height"),
                 ("int32_t", "stride_bytes")],
    "source_to_destination": [("const uint32_t*", "src_pixels"), ("uint32_t*", "dst_pixels"),
                              ("int32_t", "width"), ("int32_t", "height"), ("int32_t", "stride_bytes")],
    "tables": [("const uint32_t*", "pixels"), ("uint64_t*", "sum_r"), ("uint64_t*", "sum_g"),
               ("uint64_t*", "sum_b"), ("int32_t", "width"), ("int32_t", "height"), ("int32_t", "row_pitch")],
}


def effects(header):
    """The catalogue's effects in the header's order; the catalogue must list exactly those."""
    data = generate.load()
    order = list(generate.header_functions(header))
    by_function = {e["function"]: e for e in data["effects"]}
    if set(order) != set(by_function):
        raise generate.CatalogueError("the header and the catalogue list different functions")
    return [by_function[f] for f in order]


def params_of(effect):
    return IMAGE_PARAMS[effect["call"]] + [(generate.C_TYPES[p["type"]], p["name"]) for p in effect["params"]]


def declaration(prefix, name, params, width=110):
    """`prefix name(params);` wrapped with continuation lines under the first parameter."""
    head = f"{prefix}{name}("
    lines, line = [], head
    pieces = [f"{t} {n}" for t, n in params]
    for k, piece in enumerate(pieces):
        piece += ");" if k == len(pieces) - 1 else ","
        if len(line) + len(piece) + 1 > width and line.strip() and not line.endswith("("):
            lines.append(line.rstrip())
            line = " " * len(head)
        line += piece if line.endswith("(") or line.isspace() else " " + piece
    lines.append(line)
    return "\n".join(lines)


# ------------------------------------------------------------------------------------- parallel

def parallel_block(fx):
    out = [BEGIN, "/* The threads entries: the parameters of tq_fx_<effect>, then the thread count. */"]
    for e in fx:
        out.append(declaration("TQ_FX_PARALLEL_API int32_t ", "tq_fx_parallel_" + e["name"],
                               params_of(e) + [("int32_t", "threads")]))
    out.append("")
    out.append("/* The pool entries: the parameters of tq_fx_<effect>, then the host's pool (null runs serially). */")
    for e in fx:
        out.append(declaration("TQ_FX_PARALLEL_API int32_t ", "tq_fx_parallel_" + e["name"] + "_on",
                               params_of(e) + [("const tq_fx_pool*", "pool")]))
    out.append(END)
    return "\n".join(out)


def parallel_header(fx, path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    begin, end = text.find(BEGIN), text.find(END)
    if begin < 0 or end < begin:
        raise generate.CatalogueError(f"{path}: no generated block")
    return text[:begin] + parallel_block(fx) + text[end + len(END):]


def parallel(fx):
    out = [NOTE, "// Included by parallel/parallel.cpp after on_threads, on_pool and add_variant.", ""]
    out.append("namespace {")
    out.append("")
    out.append("// The variant report's line of each effect.")
    out.append("void add_variants(std::string& text) {")
    for e in fx:
        out.append(f'    add_variant(text, "{e["name"]}", qfx::{e["name"]}_tables());')
    out.append("}")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append('extern "C" {')
    for e in fx:
        params = params_of(e)
        names = ", ".join(n for _, n in params)
        out.append("")
        out.append(declaration("int32_t ", "tq_fx_parallel_" + e["name"], params + [("int32_t", "threads")])
                   [:-1] + " {")
        out.append(f"    return on_threads<&qfx::{e['name']}_call>(threads, {names});")
        out.append("}")
        out.append(declaration("int32_t ", "tq_fx_parallel_" + e["name"] + "_on",
                               params + [("const tq_fx_pool*", "pool")])[:-1] + " {")
        out.append(f"    return on_pool<&qfx::{e['name']}_call>(pool, {names});")
        out.append("}")
    out.append("")
    out.append('}  // extern "C"')
    return "\n".join(out) + "\n"


def wasm_bands(fx):
    """wasm/bands.cpp's entry of each effect: its C parameters, then the number of workers."""
    out = [NOTE, "// Included by wasm/bands.cpp after on_bands.", "", 'extern "C" {']
    for e in fx:
        params = params_of(e)
        names = ", ".join(n for _, n in params)
        out.append("")
        out.append(declaration("__attribute__((used)) int32_t ", "qfx_wasm_bands_" + e["name"],
                               params + [("int32_t", "workers")])[:-1] + " {")
        out.append(f"    return on_bands<&qfx::{e['name']}_call>(workers, {names});")
        out.append("}")
    out.append("")
    out.append('}  // extern "C"')
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------------------- tests

def slots(effect):
    """Each setting's place in the tests' Call: numbers in d[], integers in n[], a colour or seed in
    `colour` (no effect has two)."""
    d = n = w = 0
    out = []
    for p in effect["params"]:
        if p["type"] == "number":
            out.append(f"c.d[{d}]")
            d += 1
        elif p["type"] == "integer":
            out.append(f"c.n[{n}]")
            n += 1
        else:
            out.append("c.colour")
            w += 1
    if d > 4 or n > 2 or w > 1:
        raise generate.CatalogueError(f"{effect['name']}: more settings than the tests' Call holds")
    return out


def image_args(effect, pixels, dst, sums, geometry):
    if effect["call"] == "source_to_destination":
        return [pixels, dst] + geometry
    if effect["call"] == "tables":
        return [pixels] + sums + geometry
    return [pixels] + geometry


def effect_list(fx):
    """tests/effect_calls.hpp's list of effects: the enum, names and facts, numbered in header order."""
    walks = {"whole": "whole", "rows": "rows", "rows_or_bottom_up": "rows_or_bottom_up", "read_only": "read_only"}
    out = [NOTE, "// Included by tests/effect_calls.hpp inside namespace qfx_test.", ""]
    out.append("enum class Fx : uint8_t {")
    out += [f"    {e['name']}," for e in fx]
    out.append("};")
    out.append(f"inline constexpr int fx_count = {len(fx)};")
    out.append("")
    out.append("enum class Walk : uint8_t { whole, rows, rows_or_bottom_up, read_only };")
    out.append("enum class CallKind : uint8_t { in_place, source_to_destination, tables };")
    out.append("")
    out.append("// What the catalogue says of each effect, by Fx.")
    out.append("struct FxFacts {")
    out.append("    const char* name;")
    out.append("    int32_t rejected_status;")
    out.append("    Walk walk;")
    out.append("    CallKind call;")
    out.append("    int8_t numbers, integers;  // settings of each type (in the Call's d[] and n[])")
    out.append("};")
    out.append("inline constexpr FxFacts fx_facts[fx_count] = {")
    for e in fx:
        numbers = sum(p["type"] == "number" for p in e["params"])
        integers = sum(p["type"] == "integer" for p in e["params"])
        out.append(f'    {{"{e["name"]}", {e["rejected_status"]}, Walk::{walks[e["walk"]]}, CallKind::{e["call"]}, '
                   f'{numbers}, {integers}}},')
    out.append("};")
    return "\n".join(out) + "\n"


def effect_dispatch(fx):
    """tests/effect_calls.hpp's calls of each effect on a Call and its Buffers."""
    out = [NOTE, "// Included by tests/effect_calls.hpp inside namespace qfx_test, after Call and Buffers.", ""]
    geometry = ["c.width", "c.height", "c.stride"]
    sums = ["b.sums[0]", "b.sums[1]", "b.sums[2]"]
    dst = "c.in_place ? b.pixels : b.dst"
    out.append("inline int32_t call_exported(const Call& c, const Buffers& b) {")
    out.append("    switch (c.fx) {")
    for e in fx:
        args = ", ".join(image_args(e, "b.pixels", dst, sums, geometry) + slots(e))
        out.append(f"        case Fx::{e['name']}: return {e['function']}({args});")
    out.append("    }")
    out.append("    return -100;")
    out.append("}")
    out.append("")
    out.append("// The library's call of the effect with the kernels of `isa` on `runner`; returns its status.")
    out.append("inline int32_t call_variant(qfx::Isa isa, const Call& c, const Buffers& b,")
    out.append("                            const qfx::Runner& runner = qfx::serial_runner) {")
    out.append("    switch (c.fx) {")
    for e in fx:
        args = ", ".join(["isa", "runner"] + image_args(e, "b.pixels", dst, sums, geometry) + slots(e))
        out.append(f"        case Fx::{e['name']}: return qfx::{e['name']}_call({args});")
    out.append("    }")
    out.append("    return -100;")
    out.append("}")
    out.append("")
    out.append("// Whether `fx` has a kernel table of its own for `isa` here.")
    out.append("inline bool has_table(Fx fx, qfx::Isa isa) {")
    out.append("    switch (fx) {")
    for e in fx:
        out.append(f"        case Fx::{e['name']}: return qfx::{e['name']}_tables().has(isa);")
    out.append("    }")
    out.append("    return false;")
    out.append("}")
    return "\n".join(out) + "\n"


def words_dispatch(fx):
    """tests/words/qfx_words.cpp's call of effect number `effect` with its settings as doubles."""
    out = [NOTE, "// Included by tests/words/qfx_words.cpp after i32 and u32.", ""]
    out.append("// Effect `effect` (header order) on px (dst: drop shadow destination, sums: the three tables),")
    out.append("// its settings p[] in catalogue order; -100 for an unknown number.")
    out.append("int32_t call_effect(uint32_t effect, uint32_t* px, uint32_t* dst, uint64_t* const sums[3], int32_t w,")
    out.append("                    int32_t h, int32_t stride, const double* p) {")
    out.append("    switch (effect) {")
    casts = {"number": "{}", "integer": "i32({})", "seed": "u32({})", "colour": "u32({})"}
    for k, e in enumerate(fx):
        if len(e["params"]) > 4:
            raise generate.CatalogueError(f"{e['name']}: more than four settings")
        settings = [casts[p["type"]].format(f"p[{i}]") for i, p in enumerate(e["params"])]
        geometry = ["w", "h", "stride / 4" if e["call"] == "tables" else "stride"]
        args = ", ".join(image_args(e, "px", "dst", ["sums[0]", "sums[1]", "sums[2]"], geometry) + settings)
        out.append(f"        case {k}: return {e['function']}({args});")
    out.append("    }")
    out.append("    return -100;")
    out.append("}")
    out.append("")
    out.append("// The names of the effects by number.")
    out.append("constexpr const char* effect_names[] = {")
    out += [f'    "{e["name"]}",' for e in fx]
    out.append("};")
    out.append("")
    out.append("// The effect numbers whose call needs more than the image: the drop shadow (a destination) and")
    out.append("// the integral image (tables), or -1.")
    for kind in ("source_to_destination", "tables"):
        numbers = [k for k, e in enumerate(fx) if e["call"] == kind]
        out.append(f"constexpr int64_t {kind}_effect = {numbers[0] if len(numbers) == 1 else -1};")
    return "\n".join(out) + "\n"


def effect_headers(fx):
    """The library's internal header of each effect: src/<room>/<name>.hpp."""
    out = [NOTE]
    for e in fx:
        found = [room for room in sorted(os.listdir(SRC))
                 if os.path.isfile(os.path.join(SRC, room, e["name"] + ".hpp"))]
        if len(found) != 1:
            raise generate.CatalogueError(f"{e['name']}: not one src/<room>/{e['name']}.hpp")
        out.append(f'#include "{found[0]}/{e["name"]}.hpp"')
    return "\n".join(out) + "\n"


def cpp(fx, folder):
    os.makedirs(folder, exist_ok=True)
    for name, text in (("effect_headers.inc", effect_headers(fx)), ("parallel_entries.inc", parallel(fx)),
                       ("effect_list.inc", effect_list(fx)), ("effect_dispatch.inc", effect_dispatch(fx)),
                       ("words_dispatch.inc", words_dispatch(fx)), ("wasm_bands.inc", wasm_bands(fx))):
        write(os.path.join(folder, name), text)


# ----------------------------------------------------------------------------------------- demo

def demo(data):
    out = [NOTE, "// {file, title, caption, {steps}} of each effect's picture, in the catalogue's order."]
    for e in data["effects"]:
        d = e.get("demo")
        if d is None:
            raise generate.CatalogueError(f"{e['name']}: no demo")
        steps = ", ".join(generate.cpp_string(s) for s in d["steps"])
        out.append(f"{{{generate.cpp_string(e['name'])}, {generate.cpp_string(d['title'])}, "
                   f"{generate.cpp_string(d['caption'])}, {{{steps}}}}},")
    return "\n".join(out) + "\n"


def write(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    command = argv[1] if len(argv) > 1 else ""
    try:
        if command == "cpp" and len(argv) == 4:
            cpp(effects(argv[2]), argv[3])
        elif command == "parallel-header" and len(argv) == 4:
            write(argv[3], parallel_header(effects(argv[2]), argv[3]))
        elif command == "demo" and len(argv) == 3:
            write(argv[2], demo(generate.load()))
        elif command == "check" and len(argv) == 4:
            with open(argv[3], encoding="utf-8") as f:
                if f.read() != parallel_header(effects(argv[2]), argv[3]):
                    print(f"{argv[3]} is stale: run catalogue/registry.py parallel-header {argv[2]} {argv[3]}",
                          file=sys.stderr)
                    return 1
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (generate.CatalogueError, KeyError, OSError) as error:
        print(f"registry.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
