"""Holds the layer table of HACKING.md against the build.

Five checks:
- For each row of the table, one real compile line of that layer is taken from
  the build's compile_commands.json and run with -fsyntax-only on a probe that
  includes every header of one other layer. The probe must compile where the
  table allows the include, and fail with that layer's header not found where
  it does not: a library that links too much, or too little, for the table
  fails this check, and so does a table that no longer says what the build does.
- Every source and header of a layer is run through the preprocessor on its
  layer's compile line, and every project file that it reads, however the
  include is spelt ("../tune/x.h" too), must belong to a layer that the table
  allows; nothing under src/ reads a file of the tree outside src/ (bench/,
  tests/).
- Where the table lets a layer include only some headers of another
  ("`console` (only `console.h`)"), no source or header of the layer includes
  any other header of it itself, however the include is spelt: the include
  path cannot refuse them, since the headers named include the rest.
- No source or header of the program includes a file by a relative path that
  leaves its directory ("../tune/x.h"): a layer's own headers are named as
  "layer/x.h", another's through the include path that the table allows.
- The reminder library calls no platform function: its undefined symbols are
  those of the layers it links, the C++ runtime, errno and a few C library
  functions that touch only memory.

    python3 layer_check.py HACKING.md SOURCE_DIR BUILD_DIR REMINDER_LIBRARY LINKED_LIBRARY...
"""

import concurrent.futures
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

ROW = re.compile(r"^\| `src/(\w+)(?:\.cpp)?` \|.*\| ([^|]+) \|$")
# One layer of the table's last column, with the only headers of it that may
# be included where the table names them: "`console` (only `console.h`)".
ENTRY = re.compile(r"`(\w+)`(?: \(only ((?:`[\w.]+`(?:, )?)+)\))?")


def table_rows(hacking):
    """Each layer (and main) with the last column of its row."""
    in_section = False
    for line in hacking.read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            in_section = line == "## The layers"
        match = ROW.match(line) if in_section else None
        if match:
            yield match.group(1), match.group(2).strip()


def layer_table(hacking):
    """Each layer (and main) with the layers it may include: None for all."""
    table = {}
    for layer, allowed in table_rows(hacking):
        if allowed == "everything":
            table[layer] = None
        elif allowed == "none":
            table[layer] = set()
        else:
            table[layer] = {match.group(1) for match in ENTRY.finditer(allowed)}
    return table


def header_limits(hacking):
    """Each layer with the layers of which it may include only some headers, and those."""
    limits = {}
    for layer, allowed in table_rows(hacking):
        for match in ENTRY.finditer(allowed):
            if match.group(2):
                names = set(re.findall(r"`([\w.]+)`", match.group(2)))
                limits.setdefault(layer, {})[match.group(1)] = names
    return limits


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


def compile_lines(commands, source_dir, layer):
    """Every compile line of the layer's own sources (main: the files in src/ itself)."""
    directory = source_dir / "src" if layer == "main" else source_dir / "src" / layer
    for entry in commands:
        path = pathlib.Path(entry["file"])
        if path.parent == directory and not path.stem.endswith("_test"):
            yield entry["directory"], entry.get("arguments") or shlex.split(entry["command"]), path


def owner(source_dir, path):
    """The layer that a file of the tree belongs to: "main" for src/ itself, None
    for a file of the tree outside src/, "" for a file outside the tree."""
    try:
        relative = path.relative_to(source_dir)
    except ValueError:
        return ""
    if relative.parts[0] != "src":
        return None
    return "main" if len(relative.parts) == 2 else relative.parts[1]


def files_read(directory, words, source, file):
    """The files that the preprocessor reads for file on source's compile line."""
    result = probe(directory, words, source, file, ["-MM", "-MF", "/dev/stdout", "-x", "c++"])
    if result.returncode != 0:
        raise AssertionError(f"{file} does not preprocess:\n{result.stderr}")
    rule = result.stdout.replace("\\\n", " ")
    return [pathlib.Path(os.path.realpath(pathlib.Path(directory, word)))
            for word in rule.split(":", 1)[1].split()]


INCLUDE = re.compile(r"^\s*#\s*include\b\s*(.*)$")
INCLUDED_NAME = re.compile(r'^"([^"]+)"|^<([^>]+)>')


def include_directories(directory, words):
    """The -I directories of a compile line, in their order."""
    result = []
    for i, word in enumerate(words):
        if word == "-I" and i + 1 < len(words):
            result.append(pathlib.Path(directory, words[i + 1]))
        elif word.startswith("-I") and len(word) > 2:
            result.append(pathlib.Path(directory, word[2:]))
    return result


def direct_includes(file, directories):
    """Each #include line of file itself, with the file it names as the compiler
    finds it (a quoted name beside file first), or None where it names none of
    the tree's: a system header. A computed include raises."""
    for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
        include = INCLUDE.match(line)
        if not include:
            continue
        name = INCLUDED_NAME.match(include.group(1))
        if not name:
            raise AssertionError(f"{file}:{number}: an include the check cannot read")
        quoted, angled = name.groups()
        search = ([file.parent] if quoted else []) + directories
        found = [d / (quoted or angled) for d in search]
        found = next((path for path in found if path.is_file()), None)
        yield number, line.strip(), pathlib.Path(os.path.realpath(found)) if found else None


def probe(directory, words, source, probe_file, mode=("-fsyntax-only",)):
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
    args += [*mode, str(probe_file)]
    return subprocess.run(args, cwd=directory, capture_output=True, text=True)


