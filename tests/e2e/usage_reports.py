#!/usr/bin/env python3
"""Checks the usage reports that the recorder posted during an e2e run.

  usage_reports.py demo|recover REQUESTS MP4 KEY LOG_DIR

REQUESTS is the JSON-lines log of tests/support/post_recorder.py. Prints one
"ok:" or "FAILED:" line per check; exits non-zero when any check failed.
"""

import glob
import json
import os
import sys

REPORT_PATH = "/pindle/agent/api/app/v2/report"
failures = 0


def check(what, condition):
    global failures
    print(("ok: " if condition else "FAILED: ") + what)
    if not condition:
        failures += 1


def headers(request, name):
    return [value for key, value in request["headers"] if key.lower() == name.lower()]


def comes_in_order(codes, wanted):
    """True when the codes hold `wanted` as a subsequence."""
    position = 0
    for code in codes:
        if position < len(wanted) and code == wanted[position]:
            position += 1
    return position == len(wanted)


def recording_reports_in_order(codes):
    """The order a recording's reports keep at the endpoint.

    The conversion reports the saved place and then, on the same thread, the
    close of the recording; the saved tip that it asks for before the close
    reports "save_recorded" from the window's thread through another hub
    worker, so the close and the saved report may arrive either way round.
    """
    start = ["open_recording", "start_recording", "save_palce"]
    return any(comes_in_order(codes, start + ending)
               for ending in (["close_recording", "save_recorded"],
                              ["save_recorded", "close_recording"]))


def main():
    road, requests_file, mp4, key, log_dir = sys.argv[1:6]
    with open(requests_file, encoding="utf-8") as lines:
        requests = [json.loads(line) for line in lines if line.strip()]
    reports = [r for r in requests if r["method"] == "POST" and r["path"] == REPORT_PATH]
    check("reports reached the endpoint", len(reports) > 0)
    check("every report carries the key of the settings file",
          all(headers(r, "X-Pindle-Appid") == [key] for r in reports))
    check("every report carries one X-Pindle-Time",
          all(len(headers(r, "X-Pindle-Time")) == 1 for r in reports))
    events = []  # (event, the run's X-Pindle-Time)
    for report in reports:
        body = json.loads(report["body"])
        check_one = isinstance(body.get("$sp"), list) and len(body["$sp"]) == 1
        if not check_one:
            check("one event per report", False)
            continue
        events.append((body["$sp"][0], headers(report, "X-Pindle-Time")[0]))
    print("events: " + ", ".join(e["$code"] for e, _ in events))
    size = "%f" % (os.path.getsize(mp4) / 1024.0 / 1024.0)
    logs = ""
    for path in glob.glob(os.path.join(log_dir, "*")):
        with open(path, encoding="utf-8", errors="replace") as log:
            logs += log.read()
    check("the key is not in the recorder's log", key not in logs)

    def first(code, run=None):
        for event, time in events:
            if event["$code"] == code and (run is None or time == run):
                return event
        return None

    if road == "demo":
        check("all reports of one run share one X-Pindle-Time",
              len({time for _, time in events}) == 1)
        check("open, start and saved place come in order; close and saved follow in either order",
              recording_reports_in_order([e["$code"] for e, _ in events]))
        opened, started = first("open_recording"), first("start_recording")
        check("the second launch opened as the board does",
              opened is not None and opened.get("control_mode") == "物理托盘")
        check("the recording started as the board does",
              started is not None and started.get("control_mode") == "物理托盘")
        place = first("save_palce")
        check("the saved place is the MP4", place is not None and
              place.get("palce", "").replace("\\", "/").endswith(os.path.basename(mp4)))
        close = first("close_recording")
        check("close_recording: stopped from the timer by hand", close is not None and
              close.get("control_mode") == "UI控制器" and close.get("stop_mode") == "手动控制")
        check("close_recording: whole seconds as a number",
              close is not None and isinstance(close.get("record_time"), int))
        check("close_recording: the complete MP4's size (%s MB)" % size,
              close is not None and close.get("file_size") == size)
        saved = first("save_recorded")
        check("save_recorded: the same size", saved is not None and saved.get("file_size") == size)
    else:
        recovered = [time for event, time in events if event["$code"] == "recover_record"]
        check("the recovery was reported", len(recovered) == 1)
        run = recovered[0] if recovered else None
        started = first("start_recording", run)
        check("the continued recording started without a start request",
              started is not None and started.get("control_mode") == "")
        close = first("close_recording", run)
        check("close_recording of the saved file carries its size alone",
              close is not None and sorted(close) == ["$code", "$ts", "file_size"] and
              close.get("file_size") == size)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
