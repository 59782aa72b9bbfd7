#!/usr/bin/env python3
"""HTTPS test server for builder-pack downloads, on 127.0.0.1 only.

Makes its own certificate authority and server certificate with the openssl command (in --dir),
makes the test packs of PACKS from the builder tree --tree with make_pack.py (each with its
metadata as NAME.json beside it), prints "PORT <n>" once it listens, serves the files under
--dir/www (packs/NAME below any folder), and logs every connection and request to
--dir/requests.log. Query words change how a file is served:
  status=N   answer with status N and no body
  nolength   no Content-Length; the end of the body is the closed connection
  extra=N    N bytes more than the file (implies nolength)
  stall      half the body, then nothing for a minute
  drop       the full Content-Length declared, half the body, then the connection closes
  pace=MS    the body in 64 KiB pieces, MS milliseconds apart
  piece=N    with pace: pieces of N bytes instead
"""
import argparse
import http.server
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

LOCK = threading.Lock()

# The packs the tests name, with the make_pack.py options that make each one.
PACKS = {
    "good.zip": ["--folders", "250"],
    "large.zip": ["--filler", str(16 << 20)],
    "evil.zip": ["--add", "../evil.txt=boom"],
    "absolute.zip": ["--add", "/tmp/quarn-absolute-entry.txt=boom"],
    "link.zip": ["--symlink", "native-builder/tools/link.py=/etc/passwd"],
    "no-ninja.zip": ["--omit", "toolchain/mingw64/bin/ninja.exe"],
}


def log(directory, text):
    with LOCK, open(os.path.join(directory, "requests.log"), "a", encoding="utf-8") as f:
        f.write(text + "\n")


def make_certificates(directory):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=directory, capture_output=True)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Quarn Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        "-keyout", "ca.key", "-out", "ca.pem")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(directory, "server.ext"), "w", encoding="ascii") as f:
        # The address also as a DNS name: libcurl's Schannel back end, when it checks against a CA file
        # of its own, compares the host with the certificate's DNS names only.
        f.write("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
        "-extfile", "server.ext", "-out", "server.pem")


def make_packs(directory, tree):
    folder = os.path.join(directory, "www", "packs")
    os.makedirs(folder, exist_ok=True)
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_pack.py")
    for name, options in PACKS.items():
        subprocess.run([sys.executable, tool, "--tree", tree, "--out", os.path.join(folder, name), *options],
                       check=True)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        directory = self.server.directory
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        log(directory, "GET %s %s" % (self.path, self.headers.get("User-Agent", "")))
        if "status" in query:
            self.send_response(int(query["status"][0]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        relative = url.path.lstrip("/")
        # Packs are found below any folder, so a manifest anywhere can name them relatively.
        if "packs/" in relative:
            relative = relative[relative.index("packs/"):]
        path = os.path.join(directory, "www", relative)
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        extra = int(query["extra"][0]) if "extra" in query else 0
        body += b"x" * extra
        self.send_response(200)
        if "nolength" in query or extra:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if "stall" in query or "drop" in query:
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            if "stall" in query:
                time.sleep(60)
            self.close_connection = True
            return
        if "pace" in query:
            pause = int(query["pace"][0]) / 1000
            piece = int(query["piece"][0]) if "piece" in query else 65536
            for start in range(0, len(body), piece):
                if start:
                    time.sleep(pause)
                self.wfile.write(body[start:start + piece])
                self.wfile.flush()
        else:
            self.wfile.write(body)
        if self.close_connection:
            # The closed connection ends the body: close TLS as a server should (close_notify), or
            # a client may rightly take the end for a cut (Schannel does). Without waiting for the
            # client's answer: the connection closes right after.
            self.wfile.flush()
            self.request.settimeout(0)
            try:
                self.request.unwrap()
            except (ssl.SSLError, OSError):
                pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a silent client blocks no one.
        log(self.directory, "CONNECT")
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(tls, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--tree", required=True, help="builder tree the packs carry as native-builder")
    args = parser.parse_args()
    make_certificates(args.dir)
    make_packs(args.dir, args.tree)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.dir, "server.pem"), os.path.join(args.dir, "server.key"))
    server = Server(("127.0.0.1", 0), Handler)
    server.directory = args.dir
    server.context = context
    print("PORT %d" % server.server_address[1], flush=True)
    # Runs until the test ends it.
    server.serve_forever()


if __name__ == "__main__":
    main()
