#!/usr/bin/env python3
"""Produces the hosts' views of the effect catalogue (effects.json) and checks it.

  generate.py cpp OUT                  qfx's effect table (C++, included by tools/qfx/effects.cpp)
  generate.py markdown OUT             the parameter reference (docs/parameters.md)
  generate.py man TEMPLATE OUT         the qfx(1) man page: TEMPLATE with @EFFECTS@ filled in
  generate.py check HEADER MARKDOWN    the catalogue matches the C header; MARKDOWN is up to date

Only the standard library is used, so it runs at build time on any machine with python3.
"""

import json
import math
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree at build time

import reader  # noqa: E402  (beside this script: the catalogue's reader, shared with the hosts)

HERE = os.path.dirname(os.path.abspath(__file__))
CATALOGUE = os.path.join(HERE, "effects.json")


accepted, INT32, UINT32 = reader.accepted, reader.INT32, reader.UINT32

C_TYPES = {"number": "double", "integer": "int32_t", "seed": "uint32_t", "colour": "uint32_t"}
OPTION_TYPES = ("flag", "path")
CALLS = {
    # call kind: the C parameters before the effect's own settings
    "in_place": ["pixels", "width", "height", "stride_bytes"],
    "source_to_destination": ["src_pixels", "dst_pixels", "width", "height", "stride_bytes"],
    "tables": ["pixels", "sum_r", "sum_g", "sum_b", "width", "height", "row_pitch"],
}
WALKS = ("whole", "rows", "rows_or_bottom_up", "read_only")


class CatalogueError(Exception):
    pass


def within(value, param):
    low, exclusive, high = accepted(param)
    if low is not None and (value <= low if exclusive else value < low):
        return False
    return high is None or value <= high


def colour_word(text):
    try:
        return reader.colour(text, "colour")
    except ValueError as error:
        raise CatalogueError(str(error)) from None


def load(path=CATALOGUE):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    if data.get("schema") != 1:
        raise CatalogueError("unknown schema")
    seen = set()
    for effect in data["effects"]:
        name = effect["name"]
        where = f"effect {name}"
        for key in ("alias", "function", "meaning", "call", "walk", "rejected_status", "params"):
            if key not in effect:
                raise CatalogueError(f"{where}: no {key}")
        if effect["function"] != "tq_fx_" + name:
            raise CatalogueError(f"{where}: function {effect['function']}")
        if effect["call"] not in CALLS or effect["walk"] not in WALKS:
            raise CatalogueError(f"{where}: call {effect['call']} or walk {effect['walk']}")
        if effect["rejected_status"] not in (0, -1):
            raise CatalogueError(f"{where}: rejected_status")
        for label in (name, effect["alias"]):
            if label and label in seen:
                raise CatalogueError(f"{where}: name {label} used twice")
            seen.add(label)
        names = set()
        for param in effect["params"] + effect.get("options", []):
            pwhere = f"{where}, parameter {param['name']}"
            if param["name"] in names:
                raise CatalogueError(f"{pwhere}: given twice")
            names.add(param["name"])
            if not param.get("meaning"):
                raise CatalogueError(f"{pwhere}: no meaning")
        for param in effect["params"]:
            pwhere = f"{where}, parameter {param['name']}"
            kind = param["type"]
            if kind not in C_TYPES:
                raise CatalogueError(f"{pwhere}: type {kind}")
            default = param["default"]
            if kind == "colour":
                colour_word(default)
                if param.get("channels") not in ("rgb", "argb"):
                    raise CatalogueError(f"{pwhere}: channels")
                continue
            if kind == "seed":
                if not isinstance(default, int) or not within(default, param):
                    raise CatalogueError(f"{pwhere}: default {default}")
                continue
            if kind == "integer" and not all(isinstance(param[k], int) for k in ("default", "min", "max")):
                raise CatalogueError(f"{pwhere}: integer type with a fraction")
            if not param["min"] <= default <= param["max"]:
                raise CatalogueError(f"{pwhere}: default {default} outside {param['min']} .. {param['max']}")
            if not (within(param["min"], param) and within(param["max"], param)):
                raise CatalogueError(f"{pwhere}: sensible range beyond the accepted one")
            if set(param.get("accepts", {})) - {"min", "above", "max"}:
                raise CatalogueError(f"{pwhere}: accepts")
            if not param.get("unit"):
                raise CatalogueError(f"{pwhere}: no unit")
        for option in effect.get("options", []):
            if option["type"] not in OPTION_TYPES or not option.get("hosts"):
                raise CatalogueError(f"{where}, option {option['name']}: type or hosts")
    return data


def number_text(value):
    """The shortest decimal text of a number, without a trailing .0."""
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return str(value)
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def default_text(param):
    kind = param["type"]
    if kind == "colour":
        return "#%08X" % colour_word(param["default"])
    if kind == "path":
        return ""
    return number_text(param.get("default", 0))


