#!/usr/bin/python3
"""Writes the seed corpora in fuzz/corpus/ (each target's input layout is at
the top of its fuzz_<target>.cpp). Run again after changing a layout."""
import os
import sqlite3
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- received_text: flags (1: web page, 2: gives up), cut seed, stream
JA = "監視中のサーバに接続できません。「テスト」ｶﾀｶﾅ"
page = "<html><body><p>%s</p></body></html>\r\n" % JA


def http(charset, body):
    ct = b"text/html" + (b"; charset=" + charset.encode() if charset else b"")
    return b"HTTP/1.1 200 OK\r\nServer: nginx\r\nContent-Type: " + ct + b"\r\n\r\n" + body


for flags, seed, name, stream in [
    (0, 1, "smtp-greeting", b"220 mail.example ESMTP\r\n"),
    (0, 2, "utf8-japanese", JA.encode("utf-8")),
    (0, 3, "utf8-invalid", b"ok \xff\xfe \xc3 \xe3\x81 \xf0\x9f\x98 \xed\xa0\x80 \xc0\xaf end"),
    (1, 4, "declared-shift-jis", http("Shift_JIS", page.encode("cp932"))),
    (1, 5, "declared-euc-jp", http("EUC-JP", page.encode("euc_jp"))),
    (1, 6, "meta-iso-2022-jp", http(None, b'<meta charset="ISO-2022-JP">' + page.encode("iso2022_jp_ext"))),
    (1, 7, "undeclared-utf8", http(None, page.encode("utf-8"))),
    (3, 8, "undeclared-shift-jis", http(None, (page * 8).encode("cp932"))),
    (3, 9, "undeclared-euc-jp", (page * 8).encode("euc_jp")),
    (1, 10, "undeclared-iso-2022-jp", page.encode("iso2022_jp_ext")),
    (1, 11, "plain-ascii", http("latin1", b"<html>plain</html>\r\n")),
    (1, 12, "meta-windows-1252", b"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head>\x93quoted\x94\x80\r\n"),
    (3, 13, "controls-shift-jis", http(None, b"\x1a\x1c\x7f" + "全角".encode("cp932") + b"\x1f\x00")),
]:
    put("received_text", name, bytes([flags, seed]) + stream)

# ---- monitor_pane: flags (0-1 capacity, 4 shown), cut seed, text
for flags, seed, name, text in [
    (0, 1, "crlf-lines", b"HTTP/1.0 200 OK\r\nServer: nginx\r\n\r\n<html>\r\n</html>\r\n"),
    (1, 2, "lone-breaks", b"a\rb\nc\r\n\r\r\n\n\rd" * 20),
    (5, 3, "long-line", (b"word " * 300) + b"x" * 700 + b"\r\n"),
    (2, 4, "special", bytes(range(0x80, 0x90)) * 8 + b"\r\n\x8e\x8f\x8e\x8f" + b"y" * 510 + b"\x8e\x8f"),
    (7, 5, "wide", bytes([0x90 + 0x2f, 0x42, 0x90 + 0x2f, 0x44, 0x0d, 0x0a]) * 200),
]:
    put("monitor_pane", name, bytes([flags, seed]) + text)

# ---- mail_dialogue: records; 0x80|n time on by n x 100 ms, 0xE0|n then a cut
# seed: a well-formed reply (code n % 14: 220 250 251 354 221 421 450 500 504 530
# 550 554 250 354; (n // 14) % 3 + 1 lines; odd n: the code alone on the last),
# 0xA0|n the peer closes, 0xC0|n the connection fails, 0x00|n a chunk after n x 37 ms
ADV = lambda n: bytes([0x80 | n])
REPLY = lambda n, cut=0: bytes([0xE0 | n, cut])
CHUNK = lambda n, b: bytes([n, len(b)]) + b
good = ADV(1) + REPLY(0) + ADV(5) + REPLY(1) + ADV(5) + REPLY(1) + ADV(5) + REPLY(1) + ADV(5) \
    + REPLY(3) + ADV(5) + REPLY(1) + ADV(10)
put("mail_dialogue", "whole-dialogue", good)
# Several lines, cut anywhere: 250 over two and three lines, 220 over two.
put("mail_dialogue", "multi-line-cut", ADV(1) + REPLY(14, 7) + ADV(5) + REPLY(29, 3) + ADV(5)
    + REPLY(15, 9) + ADV(5) + REPLY(1, 200) + ADV(5) + REPLY(3, 5) + ADV(5) + REPLY(15, 1) + ADV(10))
put("mail_dialogue", "raw-replies", ADV(1) + CHUNK(1, b"220 mail.example ESMTP\r\n") + ADV(5)
    + CHUNK(2, b"250 mail.example\r\n") + ADV(5) + CHUNK(0, b"250 2.1.0 Ok\r\n") + ADV(5)
    + CHUNK(3, b"250 2.1.5 Ok\r\n") + ADV(5) + CHUNK(1, b"354 End data\r\n") + ADV(5)
    + CHUNK(1, b"250 2.0.0 Ok: queued\r\n") + CHUNK(9, b"500 5.5.2 Error\r\n") + ADV(10))
put("mail_dialogue", "split-and-odd", ADV(1) + CHUNK(0, b"22") + CHUNK(1, b"0 hi\r\n") + ADV(5)
    + CHUNK(0, b"220-first\r\n220 \xe3\x81\x82\r\n") + CHUNK(4, b" 250") + CHUNK(5, b"25 0")
    + ADV(5) + CHUNK(1, b"\xe3") + CHUNK(1, b"\x81\x82 x") + ADV(20))
