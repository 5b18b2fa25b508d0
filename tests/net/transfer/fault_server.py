#!/usr/bin/python3
"""HTTP and FTP servers that send what real servers never do, for the transfer clients' tests.

usage: fault_server.py http ADDRESS PORT LOG
       fault_server.py https ADDRESS PORT LOG CERTIFICATE KEY
       fault_server.py ftp ADDRESS PORT LOG [SCENARIO]

HTTP: the request path names the scenario. FTP: the user name names it (or SCENARIO for what
happens before the login). Every request line and header, and every FTP command, goes to LOG.
"""
import os
import socket
import socketserver
import ssl
import sys
import threading
import time

BODY = bytes((i * 7 + 3) % 256 for i in range(4000))
log_lock = threading.Lock()


def log(path, text):
    with log_lock, open(path, 'a') as f:
        f.write(text + '\n')


def reply(head, body=b''):
    return head.replace('\n', '\r\n').encode() + body


def http_scenario(path, headers):
    """Returns the bytes to send, or a callable that writes to the socket itself."""
    auth = headers.get('authorization')
    if path == '/short':
        return reply('HTTP/1.1 200 OK\nContent-Length: 4000\n\n', BODY[:1000])
    if path == '/huge':
        return reply('HTTP/1.1 200 OK\nContent-Length: 3221225472\n\n', BODY)
    if path == '/huge-limit':
        return reply('HTTP/1.1 200 OK\nContent-Length: 3221225472\n\n', BODY)
    if path == '/negative-chunk':
        return reply('HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n-5\nabcde\n0\n\n')
    if path == '/overflowing-chunk':
        return reply('HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n'
                     '10000000000000010\nabcde\n0\n\n')
    if path == '/chunked':
        out = 'HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n'
        body = b''
        for piece in (BODY[:1000], BODY[1000:1001], BODY[1001:]):
            body += b'%x;name=value\r\n' % len(piece) + piece + b'\r\n'
        return reply(out, body + b'0\r\n\r\n')
    if path == '/long-chunk-line':
        return reply('HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n',
                     b'5;ext=' + b'e' * 700 + b'\r\nhello\r\n0\r\n\r\n')
    if path == '/chunked-cut':
        return reply('HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n', b'fa0\r\n' + BODY[:500])
    if path == '/chunked-limit':
        return reply('HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n',
                     b'7d0\r\n' + BODY[:2000] + b'\r\n7d0\r\n' + BODY[:2000] + b'\r\n0\r\n\r\n')
    if path == '/until-close':
        return reply('HTTP/1.1 200 OK\n\n', BODY)
    if path == '/bare-lf':
        return b'HTTP/1.1 200 OK\nContent-Length: 5\nX-Long: ' + b'x' * 2000 + b'\n\nhello'
    if path == '/junk':
        return bytes(range(256)) * 4
    if path == '/close':
        return b''
    if path == '/drip':
        def drip(sock):
            sock.sendall(reply('HTTP/1.1 200 OK\nContent-Length: 4000\n\n', BODY[:10]))
            time.sleep(60)
        return drip
    if path == '/challenge-always':
        return reply('HTTP/1.1 401 Unauthorized\nWWW-Authenticate: Basic realm="r"\n'
                     'Content-Length: 0\n\n')
    if path == '/redirect-loop':
        return reply('HTTP/1.1 302 Found\nLocation: /redirect-loop\nContent-Length: 0\n\n')
    if path == '/partial-without-range':
        return reply('HTTP/1.1 206 Partial Content\nContent-Length: 5\n\n', b'hello')
    if path.startswith('/login'):
        if not auth:
            return reply('HTTP/1.1 401 Unauthorized\nWWW-Authenticate: Basic realm="r"\n'
                         'Content-Length: 0\n\n')
        target = path.split('?', 1)[1] if '?' in path else 'http://127.0.0.2:8090/landing'
        return reply('HTTP/1.1 302 Found\nLocation: %s\nContent-Length: 0\n\n' % target)
    if path == '/landing':
        body = b'authorization=%s host=%s\n' % ((auth or 'none').encode(),
                                                headers.get('host', '').encode())
        return reply('HTTP/1.1 200 OK\nContent-Length: %d\n\n' % len(body), body)
    if path == '/gzip':
        return reply('HTTP/1.1 200 OK\nTransfer-Encoding: GZip\n\n', b'x')
    if path == '/bad-header':
        return reply('HTTP/1.1 200 OK\nContent-Length: 5\nBad Header\n\nhello')
    if path == '/server-error':
        return reply('HTTP/1.1 500 Internal Server Error\nContent-Length: 0\n\n')
    if path == '/not-modified':
        return reply('HTTP/1.1 304 Not Modified\n\n')
    if path == '/interim':
        return reply('HTTP/1.1 100 Continue\nX-Interim: 1\n\nHTTP/1.1 200 OK\n'
                     'Content-Length: 5\n\nhello')
    if path == '/redirect-https':
        # An https URL in a plain run: its host, port and path are taken, the mode stays.
        return reply('HTTP/1.1 301 Moved\nLocation: https://127.0.0.1:8090/landing\n'
                     'Content-Length: 0\n\n')
    if path == '/put-login':
        if not auth:
            return reply('HTTP/1.1 401 Unauthorized\nWWW-Authenticate: Basic realm="r"\n'
                         'Content-Length: 0\n\n')
        return reply('HTTP/1.1 201 Created\nContent-Length: 0\n\n')
    if path.startswith('/whole'):
        # Ignores any Range: the whole body, in small pieces, with or without its length.
        def whole(sock):
            head = 'HTTP/1.1 200 OK\n'
            if 'nolength' not in path:
                head += 'Content-Length: %d\n' % len(BODY)
            sock.sendall(reply(head + '\n'))
            for i in range(0, len(BODY), 333):
                sock.sendall(BODY[i:i + 333])
                time.sleep(0.001)
        return whole
    return reply('HTTP/1.1 404 Not Found\nContent-Length: 0\n\n')


