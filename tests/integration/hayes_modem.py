#!/usr/bin/python3
"""A small Hayes modem on one end of a pty pair, for the dial-out tests.

Usage: hayes_modem.py DEVICE CAPTURE [EARLIER]

Echoes every command line and answers it in verbose form (CR LF, word,
CR LF): AT, ATZ and the like with OK; a dial that ends in ";" (a voice
dial that returns to command mode) with OK, any other dial with
CONNECT 9600; ATH while connected with NO CARRIER, else OK. The leading
line end of the answer goes out with the echo.

The word is held back until the test says the program has taken the echo:
after each echo the modem prints "echoed N" (N bytes) and writes the word
once a line comes on its standard input, then prints "answered N". So the word begins a chunk of its
own, as with a slow modem, however the machine's load delays the program.

Everything received is appended raw to CAPTURE. EARLIER, when given, is
written at once, as a modem that spoke before anyone listened (answers to an
earlier user, a RING). Prints "ready" once the device is open and EARLIER has
been written, and ends when the device or its standard input goes away.
"""

import os
import sys
import tty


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
                echo = command + b"\r\r\n"
                try:
                    os.write(fd, echo)
                    print("echoed %d" % len(echo), flush=True)
                    if not sys.stdin.readline():
                        return
                    answer = modem.answer(command) + b"\r\n"
                    os.write(fd, answer)
                    print("answered %d" % len(answer), flush=True)
                except OSError:
                    return


if __name__ == "__main__":
    main()
