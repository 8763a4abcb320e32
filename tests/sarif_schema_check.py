#!/usr/bin/env python3
"""Validates the SARIF logs that the console writes in an audit, a repair and
a batch of the bundled examples against the official SARIF 2.1.0 JSON schema.

The schema file comes from the npm package of the SARIF multitool
(@microsoft/sarif-multitool, installed by scripts/run.sh into the build
folder); KORVANE_SARIF_SCHEMA may name the file instead. Without the schema
or python3-jsonschema the check is skipped (exit status 77)."""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def find_schema(npm_dir):
    env = os.environ.get("KORVANE_SARIF_SCHEMA")
    if env:
        return env if os.path.isfile(env) else None
    roots = [os.path.join(npm_dir, "node_modules")] if npm_dir else []
    try:
        out = subprocess.run(["npm", "root", "-g"], capture_output=True, text=True, timeout=60)
        if out.returncode == 0 and out.stdout.strip():
            roots.append(out.stdout.strip())
    except (OSError, subprocess.SubprocessError):
        pass
    for root in roots:
        found = sorted(glob.glob(os.path.join(root, "@microsoft", "sarif-multitool*", "sarif-2.1.0.json")))
        if found:
            return found[0]
    return None


def run(cmd, env):
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if proc.returncode not in (0, 2):
        sys.exit(f"{' '.join(cmd)} failed with {proc.returncode}:\n{proc.stdout}\n{proc.stderr}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--examples", required=True)
    ap.add_argument("--npm-dir", default="")
    a = ap.parse_args()

    try:
        import jsonschema
    except ImportError:
        print("SKIP: python3-jsonschema is not installed (scripts/run.sh installs it)")
        return SKIP
    schema_path = find_schema(a.npm_dir)
    if not schema_path:
        print("SKIP: the SARIF 2.1.0 schema was not found: install the npm package "
              "@microsoft/sarif-multitool with scripts/run.sh test, or name the schema file "
              "in KORVANE_SARIF_SCHEMA")
        return SKIP
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)

    work = tempfile.mkdtemp(prefix="korvane-sarif-")
    try:
        env = dict(os.environ, KORVANE_CACHE_DIR=os.path.join(work, "cache"))
        dumps = ["--before", os.path.join(a.examples, "before"),
                 "--after", os.path.join(a.examples, "after")]
        ext = os.path.join(a.examples, "extension")
        run([a.cli, *dumps, "--extension", ext, "--out", os.path.join(work, "audit")], env)
        run([a.cli, *dumps, "--extension", ext, "--out", os.path.join(work, "repair"), "--repair"], env)
        parent = os.path.join(work, "extensions")
        shutil.copytree(ext, os.path.join(parent, "Первое расширение"))
        shutil.copytree(ext, os.path.join(parent, "Второе"))
        run([a.cli, *dumps, "--extensions-dir", parent, "--out", os.path.join(work, "batch")], env)

        logs = [os.path.join(work, "audit", "korvane-report.sarif"),
                os.path.join(work, "repair", "korvane-report.sarif")]
        logs += sorted(glob.glob(os.path.join(work, "batch", "*", "korvane-report.sarif")))
        if len(logs) != 4:
            sys.exit(f"expected 4 SARIF logs (audit, repair, two batch entries), found {logs}")
        failed = False
        for path in logs:
            if not os.path.isfile(path):
                print(f"missing: {path}")
                failed = True
                continue
            with open(path, encoding="utf-8") as f:
                log = json.load(f)
            errors = sorted(validator.iter_errors(log), key=lambda e: list(e.absolute_path))
            for e in errors[:20]:
                print(f"{path}: {'/'.join(map(str, e.absolute_path))}: {e.message}")
            results = log["runs"][0]["results"]
            calls = [r for r in results if r["ruleId"].startswith("CALL_")]
            if not results or len(calls) != 6:
                print(f"{path}: {len(results)} results, {len(calls)} call results (6 expected)")
                failed = True
            failed = failed or bool(errors)
        print(f"schema: {schema_path}; validated: {len(logs)} logs")
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
