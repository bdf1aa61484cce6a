#!/usr/bin/python3
"""Reads a message as smtp_store.py stored it with Python's own mail parser.

Usage: parse_mail.py STORED_JSON
Prints one JSON object with what a mail reader takes from the message: the
names of the header fields in order, the fields decoded (the subject's encoded words included), the date with
its offset in ISO form, the content type and charset, the body as text, and
every defect the parser found in the message or a header field.
"""

import base64
import email
import email.policy
import json
import sys


def main(path):
    with open(path, encoding="ascii") as f:
        record = json.load(f)
    raw = base64.b64decode(record["data"])
    message = email.message_from_bytes(raw, policy=email.policy.default)
    defects = [repr(d) for d in message.defects]
    for name, value in message.items():
        defects += ["%s: %r" % (name, d) for d in getattr(value, "defects", ())]
    date = message["Date"]
    result = {
        "fields": list(message.keys()),
        "subject": str(message["Subject"]),
        "from": str(message["From"]),
        "to": str(message["To"]),
        "date": date.datetime.isoformat() if date is not None and date.datetime else None,
        "message_id": str(message["Message-ID"]),
        "content_type": message.get_content_type(),
        "charset": message.get_content_charset(),
        "body": message.get_content(),
        "defects": defects,
    }
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv[1])