class HttpHandler(socketserver.BaseRequestHandler):
    def handle(self):
        if self.server.tls:
            self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        data = b''
        while b'\r\n\r\n' not in data:
            chunk = self.request.recv(65536)
            if not chunk:
                return
            data += chunk
        head = data.split(b'\r\n\r\n', 1)[0].decode('latin-1')
        lines = head.split('\r\n')
        for line in lines:
            log(self.server.log_path, '%s:%d %s' % (self.server.server_address[0],
                                                    self.server.server_address[1], line))
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(':')
            headers[name.strip().lower()] = value.strip()
        path = lines[0].split(' ')[1] if len(lines[0].split(' ')) > 1 else '/'
        # An upload's body is taken in before the reply, as a real server does.
        body = data.split(b'\r\n\r\n', 1)[1]
        length = headers.get('content-length', '0')
        while length.isdigit() and len(body) < int(length):
            chunk = self.request.recv(65536)
            if not chunk:
                break
            body += chunk
        answer = http_scenario(path, headers)
        if callable(answer):
            answer(self.request)
        else:
            self.request.sendall(answer)


def ftp_reply(sock, text):
    sock.sendall(text.replace('\n', '\r\n').encode())


class FtpHandler(socketserver.StreamRequestHandler):
    def handle(self):
        scenario = self.server.scenario
        if scenario == 'silent':
            time.sleep(60)
            return
        sock = self.request
        ftp_reply(sock, '220-Welcome\n220-to the\nfault server\n220 ready\n')
        data_listener = None
        while True:
            line = self.rfile.readline()
            if not line:
                return
            line = line.decode('latin-1').rstrip('\r\n')
            log(self.server.log_path, line)
            command, _, argument = line.partition(' ')
            command = command.upper()
            if command == 'USER':
                scenario = argument
                ftp_reply(sock, '230 in\n' if scenario == 'no-password' else '331 password\n')
            elif command == 'PASS':
                ftp_reply(sock, '230-Logged\n230 in\n')
            elif command in ('TYPE', 'CWD'):
                ftp_reply(sock, '250 ok\n' if command == 'CWD' else '200 ok\n')
            elif command == 'PASV':
                if scenario == 'bad-227':
                    ftp_reply(sock, '227 Entering Passive Mode\n')
                    continue
                data_listener = socket.socket()
                data_listener.bind((self.server.server_address[0], 0))
                data_listener.listen(1)
                port = data_listener.getsockname()[1]
                ftp_reply(sock, '227 Entering Passive Mode (9,9,9,9,%d,%d)\n'
                          % (port >> 8, port & 255))
            elif command == 'EPSV':
                if scenario == 'bad-229':
                    ftp_reply(sock, '229 Entering Extended Passive Mode\n')
                    continue
                data_listener = socket.socket(socket.AF_INET6)
                data_listener.bind((self.server.server_address[0], 0))
                data_listener.listen(1)
                ftp_reply(sock, '229 Entering Extended Passive Mode (|||%d|)\n'
                          % data_listener.getsockname()[1])
            elif command == 'SIZE':
                ftp_reply(sock, '213 %d\n' % len(BODY))
            elif command == 'REST':
                self.rest = int(argument)
                ftp_reply(sock, '350 ok\n')
            elif command == 'RETR':
                ftp_reply(sock, '150 here\n')
                conn, _ = data_listener.accept()
                start = getattr(self, 'rest', 0)
                payload = BODY[start:]
                if scenario == 'short-data':
                    payload = payload[:len(payload) // 2]
                try:
                    conn.sendall(payload)
                except OSError:
                    pass
                conn.close()
                if scenario != 'abort-426':
                    ftp_reply(sock, '226 done\n')
            elif command == 'ABOR':
                ftp_reply(sock, '426 aborted\n226 abort done\n' if scenario == 'abort-426'
                          else '225 nothing to abort\n')
            elif command == 'QUIT':
                ftp_reply(sock, '221 bye\n')
                return
            else:
                ftp_reply(sock, '502 no\n')


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    kind, address, port, log_path = sys.argv[1:5]
    family = socket.AF_INET6 if ':' in address else socket.AF_INET
    Server.address_family = family
    server = Server((address, int(port)), FtpHandler if kind == 'ftp' else HttpHandler)
    server.log_path = log_path
    server.tls = None
    server.scenario = ''
    if kind == 'https':
        server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls.load_cert_chain(sys.argv[5], sys.argv[6])
    elif len(sys.argv) > 5:
        server.scenario = sys.argv[5]
    server.serve_forever()


if __name__ == '__main__':
    main()
