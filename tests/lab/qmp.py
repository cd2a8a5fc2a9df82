"""The lab guest's way to QEMU's monitor: the guest writes a QMP command into OUT_DIR/qmp-N.json
(N = 0, 1, ...), this relay sends it to QEMU's QMP socket and writes QEMU's reply into
OUT_DIR/qmp-N.reply, with the host's clock (seconds since the epoch) of when it was done in
OUT_DIR/qmp-N.time. It ends when QEMU closes the socket.
The guest may write OUT_DIR (its 9p share), and this relay runs as the host's root: it reads and
writes there only plain files of its own making, never through a link the guest put there, and
ends, saying why, where a name it needs is taken.
Usage: qmp.py SOCKET OUT_DIR"""

import json
import os
import select
import socket
import stat
import sys
import time

# More than any command the guest's scripts send.
REQUEST_LIMIT = 65536


def read_request(directory, name):
    """The guest's request NAME in DIRECTORY (a descriptor); None while there is none."""
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=directory)
    except FileNotFoundError:
        return None
    except OSError as error:
        sys.exit(f"qmp.py: cannot read the request {name}: {error.strerror}; not following it")
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            sys.exit(f"qmp.py: the request {name} is not a plain file: not reading it")
        request = os.read(fd, REQUEST_LIMIT + 1)
    finally:
        os.close(fd)
    if len(request) > REQUEST_LIMIT:
        sys.exit(f"qmp.py: the request {name} is longer than {REQUEST_LIMIT} bytes")
    return request


def write_new(directory, name, text):
    """A new file NAME in DIRECTORY (a descriptor) holding TEXT: never one that is there already,
    a link the guest planted among them."""
    try:
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644,
                     dir_fd=directory)
    except OSError as error:
        sys.exit(f"qmp.py: cannot make {name}: {error.strerror}; not writing through what is there")
    try:
        os.write(fd, text.encode())
    finally:
        os.close(fd)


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
    # Opened once: the names below are looked up in this directory, whatever its path comes to.
    directory = os.open(out_dir, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    number = 0
    while True:
        request = read_request(directory, f"qmp-{number}.json")
        if request is not None:
            stream.write(request.strip() + b"\n")
            answer = reply()
            if answer is None:
                return
            done = time.time()
            for suffix, text in ((".time", f"{done:.6f}\n"), (".reply", json.dumps(answer) + "\n")):
                final = f"qmp-{number}{suffix}"
                write_new(directory, final + ".new", text)
                # A rename replaces a link at FINAL itself, never what it leads to.
                try:
                    os.rename(final + ".new", final, src_dir_fd=directory, dst_dir_fd=directory)
                except OSError as error:
                    sys.exit(f"qmp.py: cannot rename {final}.new to {final}: {error.strerror}")
            number += 1
            continue
        readable, _, _ = select.select([connection], [], [], 0.02)
        if readable:
            # Only events come unasked, a line each; a closed socket ends the relay.
            if not stream.readline():
                return


if __name__ == "__main__":
    main()
