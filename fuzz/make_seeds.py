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

# ---- mail_dialogue: records; 0x80|n time on by n x 100 ms, 0xE0|n a reply
# (n % 5: 220, 250, 354, 221, continued 250), 0x00|n a chunk after n x 37 ms
ADV = lambda n: bytes([0x80 | n])
REPLY = lambda n: bytes([0xE0 | n])
CHUNK = lambda n, b: bytes([n, len(b)]) + b
good = ADV(1) + REPLY(0) + ADV(5) + REPLY(1) + ADV(5) + REPLY(1) + ADV(5) + REPLY(1) + ADV(5) \
    + REPLY(2) + ADV(5) + REPLY(1) + ADV(5) + ADV(5)
put("mail_dialogue", "whole-dialogue", good)
put("mail_dialogue", "raw-replies", ADV(1) + CHUNK(1, b"220 mail.example ESMTP\r\n") + ADV(5)
    + CHUNK(2, b"250 mail.example\r\n") + ADV(5) + CHUNK(0, b"250 2.1.0 Ok\r\n") + ADV(5)
    + CHUNK(3, b"250 2.1.5 Ok\r\n") + ADV(5) + CHUNK(1, b"354 End data\r\n") + ADV(5)
    + CHUNK(1, b"250 2.0.0 Ok: queued\r\n") + CHUNK(9, b"500 5.5.2 Error\r\n") + ADV(10))
put("mail_dialogue", "split-and-odd", ADV(1) + CHUNK(0, b"22") + CHUNK(1, b"0 hi\r\n") + ADV(5)
    + CHUNK(0, b"220-first\r\n220 \xe3\x81\x82\r\n") + CHUNK(4, b" 250") + CHUNK(5, b"25 0")
    + ADV(5) + CHUNK(1, b"\xe3") + CHUNK(1, b"\x81\x82 x") + ADV(20))
put("mail_dialogue", "peer-closes", ADV(1) + REPLY(0) + ADV(5) + bytes([0xA0 | 3]) + ADV(10))
put("mail_dialogue", "connection-fails", ADV(1) + REPLY(0) + ADV(5) + REPLY(1) + bytes([0xC0 | 2]) + ADV(10))

# ---- modem_replies: flags (1: whole dial-out, 2: NUL dropped), records:
# 0x00|n a chunk (after n x 61 ms in a dial-out), 0xC0|n another event,
# 0xE0|n a tick / the modem's next answer (n x 250 ms on)
MCHUNK = lambda n, b: bytes([n, len(b)]) + b
put("modem_replies", "handlers-ok", b"\x00" + MCHUNK(0, b"OK\r\n") + b"\xe0" + MCHUNK(0, b"\r\nOK\r\n") + b"\xe0")
put("modem_replies", "handlers-line-ends", b"\x02" + MCHUNK(0, b"NO CARRIER\n\r\r\n\n\x00OK") + b"\xe0\xc1"
    + MCHUNK(0, b"\xe3\x81") + MCHUNK(0, b"\x82\rOK") + b"\xe0")
put("modem_replies", "dial-out-answered", b"\x01" + MCHUNK(1, b"OK\r\n") + b"\xe0" + MCHUNK(3, b"CONNECT 9600\r\n")
    + MCHUNK(2, b"OK\r\n") + b"\xe0")
put("modem_replies", "dial-out-silent", b"\x01")
put("modem_replies", "dial-out-late-ok", b"\x01" + b"\xf4" + MCHUNK(31, b"OK") + b"\xe0" + MCHUNK(5, b"BUSY\r\n")
    + b"\xc2" + b"\xff\xff" + MCHUNK(31, b"OK\r\n") + b"\xe0")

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

# ---- check_socket: the request read (0 all, 1 part + how many, 2 none), the
# end (0 close, 1 reset), after how many writes, then writes: a length byte
# and its bytes, a length of 0 waiting until the client has taken them all.
READ_ALL, READ_NONE = bytes([0]), bytes([2])
READ_PART = lambda n: bytes([1, n - 1])
CLOSE, RESET = 0, 1


def writes(*pieces):
    return b"".join(bytes([len(p)]) + p for p in pieces)


def answer_cut(answer, *cuts):
    pieces, at = [], 0
    for cut in cuts + (len(answer),):
        pieces.append(answer[at:cut])
        at = cut
    return pieces


page = b"<html><body>" + "監視".encode() + b"</body></html>\r\n"
whole = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(page) + page
chunked = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
           b"6\r\n<html>\r\n7\r\n</html>\r\n0\r\n\r\n")
for name, read, end, pieces in [
    ("whole-then-close", READ_ALL, CLOSE, answer_cut(whole, 17)),
    ("whole-then-reset", READ_ALL, RESET, answer_cut(whole, 40, 41)),
    # The server that reads the first segment only: its close is a reset.
    ("request-half-read-then-close", READ_PART(26), CLOSE, [whole]),
    ("short-then-reset", READ_ALL, RESET, answer_cut(whole[:-3], 10)),
    ("no-length-then-reset", READ_NONE, RESET, [b"HTTP/1.0 200 OK\r\n\r\n", page]),
    ("chunked-with-waits", READ_ALL, CLOSE, [chunked[:20], b"", chunked[20:50], b"", chunked[50:]]),
    ("interim-then-whole", READ_PART(60), CLOSE, [b"HTTP/1.1 100 Continue\r\n\r\n", b"", whole]),
]:
    put("check_socket", name, read + bytes([end, len(pieces)]) + writes(*pieces))
put("check_socket", "reset-after-the-first-write",
    READ_ALL + bytes([RESET, 1]) + writes(*answer_cut(whole, 5, 30)))
