"""Holds the layer table of HACKING.md against the build.

For each row of the table, one real compile line of that layer is taken from
the build's compile_commands.json and run with -fsyntax-only on a probe that
includes every header of one other layer. The probe must compile where the
table allows the include, and fail with that layer's header not found where it
does not: a library that links too much, or too little, for the table fails
this check, and so does a table that no longer says what the build does.

    python3 layer_check.py HACKING.md SOURCE_DIR BUILD_DIR
"""

import concurrent.futures
import json
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

ROW = re.compile(r"^\| `src/(\w+)(?:\.cpp)?` \|.*\| ([^|]+) \|$")


def layer_table(hacking):
    """Each layer (and main) with the layers it may include: None for all."""
    table = {}
    in_section = False
    for line in hacking.read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            in_section = line == "## The layers"
        match = ROW.match(line) if in_section else None
        if not match:
            continue
        allowed = match.group(2).strip()
        if allowed == "everything":
            table[match.group(1)] = None
        elif allowed == "none":
            table[match.group(1)] = set()
        else:
            table[match.group(1)] = set(re.findall(r"`(\w+)`", allowed))
    return table


def compile_line(commands, source_dir, layer):
    """The compile line of one of the layer's own sources, as argument words."""
    if layer == "main":
        wanted = lambda path: path == source_dir / "src" / "main.cpp"
    else:
        directory = source_dir / "src" / layer
        wanted = lambda path: path.parent == directory and not path.stem.endswith("_test")
    for entry in commands:
        if wanted(pathlib.Path(entry["file"])):
            words = entry.get("arguments") or shlex.split(entry["command"])
            return entry["directory"], words
    raise AssertionError(f"no compile line for a source of src/{layer}")


def probe(directory, words, source, probe_file):
    """Runs the compile line on probe_file instead of source, checking only."""
    args = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MF", "-MT"):
            skip = True
            continue
        if word in ("-c", "-MD") or word == source:
            continue
        args.append(word)
    args += ["-fsyntax-only", str(probe_file)]
    return subprocess.run(args, cwd=directory, capture_output=True, text=True)


class LayerCheck(unittest.TestCase):
    def test_includes_across_layers_compile_only_where_the_table_allows(self):
        hacking, source_dir, build_dir = (pathlib.Path(arg) for arg in sys.argv[1:4])
        table = layer_table(hacking)
        layers = sorted(name for name in table if name != "main")
        self.assertEqual(layers, ["console", "reminder", "system", "tune"])
        commands = json.loads((build_dir / "compile_commands.json").read_text(encoding="utf-8"))

        with tempfile.TemporaryDirectory(dir=build_dir, prefix="layer-check.") as scratch:
            cases = []
            for layer, allowed in sorted(table.items()):
                directory, words = compile_line(commands, source_dir, layer)
                source = next(w for w in words if w.endswith(".cpp"))
                for other in layers:
                    headers = sorted((source_dir / "src" / other).glob("*.h"))
                    self.assertTrue(headers, f"src/{other} has no header")
                    probe_file = pathlib.Path(scratch, f"{layer}-includes-{other}.cpp")
                    probe_file.write_text(
                        "".join(f'#include "{other}/{h.name}"\n' for h in headers),
                        encoding="utf-8")
                    may = allowed is None or other == layer or other in allowed
                    cases.append((layer, other, may, directory, words, source, probe_file))
            with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                results = list(pool.map(lambda c: probe(*c[3:]), cases))

        for (layer, other, may, *_), result in zip(cases, results):
            with self.subTest(layer=layer, includes=other):
                if may:
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    self.assertNotEqual(result.returncode, 0,
                                        f"src/{layer} may include {other}/ headers")
                    self.assertRegex(result.stderr,
                                     rf'fatal error: {other}/\w+\.h: No such file or directory')


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
