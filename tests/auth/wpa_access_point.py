#!/usr/bin/env python3
"""A WPA/WPA2-PSK access point of the tests' own: the authenticator side of the 4-way and
group-key handshakes toward one client, with the independent crypto of wpa_station.py
(hashlib, hmac, python3-cryptography's AES key wrap, RC4 by hand).

usage: wpa_access_point.py IFNAME OUT --client MAC --ssid S --passphrase P --ie HEX
           [--cipher ccmp|tkip] [--wpa] [--group INDEX] [--msg3-ie HEX] [--lose KIND:N]
           [--replay] [--ignore-msg2 N --restart-after SECONDS]

It waits for the file OUT.go, then starts the handshake: message 1 to the client, message 3
after a good message 2, for WPA (or with --group) group message 1 after message 4. Message 1
and 3 and group message 1 are sent again (a new counter each time) after a second without an
answer, four times at most. It appends to OUT: "ready", "sent KIND COUNTER", "lost KIND",
"recv KIND COUNTER", "bad mic KIND", "ignored msg2", "msg2-ie HEX", "ptk HEX",
"gtk INDEX HEX", "group done", "replay done".

--lose KIND:N     the first N transmissions of KIND (msg1, msg3, group1) are lost.
--replay          after the handshake: message 3 and group message 1 again, each once as sent
                  (old counter) and once with a new counter and MIC.
--ignore-msg2 N   the first N messages 2 are not answered and nothing is sent again; with
                  --restart-after a new handshake starts that many seconds after the first.
"""
import os
import select
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wpa_station import (ACK, ENCRYPTED, ETH_P_EAPOL, INSTALL, MIC, PAIRWISE,  # noqa: E402
                         SECURE, aes_key_wrap, mic_of, pbkdf2_psk, prf, ptk_of, rc4)
import hashlib  # noqa: E402
import hmac  # noqa: E402

RETRY_SECONDS = 1.0
RETRY_LIMIT = 4


