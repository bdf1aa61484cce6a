#!/usr/bin/python3
"""A small Hayes modem on one end of a pty pair, for the dial-out tests.

Usage: hayes_modem.py DEVICE CAPTURE [EARLIER]

Echoes every command line and answers it in verbose form (CR LF, word,
CR LF): AT, ATZ and the like with OK; a dial that ends in ";" (a voice
dial that returns to command mode) with OK, any other dial with
CONNECT 9600; ATH while connected with NO CARRIER, else OK. The leading
line end of the answer goes out with the echo and the word a moment
later, so the word begins a chunk of its own, as with a slow modem.

Everything received is appended raw to CAPTURE. EARLIER, when given, is
written at once, as a modem that spoke before anyone listened (answers to an
earlier user, a RING). Prints "ready" once the device is open and EARLIER has
been written, and ends when the device goes away.
"""

import os
import sys
import time
import tty

WORD_DELAY_S = 0.2


class Modem:
    def __init__(self):
        self.online = False

    def answer(self, command):
        c = command.upper()
        if c.startswith(b"ATD"):
            if c.endswith(b";"):
                return b"OK"
            self.online = True
            return b"CONNECT 9600"
        if c.startswith(b"ATH"):
            if self.online:
                self.online = False
                return b"NO CARRIER"
            return b"OK"
        if c.startswith(b"AT"):
            return b"OK"
        return b"ERROR"


def main():
    device, capture_path = sys.argv[1], sys.argv[2]
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    if len(sys.argv) > 3:
        os.write(fd, os.fsencode(sys.argv[3]))
    modem = Modem()
    line = b""
    with open(capture_path, "ab", buffering=0) as capture:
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
                command, line = line.strip(), b""
                if not command:
                    continue
                try:
                    os.write(fd, command + b"\r\r\n")
                    time.sleep(WORD_DELAY_S)
                    os.write(fd, modem.answer(command) + b"\r\n")
                except OSError:
                    return


if __name__ == "__main__":
    main()
