#!/usr/bin/env python3
"""A WPA/WPA2 station of the tests' own: the supplicant side of the 4-way and group-key
handshakes, written from the IEEE 802.11i procedures with hashlib, hmac and python3-cryptography
(AES key wrap), RC4 by hand. It shares nothing with the daemon's code.

usage: wpa_station.py --selftest
       wpa_station.py IFNAME OUT --ssid S --passphrase P --ie HEX [--cipher ccmp|tkip]
                      [--drop N:KIND] [--replay] [--forge-mic-failure] [--report-mic-failure]
                      [--downgrade-ie HEX] [--msg2-descriptor TYPE] [--msg2-version V]
                      [--msg2-data-length N] [--withhold-msg4]
       wpa_station.py IFNAME OUT --eap USER:PASSWORD --ie HEX [--preauth WIRED-IF --bssid MAC
                      [--preauth-wait SECONDS] [--wrong-pmk]]

It speaks raw EAPOL frames on IFNAME, takes only those addressed to it, and appends to OUT what
it did: "ready", "ptk HEX" (the temporal key), "gtk INDEX HEX", "sent KIND" and "dropped KIND"
lines, and "cpu NS" (its own CPU time so far) when it starts and after each handshake.
--msg2-descriptor and --msg2-version send message 2 with that descriptor type and key
information version (the MIC computed as the version says), --msg2-data-length with that key
data length field (the data itself unchanged, the MIC over the frame as sent); --withhold-msg4
logs message 4 as "withheld HEX" instead of sending it.

With --eap the PMK comes from EAP-TTLS/PAP (eap_ttls.py) instead of a passphrase: over IFNAME
when the authenticator asks, or first, with --preauth, over WIRED-IF with the pre-authentication
EtherType to the access point BSSID. It then reports "msk HEX" and "pmkid HEX" ("eap failure"
for a refusal, "preauth unanswered" when the wired side stays silent for SECONDS, 20 by
default); after a pre-authentication "preauth done" and "ie HEX", its element with that
PMKID added, which it then expects to associate with; --wrong-pmk then runs the 4-way handshake
with another PMK than the one that PMKID names (until EAP gives it a new one).
"""
import hashlib
import hmac
import os
import socket
import struct
import sys
import time

from eap_ttls import TtlsPeer
from cryptography.hazmat.primitives.keywrap import aes_key_unwrap, aes_key_wrap

ETH_P_EAPOL = 0x888E
ETH_P_PREAUTH = 0x88C7

# Key information bits.
PAIRWISE, INSTALL, ACK, MIC, SECURE, ERROR, REQUEST, ENCRYPTED = (
    1 << 3, 1 << 6, 1 << 7, 1 << 8, 1 << 9, 1 << 10, 1 << 11, 1 << 12)


def pbkdf2_psk(passphrase, ssid):
    return hashlib.pbkdf2_hmac("sha1", passphrase.encode(), ssid.encode(), 4096, 32)


def prf(key, label, data, nbytes):
    out = b""
    i = 0
    while len(out) < nbytes:
        out += hmac.new(key, label + b"\0" + data + bytes([i]), hashlib.sha1).digest()
        i += 1
    return out[:nbytes]


def ptk_of(pmk, aa, spa, anonce, snonce):
    data = min(aa, spa) + max(aa, spa) + min(anonce, snonce) + max(anonce, snonce)
    return prf(pmk, b"Pairwise key expansion", data, 64)


def pmkid_of(pmk, aa, spa):
    return hmac.new(pmk, b"PMK Name" + aa + spa, hashlib.sha1).digest()[:16]


def rc4(key, data, skip=0):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for n in range(skip + len(data)):
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        if n >= skip:
            out.append(data[n - skip] ^ s[(s[i] + s[j]) & 255])
    return bytes(out)


def mic_of(version, kck, eapol):
    if version == 1:
        return hmac.new(kck, eapol, hashlib.md5).digest()
    return hmac.new(kck, eapol, hashlib.sha1).digest()[:16]


