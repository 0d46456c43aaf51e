"""A Python thread that ticks while a call runs, to show whether the call
gave up the interpreter lock (the ticks go on) or held it (they stop)."""

import threading
import time


class Heartbeat:
    """Use as a context manager; `ticks_between(start, end)` counts the
    ticks seen in that interval of time.perf_counter()."""

    def __init__(self, interval=0.0005):
        self._interval = interval
        self._ticks = []
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._run)

    def _run(self):
        while not self._done.is_set():
            self._ticks.append(time.perf_counter())
            time.sleep(self._interval)

    def __enter__(self):
        self._thread.start()
        time.sleep(0.01)  # the thread has started ticking
        return self

    def __exit__(self, *exc):
        self._done.set()
        self._thread.join()

    def ticks_between(self, start, end):
        return len([t for t in self._ticks if start < t < end])
