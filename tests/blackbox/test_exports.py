"""The dynamic symbol table of the built service executable: it exports the entry of native
privacy mode under its C name and the event tap's callback under the mangled name of its full
signature, also once stripped, and no other symbol of the project's own.

A symbol is the project's own when its demangled name mentions one of the project's namespaces,
or when one of the project's archives or objects (given after the executable) defines it as a
global symbol. Symbols of the C++ library, libfmt, libc or the sanitizer runtimes that the linker
exports for their shared libraries are not.

Command line: the executable, then the project's archives and object files."""
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ENTRY = "MacSetPrivacyMode"
CALLBACK = "_Z18MyEventTapCallbackPN8platform13EventTapProxyEjPNS_5EventEPv"
CALLBACK_SIGNATURE = ("MyEventTapCallback(platform::EventTapProxy*, unsigned int, "
                      "platform::Event*, void*)")
EXPECTED = {ENTRY, CALLBACK}
OUR_NAMESPACES = re.compile(
    r"\b(tarnwick|platform|wmx_common|transport|tavro|native_privacy_mode|test_support)::")
# Strong global definitions in nm's letters: text, data, read-only data, bss (small ones too).
# Weak and unique ones are the inline functions and statics of headers, the C++ library's too.
STRONG = set("TDRBGS")


def nm(args):
    out = subprocess.run(["nm", *args], check=True, capture_output=True, text=True).stdout
    return [line.split() for line in out.splitlines() if line.strip()]


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", check=True,
                         capture_output=True, text=True).stdout
    return out.splitlines()


def dynamic_symbols(executable):
    """Name (without a version suffix) to the nm letter, for every defined dynamic symbol."""
    symbols = {}
    for fields in nm(["-D", "--defined-only", str(executable)]):
        if len(fields) == 3:
            symbols[fields[2].split("@")[0]] = fields[1]
    return symbols


def project_definitions(files):
    names = set()
    for path in files:
        for fields in nm(["--defined-only", "--extern-only", str(path)]):
            if len(fields) == 3 and fields[1] in STRONG:
                names.add(fields[2])
    return names


def ours(symbols, defined):
    names = sorted(symbols)
    return {name for name, readable in zip(names, demangle(names))
            if name in defined or OUR_NAMESPACES.search(readable)}


def check_table(executable, defined, what):
    symbols = dynamic_symbols(executable)
    failures = []
    for name in sorted(EXPECTED):
        if symbols.get(name) != "T":
            failures.append(f"{what}: {name} is not exported as a function "
                            f"(found: {symbols.get(name)})")
    extra = sorted(ours(symbols, defined) - EXPECTED)
    if extra:
        failures.append(f"{what}: other symbols of the project exported: "
                        + ", ".join(f"{n} ({r})" for n, r in zip(extra, demangle(extra))))
    return failures


def main():
    executable = Path(sys.argv[1])
    defined = project_definitions(sys.argv[2:])
    failures = []
    # The filter must see the project's symbols at all, or it would pass whatever is exported.
    if not {ENTRY, CALLBACK} <= defined or len(defined) < 100:
        failures.append(f"the project's files define {len(defined)} symbols, not the entries")
    if demangle([CALLBACK]) != [CALLBACK_SIGNATURE]:
        failures.append(f"{CALLBACK} does not name {CALLBACK_SIGNATURE}")
    failures += check_table(executable, defined, "built")
    with tempfile.TemporaryDirectory() as tmp:
        stripped = Path(tmp) / executable.name
        shutil.copy(executable, stripped)
        subprocess.run(["strip", str(stripped)], check=True)
        failures += check_table(stripped, defined, "stripped")
    for failure in failures:
        print("FAIL", failure)
    if not failures:
        print("ok    exports")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
