#!/usr/bin/env python3
"""Cases of tools/check_layers.py on small trees of its own, and the repository's
own tree, which must pass.

    python3 tools/test_check_layers.py
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_layers.py")

# Every folder links what it includes in these trees, unless a case says otherwise.
CMAKE = """
set(WK_DEPS_platform "")
set(WK_DEPS_framework wk_platform)  # a comment naming wk_text is no dependency
set(WK_DEPS_engine wk_framework)
list(APPEND WK_DEPS_engine CURL::libcurl)
set(WK_DEPS_components wk_engine
    wk_framework)
set(WK_DEPS_progress wk_components)
set(WK_DEPS_progress_qt wk_progress)
set(WK_DEPS_inet "")
set(WK_DEPS_app "")
set(WK_DEPS_cli "")
set(WK_DEPS_text "")
set(WK_DEPS_zlib "")
"""


def run(files, cmake=CMAKE):
    """Runs the check on a tree of src/ files (path -> text); (exit code, output)."""
    with tempfile.TemporaryDirectory() as top:
        for rel, text in files.items():
            path = os.path.join(top, "src", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        if cmake is not None:
            with open(os.path.join(top, "CMakeLists.txt"), "w") as f:
                f.write(cmake)
        p = subprocess.run([sys.executable, CHECK, os.path.join(top, "src")], capture_output=True, text=True)
        return p.returncode, p.stdout


# A small sound tree that each case adds one file to.
BASE = {
    "platform/wkKernel.h": "#pragma once\n",
    "framework/wkClasses.h": '#include "platform/wkKernel.h"\n',
    "engine/wkDC.h": '#include "framework/wkClasses.h"\n',
    "components/wkDownLoader.h": '#include "engine/wkDC.h"\n#include "framework/wkClasses.h"\n',
    "progress/wkProgressBar.h": '#include "components/wkDownLoader.h"\n',
    "progress/qt/wkQtCanvas.h": '#include "progress/wkProgressBar.h"\n#include <QImage>\n',
}


class CheckLayers(unittest.TestCase):
    def test_a_sound_tree_passes(self):
        code, out = run(BASE)
        self.assertEqual(code, 0, out)

    def test_includes_that_break_the_order(self):
        cases = [
            # (file, text, what the report says)
            ("engine/wkDCHttp.cpp", '#include "components/wkDownLoader.h"\n', "engine includes upwards from components"),
            ("engine/wkDCHttp.cpp", "#include <components/wkDownLoader.h>\n", "includes upwards"),
            ("engine/wkDCHttp.cpp", '#include "../components/wkDownLoader.h"\n', "includes upwards"),
            # Found beside the file first, as the compiler does: progress/qt from progress.
            ("progress/wkProgressBarDC.cpp", '#include "qt/wkQtCanvas.h"\n', "progress includes upwards from progress/qt"),
            ("cli/wkCliState.h", '#include "app/wkStateFile.h"\n', "cli and app stand side by side"),
            ("app/main.cpp", '#include "cli/wkCliState.h"\n', "app and cli stand side by side"),
            ("text/wkUtils.cpp", '#include "zlib/wkInflate.h"\n', "text and zlib stand side by side"),
            ("engine/wkDCHttp.cpp", "#include <curl/curl.h>\n", "libcurl outside src/inet"),
            ("progress/wkProgressBar.cpp", "#include <QWidget>\n", "Qt outside"),
            ("components/wkMultiDC.cpp", "#include <QtCore/QString>\n", "Qt outside"),
            ("engine/wkDC.cpp", '#include "../../outside.h"\n', "includes from outside src/"),
            ("newfolder/wkThing.cpp", "\n", "folder src/newfolder has no rank"),
            ("wkLoose.cpp", "\n", "folder src/ has no rank"),
        ]
        for rel, text, says in cases:
            with self.subTest(rel=rel, text=text):
                code, out = run(dict(BASE, **{rel: text}), cmake=None)
                self.assertEqual(code, 1, out)
                self.assertIn(says, out)

    def test_includes_that_keep_the_order(self):
        cases = [
            ("components/wkMultiDC.cpp", '#include "engine/wkDC.h"\n#include "wkMultiDC.h"\n'),
            ("inet/wkWinInetTls.cpp", "#include <curl/curl.h>\n"),
            ("app/main.cpp", "#include <QWidget>\n#include <qglobal.h>\n"),
            ("engine/wkDC.cpp", "// #include \"components/wkDownLoader.h\"\n/* #include <QWidget>\n"
             "#include \"app/main.h\" */\n#include <sys/stat.h>\n#include <quadmath.h>\n"),
        ]
        for rel, text in cases:
            with self.subTest(rel=rel, text=text):
                code, out = run(dict(BASE, **{rel: text}), cmake=None)
                self.assertEqual(code, 0, out)

    def test_link_lists_follow_the_includes(self):
        cases = [
            # An include of a folder its list does not name.
            ("components/wkMultiDC.cpp", '#include "platform/wkKernel.h"\n', CMAKE,
             "src/components includes platform but WK_DEPS_components does not name wk_platform"),
            # A library named that nothing is included from.
            ("engine/wkDC.cpp", "\n", CMAKE.replace("set(WK_DEPS_engine wk_framework)",
                                                   "set(WK_DEPS_engine wk_framework wk_zlib)"),
             "WK_DEPS_engine names wk_zlib but src/engine includes nothing of src/zlib"),
            ("engine/wkDC.cpp", "\n", CMAKE.replace("set(WK_DEPS_progress_qt wk_progress)\n", ""),
             "no WK_DEPS_progress_qt for src/progress/qt"),
        ]
        for rel, text, cmake, says in cases:
            with self.subTest(says=says):
                code, out = run(dict(BASE, **{rel: text}), cmake)
                self.assertEqual(code, 1, out)
                self.assertIn(says, out)
        code, out = run(BASE)
        self.assertEqual(code, 0, out)

    def test_the_repository_keeps_its_layers(self):
        p = subprocess.run([sys.executable, CHECK], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stdout)


if __name__ == "__main__":
    unittest.main()
