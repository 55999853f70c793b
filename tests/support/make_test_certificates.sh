#!/bin/sh
# Makes the throw-away certificates of the TLS test servers in DIR:
#   ca.pem            a test authority (not trusted by the system)
#   server.pem/.key   signed by it for 127.0.0.1 and localhost
#   other.pem/.key    signed by it for other.invalid only (a name mismatch)
#   expired.pem/.key  signed by it for 127.0.0.1 and localhost, expired in 2020
#   server.pin        "sha256//BASE64" of server.pem's public key
#   other.pin         the same of other.pem
set -eu
dir=$1
cd "$dir"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
key ca.key
openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj /CN=korvo-test-authority 2>/dev/null
cat > ca.cnf <<CNF
[ca]
default_ca = test_ca
[test_ca]
dir = $dir
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
[good]
subjectAltName = IP:127.0.0.1,DNS:localhost
[other]
subjectAltName = DNS:other.invalid
CNF
: > index.txt
echo 1000 > serial
sign() {  # name extension-section start end
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
  openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -extensions "$2" \
    -startdate "$3" -enddate "$4" -notext -in "$1.csr" -out "$1.pem" 2>/dev/null
}
now=$(date -u +%Y%m%d%H%M%SZ)
later=$(date -u -d '+2 days' +%Y%m%d%H%M%SZ)
sign server good "$now" "$later"
sign other other "$now" "$later"
sign expired good 20200101000000Z 20200102000000Z
for name in server other; do
  printf 'sha256//%s\n' "$(openssl x509 -in "$name.pem" -pubkey -noout |
    openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)" > "$name.pin"
done
