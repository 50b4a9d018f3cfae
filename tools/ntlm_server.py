#!/usr/bin/python3
"""An HTTP/1.1 test server that offers the NTLM scheme without Negotiate (and
Basic, which it never accepts), which Apache's module cannot be made to do. The
answers are checked by the NTLMSSP mechanism of the GSS-API library
(python3-gssapi) against the user file named by NTLM_USER_FILE; one security
context per connection, as NTLM needs.

    ntlm_server.py PORT DOCROOT LOGFILE

Listens on 127.0.0.1:PORT. Logs one line per request, once it is answered:
user|status|request line|Authorization scheme ("-" for none).
"""
import base64
import http.server
import os
import socketserver
import sys

import gssapi

NTLMSSP = gssapi.OID.from_int_seq("1.3.6.1.4.1.311.2.2.10")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.context = None

    def log_message(self, *args):
        pass

    def record(self, user, status, scheme):
        with open(self.server.log_path, "a") as log:
            log.write("%s|%d|%s|%s\n" % (user or "-", status, self.requestline, scheme or "-"))

    def refuse(self, token=None, scheme=None):
        body = b"authorization required\n"
        self.send_response(401)
        # A new exchange is offered in one header value together with Basic, which a
        # client must not prefer: it would send the password itself.
        offer = "NTLM " + base64.b64encode(token).decode() if token else 'Basic realm="files", NTLM'
        self.send_header("WWW-Authenticate", offer)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.record(None, 401, scheme)

    def do_GET(self):
        value = self.headers.get("Authorization", "")
        scheme, _, token = value.partition(" ")
        if scheme.upper() != "NTLM" or not token.strip():
            self.context = None
            return self.refuse(scheme=scheme)
        try:
            if self.context is None:
                creds = gssapi.Credentials(usage="accept", mechs=[NTLMSSP])
                self.context = gssapi.SecurityContext(creds=creds, usage="accept")
            answer = self.context.step(base64.b64decode(token.strip()))
        except (gssapi.exceptions.GSSError, ValueError):
            self.context = None
            return self.refuse(scheme=scheme)
        if not self.context.complete:
            return self.refuse(answer, scheme)
        user = str(self.context.initiator_name).rstrip("\0")
        self.context = None
        path = os.path.join(self.server.docroot, os.path.basename(self.path))
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return self.record(user, 404, scheme)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.record(user, 200, scheme)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", int(sys.argv[1])), Handler)
    server.docroot, server.log_path = sys.argv[2], sys.argv[3]
    server.serve_forever()


if __name__ == "__main__":
    main()