class AccessPoint:
    def __init__(self, ifname, out, args):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_EAPOL))
        self.sock.bind((ifname, ETH_P_EAPOL))
        self.mac = self.sock.getsockname()[4]
        self.out_path = out
        self.out = open(out, "a", buffering=1)
        self.client = bytes.fromhex(args["client"].replace(":", ""))
        self.pmk = pbkdf2_psk(args["passphrase"], args["ssid"])
        self.ie = bytes.fromhex(args["ie"])
        self.msg3_ie = bytes.fromhex(args["msg3_ie"]) if args["msg3_ie"] else self.ie
        self.tkip = args["cipher"] == "tkip"
        self.wpa2 = not args["wpa"]
        self.descriptor = 2 if self.wpa2 else 254
        self.version = 1 if self.tkip else 2
        self.group_index = int(args["group"]) if args["group"] else None
        self.lose = dict(args["lose"])
        self.replay = args["replay"]
        self.ignore_msg2 = int(args["ignore_msg2"])
        self.restart_after = float(args["restart_after"]) if args["restart_after"] else None
        self.counter = 1
        self.gtk_index = 1
        self.gtk = os.urandom(32 if self.tkip else 16)
        self.pending = None  # (kind, builder) of the frame awaiting its answer
        self.deadline = None
        self.retries = 0
        self.ptk = None
        self.sent = {}  # kind -> the last frame, for replays
        self.started = None
        self.latest = None
        self.restarted = False
        self.log("ready")

    def log(self, line):
        self.out.write(line + "\n")

    # ---- frames -----------------------------------------------------------------------

    def frame(self, info, key_length, counter, nonce, data, iv=bytes(16), kck=None):
        body = struct.pack(">BHHQ", self.descriptor, info, key_length, counter)
        body += nonce + iv + bytes(8) + bytes(8) + bytes(16) + struct.pack(">H", len(data)) + data
        eapol = struct.pack(">BBH", 1, 3, len(body)) + body
        if kck is not None:
            eapol = eapol[:81] + mic_of(info & 7, kck, eapol) + eapol[97:]
        return self.client + self.mac + struct.pack(">H", ETH_P_EAPOL) + eapol

    def next_counter(self):
        self.counter += 1
        return self.counter - 1

    def transmit(self, kind, frame):
        self.sent[kind] = frame
        counter = struct.unpack(">Q", frame[23:31])[0]
        self.latest = counter
        if self.lose.get(kind, 0) > 0:
            self.lose[kind] -= 1
            self.log("lost %s" % kind)
            return
        self.sock.send(frame)
        self.log("sent %s %d" % (kind, counter))

    def expect(self, kind, builder):
        """Sends a frame built now, and again with a new counter while unanswered."""
        self.pending = (kind, builder)
        self.retries = 0
        self.transmit(kind, builder(self.next_counter()))
        self.deadline = time.monotonic() + RETRY_SECONDS

    def encrypt(self, plain):
        kek = self.ptk[16:32]
        if self.version == 2:
            if len(plain) % 8 or len(plain) < 16:
                plain += b"\xdd"
                while len(plain) % 8 or len(plain) < 16:
                    plain += b"\0"
            return aes_key_wrap(kek, plain), bytes(16)
        iv = os.urandom(16)
        return rc4(iv + kek, plain, 256), iv

    def gtk_kde(self, index, gtk):
        return bytes([0xDD, 6 + len(gtk)]) + b"\x00\x0f\xac\x01" + bytes([index, 0]) + gtk

    def message_1(self):
        self.anonce = os.urandom(32)
        data = b""
        if self.wpa2:
            pmkid = hmac.new(self.pmk, b"PMK Name" + self.mac + self.client, hashlib.sha1).digest()[:16]
            data = b"\xdd\x14\x00\x0f\xac\x04" + pmkid
        key_length = 32 if self.tkip else 16
        self.expect("msg1", lambda c: self.frame(self.version | PAIRWISE | ACK, key_length, c, self.anonce, data))

    def message_3(self):
        info = self.version | PAIRWISE | INSTALL | ACK | MIC
        key_length = 32 if self.tkip else 16

        def build(counter):
            data, iv = self.msg3_ie, bytes(16)
            i = info
            if self.wpa2:
                i |= SECURE | ENCRYPTED
                data, iv = self.encrypt(self.msg3_ie + self.gtk_kde(self.gtk_index, self.gtk))
            return self.frame(i, key_length, counter, self.anonce, data, iv, self.ptk[:16])
        self.expect("msg3", build)

    def group_message_1(self):
        info = self.version | ACK | MIC | SECURE

        def build(counter):
            if self.wpa2:
                data, iv = self.encrypt(self.gtk_kde(self.gtk_index, self.gtk))
                i = info | ENCRYPTED
            else:
                data, iv = self.encrypt(self.gtk)
                i = info | (self.gtk_index << 4)
            return self.frame(i, len(self.gtk), counter, bytes(32), data, iv, self.ptk[:16])
        self.expect("group1", build)

    # ---- what comes back -------------------------------------------------------------

    def handle(self, frame):
        eapol = frame[14:14 + 4 + struct.unpack(">H", frame[16:18])[0]]
        if len(eapol) < 99 or eapol[1] != 3:
            return
        _descriptor, info, _klen, counter = struct.unpack(">BHHQ", eapol[4:17])
        nonce, mic = eapol[17:49], eapol[81:97]
        dlen = struct.unpack(">H", eapol[97:99])[0]
        data = eapol[99:99 + dlen]
        zeroed = eapol[:81] + bytes(16) + eapol[97:]
        # Message 2 carries the client's element, message 4 no key data.
        kind = "group2" if not info & PAIRWISE else ("msg2" if dlen else "msg4")
        self.log("recv %s %d" % (kind, counter))
        if kind == "msg2":
            if not self.pending or self.pending[0] != "msg1" or counter != self.latest:
                return
            if self.ignore_msg2 > 0:
                self.ignore_msg2 -= 1
                self.log("ignored msg2")
                self.deadline = None
                return
            ptk = ptk_of(self.pmk, self.mac, self.client, self.anonce, nonce)
            if mic_of(info & 7, ptk[:16], zeroed) != mic:
                self.log("bad mic msg2")
                return
            self.ptk = ptk
            self.log("msg2-ie " + data.hex())
            self.message_3()
            return
        if self.ptk is None or mic_of(info & 7, self.ptk[:16], zeroed) != mic:
            self.log("bad mic %s" % kind)
            return
        if kind == "msg4" and self.pending and self.pending[0] == "msg3" and \
                counter == self.latest:
            self.pending = self.deadline = None
            self.log("ptk " + self.ptk[32:64 if self.tkip else 48].hex())
            if self.wpa2:
                self.log("gtk %d %s" % (self.gtk_index, self.gtk.hex()))
            if not self.wpa2 or self.group_index is not None:
                if self.group_index is not None:
                    self.gtk_index = self.group_index
                    self.gtk = os.urandom(len(self.gtk))
                self.group_message_1()
            elif self.replay:
                self.replays()
            return
        if kind == "group2" and self.pending and self.pending[0] == "group1" and \
                counter == self.latest:
            self.pending = self.deadline = None
            self.log("gtk %d %s" % (self.gtk_index, self.gtk.hex()))
            self.log("group done")
            if self.replay:
                self.replays()

    def replays(self):
        self.replay = False
        for kind in ("msg3", "group1"):
            if kind not in self.sent:
                continue
            old = self.sent[kind]
            self.sock.send(old)
            self.log("replayed %s %d" % (kind, struct.unpack(">Q", old[23:31])[0]))
            # The same frame with a new counter and its MIC made again.
            counter = self.next_counter()
            fresh = bytearray(old)
            fresh[23:31] = struct.pack(">Q", counter)
            fresh[95:111] = bytes(16)
            info = struct.unpack(">H", fresh[19:21])[0]
            fresh[95:111] = mic_of(info & 7, self.ptk[:16], bytes(fresh[14:]))
            self.sock.send(bytes(fresh))
            self.log("resent %s %d" % (kind, counter))
            time.sleep(0.3)
        self.log("replay done")

    def tick(self):
        now = time.monotonic()
        if self.restart_after is not None and not self.restarted and now - self.started >= self.restart_after:
            self.restarted = True
            self.message_1()
            return
        if self.deadline is None or now < self.deadline:
            return
        if self.retries >= RETRY_LIMIT:
            self.log("gave up %s" % self.pending[0])
            self.pending = self.deadline = None
            return
        self.retries += 1
        kind, builder = self.pending
        self.transmit(kind, builder(self.next_counter()))
        self.deadline = now + RETRY_SECONDS

    def run(self):
        while not os.path.exists(self.out_path + ".go"):
            time.sleep(0.02)
        self.started = time.monotonic()
        self.message_1()
        while True:
            ready, _, _ = select.select([self.sock], [], [], 0.05)
            if ready:
                frame = self.sock.recv(2048)
                if len(frame) >= 18 and frame[6:12] == self.client and frame[0:6] == self.mac:
                    self.handle(frame)
            self.tick()


def main(argv):
    ifname, out = argv[1], argv[2]
    args = {"cipher": "ccmp", "wpa": False, "group": "", "msg3_ie": "", "lose": [], "replay": False,
            "ignore_msg2": "0", "restart_after": ""}
    rest = argv[3:]
    while rest:
        opt = rest.pop(0)
        if opt in ("--wpa", "--replay"):
            args[opt[2:]] = True
        elif opt == "--lose":
            kind, n = rest.pop(0).split(":")
            args["lose"].append((kind, int(n)))
        else:
            args[opt[2:].replace("-", "_")] = rest.pop(0)
    AccessPoint(ifname, out, args).run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
