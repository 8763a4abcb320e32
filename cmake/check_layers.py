#!/usr/bin/env python3
"""Fails when an engine layer uses a symbol of a layer it does not build on.

    check_layers.py NM STAMP NAME=LIBRARY=DEP1,DEP2 ...

Every argument after the stamp file names a layer, its static library and the
layers it declares. A symbol that a layer's library needs and does not define
itself must not be defined by a layer outside the declared ones (and the layers
below those): that would be a call into a higher layer, which the static link
may or may not notice depending on the order of the libraries.
"""
import subprocess
import sys


def symbols(nm, library):
    """(defined, undefined) global symbol names of a static library."""
    out = subprocess.run([nm, "-g", "--format=posix", library], check=True,
                         capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or line.endswith(":"):
            continue
        name, kind = parts[0], parts[1]
        if kind == "U":
            undefined.add(name)
        elif kind in ("T", "D", "B", "R", "G", "S"):
            # Strong definitions only: inline functions and template instances
            # (weak, "W"/"V"/"u") may be compiled into any layer that uses them.
            defined.add(name)
    return defined, undefined - defined


def main():
    nm, stamp = sys.argv[1], sys.argv[2]
    layers = {}
    for layer_arg in sys.argv[3:]:
        name, library, deps = layer_arg.split("=")
        layers[name] = (library, [d for d in deps.split(",") if d])
    reach = {}

    def below(name):
        if name not in reach:
            seen = set()
            for dep in layers[name][1]:
                seen.add(dep)
                seen |= below(dep)
            reach[name] = seen
        return reach[name]

    tables = {name: symbols(nm, lib) for name, (lib, _) in layers.items()}
    owner = {}
    for name, (defined, _) in tables.items():
        for sym in defined:
            owner.setdefault(sym, name)
    errors = []
    for name, (_, undefined) in tables.items():
        allowed = below(name)
        for sym in sorted(undefined):
            home = owner.get(sym)
            if home and home != name and home not in allowed:
                errors.append(f"layer {name} uses {sym} of layer {home}, which it does not build on")
    if errors:
        demangled = subprocess.run(["c++filt"], input="\n".join(errors), capture_output=True,
                                   text=True)
        text = demangled.stdout if demangled.returncode == 0 and demangled.stdout else "\n".join(errors)
        sys.stderr.write(text + "\n")
        sys.exit(1)
    with open(stamp, "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
