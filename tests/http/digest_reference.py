"""Digest response computed by Python's own urllib digest handler, as an
independent check of ours.

usage: digest_reference.py USER PASSWORD REALM NONCE URI METHOD QOP ALGORITHM CNONCE
QOP may be empty (no qop); ALGORITHM is md5, md5-sess, sha-256, sha-512-256 or
their -sess forms (the SHA-2 ones with nc 00000001). Prints the response.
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


if algorithm.lower().startswith("sha-"):
    # The handler knows no SHA-2 algorithm: RFC 7616 3.4.1 and 3.4.2 by hand.
    name = algorithm.lower()
    sess = name.endswith("-sess")
    impl = {"sha-256": "sha256", "sha-512-256": "sha512_256"}[name[:-5] if sess else name]

    def h(text):
        return hashlib.new(impl, text.encode()).hexdigest()

    ha1 = h(f"{user}:{realm}:{password}")
    if sess:
        ha1 = h(f"{ha1}:{nonce}:{cnonce}")
    ha2 = h(f"{method}:{uri}")
    middle = f"{nonce}:00000001:{cnonce}:{qop}:" if qop else f"{nonce}:"
    print(h(f"{ha1}:{middle}{ha2}"))
    sys.exit(0)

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
