#!/usr/bin/python3
"""FTP server for the tests: serves one folder on a free port of 127.0.0.1.

    ftp_server.py --root DIR [--user NAME --password PASS] [--anonymous] [--port N]

Prints "PORT <n>" on stdout once it listens (port 0, the default, lets the system
pick). Active and passive transfers both work; file times (MDTM) are in UTC.
One more account is always there, user "norest" with password "norest", whose
sessions refuse restart offsets (REST answers 502), as a server without them does.
Runs under Debian's /usr/bin/python3, which sees the python3-pyftpdlib package.
The tests stop it with SIGTERM (its default action ends it).
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


NO_REST_USER = "norest"


class Handler(FTPHandler):
    def ftp_REST(self, line):
        if self.username == NO_REST_USER:
            self.respond("502 Command not implemented.")
            return
        FTPHandler.ftp_REST(self, line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--anonymous", action="store_true")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    # Every command is logged: the tests read which transfer mode a client chose.
    logging.basicConfig(stream=sys.stderr, level=logging.DEBUG)
    authorizer = DummyAuthorizer()
    if args.user:
        authorizer.add_user(args.user, args.password, args.root, perm="elr")
    if args.anonymous:
        authorizer.add_anonymous(args.root, perm="elr")
    authorizer.add_user(NO_REST_USER, NO_REST_USER, args.root, perm="elr")

    handler = Handler
    handler.authorizer = authorizer
    handler.banner = "wk test FTP server ready"
    handler.use_gmt_times = True
    # A failed login is answered at once: the tests try one on purpose.
    handler.auth_failed_timeout = 0.1

    server = FTPServer(("127.0.0.1", args.port), handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
