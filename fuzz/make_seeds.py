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


# ---- the pages the seeds below carry
JA = "監視中のサーバに接続できません。「テスト」ｶﾀｶﾅ"
page = "<html><body><p>%s</p></body></html>\r\n" % JA


def http(charset, body):
    ct = b"text/html" + (b"; charset=" + charset.encode() if charset else b"")
    return b"HTTP/1.1 200 OK\r\nServer: nginx\r\nContent-Type: " + ct + b"\r\n\r\n" + body


# ---- page_text: flags (1: the hold timer ticks, 2-14: a fixed guess, 16: the
# window ends the answer from a piece), cut seed, answer
GUESS = {None: 0, "": 1, "SHIFT_JIS": 2, "EUC-JP": 3, "ISO-2022-JP": 4, "ASCII": 5, "UTF-16LE": 6,
         "WINDOWS-1252": 7}
long_page = "<html><body>\n" + "".join("<p>%d 行目: %s</p>\n" % (i, JA) for i in range(60))


def page_seed(name, stream, seed, guess=None, ticks=False, ends=False):
    flags = (1 if ticks else 0) | GUESS[guess] << 1 | (16 if ends else 0)
    put("page_text", name, bytes([flags, seed]) + stream)


for name, seed, stream, extra in [
    ("declared-shift-jis", 1, http("Shift_JIS", page.encode("cp932")), {}),
    ("declared-windows-31j", 2, http("windows-31j", page.encode("cp932")), {"ticks": True}),
    ("declared-euc-jp", 3, http("EUC-JP", page.encode("euc_jp")), {}),
    ("declared-iso-2022-jp", 4, http("ISO-2022-JP", page.encode("iso2022_jp_ext")), {}),
    ("meta-iso-2022-jp", 5, http(None, b'<meta charset="ISO-2022-JP">' + page.encode("iso2022_jp_ext")), {}),
    ("meta-http-equiv-euc-jp", 6, http(None, b'<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=EUC-JP">' + page.encode("euc_jp")), {}),
    ("meta-utf-8", 7, http(None, b'<meta charset="utf-8">' + page.encode("utf-8") + b"\xff"), {}),
    ("meta-windows-1252", 8, b"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head>\x93quoted\x94\x80\r\n", {}),
    ("byte-order-mark", 9, http(None, b"\xef\xbb\xbf" + page.encode("utf-8")), {}),
    ("byte-order-mark-against-meta", 10, http(None, b'\xef\xbb\xbf<meta charset="Shift_JIS">' + page.encode("utf-8")), {}),
    ("byte-order-mark-utf-16", 11, http(None, page.encode("utf-16")), {}),
    ("undeclared-utf8", 12, http(None, page.encode("utf-8")), {}),
    ("undeclared-shift-jis-long", 13, http(None, long_page.encode("cp932")), {"ticks": True}),
    ("undeclared-euc-jp-long", 14, http(None, long_page.encode("euc_jp")), {}),
    ("undeclared-iso-2022-jp-long", 15, http(None, long_page.encode("iso2022_jp_ext")), {}),
    ("undeclared-shift-jis-short", 16, http(None, "日本語".encode("cp932")), {}),
    ("undeclared-euc-jp-short", 17, http(None, "日本語".encode("euc_jp")), {}),
    ("undeclared-iso-2022-jp-short", 18, http(None, "日本語".encode("iso2022_jp")), {}),
    ("undeclared-katakana-escape", 19, b"a\x1b(I6@6E\x1b(B", {}),
    ("guessed-western-shift-jis", 20, http(None, page.encode("cp932")), {"guess": "WINDOWS-1252"}),
    ("guessed-shift-jis-euc-jp", 21, http(None, page.encode("euc_jp")), {"guess": "SHIFT_JIS"}),
    ("guessed-utf-16", 22, http(None, page.encode("cp932")), {"guess": "UTF-16LE"}),
    ("guessed-iso-2022-jp-high", 23, http(None, page.encode("cp932")), {"guess": "ISO-2022-JP"}),
    ("plain-ascii", 24, http("latin1", b"<html>plain</html>\r\n"), {}),
    ("controls-shift-jis", 25, http("Shift_JIS", b"\x1a\x1c\x7f\x81 \x1a\x7f\x80" + "全角".encode("cp932") + b"\x1f\x00"), {}),
    ("controls-euc-jp", 26, http("EUC-JP", b"\x1a\x1c\x7f\xff\x1a" + "全角".encode("euc_jp") + b"\x8f\xa1\x1a"), {}),
    ("every-control-shift-jis", 27, http("Shift_JIS", bytes(range(1, 32)) + b"\x7f\x81 " + bytes(range(1, 32))), {}),
    ("iso-2022-jp-ends-in-escape", 28, http("ISO-2022-JP", "日本".encode("iso2022_jp")), {}),
    ("iso-2022-jp-escapes-cut", 29, http("ISO-2022-JP", b"a\x1b$(Qbc\x1b$B0!\x1b(\x01\x1b$Zc"), {"ticks": True}),
    ("euc-jp-three-bytes-cut", 30, http("EUC-JP", b"a\x8f\xc3<b\x8f\xa1\xa1\x8f"), {"ticks": True}),
    ("utf8-truncated", 31, http("utf-8", b"ok \xe3\x81x \xf0\x9f\x98 \xe0\x80 \xed\xa0\x80 \xc0\xaf \xe3\xe3\x81\x82 \xf4\x90"), {}),
    ("window-ends-the-answer", 32, http(None, long_page.encode("cp932")), {"ends": True}),
    ("header-only", 33, b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=EUC-JP\r\n", {}),
]:
    page_seed(name, stream, seed, **extra)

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

# ---- mail_submission: flags (1 TLS from the first byte, 2 a login, 4 no
# certificate), records as mail_dialogue's but 0xE0|n then two bytes: the
# extensions (1 STARTTLS, 2 AUTH PLAIN LOGIN, 4 AUTH LOGIN, 8 auth=login,
# 16 AUTH CRAM-MD5, 32 starttls, 64 AUTH plain, 128 STARTTLSX) and the cut
# seed; the code n % 16: 220 250 250 235 334 354 221 421 454 500 502 530 535
# 550 554 250, with 16 a last line of the code alone
SREPLY = lambda n, ext=0, cut=0: bytes([0xE0 | n, ext, cut])
G, OK, AUTHOK, PROMPT, GO = SREPLY(0), SREPLY(1), SREPLY(3), SREPLY(4), SREPLY(5)
tail = OK + ADV(5) + OK + ADV(5) + GO + ADV(5) + OK + ADV(10)
put("mail_submission", "starttls-plain", b"\x02" + ADV(1) + G + ADV(5) + SREPLY(1, 1) + ADV(5) + G
    + ADV(5) + SREPLY(1, 2, 3) + ADV(5) + AUTHOK + ADV(5) + tail)
put("mail_submission", "starttls-login", b"\x02" + ADV(1) + G + ADV(5) + SREPLY(1, 32 | 8, 5) + ADV(5)
    + G + ADV(5) + SREPLY(17, 4) + ADV(5) + PROMPT + ADV(5) + PROMPT + ADV(5) + AUTHOK + ADV(5) + tail)
put("mail_submission", "tls-plain", b"\x03" + ADV(1) + G + ADV(5) + SREPLY(1, 64) + ADV(5) + AUTHOK
    + ADV(5) + tail)
put("mail_submission", "starttls-no-login", b"\x00" + ADV(1) + G + ADV(5) + SREPLY(1, 1) + ADV(5) + G
    + ADV(5) + SREPLY(1, 0) + ADV(5) + tail)
put("mail_submission", "starttls-not-offered", b"\x02" + ADV(1) + G + ADV(5) + SREPLY(1, 128 | 2)
    + ADV(10))
put("mail_submission", "no-mechanism", b"\x03" + ADV(1) + G + ADV(5) + SREPLY(1, 16) + ADV(10))
put("mail_submission", "no-certificate", b"\x06" + ADV(1) + G + ADV(5) + SREPLY(1, 3) + ADV(5) + G
    + ADV(5) + SREPLY(1, 2) + ADV(10))
put("mail_submission", "wrong-password", b"\x03" + ADV(1) + G + ADV(5) + SREPLY(1, 2) + ADV(5)
    + SREPLY(12) + ADV(10))
put("mail_submission", "injected-after-starttls", b"\x02" + ADV(1) + G + ADV(5) + SREPLY(1, 1) + ADV(5)
    + CHUNK(1, b"220 go\r\n250-x\r\n250 AUTH PLAIN\r\n25") + ADV(5) + SREPLY(1, 4) + ADV(10))
put("mail_submission", "starttls-refused", b"\x02" + ADV(1) + G + ADV(5) + SREPLY(1, 1) + ADV(5)
    + SREPLY(8) + ADV(10))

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

# ---- settings_round_trip: records of value (in the dialog's order), 0 or
# 0xEB + the power of two to repeat to, length (two bytes), bytes
SERVER, PORT, TO, FROM, COM, SPEED, INIT, CMD, TEL, MSG = range(10)
SECURITY, USER, REPEAT, DAYS, JUDGE, JUDGE4, HOST = range(10, 17)


def value(index, data, power=0):
    return bytes([index, 0xEB + power if power else 0, len(data) >> 8, len(data) & 0xFF]) + data


for name, records in [
    ("plain", [(SERVER, b"smtp.local\0"), (PORT, b"2525\0"), (TO, b"ops@example.jp\0"),
               (COM, b"3\0"), (SPEED, b"2400\0"), (TEL, b"0312345678\0")]),
    ("invalid-utf8", [(SERVER, b"mail\xff\xfe.jp\0"), (FROM, b"\xc3\0"), (USER, b"\xed\xa0\x80\0")]),
    ("zero-inside", [(SERVER, b"mail\0old\0"), (COM, b"3\0x\0"), (JUDGE, b"0\0\0")]),
    ("no-terminator", [(SERVER, b"mail.jp"), (SPEED, b"9600"), (REPEAT, b"30")]),
    ("cr-lf", [(SERVER, b"mail\r\nRCPT TO:<x>\r\n\0"), (INIT, b"ATZ\r\0"), (MSG, b"\r\n\0")]),
    ("empty-and-zero", [(SERVER, b""), (PORT, b"\0"), (TO, b"\0abc\0"), (SECURITY, b"\0")]),
    ("new-values", [(SECURITY, b"ssl\0"), (REPEAT, b"0\0"), (DAYS, b"abc\0"), (JUDGE, b"yes\0"),
                    (JUDGE4, b"1\0"), (HOST, b"\x00\x01")]),
    ("too-long-address", [(TO, b"t" * 300 + b"\0"), (SERVER, b"mail\xff\0")]),
]:
    put("settings_round_trip", name, b"".join(value(i, d) for i, d in records))
put("settings_round_trip", "megabyte", value(INIT, b"Z", 20) + value(SERVER, b"x\0y", 20))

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
