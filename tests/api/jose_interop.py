"""Opens and seals the API envelope with jwcrypto, an independent JOSE library.

  jose_interop.py open <private-key.pem> <compact-file>
      prints {"header": <protected header>, "payload": <payload as JSON>}
  jose_interop.py seal <response-key-b64url> <jti> <status> <payload-file>
      prints the compact JWE ("dir", A256GCM) of the payload
"""
import json
import sys

from jwcrypto import jwe, jwk


def open_envelope(pem_path, compact_path):
    with open(pem_path, "rb") as pem:
        key = jwk.JWK.from_pem(pem.read())
    with open(compact_path, "r", encoding="ascii") as source:
        compact = source.read().strip()
    token = jwe.JWE()
    token.allowed_algs = ["RSA-OAEP-256", "A256GCM"]
    token.deserialize(compact, key=key)
    header = json.loads(token.objects["protected"])
    print(json.dumps({"header": header, "payload": json.loads(token.payload)}))


def seal(response_key, jti, status, payload_path):
    with open(payload_path, "rb") as source:
        payload = source.read()
    header = {"alg": "dir", "enc": "A256GCM", "typ": "corvena-response+jwe", "jti": jti, "status": int(status)}
    token = jwe.JWE(payload, protected=json.dumps(header))
    token.add_recipient(jwk.JWK(kty="oct", k=response_key))
    print(token.serialize(compact=True))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "open":
        open_envelope(sys.argv[2], sys.argv[3])
    elif command == "seal":
        seal(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
    else:
        sys.exit("unknown command " + command)
