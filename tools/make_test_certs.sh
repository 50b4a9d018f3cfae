#!/usr/bin/env bash
# Makes the certificates the peer tests serve, in DIR (created when missing):
#   ca.pem ca.key                    a test certificate authority
#   valid.pem valid.key              for 127.0.0.1 (IP subject alternative name), under the CA
#   expired.pem expired.key          the same, under the CA, but no longer valid
#   otherhost.pem otherhost.key      under the CA, for "other.invalid" only
#   selfsigned.pem selfsigned.key    for 127.0.0.1, signed by its own key
#   client.pem client.key            a client certificate under the CA
# Elliptic-curve keys keep this fast enough to run for every test program.
#   tools/make_test_certs.sh DIR
set -euo pipefail
DIR="$1"
mkdir -p "$DIR"
cd "$DIR"
KEY=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)

openssl req -x509 "${KEY[@]}" -keyout ca.key -out ca.pem -days 3650 -subj "/CN=wk test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

# leaf NAME CN SAN DAYS: a certificate under the test CA
leaf() {
  local name="$1" cn="$2" san="$3" days="$4"
  openssl req "${KEY[@]}" -keyout "$name.key" -out "$name.csr" -subj "/CN=$cn" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=%s\n' "$san" "$5" > "$name.ext"
  # A negative number of days ends the validity before it starts: an expired certificate.
  openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
    -days "$days" -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  rm -f "$name.csr" "$name.ext"
}
leaf valid 127.0.0.1 "IP:127.0.0.1" 365 serverAuth
leaf expired 127.0.0.1 "IP:127.0.0.1" -1 serverAuth
leaf otherhost other.invalid "DNS:other.invalid" 365 serverAuth
leaf client "wk test client" "DNS:client.invalid" 365 clientAuth

openssl req -x509 "${KEY[@]}" -keyout selfsigned.key -out selfsigned.pem -days 365 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