def selftest():
    # IEEE 802.11i H.4: passphrase to PSK.
    assert pbkdf2_psk("password", "IEEE").hex() == \
        "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e"
    assert pbkdf2_psk("ThisIsAPassword", "ThisIsASSID").hex() == \
        "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"
    # IEEE 802.11i H.3: the PRF.
    assert prf(b"\x0b" * 20, b"prefix", b"Hi There", 64).hex() == (
        "bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee"
        "75df78c3d31e0f889f012120c0862beb67753e7439ae242edb8373698356cf5a")
    assert prf(b"Jefe", b"prefix", b"what do ya want for nothing?", 64).hex() == (
        "51f4de5b33f249adf81aeb713a3c20f4fe631446fabdfa58244759ae58ef9009"
        "a99abf4eac2ca5fa87e692c440eb40023e7babb206d61de7b92f41529092b8fc")
    # RFC 3394 4.1 through the library; RC4 against a published stream.
    assert aes_key_wrap(bytes(range(16)), bytes.fromhex("00112233445566778899aabbccddeeff")).hex() == \
        "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"
    assert rc4(b"Key", b"Plaintext").hex() == "bbf316e8d940af0ad3"
    print("selftest ok")


class Station:
    def __init__(self, ifname, out, args):
        # The key wrap's first use loads the library's backend (tens of milliseconds): done
        # before "ready", so that the CPU times reported are the handshakes' own.
        aes_key_unwrap(bytes(16), aes_key_wrap(bytes(16), bytes(16)))
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_EAPOL))
        self.sock.bind((ifname, ETH_P_EAPOL))
        self.mac = self.sock.getsockname()[4]
        self.out = open(out, "a", buffering=1)
        self.pmk = pbkdf2_psk(args["passphrase"], args["ssid"]) if args["passphrase"] else None
        self.eap = None
        if args["eap"]:
            user, password = args["eap"].split(":", 1)
            self.eap = TtlsPeer(user, password, os.path.dirname(os.path.abspath(out)))
        self.ie = bytes.fromhex(args["ie"])
        self.msg2_ie = bytes.fromhex(args["downgrade_ie"]) if args["downgrade_ie"] else self.ie
        self.tkip = args["cipher"] == "tkip"
        self.drops = dict(args["drops"])  # kind -> how many to ignore
        self.replay = args["replay"]
        self.forge = args["forge_mic_failure"]
        self.report_failure = args["report_mic_failure"]
        self.anonce = None
        self.snonce = None
        self.ptk = None
        self.last_counter = -1
        self.request_counter = 0
        self.sent = {}  # kind -> the frame, for replays
        self.msg2_descriptor = int(args["msg2_descriptor"]) if args["msg2_descriptor"] else None
        self.msg2_version = int(args["msg2_version"]) if args["msg2_version"] else None
        self.withhold_msg4 = args["withhold_msg4"]
        self.msg2_data_length = int(args["msg2_data_length"]) if args["msg2_data_length"] else None
        self.wrong_pmk = args["wrong_pmk"]
        if args["preauth"]:
            self.preauthenticate(args["preauth"], bytes.fromhex(args["bssid"].replace(":", "")),
                                 float(args["preauth_wait"]))
        self.log("ready")
        self.log_cpu()

    def log_cpu(self):
        self.log("cpu %d" % time.process_time_ns())

    def preauthenticate(self, ifname, bssid, wait):
        """EAP over the wired side, to the access point's BSSID, until Success or Failure."""
        wired = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_PREAUTH))
        wired.bind((ifname, ETH_P_PREAUTH))
        wired.settimeout(wait)
        head = bssid + self.mac + struct.pack(">H", ETH_P_PREAUTH)
        wired.send(head + struct.pack(">BBH", 1, 1, 0))
        while self.pmk is None and not self.eap.failed:
            try:
                frame = wired.recv(2048)
            except socket.timeout:
                self.log("preauth unanswered")
                break
            if len(frame) < 18 or frame[:6] != self.mac or frame[15] != 0:
                continue
            answer = self.eap_step(frame, bssid)
            if answer:
                wired.send(head + struct.pack(">BBH", 1, 0, len(answer)) + answer)
        wired.close()
        if self.pmk is not None:
            self.log("preauth done")
            # The association names the PMKID; message 2 repeats the association's element.
            pmkid = pmkid_of(self.pmk, bssid, self.mac)
            if self.ie[:1] == b"\x30" and len(self.ie) == 22:
                self.ie = self.msg2_ie = b"\x30\x26" + self.ie[2:] + b"\x01\x00" + pmkid
            self.log("ie " + self.ie.hex())
            if self.wrong_pmk:
                self.pmk = bytes(b ^ 0xFF for b in self.pmk)  # names the PMKID, holds another PMK

    def eap_step(self, frame, aa):
        """One EAP packet from the authenticator: the answer, if any; the PMK on Success."""
        answer = self.eap.answer(frame[18:18 + struct.unpack(">H", frame[16:18])[0]])
        if self.eap.msk is not None and self.eap.msk[:32] != self.pmk:
            self.pmk = self.eap.msk[:32]
            self.last_counter = -1  # a new association's handshake counts afresh
            self.log("msk " + self.eap.msk.hex())
            self.log("pmkid " + pmkid_of(self.pmk, aa, self.mac).hex())
        if self.eap.failed:
            self.log("eap failure")
        return answer

    def log(self, line):
        self.out.write(line + "\n")

    def send(self, kind, dst, descriptor, info, counter, nonce, data, kck=None):
        body = struct.pack(">BHHQ", descriptor, info, 0 if kind == "group2" else (32 if self.tkip else 16), counter)
        data_length = self.msg2_data_length if kind == "msg2" and self.msg2_data_length is not None else len(data)
        body += nonce + bytes(16) + bytes(8) + bytes(8) + bytes(16) + struct.pack(">H", data_length) + data
        eapol = struct.pack(">BBH", 1, 3, len(body)) + body
        if kck is not None:
            mic = mic_of(info & 7, kck, eapol)
            eapol = eapol[:81] + mic + eapol[97:]
        frame = dst + self.mac + struct.pack(">H", ETH_P_EAPOL) + eapol
        if kind == "msg4" and self.withhold_msg4:
            self.log("withheld " + frame.hex())
            return
        self.sock.send(frame)
        self.sent[kind] = frame
        self.log("sent " + kind)

    def dropping(self, kind):
        if self.drops.get(kind, 0) > 0:
            self.drops[kind] -= 1
            self.log("dropped " + kind)
            return True
        return False

    def run(self):
        while True:
            frame = self.sock.recv(2048)
            if frame[:6] != self.mac:
                continue  # the radio carries other stations' frames to us too
            if self.eap and len(frame) >= 18 and frame[15] == 0:
                answer = self.eap_step(frame, frame[6:12])
                if answer:
                    self.sock.send(frame[6:12] + self.mac + struct.pack(">HBBH", ETH_P_EAPOL, 1, 0, len(answer)) +
                                   answer)
                continue
            if len(frame) < 18 + 95 or frame[15] != 3 or self.pmk is None:
                continue
            self.handle(frame)

    def handle(self, frame):
        aa = frame[6:12]
        eapol = frame[14:14 + 4 + struct.unpack(">H", frame[16:18])[0]]
        descriptor, info, _klen, counter = struct.unpack(">BHHQ", eapol[4:17])
        nonce = eapol[17:49]
        iv = eapol[49:65]
        mic = eapol[81:97]
        dlen = struct.unpack(">H", eapol[97:99])[0]
        data = eapol[99:99 + dlen]
        version = info & 7
        if counter <= self.last_counter:
            self.log("old counter %d" % counter)
            return
        if info & PAIRWISE and not info & MIC:
            if self.dropping("msg1"):
                return
            self.last_counter = counter
            if nonce != self.anonce:
                self.anonce = nonce
                self.snonce = os.urandom(32)
            self.ptk = ptk_of(self.pmk, aa, self.mac, self.anonce, self.snonce)
            self.log("pmkid-kde " + data.hex())
            d2 = descriptor if self.msg2_descriptor is None else self.msg2_descriptor
            v2 = version if self.msg2_version is None else self.msg2_version
            self.send("msg2", aa, d2, v2 | PAIRWISE | MIC, counter, self.snonce, self.msg2_ie, self.ptk[:16])
            return
        if self.ptk is None:
            return
        kck, kek = self.ptk[:16], self.ptk[16:32]
        zeroed = eapol[:81] + bytes(16) + eapol[97:]
        if mic_of(version, kck, zeroed) != mic:
            self.log("bad mic")
            return
        if info & PAIRWISE:
            if self.dropping("msg3"):
                return
            if nonce != self.anonce:
                self.log("anonce changed")
                return
            self.last_counter = counter
            gtk = None
            if info & ENCRYPTED:
                plain = self.decrypt(version, kek, iv, data)
                gtk = self.gtk_kde(plain)
            self.send("msg4", aa, descriptor, version | PAIRWISE | MIC | (info & SECURE), counter, bytes(32), b"", kck)
            self.log("ptk " + self.ptk[32:64 if self.tkip else 48].hex())
            if gtk:
                self.log("gtk %d %s" % (gtk[0], gtk[1].hex()))
                self.log_cpu()
            self.after_done(aa, descriptor, version, kck)
            return
        if self.dropping("group1"):
            return
        self.last_counter = counter
        plain = self.decrypt(version, kek, iv, data)
        if descriptor == 2:
            index, key = self.gtk_kde(plain)
        else:
            index, key = (info >> 4) & 3, plain[:_klen]
        self.send("group2", aa, descriptor, version | MIC | SECURE, counter, bytes(32), b"", kck)
        self.log("gtk %d %s" % (index, key.hex()))
        self.log_cpu()

    def after_done(self, aa, descriptor, version, kck):
        if self.replay:
            for kind in ("msg2", "msg4"):
                self.sock.send(self.sent[kind])
                self.log("replayed " + kind)
        if self.forge:
            # A Michael MIC failure report with a MIC under a key nobody has, then a request
            # for a new handshake the same way.
            self.request_counter += 1
            for info in (version | PAIRWISE | MIC | ERROR | REQUEST, version | PAIRWISE | MIC | REQUEST):
                self.send("forged", aa, descriptor, info, self.request_counter, bytes(32), b"", os.urandom(16))

        if self.report_failure:
            # A genuine Michael MIC failure report, then the same frame again (a replay).
            self.request_counter += 1
            self.send("report", aa, descriptor, version | PAIRWISE | MIC | ERROR | REQUEST, self.request_counter,
                      bytes(32), b"", kck)
            self.sock.send(self.sent["report"])
            self.log("replayed report")

    def decrypt(self, version, kek, iv, data):
        if version == 2:
            return aes_key_unwrap(kek, data)
        return rc4(iv + kek, data, 256)

    def gtk_kde(self, plain):
        i = 0
        while i + 2 <= len(plain):
            t, n = plain[i], plain[i + 1]
            if t == 0xDD and n >= 6 and plain[i + 2:i + 6] == b"\x00\x0f\xac\x01":
                return plain[i + 6] & 3, plain[i + 8:i + 2 + n]
            i += 2 + n
        return None


def main(argv):
    if argv[1:] == ["--selftest"]:
        selftest()
        return 0
    ifname, out = argv[1], argv[2]
    args = {"cipher": "ccmp", "drops": [], "replay": False, "forge_mic_failure": False, "report_mic_failure": False,
            "downgrade_ie": "", "msg2_descriptor": "", "msg2_version": "", "msg2_data_length": "",
            "withhold_msg4": False, "passphrase": "", "ssid": "", "eap": "", "preauth": "", "bssid": "",
            "preauth_wait": "20", "wrong_pmk": False}
    rest = argv[3:]
    while rest:
        opt = rest.pop(0)
        if opt in ("--replay", "--forge-mic-failure", "--report-mic-failure", "--withhold-msg4", "--wrong-pmk"):
            args[opt[2:].replace("-", "_")] = True
        elif opt == "--drop":
            n, kind = rest.pop(0).split(":")
            args["drops"].append((kind, int(n)))
        else:
            args[opt[2:].replace("-", "_")] = rest.pop(0)
    Station(ifname, out, args).run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
