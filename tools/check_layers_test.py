#!/usr/bin/env python3
"""The layer check on small trees of its own: a clean tree passes, an include that climbs fails
in every spelling the check reads ("tarn/general/text.h", <tarn/general/text.h>, and the bare
"general/text.h").

Run: python3 tools/check_layers_test.py
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

CMAKELISTS = """tpurg_library(platform DIRS platform)
tpurg_library(bbsrecords DIRS records)
tpurg_library(general_lib DIRS general DEPS bbsrecords platform)
"""

# general stands on records and platform; platform stands on nothing.
CLEAN = {
    "CMakeLists.txt": CMAKELISTS,
    "platform/clock.h": "#ifndef CLOCK_H_\n#define CLOCK_H_\n#endif\n",
    "platform/clock.cpp": '#include "tarn/platform/clock.h"\n#include "tarn/version.h"\n',
    "records/coding.h": "#pragma once\n",
    "general/text.h": '#include "tarn/records/coding.h"\n#include <tarn/platform/clock.h>\n',
    "general/text.cpp": '#include "tarn/general/text.h"\n#include "tarn/platform/clock.h"\n',
}


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for relative, text in files.items():
            path = os.path.join(root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stderr


class CheckLayersTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, err = run_check(CLEAN)
        self.assertEqual(code, 0, err)

    def test_include_that_climbs_fails_in_every_spelling(self):
        for spelling in ('"tarn/general/text.h"', "<tarn/general/text.h>", '"general/text.h"'):
            with self.subTest(spelling=spelling):
                files = dict(CLEAN)
                files["platform/clock.cpp"] = ('#include "tarn/platform/clock.h"\n'
                                               "#include " + spelling + "\n")
                code, err = run_check(files)
                self.assertEqual(code, 1, err)
                self.assertIn("platform/clock.cpp:2: platform includes", err)
                self.assertIn("from general, which is not below it", err)

    def test_include_from_a_folder_the_target_does_not_depend_on_fails(self):
        files = dict(CLEAN)
        files["CMakeLists.txt"] = CMAKELISTS.replace("DEPS bbsrecords platform", "DEPS bbsrecords")
        code, err = run_check(files)
        self.assertEqual(code, 1, err)
        self.assertIn("general_lib (general) includes from platform but does not depend", err)

    def test_header_in_no_layer_fails(self):
        files = dict(CLEAN)
        files["general/text.cpp"] = '#include "tarn/nowhere/thing.h"\n'
        code, err = run_check(files)
        self.assertEqual(code, 1, err)
        self.assertIn("includes nowhere/thing.h, which is in no layer", err)


if __name__ == "__main__":
    unittest.main()
