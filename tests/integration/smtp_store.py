"""An SMTP server on loopback that stores what it receives, for the mail tests.

Run with Debian's /usr/bin/python3 (it has aiosmtpd):
    smtp_store.py FOLDER [--starttls CERT KEY | --implicit-tls CERT KEY]
                         [--require-starttls] [--auth-user USER]
It listens on 127.0.0.1 at a port the system picks and prints "PORT <n>" once
it accepts connections. Each accepted message becomes <n>.json in FOLDER with
the envelope, the data as received, the login it came under and whether it
came over TLS; each QUIT adds a line to quit.log. Every byte a client sends,
commands and data alike, is appended to received.log as it arrives (over TLS
as the server decrypted it), so a test can tell the commands it was sent.

--starttls offers STARTTLS with the certificate; --implicit-tls speaks TLS
from the first byte; --require-starttls refuses mail before STARTTLS;
--auth-user makes AUTH PLAIN and LOGIN (over TLS only) a must before MAIL,
for that user and the password in $SMTP_STORE_PASSWORD.
"""

import argparse
import asyncio
import base64
import json
import logging
import os
import ssl
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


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
            "login": session.auth_data if session.authenticated else None,
            "tls": server.transport.get_extra_info("sslcontext") is not None,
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


class Login:
    def __init__(self, user, password):
        self.user = user.encode("utf-8")
        self.password = password.encode("utf-8")

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.password)
        # A failure is answered 535 by aiosmtpd.
        return AuthResult(success=ok, handled=False,
                          auth_data=self.user.decode("utf-8") if ok else None)


async def main(args):
    store = Store(args.folder)
    tls_files = args.starttls or args.implicit_tls
    context = None
    if tls_files:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(*tls_files)
    options = {"hostname": "mail.test"}
    if args.starttls:
        options["tls_context"] = context
        options["require_starttls"] = args.require_starttls
    if args.auth_user is not None:
        options["auth_required"] = True
        options["authenticator"] = Login(args.auth_user, os.environ.get("SMTP_STORE_PASSWORD", ""))
        # aiosmtpd counts only STARTTLS as TLS; a connection that began with
        # the handshake is one all the same.
        options["auth_require_tls"] = not args.implicit_tls
    loop = asyncio.get_running_loop()
    srv = await loop.create_server(
        lambda: LoggedSMTP(store, **options), "127.0.0.1", 0,
        ssl=context if args.implicit_tls else None)
    print("PORT %d" % srv.sockets[0].getsockname()[1], flush=True)
    async with srv:
        await srv.serve_forever()


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    tls = parser.add_mutually_exclusive_group()
    tls.add_argument("--starttls", nargs=2, metavar=("CERT", "KEY"))
    tls.add_argument("--implicit-tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--require-starttls", action="store_true")
    parser.add_argument("--auth-user")
    return parser.parse_args()


if __name__ == "__main__":
    # Its warnings for AUTH on an implicit-TLS port, once per connection.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    asyncio.run(main(arguments()))
