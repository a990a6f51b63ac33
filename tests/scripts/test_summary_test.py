#!/usr/bin/env python3
"""scripts/test-summary on the JUnit files of real CTest runs of a small project: a pass, a
failure, a test that cannot start, a time-out, a skip by exit code, a googletest skip and a
disabled test are each counted where they belong, and the skips are named with their reasons.

  test_summary_test.py SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
SUMMARY = os.path.join(SOURCE, "scripts", "test-summary")

PROJECT = r"""
cmake_minimum_required(VERSION 3.21)
project(summary_cases NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME fails COMMAND false)
add_test(NAME cannot_start COMMAND /nonexistent/program)
add_test(NAME too_slow COMMAND sleep 30)
set_tests_properties(too_slow PROPERTIES TIMEOUT 1)
add_test(NAME skips_by_code COMMAND sh -c "echo 'full_disk: skipped: cannot mount a tmpfs here'; exit 77")
set_tests_properties(skips_by_code PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME skips_like_gtest COMMAND sh -c "printf '%s\n' '[ RUN      ] Disk.Full' 'disk_test.cpp:46: Skipped' 'no tmpfs here' '[  SKIPPED ] Disk.Full (0 ms)'")
set_tests_properties(skips_like_gtest PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME switched_off COMMAND true)
set_tests_properties(switched_off PROPERTIES DISABLED ON)
"""

ONLY_PASSES_AND_SKIPS = r"""
cmake_minimum_required(VERSION 3.21)
project(summary_skip NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME skips_by_code COMMAND sh -c "exit 77")
set_tests_properties(skips_by_code PROPERTIES SKIP_RETURN_CODE 77)
"""


def junit_of(folder, project):
    """Configures `project` in `folder` and runs its tests; the path of CTest's JUnit file."""
    source = os.path.join(folder, "source")
    build = os.path.join(folder, "build")
    os.makedirs(source)
    with open(os.path.join(source, "CMakeLists.txt"), "w") as out:
        out.write(project)
    subprocess.run(["cmake", "-S", source, "-B", build], check=True, capture_output=True)
    junit = os.path.join(folder, "junit.xml")
    subprocess.run(["ctest", "--test-dir", build, "--output-junit", junit], capture_output=True)
    return junit


def summary(*arguments):
    done = subprocess.run([sys.executable, SUMMARY, *arguments], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


class TestSummary(unittest.TestCase):
    def test_each_outcome_is_counted_where_it_belongs(self):
        with tempfile.TemporaryDirectory() as folder:
            junit = junit_of(folder, PROJECT)
            code, lines = summary(f"test={junit}", f"asan={junit}")
        self.assertEqual(code, 1)
        self.assertEqual(lines[0], "build/test: 1 passed, 3 failed, 3 skipped")
        self.assertIn("  failed: fails", lines)
        self.assertIn("  failed: cannot_start (Unable to find executable)", lines)
        self.assertIn("  failed: too_slow", lines)
        self.assertIn("build/asan: 1 passed, 3 failed, 3 skipped", lines)
        self.assertIn("Summary: 2 passed, 6 failed, 6 skipped", lines)
        for tree in ("test", "asan"):
            self.assertIn(f"  skipped in build/{tree}: skips_by_code: full_disk: skipped: "
                          "cannot mount a tmpfs here", lines)
            self.assertIn(f"  skipped in build/{tree}: skips_like_gtest: no tmpfs here", lines)
            self.assertIn(f"  skipped in build/{tree}: switched_off: disabled", lines)

    def test_a_skip_passes_unless_every_test_must_run(self):
        with tempfile.TemporaryDirectory() as folder:
            junit = junit_of(folder, ONLY_PASSES_AND_SKIPS)
            relaxed = summary(f"test={junit}")
            strict = summary("--require-all", f"test={junit}")
        self.assertEqual(relaxed[0], 0)
        self.assertIn("Summary: 1 passed, 0 failed, 1 skipped", relaxed[1])
        self.assertEqual(strict[0], 1)
        self.assertIn("Summary: 1 passed, 0 failed, 1 skipped", strict[1])

    def test_a_tree_without_results_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            code, lines = summary(f"fuzz={os.path.join(folder, 'none.xml')}")
        self.assertEqual(code, 1)
        self.assertTrue(lines[0].startswith("build/fuzz: no results"), lines)


if __name__ == "__main__":
    unittest.main()