class LayerCheck(unittest.TestCase):
    def test_includes_across_layers_compile_only_where_the_table_allows(self):
        hacking, source_dir, build_dir = (pathlib.Path(arg) for arg in sys.argv[1:4])
        table = layer_table(hacking)
        layers = sorted(name for name in table if name != "main")
        self.assertEqual(layers, ["console", "reminder", "system", "text", "tune"])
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

    def test_every_file_a_layer_reads_belongs_to_a_layer_the_table_allows(self):
        hacking, source_dir, build_dir = (pathlib.Path(arg) for arg in sys.argv[1:4])
        source_dir = pathlib.Path(os.path.realpath(source_dir))
        table = layer_table(hacking)
        commands = json.loads((build_dir / "compile_commands.json").read_text(encoding="utf-8"))
        jobs = []
        for layer in sorted(table):
            lines = list(compile_lines(commands, source_dir, layer))
            self.assertTrue(lines, f"no compile line for a source of {layer}")
            directory, words, source = lines[0]
            headers = sorted(source.parent.glob("*.h"))
            if layer != "main":
                headers = [h for h in headers if h.parent == source_dir / "src" / layer]
            jobs += [(layer, d, w, str(s), s) for d, w, s in lines]
            jobs += [(layer, directory, words, str(source), h) for h in headers]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            reads = list(pool.map(lambda job: files_read(*job[1:]), jobs))

        for (layer, *_, file), read in zip(jobs, reads):
            allowed = table[layer]
            for path in read:
                other = owner(source_dir, path)
                if other == "":
                    continue
                with self.subTest(file=str(file.relative_to(source_dir)),
                                  reads=str(path.relative_to(source_dir))):
                    self.assertIsNotNone(other, "a file under src/ reads one outside it")
                    self.assertTrue(allowed is None or other in (layer, *allowed),
                                    f"src/{layer} may not include src/{other}")

    def test_a_layer_includes_only_the_headers_the_table_names_of_another(self):
        hacking, source_dir, build_dir = (pathlib.Path(arg) for arg in sys.argv[1:4])
        source_dir = pathlib.Path(os.path.realpath(source_dir))
        limits = header_limits(hacking)
        self.assertEqual(limits, {"reminder": {"console": {"console.h"}}})
        commands = json.loads((build_dir / "compile_commands.json").read_text(encoding="utf-8"))
        for layer, limited in sorted(limits.items()):
            lines = list(compile_lines(commands, source_dir, layer))
            self.assertTrue(lines, f"no compile line for a source of {layer}")
            directories = include_directories(*lines[0][:2])
            files = [source for *_, source in lines]
            files += sorted((source_dir / "src" / layer).glob("*.h"))
            for file in files:
                for number, line, path in direct_includes(file, directories):
                    other = owner(source_dir, path) if path else ""
                    if other not in limited:
                        continue
                    with self.subTest(file=f"{file.relative_to(source_dir)}:{number}"):
                        self.assertIn(path.name, limited[other],
                                      f"src/{layer} may include of src/{other} only "
                                      f"{', '.join(sorted(limited[other]))}, not: {line}")

    def test_no_include_of_the_program_leaves_its_directory_by_a_relative_path(self):
        source_dir = pathlib.Path(os.path.realpath(sys.argv[2]))
        files = sorted(path for path in (source_dir / "src").rglob("*")
                       if path.suffix in (".cpp", ".h") and not path.stem.endswith("_test"))
        self.assertTrue(files, "no source under src/")
        for file in files:
            for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
                include = INCLUDE.match(line)
                name = INCLUDED_NAME.match(include.group(1)) if include else None
                if name and ".." in pathlib.PurePosixPath(name.group(1) or name.group(2)).parts:
                    with self.subTest(file=f"{file.relative_to(source_dir)}:{number}"):
                        self.fail(f"an include by a relative path out of its directory: {line}")

    def test_the_reminder_library_calls_no_platform_function(self):
        reminder, *linked = sys.argv[4:]
        provided = set().union(*(defined_symbols(library) for library in linked))
        provided |= defined_symbols(reminder)
        calls = demangled(sorted(undefined_symbols(reminder) - provided))
        self.assertTrue(calls, "nm found no symbol that the reminder library takes from outside")
        self.assertEqual([name for name in calls if not runtime_symbol(name)], [],
                         "src/reminder reaches these outside its layers and the C++ runtime")


def symbols(library, *flags):
    """The library's symbols of one kind, by their mangled names, which hold no blank."""
    words = ["nm", "--format=posix", *flags, library]
    lines = subprocess.run(words, check=True, capture_output=True, text=True).stdout
    return {line.split()[0] for line in lines.splitlines() if line and not line.endswith(":")}


def demangled(names):
    result = subprocess.run(["c++filt"], input="\n".join(names), check=True,
                            capture_output=True, text=True)
    return result.stdout.splitlines()


def defined_symbols(library):
    return symbols(library, "--defined-only")


def undefined_symbols(library):
    return symbols(library, "--undefined-only")


# What the reminder library may take from outside its layers: the C++ runtime
# (the standard library's out-of-line parts, allocation, exceptions and
# unwinding, type information), errno, the stack protector's check, and C
# library functions that only read and write the memory they are given, which
# the standard library's inline code and number conversion call.
RUNTIME = re.compile(
    r"std::.*|operator (new|delete)(\[\])?\(.*|__cxa_\w+|__gxx_personality_v0|_Unwind_\w+"
    r"|(vtable|typeinfo|typeinfo name|VTT) for (std|__cxxabiv1|__gnu_cxx)::.*"
    r"|_GLOBAL_OFFSET_TABLE_|__dso_handle|__stack_chk_fail|__errno_location"
    r"|mem(chr|cmp|cpy|move|set)|strlen|strtod|__snprintf_chk")


def runtime_symbol(name):
    return RUNTIME.fullmatch(name) is not None


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
