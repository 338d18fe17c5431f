#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Tidies what jackd2 keeps in /dev/shm, for the test services.
#
# Every jackd2 server of the machine shares one registry there
# (jack-shm-registry: a table of at most eight servers and their segments)
# and a metadata folder per user (jack_db-UID); each server adds a socket
# (jack_NAME_UID_0) and a semaphore per client (jack_sem.UID_NAME_CLIENT). A
# server ended cleanly removes its own segments, sockets and semaphores and
# mostly its entry, but not the registry or the metadata folder; a server
# killed leaves its semaphores and its entry behind.
#
#   jack-shm.py own NAME   removes the sockets, semaphores and registry
#                          entries of the stopped servers NAME and NAME-*,
#                          then the registry and the metadata folder if no
#                          server is registered and no process uses it.
#   jack-shm.py stale      when no process uses the registry (every server
#                          in it is dead), removes everything JACK left in
#                          /dev/shm: dead servers' entries fill the
#                          registry's eight places.
#
# Both hold jackd2's own registry lock (a System V semaphore), which a
# starting server or client holds while it opens or makes the registry and
# maps it; from then on it maps the registry, which the check sees. So a
# server or client of another run, starting or running, never loses it.
import ctypes
import os
import struct
import sys

SHM = "/dev/shm"
REGISTRY = os.path.join(SHM, "jack-shm-registry")
LOCK_KEY = 0x282929  # jackd2's JACK_SEMAPHORE_KEY
SEM_UNDO = 0x1000
MAX_SERVERS = 8
HEADER = 24  # magic, protocol, type, size, header length, entry length


class SemBuf(ctypes.Structure):
    _fields_ = [("num", ctypes.c_ushort), ("op", ctypes.c_short), ("flags", ctypes.c_short)]


libc = ctypes.CDLL(None, use_errno=True)


def registry_lock(op):
    """Takes (op -1) or gives back (op +1) jackd2's registry lock; False if
    no jackd2 made it yet. SEM_UNDO: the kernel gives it back if we die."""
    semid = libc.semget(LOCK_KEY, 0, 0)
    if semid == -1:
        return False
    buf = SemBuf(0, op, SEM_UNDO)
    return libc.semop(semid, ctypes.byref(buf), 1) == 0


def registry_in_use():
    """Whether a process maps this registry (every JACK server and client
    does from its start on), compared by device and inode, so that a
    registry of another /dev/shm does not count. A process whose map this
    user may not read counts when it is a jackd."""
    try:
        st = os.stat(REGISTRY)
    except FileNotFoundError:
        return False
    me = str(os.getpid())
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or pid == me:
            continue
        try:
            with open(f"/proc/{pid}/maps") as f:
                for line in f:
                    fields = line.split()
                    if len(fields) < 6 or int(fields[4]) != st.st_ino:
                        continue
                    major, minor = (int(x, 16) for x in fields[3].split(":"))
                    if os.makedev(major, minor) == st.st_dev:
                        return True
        except PermissionError:
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() in ("jackd", "jackdbus"):
                        return True
            except OSError:
                pass
        except OSError:
            continue
    return False


def server_table():
    """The registry's server places as (offset, size, pid, name); None for a
    file this script does not know."""
    try:
        with open(REGISTRY, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    if len(data) < HEADER or data[:4] != b"KCAJ":
        return None
    header_length = struct.unpack_from("<i", data, 16)[0]
    stride = (header_length - HEADER) // MAX_SERVERS
    if stride <= 4 or header_length > len(data):
        return None
    table = []
    for i in range(MAX_SERVERS):
        at = HEADER + i * stride
        pid = struct.unpack_from("<i", data, at)[0]
        name = data[at + 4 : at + stride].split(b"\0")[0].decode(errors="replace")
        table.append((at, stride, pid, name))
    return table


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def remove(path):
    try:
        if os.path.isdir(path) and not os.path.islink(path):
            for entry in os.listdir(path):
                os.unlink(os.path.join(path, entry))
            os.rmdir(path)
        else:
            os.unlink(path)
        return True
    except OSError:
        return False


def own(name):
    uid = os.getuid()
    for entry in os.listdir(SHM):
        for prefix, tail in ((f"jack_sem.{uid}_", "_"), ("jack_", f"_{uid}_")):
            if not entry.startswith(prefix):
                continue
            rest = entry[len(prefix) :]
            if rest.startswith(name + tail) or (rest.startswith(name + "-") and tail in rest):
                remove(os.path.join(SHM, entry))
    if not os.path.exists(REGISTRY) or not registry_lock(-1):
        return
    try:
        table = server_table()
        if table is None:
            return
        # A dead server of the run's still registered (jackd does not always
        # unregister): its place freed, as jackd itself frees a dead one's.
        ours = (f"jack-{uid}:{name}:", f"jack-{uid}:{name}-")
        with open(REGISTRY, "r+b") as f:
            for at, size, pid, server in table:
                if pid != 0 and server.startswith(ours) and not alive(pid):
                    f.seek(at)
                    f.write(bytes(size))
        after = server_table()
        if after is not None and not any(pid for _, _, pid, _ in after) and not registry_in_use():
            remove(REGISTRY)
            remove(os.path.join(SHM, f"jack_db-{uid}"))
    finally:
        registry_lock(+1)


def stale():
    locked = registry_lock(-1)
    try:
        if registry_in_use():
            return
        uid = os.getuid()
        for entry in os.listdir(SHM):
            if (
                entry == "jack-shm-registry"
                or entry.startswith(f"jack_db-{uid}")
                or entry.startswith(f"jack-{uid}-")
                or entry.startswith("jack_sem.")
                or (entry.startswith("jack_") and entry[-4:-3] == "_" and entry[-2:-1] == "_")
            ):
                remove(os.path.join(SHM, entry))
    finally:
        if locked:
            registry_lock(+1)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "own":
        own(sys.argv[2])
    elif len(sys.argv) == 2 and sys.argv[1] == "stale":
        stale()
    else:
        sys.exit("usage: jack-shm.py own NAME | stale")
