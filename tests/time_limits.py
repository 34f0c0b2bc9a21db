#!/usr/bin/env python3
# Checks that every test of a build has a time limit (CTest's TIMEOUT property), so that a
# test that hangs fails when its limit is up instead of stalling the whole run; CTest's
# own default is days. Run by CTest itself: time_limits.py CTEST BUILD_FOLDER
import json
import subprocess
import sys

ctest, build = sys.argv[1], sys.argv[2]
listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True, capture_output=True, text=True)
tests = json.loads(listing.stdout)["tests"]


def limit(test):
    for prop in test.get("properties", []):
        if prop["name"] == "TIMEOUT":
            return float(prop["value"])
    return 0.0


# A test program that a build leaves out (the ThreadSanitizer build makes only some) is
# listed as NAME_NOT_BUILT, a test that fails at once: it needs no limit.
tests = [t for t in tests if not t["name"].endswith("_NOT_BUILT")]
missing = [t["name"] for t in tests if limit(t) <= 0]
if not tests:
    sys.exit("time_limits: the build lists no tests")
if missing:
    print(f"time_limits: {len(missing)} of {len(tests)} tests have no time limit:", *missing[:20], sep="\n  ")
    sys.exit(1)
limits = sorted({limit(t) for t in tests})
print(f"time_limits: all {len(tests)} tests have a time limit ({', '.join(f'{v:g} s' for v in limits)})")
