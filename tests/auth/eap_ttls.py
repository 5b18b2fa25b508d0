"""The peer side of EAP-TTLS with PAP inside (RFC 5281), for the tests' own stations: TLS 1.2
through the ssl module over memory buffers, the keying material derived here from the master
secret (read back through the key log) and the two randoms, so that a station knows its MSK
without asking the authenticator or the server.

    peer = TtlsPeer("bob", "bobpw", scratch_dir)
    answer = peer.answer(eap_packet)   # the EAP Response to send, or None
    peer.msk                           # 64 bytes once the server said Success
"""
import hashlib
import hmac
import os
import ssl
import struct

EAP_REQUEST, EAP_RESPONSE, EAP_SUCCESS, EAP_FAILURE = 1, 2, 3, 4
TYPE_IDENTITY, TYPE_NAK, TYPE_TTLS = 1, 3, 21
FLAG_LENGTH, FLAG_MORE, FLAG_START = 0x80, 0x40, 0x20
AVP_USER_NAME, AVP_USER_PASSWORD, AVP_MANDATORY = 1, 2, 0x40
FRAGMENT = 1000  # what one EAP Response carries of the TLS stream


def tls12_prf(secret, label, seed, nbytes):
    """P_SHA256 of RFC 5246, section 5 (the suites offered here all use it)."""
    out = b""
    a = label + seed
    while len(out) < nbytes:
        a = hmac.new(secret, a, hashlib.sha256).digest()
        out += hmac.new(secret, a + label + seed, hashlib.sha256).digest()
    return out[:nbytes]


def avp(code, data):
    body = struct.pack(">IB", code, AVP_MANDATORY) + (8 + len(data)).to_bytes(3, "big") + data
    return body + bytes(-len(body) % 4)


class TtlsPeer:
    def __init__(self, identity, password, scratch):
        self.identity = identity.encode()
        self.password = password.encode()
        self.keylog = os.path.join(scratch, "tls-keys-%d-%s" % (os.getpid(), os.urandom(4).hex()))
        self.restart()

    def restart(self):
        """A new authentication: a new TLS session."""
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.minimum_version = ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        ctx.set_ciphers("ECDHE-RSA-AES128-GCM-SHA256:AES128-GCM-SHA256")
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.keylog_filename = self.keylog
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = ctx.wrap_bio(self.incoming, self.outgoing)
        self.received = b""       # the server's TLS message being reassembled
        self.server_stream = b""  # everything the server sent, for its random
        self.pending = b""        # our TLS bytes not yet sent
        self.inner_sent = False
        self.msk = None
        self.failed = False

    def answer(self, eap):
        if len(eap) < 4:
            return None
        code, ident, length = struct.unpack(">BBH", eap[:4])
        eap = eap[:length]
        if code == EAP_SUCCESS:
            self.msk = self.keying_material()
            return None
        if code == EAP_FAILURE:
            self.failed = True
            return None
        if code != EAP_REQUEST or len(eap) < 5:
            return None
        kind = eap[4]
        if kind == TYPE_IDENTITY:
            self.restart()
            return self.response(ident, TYPE_IDENTITY, self.identity)
        if kind != TYPE_TTLS:
            return self.response(ident, TYPE_NAK, bytes([TYPE_TTLS]))
        return self.ttls(ident, eap[5:])

    def response(self, ident, kind, data):
        return struct.pack(">BBHB", EAP_RESPONSE, ident, 5 + len(data), kind) + data

    def ttls(self, ident, body):
        if not body:
            return None
        flags, data = body[0], body[1:]
        if flags & FLAG_LENGTH:
            data = data[4:]
        if flags & FLAG_START:
            self.step()
        elif data or not self.pending:
            self.received += data
            if flags & FLAG_MORE:
                return self.response(ident, TYPE_TTLS, b"\0")  # an acknowledgement
            self.server_stream += self.received
            self.incoming.write(self.received)
            self.received = b""
            self.step()
        # else: the server acknowledged a fragment of ours
        chunk, self.pending = self.pending[:FRAGMENT], self.pending[FRAGMENT:]
        head = bytes([FLAG_MORE if self.pending else 0])
        return self.response(ident, TYPE_TTLS, head + chunk)

    def step(self):
        try:
            self.tls.do_handshake()
            if not self.inner_sent:
                self.tls.write(avp(AVP_USER_NAME, self.identity) +
                               avp(AVP_USER_PASSWORD, self.password + bytes(-len(self.password) % 16)))
                self.inner_sent = True
        except ssl.SSLWantReadError:
            pass
        self.pending += self.outgoing.read()

    def keying_material(self):
        client_random = master = None
        with open(self.keylog) as f:
            for line in f:
                words = line.split()
                if len(words) == 3 and words[0] == "CLIENT_RANDOM":
                    client_random, master = bytes.fromhex(words[1]), bytes.fromhex(words[2])
        os.unlink(self.keylog)
        # The ServerHello opens the server's first flight: record header 5, handshake header 4,
        # version 2, then the random.
        s = self.server_stream
        if client_random is None or len(s) < 43 or s[0] != 22 or s[5] != 2:
            raise ValueError("no TLS session to derive keys from")
        server_random = s[11:43]
        return tls12_prf(master, b"ttls keying material", client_random + server_random, 128)[:64]
