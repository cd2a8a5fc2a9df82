"""The lab's QMP relay against a fake QEMU on the host: a request is answered into its reply and
time files, and names the guest planted in the shared directory are never followed, the relay
ending with a message instead. Each row plants one name before the second request.
Usage: qmp_test.py QMP_PY"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

RELAY = sys.argv[1]

# What the guest plants before the second request (number 1): a name the relay's message gives.
ROWS = [
    ("qmp-1.time.new", "link"),
    ("qmp-1.reply.new", "link"),
    ("qmp-1.json", "link"),
    ("qmp-1.json", "fifo"),
]


def fail(message):
    sys.exit(f"FAIL [lab qmp_relay]: {message}")


def wait_for(path):
    for _ in range(500):
        if os.path.exists(path):
            return
        time.sleep(0.01)
    fail(f"no {os.path.basename(path)} after 5 s")


def request(out_dir, number, command):
    """As the guest's qmp() writes it: whole, by a rename."""
    with open(os.path.join(out_dir, f"qmp-{number}.tmp"), "w") as file:
        file.write(command + "\n")
    os.rename(os.path.join(out_dir, f"qmp-{number}.tmp"), os.path.join(out_dir, f"qmp-{number}.json"))


def try_row(work, planted, kind):
    out_dir = os.path.join(work, "out")
    os.mkdir(out_dir)
    victim = os.path.join(work, "victim")
    with open(victim, "w") as file:
        file.write('{"execute": "quit"}\n')
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(os.path.join(work, "qmp"))
    server.listen(1)
    server.settimeout(10)
    relay = subprocess.Popen([sys.executable, RELAY, os.path.join(work, "qmp"), out_dir],
                             stderr=subprocess.PIPE, text=True)
    try:
        connection, _ = server.accept()
        connection.settimeout(10)
        stream = connection.makefile("rwb", buffering=0)
        stream.write(b'{"QMP": {"version": {}, "capabilities": []}}\n')
        if b"qmp_capabilities" not in stream.readline():
            fail("the relay did not ask for the capabilities")
        stream.write(b'{"return": {}}\n')

        request(out_dir, 0, '{"execute": "query-status"}')
        if stream.readline() != b'{"execute": "query-status"}\n':
            fail("the first request did not reach QEMU as written")
        stream.write(b'{"event": "RESUME", "data": {}}\n{"return": {"status": "running"}}\n')
        wait_for(os.path.join(out_dir, "qmp-0.reply"))
        with open(os.path.join(out_dir, "qmp-0.reply")) as file:
            if file.read() != '{"return": {"status": "running"}}\n':
                fail("the reply is not QEMU's answer, or holds its event")
        with open(os.path.join(out_dir, "qmp-0.time")) as file:
            if abs(float(file.read()) - time.time()) > 5:
                fail("the reply's time is not the host's clock")

        path = os.path.join(out_dir, planted)
        if kind == "link":
            os.symlink(victim, path)
        else:
            os.mkfifo(path)
        if planted != "qmp-1.json":
            request(out_dir, 1, '{"execute": "query-status"}')
            stream.readline()
            stream.write(b'{"return": {"status": "running"}}\n')
        try:
            status = relay.wait(10)
        except subprocess.TimeoutExpired:
            status = None
        with open(victim) as file:
            if file.read() != '{"execute": "quit"}\n':
                fail(f"the relay wrote through the link {planted}")
        if status is None:
            fail(f"with {planted} a {kind}, the relay did not end")
        said = relay.stderr.read()
        sent = stream.read()
        if status != 1 or planted not in said:
            fail(f"with {planted} a {kind}, the relay ended with {status}, saying: {said}")
        if sent:
            fail(f"with {planted} a {kind}, the relay sent QEMU {sent!r}")
        if os.path.exists(os.path.join(out_dir, "qmp-1.reply")):
            fail(f"with {planted} a {kind}, a reply was written")
    finally:
        relay.kill()
        relay.wait()
        server.close()


def main():
    for planted, kind in ROWS:
        work = tempfile.mkdtemp(prefix="lab.qmp_relay.")
        try:
            try_row(work, planted, kind)
        finally:
            shutil.rmtree(work)
    print(f"lab: the QMP relay answered, and followed none of {len(ROWS)} planted names")


if __name__ == "__main__":
    main()
