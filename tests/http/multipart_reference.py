# Parses a multipart/form-data body with Python's email package and prints one line
# per part: name, filename, content type and the payload in hexadecimal, tab
# separated; "-" stands for a missing value. A first line "defects N" counts what
# the parser found wrong with the message as a whole.
#   usage: multipart_reference.py BODY_FILE CONTENT_TYPE
import sys
import email.policy
from email.parser import BytesParser

body = open(sys.argv[1], "rb").read()
head = b"Content-Type: " + sys.argv[2].encode("ascii") + b"\r\n\r\n"
msg = BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
defects = len(msg.defects) + sum(len(p.defects) for p in msg.iter_parts())
print("defects", defects, "multipart" if msg.is_multipart() else "single")
for part in msg.iter_parts():
    name = part.get_param("name", header="content-disposition")
    filename = part.get_filename()
    ctype = part.get("Content-Type")
    payload = part.get_payload(decode=True) or b""
    print("\t".join([name or "-", filename or "-", ctype or "-", payload.hex() or "-"]))
