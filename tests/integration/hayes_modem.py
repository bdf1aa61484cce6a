#!/usr/bin/python3
"""A small Hayes modem on one end of a pty pair, for the dial-out tests.

Usage: hayes_modem.py DEVICE CAPTURE [--earlier TEXT] [--dial RESULT]

Answers as a modem with its factory settings does (V.250: echo on, verbose
result codes): each command line is echoed as it came, with its CR, and
answered with a result code framed by CR LF before and after it, in one
write: "ATZ" CR CR LF "OK" CR LF. AT, ATZ and the like give OK; a dial that
ends in ";" (a voice dial that returns to command mode) gives OK, any other
dial gives RESULT (default "CONNECT 9600"; "none" echoes the dial and
answers nothing); ATH gives NO CARRIER while connected, else OK; anything
else ERROR.

After each write it prints "wrote N" (N bytes), so the test knows when the
program has read all the modem said. Everything received is appended raw
to CAPTURE. TEXT, when given, is written at once, as a modem that spoke
before anyone listened (answers to an earlier user, a RING). Prints "ready"
once the device is open and TEXT has been written, and ends when the device
goes away.
"""

import argparse
import os
import tty


class Modem:
    def __init__(self, dial_result):
        self.dial_result = dial_result
        self.online = False

    def answer(self, command):
        """The result code for a command line, or None for no answer."""
        c = command.upper()
        if c.startswith(b"ATD"):
            if c.endswith(b";"):
                return b"OK"
            if self.dial_result == b"none":
                return None
            self.online = self.dial_result.startswith(b"CONNECT")
            return self.dial_result
        if c.startswith(b"ATH"):
            if self.online:
                self.online = False
                return b"NO CARRIER"
            return b"OK"
        if c.startswith(b"AT"):
            return b"OK"
        return b"ERROR"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("device")
    parser.add_argument("capture")
    parser.add_argument("--earlier", default="")
    parser.add_argument("--dial", default="CONNECT 9600")
    args = parser.parse_args()

    fd = os.open(args.device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    if args.earlier:
        os.write(fd, os.fsencode(args.earlier))
    modem = Modem(os.fsencode(args.dial))
    line = b""
    with open(args.capture, "ab", buffering=0) as capture:
        print("ready", flush=True)
        while True:
            try:
                data = os.read(fd, 1024)
            except OSError:
                return
            if not data:
                return
            capture.write(data)
            for byte in data:
                if byte != 13:
                    line += bytes([byte])
                    continue
                command, line = line, b""
                if not command.strip():
                    continue
                reply = command + b"\r"
                result = modem.answer(command.strip())
                if result is not None:
                    reply += b"\r\n" + result + b"\r\n"
                try:
                    os.write(fd, reply)
                except OSError:
                    return
                print("wrote %d" % len(reply), flush=True)


if __name__ == "__main__":
    main()