def range_text(param, sensible=True):
    """Human text of the accepted values, and of the sensible range where it is narrower."""
    kind = param["type"]
    if kind == "colour":
        return "colour #RRGGBB or #AARRGGBB" + (" (alpha unused)" if param["channels"] == "rgb" else "")
    if kind == "seed":
        return "whole number 0 .. 4294967295"
    if kind == "flag":
        return "0 or 1"
    if kind == "path":
        return "file name"
    low, exclusive, high = accepted(param)
    if kind == "integer":
        text = f"whole number {number_text(low)} .. {number_text(high)}"
    elif low is None and high is None:
        text = "any finite number"
    elif high is None:
        text = f"number {'above' if exclusive else 'from'} {number_text(low)}"
    elif low is None:
        text = f"number up to {number_text(high)}"
    else:
        text = f"number {'above ' if exclusive else ''}{number_text(low)} .. {number_text(high)}"
    if sensible:
        text += f"; typical {number_text(param['min'])} .. {number_text(param['max'])}"
    return text


def all_params(effect):
    return effect["params"] + [o for o in effect.get("options", []) if "qfx" in o["hosts"]]


# ------------------------------------------------------------------------------------------- C++

def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def cpp_double(value):
    if value is None:
        return "inf"
    if isinstance(value, float) and math.isinf(value):
        return "inf" if value > 0 else "-inf"
    text = repr(float(value))
    return text


def cpp(data):
    kinds = {"number": "real", "integer": "integer", "seed": "seed", "colour": "color",
             "flag": "flag", "path": "path"}
    fields = {"number": "real", "integer": "integer", "seed": "word", "colour": "word"}
    calls = {"in_place": "in_place", "source_to_destination": "source_to_destination",
             "tables": "tables"}
    out = ["// Generated by catalogue/generate.py from catalogue/effects.json; do not edit.",
           "// Included by effects.cpp inside namespace qfx_cli.", "",
           "std::vector<Effect> make_effects() {", "    std::vector<Effect> all;"]
    for effect in data["effects"]:
        out.append("    all.push_back(Effect{")
        out.append(f"        .name = {cpp_string(effect['name'])}, .alias = {cpp_string(effect['alias'])},")
        out.append(f"        .function = {cpp_string(effect['function'])},")
        out.append(f"        .summary = {cpp_string(effect['meaning'])},")
        out.append(f"        .call = Call::{calls[effect['call']]},")
        out.append("        .params = {")
        for param in all_params(effect):
            kind = param["type"]
            option = param in effect.get("options", [])
            parts = [f".name = {cpp_string(param['name'])}", f".kind = Kind::{kinds[kind]}",
                     f".default_value = {cpp_string(default_text(param))}"]
            if kind in ("number", "integer"):
                low, exclusive, high = accepted(param)
                parts += [f".min = {cpp_double(param['min'])}", f".max = {cpp_double(param['max'])}",
                          f".low = {'-inf' if low is None else cpp_double(low)}",
                          f".high = {cpp_double(high)}"]
                if exclusive:
                    parts.append(".low_open = true")
            if kind == "seed":
                parts += [".min = 0", ".max = 4294967295.0", ".low = 0", ".high = 4294967295.0"]
            parts.append(f".unit = {cpp_string(param.get('unit', ''))}")
            parts.append(f".help = {cpp_string(param['meaning'])}")
            if option:
                parts.append(".option = true")
            out.append("            {" + ", ".join(parts) + "},")
        out.append("        },")
        if effect["call"] == "tables":
            out.append("        .run = nullptr,")
        else:
            head = "p, p, w, h, s" if effect["call"] == "source_to_destination" else "p, w, h, s"
            args = []
            for i, param in enumerate(effect["params"]):
                value = f"v[{i}].{fields[param['type']]}"
                args.append(f"static_cast<int32_t>({value})" if param["type"] == "integer" else value)
            # qfx runs every effect through the parallel library; threads 1 is the serial call.
            parallel = effect["function"].replace("tq_fx_", "tq_fx_parallel_", 1)
            out.append("        .run = [](uint32_t* p, int32_t w, int32_t h, int32_t s, const Value* v, int32_t t) {")
            out.append(f"            return {parallel}({', '.join([head] + args + ['t'])});")
            out.append("        },")
        out.append("    });")
    out += ["    return all;", "}", ""]
    return "\n".join(out)


# -------------------------------------------------------------------------------------- Markdown

