#!/usr/bin/env python3
"""The layer check passes on the source tree and refuses the includes that would undo the layering."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_layers.py")
SRC = os.path.abspath(os.path.join(HERE, "..", "..", "src"))


def run_check(src):
    return subprocess.run([sys.executable, CHECK, src], capture_output=True, text=True)


class Layers(unittest.TestCase):
    def test_the_source_tree_is_layered(self):
        result = run_check(SRC)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_planted_includes_are_refused(self):
        cases = [
            ("bridge/commands.cpp", '#include "app/catalogue.hpp"', "bridge may not include app/"),
            ("render/launch.cpp", '#include "bridge/state.hpp"', "render may not include bridge/"),
            ("core/text.cpp", '#include "platform/paths.hpp"', "core may not include platform/"),
            ("proc/child.cpp", '#include "config/settings.hpp"', "proc may not include config/"),
            ("core/log.cpp", "#include <unistd.h>", "operating-system and toolkit headers"),
            ("shell/dispatch.cpp", "#include <gtk/gtk.h>", "operating-system and toolkit headers"),
            ("render/launch.cpp", "#include <curl/curl.h>", "curl/ belongs to"),
            ("bridge/references.cpp", "#include <curl/curl.h>", "curl/ belongs to net/"),
            ("shell/gtk.drops.cpp", "#include <webkit2/webkit2.h>", "belong to the wkg.* files, not to a gtk.* file"),
            ("shell/gtk.window.cpp", '#include "shell/wkg.page_bridge.hpp"',
             "brings in the web engine's <webkit2/webkit2.h>"),
            ("media/probe.cpp", '#include "platform/process.hpp"',
             "platform/process.hpp is private to platform/ and proc/"),
            ("app/catalogue.cpp", '#include "platform/process.hpp"', "is private to platform/ and proc/"),
            ("proc/child.cpp", '#include "platform/posix.guardian.hpp"', "platform/posix.*.hpp is private to platform/"),
            ("shell/wkg.webview.cpp", '#include "platform/posix.descriptor.hpp"', "is private to platform/"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for file, line, expected in cases:
                with self.subTest(file=file, line=line):
                    tree = os.path.join(tmp, "src")
                    shutil.rmtree(tree, ignore_errors=True)
                    shutil.copytree(SRC, tree)
                    with open(os.path.join(tree, file), "a", encoding="utf-8") as f:
                        f.write("\n" + line + "\n")
                    result = run_check(tree)
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(expected, result.stdout)
                    self.assertIn(file, result.stdout)

    def test_the_window_backend_and_platform_files_may_use_the_system(self):
        with tempfile.TemporaryDirectory() as tmp:
            tree = os.path.join(tmp, "src")
            shutil.copytree(SRC, tree)
            for file in ("platform/posix.paths.cpp", "shell/wkg.webview.cpp"):
                with open(os.path.join(tree, file), "a", encoding="utf-8") as f:
                    f.write("\n#include <sys/stat.h>\n")
            result = run_check(tree)
            self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
