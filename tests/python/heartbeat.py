"""Whether a call gives up the interpreter lock, told by events alone.

A witness thread is let go just before the call. While the call runs, the
switch interval is raised so far that the interpreter never takes the lock
from the calling thread on its own: the witness gets to run during the call
only when the call itself releases the lock. No clock is read, so a loaded
or slow machine gives the same answer."""

import sys
import threading

# Longer than any test runs; the interval is given back after the call.
_NEVER_SWITCH = 1e6


def runs_beside(call, first=None):
    """Calls `call()` and returns (its result or the exception it raised,
    True when another Python thread ran while it ran). `first()`, when
    given, runs just before the call, under the raised interval too."""
    state = {"in_call": False, "ran_during_call": None}
    gate = threading.Lock()
    gate.acquire()

    def witness():
        with gate:
            state["ran_during_call"] = state["in_call"]

    thread = threading.Thread(target=witness)
    thread.start()
    interval = sys.getswitchinterval()
    sys.setswitchinterval(_NEVER_SWITCH)
    try:
        if first is not None:
            first()
        state["in_call"] = True
        gate.release()  # the witness now waits for the interpreter lock alone
        try:
            outcome = call()
        except Exception as e:  # noqa: BLE001 - handed to the caller
            outcome = e
        state["in_call"] = False
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    return outcome, state["ran_during_call"]
