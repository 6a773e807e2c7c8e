#!/bin/sh
# Makes a throw-away certificate authority and a server certificate for
# 127.0.0.1 signed by it, so the tool can verify the mock exchange exactly as it
# verifies the real one. Usage: make_certs.sh DIRECTORY [DAYS]
# The certificates are valid from now for DAYS days (default 3).
# Writes ca.pem (to trust), server.pem and server.key (for the mock), and two
# certificates the tool must refuse: other_host.pem/.key, signed by the same
# authority but naming only the host other.invalid, and untrusted.pem/.key for
# 127.0.0.1, signed by a second authority that nobody trusts.
set -eu
dir="$1"
days="${2:-3}"
mkdir -p "$dir"
cd "$dir"

# EC keys: generated in milliseconds, unlike RSA.
authority() { # NAME SUBJECT
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$1.key" -out "$1.pem" -days "$days" -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

server_certificate() { # NAME AUTHORITY SUBJECT_ALT_NAME
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$1.key" -out "$1.csr" -subj "/CN=127.0.0.1" 2>/dev/null
  cat >"$1.ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$3
EXT
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" \
    -set_serial "0x$(openssl rand -hex 8)" -days "$days" -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

authority ca "Dozozur mock exchange CA"
authority untrusted_ca "Dozozur untrusted CA"
server_certificate server ca IP:127.0.0.1
# The common name says 127.0.0.1 too: only the subjectAltName may count.
server_certificate other_host ca DNS:other.invalid
server_certificate untrusted untrusted_ca IP:127.0.0.1
rm -f ca.key untrusted_ca.key untrusted_ca.pem
