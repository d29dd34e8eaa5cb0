#!/usr/bin/env python3
"""The order that the e2e runs require of a recording's usage reports."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import usage_reports  # noqa: E402


class RecordingReportsInOrder(unittest.TestCase):
    START = ["choose_mic", "open_recording", "start_recording"]
    CASES = [
        ("the closing report first", START + ["save_palce", "close_recording", "save_recorded"], True),
        ("the saved tip's report first", START + ["save_palce", "save_recorded", "close_recording"],
         True),
        ("other reports in between", START + ["disk_space_notice", "save_palce", "save_recorded",
                                              "open_file", "close_recording"], True),
        ("closed before the saved place", START + ["close_recording", "save_palce", "save_recorded"],
         False),
        ("saved before the saved place", START + ["save_recorded", "save_palce", "close_recording"],
         False),
        ("started before opened", ["start_recording", "open_recording", "save_palce",
                                   "close_recording", "save_recorded"], False),
        ("no closing report", START + ["save_palce", "save_recorded"], False),
        ("no saved report", START + ["save_palce", "close_recording"], False),
    ]

    def test_cases(self):
        for name, codes, in_order in self.CASES:
            with self.subTest(name):
                self.assertEqual(usage_reports.recording_reports_in_order(codes), in_order, codes)


if __name__ == "__main__":
    unittest.main()
