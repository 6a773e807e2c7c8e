#!/bin/sh
# Makes a throw-away certificate authority and a server certificate for
# 127.0.0.1 signed by it, so the tool can verify the mock exchange exactly as it
# verifies the real one. Usage: make_certs.sh DIRECTORY
# Writes ca.pem (to trust), server.pem and server.key (for the mock).
set -eu
dir="$1"
mkdir -p "$dir"
cd "$dir"

# EC keys: generated in milliseconds, unlike RSA.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout ca.key -out ca.pem -days 3 -subj "/CN=Dozozur mock exchange CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null

cat >server.ext <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
  -days 3 -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.key
