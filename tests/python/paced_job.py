"""A job run so that a test can act between two of its steps: its standard
error goes to a pipe kept full, so each message it writes waits until the
test has read as many bytes, and the job cannot get past its next message
while the test is not reading. The test reads a byte at a time, looking
for its event in between; once it is there the job is stopped, the test
acts, and the job goes on."""

import fcntl
import os
import select
import signal
import subprocess


def run_stopped_on(command, ready, act, cwd=None, env=None):
    """Runs `command` until `ready()`, then stops it, calls `act()` and lets
    it go on: (return code, standard error, whether it ended before
    `ready()` held, which then stays unacted on)."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    filler = fcntl.fcntl(write_end, fcntl.F_GETPIPE_SZ)
    os.write(write_end, b"\0" * filler)
    child = subprocess.Popen(command, cwd=cwd, env=env, stderr=write_end, stdout=subprocess.DEVNULL)
    os.close(write_end)
    err = bytearray()
    ended = False
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        while not ready():
            # The poll only bounds how long the event goes unlooked for.
            if not select.select([pipe], [], [], 0.001)[0]:
                continue
            byte = pipe.read(1)
            if not byte:
                ended = True
                break
            if filler:
                filler -= 1
            else:
                err += byte
        if not ended:
            child.send_signal(signal.SIGSTOP)
            os.waitpid(child.pid, os.WUNTRACED)  # stopped, not yet reaped
            act()
            child.send_signal(signal.SIGCONT)
        rest = pipe.read()
        err += rest[filler:]
    return child.wait(), err.decode(errors="replace"), ended
