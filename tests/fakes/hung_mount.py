#!/usr/bin/env python3
"""A file system that stops answering: mounted at argv[1] through /dev/fuse (needs root), it answers the
kernel's greeting and then reads every request and answers none, so whatever looks up a name in it waits in
the kernel, past any signal. Prints "mounted" once mounted and "request <opcode>" for each request it holds.
Closing the device (this process ending, however) aborts the held requests; the mount itself is left for
the caller to detach (umount -l)."""
import ctypes
import os
import struct
import sys

FUSE_INIT = 26
FUSE_INTERRUPT = 36
FUSE_FORGET = 2
MS_NOSUID = 2
MS_NODEV = 4
IN_HEADER = struct.Struct("<IIQQIIII")  # len, opcode, unique, nodeid, uid, gid, pid, padding
OUT_HEADER = struct.Struct("<IiQ")  # len, error, unique
# Protocol 7.22's reply to the greeting: major, minor, max_readahead, flags, max_background,
# congestion_threshold, max_write.
INIT_OUT = struct.Struct("<IIIIHHI")


def main():
    mountpoint = os.fsencode(sys.argv[1])
    fd = os.open("/dev/fuse", os.O_RDWR)
    libc = ctypes.CDLL(None, use_errno=True)
    options = b"fd=%d,rootmode=40000,user_id=0,group_id=0" % fd
    if libc.mount(b"corvane-hung", mountpoint, b"fuse", MS_NOSUID | MS_NODEV, options) != 0:
        error = ctypes.get_errno()
        sys.exit(f"mount failed: {os.strerror(error)}")
    print("mounted", flush=True)
    held = []
    while True:
        request = os.read(fd, 1 << 20)
        _, opcode, unique, *_ = IN_HEADER.unpack_from(request)
        if opcode == FUSE_INIT:
            body = INIT_OUT.pack(7, 22, 0, 0, 0, 0, 1 << 16)
            os.write(fd, OUT_HEADER.pack(OUT_HEADER.size + len(body), 0, unique) + body)
        elif opcode not in (FUSE_INTERRUPT, FUSE_FORGET):
            held.append(unique)
            print(f"request {opcode}", flush=True)


if __name__ == "__main__":
    main()
