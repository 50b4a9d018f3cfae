"""Digest response computed by Python's own urllib digest handler, as an
independent check of ours.

usage: digest_reference.py USER PASSWORD REALM NONCE URI METHOD QOP ALGORITHM CNONCE
QOP may be empty (no qop); ALGORITHM is md5 or md5-sess. Prints the response.
"""
import hashlib
import re
import sys
import urllib.request

user, password, realm, nonce, uri, method, qop, algorithm, cnonce = sys.argv[1:10]


class Request:
    full_url = "http://example.org" + uri
    selector = uri
    data = None

    def get_method(self):
        return method


if algorithm.lower() == "md5-sess":
    # The handler implements md5 only and hashes "user:realm:password" as its A1.
    # The md5-sess A1 (RFC 2617 3.2.2.2) is H(user:realm:password):nonce:cnonce, so
    # the handler is handed exactly that text as its three parts.
    user, realm, password = (hashlib.md5(f"{user}:{realm}:{password}".encode()).hexdigest(),
                             nonce, cnonce)

handler = urllib.request.AbstractDigestAuthHandler(urllib.request.HTTPPasswordMgr())
handler.get_cnonce = lambda _nonce: cnonce
handler.passwd.add_password(realm, "http://example.org/", user, password)
challenge = {"realm": realm, "nonce": nonce, "algorithm": "MD5"}
if qop:
    challenge["qop"] = qop
value = handler.get_authorization(Request(), challenge)
print(re.search(r'response="([0-9a-f]{32})"', value).group(1))
