"""State shared by the demo's stand-ins for the display server's tool and the Windows
programs the agent runs: one folder, $VEK_STANDIN_STATE, else "vek-state" beside these
programs. Every change happens under a lock and replaces its file whole, because the agent
runs several of these programs at the same time."""

import contextlib
import fcntl
import json
import os
import tempfile

STATE_VARIABLE = "VEK_STANDIN_STATE"


def state_folder():
    folder = os.environ.get(STATE_VARIABLE) or os.path.join(
        os.path.dirname(os.path.realpath(__file__)), "vek-state")
    os.makedirs(folder, exist_ok=True)
    return folder


@contextlib.contextmanager
def locked_table(name):
    """The JSON object kept in NAME.json, locked for the length of the block; what the block
    leaves in it is written back."""
    folder = state_folder()
    with open(os.path.join(folder, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        path = os.path.join(folder, name + ".json")
        try:
            with open(path, encoding="utf-8") as existing:
                table = json.load(existing)
        except FileNotFoundError:
            table = {}
        before = json.dumps(table, sort_keys=True)
        yield table
        if json.dumps(table, sort_keys=True) != before:
            handle, temporary = tempfile.mkstemp(dir=folder, prefix="." + name)
            with os.fdopen(handle, "w", encoding="utf-8") as out:
                json.dump(table, out, indent=2)
            os.replace(temporary, path)


def server_stopped():
    """A file "server-stopped" in the state folder stands for a stopped display server."""
    return os.path.exists(os.path.join(state_folder(), "server-stopped"))