put("mail_dialogue", "refusals", ADV(1) + REPLY(0) + ADV(5) + REPLY(8) + ADV(5))
put("mail_dialogue", "refused-recipient", ADV(1) + REPLY(0) + ADV(5) + REPLY(1) + ADV(5)
    + REPLY(1) + ADV(5) + REPLY(10, 4) + ADV(5))
put("mail_dialogue", "never-answers", ADV(31) + ADV(31))
put("mail_dialogue", "peer-closes", ADV(1) + REPLY(0) + ADV(5) + bytes([0xA0 | 3]) + ADV(10))
put("mail_dialogue", "connection-fails", ADV(1) + REPLY(0) + ADV(5) + REPLY(1) + bytes([0xC0 | 2]) + ADV(10))

# ---- modem_replies: flags (1: whole dial-out, 2: NUL dropped), records:
# 0x00|n a chunk (after n x 61 ms in a dial-out), 0x80|n then a cut seed: a
# well-formed answer (code n % 15: OK CONNECT "CONNECT 9600" "CONNECT 33600/ARQ"
# BUSY "NO CARRIER" "NO DIALTONE" "NO ANSWER" ERROR RING 0 3 7 OKAY ok; form
# (n // 15) % 4: framed, with the echo, numeric, after a RING), 0xC0|n another
# event, 0xE0|n a tick / the modem's next answer (n x 250 ms on)
MCHUNK = lambda n, b: bytes([n, len(b)]) + b
ANSWER = lambda n, cut=0: bytes([0x80 | n, cut])
put("modem_replies", "handlers-ok", b"\x00" + MCHUNK(0, b"OK\r\n") + b"\xe0" + MCHUNK(0, b"\r\nOK\r\n") + b"\xe0")
put("modem_replies", "handlers-line-ends", b"\x02" + MCHUNK(0, b"NO CARRIER\n\r\r\n\n\x00OK") + b"\xe0\xc1"
    + MCHUNK(0, b"\xe3\x81") + MCHUNK(0, b"\x82\rOK") + b"\xe0")
put("modem_replies", "dial-out-answered", b"\x01" + MCHUNK(1, b"OK\r\n") + b"\xe0" + MCHUNK(3, b"CONNECT 9600\r\n")
    + MCHUNK(2, b"OK\r\n") + b"\xe0")
put("modem_replies", "dial-out-echo", b"\x01" + ANSWER(15, 3) + b"\xe0" + ANSWER(17, 11) + b"\xe0")
put("modem_replies", "dial-out-busy-numeric", b"\x01" + ANSWER(40) + b"\xe0" + ANSWER(42, 5) + b"\xe0")
put("modem_replies", "dial-out-ring-then-no-carrier", b"\x01" + ANSWER(45, 2) + b"\xe0" + ANSWER(50, 6) + b"\xe0")
put("modem_replies", "dial-out-silent", b"\x01")
put("modem_replies", "dial-out-late-ok", b"\x01" + b"\xf4" + MCHUNK(31, b"OK\r\n") + b"\xe0" + MCHUNK(5, b"BUSY\r\n")
    + b"\xc2" + b"\xff\xff" + MCHUNK(31, b"\r\nOK\r\n") + b"\xe0")
# The dial goes out in the middle of a line whose tail alone reads as BUSY.
put("modem_replies", "dial-out-line-cut-by-command", b"\x01" + MCHUNK(1, b"\r\nOK\r\nRING 0123 NO CARRIER ")
    + b"\xe0" + MCHUNK(0, b"BUSY\r\n") + b"\xe0")

# ---- number_texts: clock byte, text
for i, text in enumerate(["80", "８０８０", " 0080 ", "\u300080\u3000", "65535", "65536", "0", "",
                          "abc", "1.5", "-3", "0.25", "1e308", "nan", "inf", "0x10", "60",
                          "１２", "+5", "4294967296", "35791394.15", "-35791394.15"]):
    put("number_texts", "text-%02d" % i, bytes([i * 11 % 256]) + text.encode("utf-8"))

# ---- store_file: the file's bytes
put("store_file", "empty", b"")
put("store_file", "text-file", b"[web]\nsmtp server=mail.example\n")


def database(setup):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "db")
        con = sqlite3.connect(path)
        con.execute("PRAGMA page_size=512")
        setup(con)
        con.commit()
        con.close()
        with open(path, "rb") as f:
            return f.read()


def store(con):
    con.executescript("""
        CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,
          fold TEXT NOT NULL, UNIQUE(parent, fold));
        CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,
          type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold)) WITHOUT ROWID;
        PRAGMA application_id=1263687239; PRAGMA user_version=1;
        INSERT INTO keys VALUES(1,0,'Software','software'),(2,1,'Halvorn','halvorn'),
          (3,2,'Korvex','korvex'),(4,3,'web','web');
        INSERT INTO vals VALUES(4,'smtp server','smtp server',1,X'6D61696C2E6578616D706C6500'),
          (4,'smtp port','smtp port',1,X'323500');
    """)


ours = database(store)
put("store_file", "store", ours)
put("store_file", "store-truncated", ours[:1024])
put("store_file", "store-damaged", ours[:600] + bytes(200) + ours[800:])
put("store_file", "foreign-database", database(lambda c: c.execute("CREATE TABLE t(a, b)")))
put("store_file", "foreign-empty", database(lambda c: c.execute("PRAGMA application_id=7")))
put("store_file", "sqlite-header-only", ours[:100])
