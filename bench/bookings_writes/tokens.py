#!/usr/bin/env python3
"""Prints one line per bench customer: an HS256 bearer token and the customer's booking id.

usage: tokens.py CUSTOMERS SECRET
"""
import base64
import hashlib
import hmac
import json
import sys
import time


def b64(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def compact(value) -> bytes:
    return json.dumps(value, separators=(",", ":"), sort_keys=True).encode()


def main() -> None:
    customers, secret = int(sys.argv[1]), sys.argv[2].encode()
    header = b64(compact({"alg": "HS256", "typ": "JWT"}))
    expires = int(time.time()) + 720 * 3600
    for n in range(1, customers + 1):
        claims = b64(compact({"exp": expires, "role": "verified_email", "user_id": f"bench-{n}"}))
        signed = f"{header}.{claims}"
        signature = b64(hmac.new(secret, signed.encode(), hashlib.sha256).digest())
        print(f"{signed}.{signature} {n:012x}")


if __name__ == "__main__":
    main()
