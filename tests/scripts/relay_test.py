#!/usr/bin/env python3
"""The demo's server relay: a line the server prints late (an e-mail code)
reaches the terminal as well as the log, not only the lines of its start."""
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
RELAY = ROOT / "scripts" / "lib" / "relay.sh"
LATE = "e-mail code for @tester: 123456"

# A stand-in server: a line at start, then one more for each line it is given.
SERVER = 'echo "testserver listening on http://127.0.0.1:1"; while IFS= read -r line; do echo "$line"; done <"$1"'


def main() -> int:
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "server.log")
        said = os.path.join(folder, "said")
        os.mkfifo(said)
        run = subprocess.Popen(
            ["bash", "-c", 'source "$1"; relay_to_terminal "$2" "demo: " bash -c "$3" server "$4"; '
             'echo "started $RELAYED_PID"; wait "$RELAYED_PID"',
             "relay", str(RELAY), log, SERVER, said],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # The start line reaches the terminal while the server runs.
        first = run.stderr.readline()
        if first != "demo: testserver listening on http://127.0.0.1:1\n":
            print(f"the start line came as {first!r}")
            run.kill()
            return 1
        with open(said, "w") as server_input:
            server_input.write(LATE + "\n")
        out, rest = run.communicate(timeout=60)
        failures = []
        if run.returncode != 0:
            failures.append(f"the relay ended with {run.returncode}")
        if not out.startswith("started "):
            failures.append(f"no process id was given: {out!r}")
        if f"demo: {LATE}\n" not in rest:
            failures.append(f"the late line did not reach the terminal: {rest!r}")
        with open(log) as written:
            kept = written.read()
        if LATE not in kept or "listening" not in kept:
            failures.append(f"the log holds {kept!r}")
        for failure in failures:
            print(failure)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
