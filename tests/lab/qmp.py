"""The lab guest's way to QEMU's monitor: the guest writes a QMP command into OUT_DIR/qmp-N.json
(N = 0, 1, ...), this relay sends it to QEMU's QMP socket and writes QEMU's reply into
OUT_DIR/qmp-N.reply, with the host's clock (seconds since the epoch) of when it was done in
OUT_DIR/qmp-N.time. It ends when QEMU closes the socket.
Usage: qmp.py SOCKET OUT_DIR"""

import json
import os
import select
import socket
import sys
import time


def main():
    path, out_dir = sys.argv[1], sys.argv[2]
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    for _ in range(200):
        try:
            connection.connect(path)
            break
        except OSError:
            time.sleep(0.05)
    else:
        sys.exit(f"qmp.py: cannot connect to {path}")
    stream = connection.makefile("rwb", buffering=0)

    def reply():
        """The next line that is not an event; None once QEMU has gone."""
        while True:
            line = stream.readline()
            if not line:
                return None
            message = json.loads(line)
            if "event" not in message:
                return message

    reply()  # the greeting
    stream.write(b'{"execute": "qmp_capabilities"}\n')
    reply()
    number = 0
    while True:
        request = os.path.join(out_dir, f"qmp-{number}.json")
        if os.path.exists(request):
            with open(request, "rb") as command:
                stream.write(command.read().strip() + b"\n")
            answer = reply()
            if answer is None:
                return
            done = time.time()
            for suffix, text in ((".time", f"{done:.6f}\n"), (".reply", json.dumps(answer) + "\n")):
                final = os.path.join(out_dir, f"qmp-{number}{suffix}")
                with open(final + ".new", "w") as file:
                    file.write(text)
                os.rename(final + ".new", final)
            number += 1
            continue
        readable, _, _ = select.select([connection], [], [], 0.02)
        if readable:
            # Only events come unasked, a line each; a closed socket ends the relay.
            if not stream.readline():
                return


if __name__ == "__main__":
    main()
