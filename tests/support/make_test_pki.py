#!/usr/bin/python3
"""Writes the test PKI into a folder: a CA and server certificates with their keys.

ca.pem          the test CA (what SSL_CERT_FILE points at in the tests)
good.{pem,key}  EC P-256 leaf for localhost, 127.0.0.1 and ::1, signed by the CA
rsa.{pem,key}   RSA-2048 leaf for the same names (for services limited to RSA suites)
proxy.{pem,key} RSA-2048 leaf for corp_proxy.test, a company-style proxy name
self.{pem,key}  self-signed leaf for localhost, 127.0.0.1 and ::1
expired.{pem,key} CA-signed leaf for the same names whose validity ended a year ago
wrong.{pem,key} CA-signed leaf for other.test only

Each further argument STEM:KIND:HOST adds STEM.{pem,key}, a leaf for HOST: "ec" (EC P-256) or
"rsa" (RSA-2048) signed by the CA, or "self" (EC P-256, self-signed).

Usage: make_test_pki.py FOLDER [STEM:KIND:HOST ...]
"""
import datetime
import ipaddress
import sys
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import NameOID

LOCAL_NAMES = ["localhost", "127.0.0.1", "::1"]


def name(common):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common)])


def alt_names(hosts):
    out = []
    for host in hosts:
        try:
            out.append(x509.IPAddress(ipaddress.ip_address(host)))
        except ValueError:
            out.append(x509.DNSName(host))
    return x509.SubjectAlternativeName(out)


def write_key(folder, stem, key):
    (folder / f"{stem}.key").write_bytes(key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption()))


def write_cert(folder, stem, cert):
    (folder / f"{stem}.pem").write_bytes(cert.public_bytes(serialization.Encoding.PEM))


def build(subject, issuer, key, signer, hosts, start, end, ca=False):
    builder = (x509.CertificateBuilder()
               .subject_name(subject).issuer_name(issuer).public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(start).not_valid_after(end)
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        builder = builder.add_extension(x509.KeyUsage(
            digital_signature=True, content_commitment=False, key_encipherment=False,
            data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
            encipher_only=False, decipher_only=False), critical=True)
    else:
        builder = builder.add_extension(alt_names(hosts), critical=False)
        builder = builder.add_extension(
            x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
    return builder.sign(signer, hashes.SHA256())


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    now = datetime.datetime.utcnow()
    start, end = now - datetime.timedelta(days=1), now + datetime.timedelta(days=30)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = name("Corvex Test CA")
    ca = build(ca_name, ca_name, ca_key, ca_key, [], start, end, ca=True)
    write_cert(folder, "ca", ca)

    def leaf(stem, hosts, key, signer=ca_key, issuer=ca_name, valid=(start, end)):
        subject = name(hosts[0])
        cert = build(subject, subject if signer is key else issuer, key, signer, hosts, *valid)
        write_key(folder, stem, key)
        write_cert(folder, stem, cert)

    leaf("good", LOCAL_NAMES, ec.generate_private_key(ec.SECP256R1()))
    leaf("rsa", LOCAL_NAMES, rsa.generate_private_key(public_exponent=65537, key_size=2048))
    leaf("proxy", ["corp_proxy.test"],
         rsa.generate_private_key(public_exponent=65537, key_size=2048))
    self_key = ec.generate_private_key(ec.SECP256R1())
    leaf("self", LOCAL_NAMES, self_key, signer=self_key)
    leaf("expired", LOCAL_NAMES, ec.generate_private_key(ec.SECP256R1()),
         valid=(now - datetime.timedelta(days=400), now - datetime.timedelta(days=365)))
    leaf("wrong", ["other.test"], ec.generate_private_key(ec.SECP256R1()))
    for extra in sys.argv[2:]:
        stem, kind, host = extra.split(":", 2)
        if kind == "rsa":
            key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        else:
            key = ec.generate_private_key(ec.SECP256R1())
        leaf(stem, [host], key, **({"signer": key} if kind == "self" else {}))


if __name__ == "__main__":
    main()