def markdown(data):
    out = ["# Effect parameters", "",
           "Generated from [`catalogue/effects.json`](../catalogue/effects.json) by",
           "`catalogue/generate.py markdown`; do not edit (a test fails when this file is stale).",
           "The command line (`qfx`), the Python binding and the web page read the same catalogue.",
           "",
           "Every setting carries the name it has in the C interface. *Accepted* is what the hosts pass",
           "to the library (never NaN or an infinity); *typical* is the range where the effect is",
           "useful, and where sliders end. The header `include/quorvalith_fx.h` defines the result of",
           "every accepted value exactly.", ""]
    for effect in data["effects"]:
        alias = f" (qfx short name `{effect['alias']}`)" if effect["alias"] else ""
        out += [f"## {effect['name']}", "",
                f"`{effect['function']}`{alias}: {effect['meaning']}.", ""]
        params = effect["params"]
        options = effect.get("options", [])
        if not params and not options:
            continue
        out += ["| parameter | type | default | accepted | typical | unit | meaning |",
                "|---|---|---|---|---|---|---|"]
        for param in params:
            kind = param["type"]
            typical = (f"{number_text(param['min'])} .. {number_text(param['max'])}"
                       if kind in ("number", "integer") else "")
            accepted_text = range_text(param, sensible=False)
            ctype = C_TYPES[kind]
            out.append(f"| `{param['name']}` | {kind} (`{ctype}`) | `{default_text(param)}` | "
                       f"{accepted_text} | {typical} | {param.get('unit', '')} | "
                       f"{param['meaning'].replace('*', chr(92) + '*')} |")
        for option in options:
            hosts = ", ".join(option["hosts"])
            default = default_text(option) or "(none)"
            out.append(f"| `{option['name']}` | {option['type']} ({hosts} only) | `{default}` | "
                       f"{range_text(option)} | | | {option['meaning'].replace('*', chr(92) + '*')} |")
        out.append("")
    return "\n".join(out)


# --------------------------------------------------------------------------------------- man page

def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def man(data, template):
    out = []
    for effect in data["effects"]:
        alias = f" (short name \\fB{roff(effect['alias'])}\\fR)" if effect["alias"] else ""
        out += [".TP", f"\\fB{roff(effect['name'])}\\fR{alias}", roff(effect["meaning"]) + "."]
        for param in all_params(effect):
            default = default_text(param) or "(none)"
            out += [".RS", ".TP",
                    f"\\fB{roff(param['name'])}\\fR=\\fI{roff(default)}\\fR",
                    roff(f"{param['meaning']}. Accepted: {range_text(param)}"
                         + (f"; unit: {param['unit']}" if param.get("unit") else "") + "."),
                    ".RE"]
    with open(template, encoding="utf-8") as f:
        text = f.read()
    if "@EFFECTS@" not in text:
        raise CatalogueError(f"{template}: no @EFFECTS@")
    return text.replace("@EFFECTS@", "\n".join(out))


# --------------------------------------------------------------------------------------- checks

def header_functions(header):
    """{function: [(c type, parameter name), ...]} of the header's declarations."""
    with open(header, encoding="utf-8") as f:
        text = f.read()
    found = {}
    for match in re.finditer(r"TQ_FX_API int32_t (tq_fx_\w+)\(([^)]*)\)", text):
        params = []
        for piece in match.group(2).split(","):
            piece = " ".join(piece.split())
            name = re.findall(r"\w+$", piece)[0]
            ctype = piece[:-len(name)].strip().replace("const ", "")
            params.append((ctype, name))
        found[match.group(1)] = params
    return found


def check(data, header, markdown_path):
    problems = []
    functions = header_functions(header)
    listed = {effect["function"] for effect in data["effects"]}
    for missing in sorted(set(functions) - listed):
        problems.append(f"{missing} is declared in the header but not in the catalogue")
    for effect in data["effects"]:
        declared = functions.get(effect["function"])
        if declared is None:
            problems.append(f"{effect['function']} is not declared in {header}")
            continue
        expected = [name for name in CALLS[effect["call"]]]
        expected_params = [(C_TYPES[p["type"]], p["name"]) for p in effect["params"]]
        got_head = [name for _, name in declared[:len(expected)]]
        if got_head != expected or declared[len(expected):] != expected_params:
            problems.append(f"{effect['function']}: header has {declared}, catalogue says "
                            f"{expected} + {expected_params}")
    with open(markdown_path, encoding="utf-8") as f:
        if f.read() != markdown(data):
            problems.append(f"{markdown_path} is stale: run catalogue/generate.py markdown {markdown_path}")
    return problems


def write(path, text):
    # Unchanged files keep their time stamp, so the build does not redo what depends on them.
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        data = load()
        command = argv[1]
        if command == "cpp" and len(argv) == 3:
            write(argv[2], cpp(data))
        elif command == "markdown" and len(argv) == 3:
            write(argv[2], markdown(data))
        elif command == "man" and len(argv) == 4:
            write(argv[3], man(data, argv[2]))
        elif command == "check" and len(argv) == 4:
            problems = check(data, argv[2], argv[3])
            for problem in problems:
                print("catalogue: " + problem, file=sys.stderr)
            return 1 if problems else 0
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (CatalogueError, KeyError, ValueError) as error:
        print(f"catalogue/effects.json: {error!r}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
