"""An SMTP server on loopback that stores what it receives, for the mail tests.

Run with Debian's /usr/bin/python3 (it has aiosmtpd):
    smtp_store.py FOLDER
It listens on 127.0.0.1 at a port the system picks and prints "PORT <n>" once
it accepts connections. Each accepted message becomes <n>.json in FOLDER with
the envelope and the data as received; each QUIT adds a line to quit.log.
Every byte a client sends, commands and data alike, is appended to
received.log as it arrives, so a test can tell the commands it was sent.
"""

import asyncio
import base64
import json
import os
import sys

from aiosmtpd.smtp import SMTP


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    def _write(self, name, text):
        # Written whole, then renamed, so a reader never sees half a file.
        temp = os.path.join(self.folder, name + ".tmp")
        with open(temp, "w", encoding="ascii") as f:
            f.write(text)
        os.replace(temp, os.path.join(self.folder, name))

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "helo": session.host_name,
            "data": base64.b64encode(envelope.original_content).decode("ascii"),
        }
        self._write("%d.json" % self.count, json.dumps(record))
        return "250 Message accepted for delivery"

    async def handle_QUIT(self, server, session, envelope):
        with open(os.path.join(self.folder, "quit.log"), "a", encoding="ascii") as f:
            f.write("QUIT\n")
        return "221 Bye"


class LoggedSMTP(SMTP):
    def __init__(self, store, **kwargs):
        super().__init__(store, **kwargs)
        self.received_log = os.path.join(store.folder, "received.log")

    def data_received(self, data):
        with open(self.received_log, "ab", buffering=0) as log:
            log.write(data)
        super().data_received(data)


async def main(folder):
    store = Store(folder)
    loop = asyncio.get_running_loop()
    srv = await loop.create_server(
        lambda: LoggedSMTP(store, hostname="mail.test"), "127.0.0.1", 0)
    print("PORT %d" % srv.sockets[0].getsockname()[1], flush=True)
    async with srv:
        await srv.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
