#!/usr/bin/python3
"""A small server for the thorough scan's traffic tests, on one address.

  encoding-server.py http ADDRESS PORT FOLDER READY-FILE
      GET /NAME.ENCODING answers with FOLDER/NAME.html encoded as ENCODING
      (br, zstd, deflate or gzip) and sent in chunks (Transfer-Encoding:
      chunked), as servers send compressed pages made on the fly.
  encoding-server.py rtsp ADDRESS PORT FOLDER READY-FILE
      Answers OPTIONS and DESCRIBE the way an RTSP server does: the
      description is FOLDER/description.sdp, and the request's address is
      given back as Content-Base. Anything else is refused.

READY-FILE is created once the socket listens. Every connection is served
to its end, one request at a time, until the process is stopped.
"""

import gzip
import os
import socket
import sys
import zlib

import brotli
import zstandard

CHUNK = 700


def encode(body, encoding):
    if encoding == "br":
        return brotli.compress(body)
    if encoding == "zstd":
        return zstandard.ZstdCompressor().compress(body)
    if encoding == "deflate":
        return zlib.compress(body)
    if encoding == "gzip":
        return gzip.compress(body)
    raise ValueError(encoding)


def read_request(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = connection.recv(4096)
        if not piece:
            return None
        data += piece
    return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def serve_http(connection, folder, head):
    target = head.split(" ")[1]
    name, encoding = target.lstrip("/").rsplit(".", 1)
    with open(os.path.join(folder, name + ".html"), "rb") as page:
        body = encode(page.read(), encoding)
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\n"
                       b"Content-Encoding: " + encoding.encode() + b"\r\n"
                       b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
    for start in range(0, len(body), CHUNK):
        piece = body[start:start + CHUNK]
        connection.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
    connection.sendall(b"0\r\n\r\n")
    return False


def header(head, name):
    for line in head.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == name:
            return value.strip()
    return ""


def serve_rtsp(connection, folder, head):
    method, address = head.split(" ")[:2]
    sequence = header(head, "cseq")
    if method == "OPTIONS":
        connection.sendall(b"RTSP/1.0 200 OK\r\nCSeq: %s\r\nPublic: OPTIONS, DESCRIBE\r\n\r\n" % sequence.encode())
        return True
    if method == "DESCRIBE":
        with open(os.path.join(folder, "description.sdp"), "rb") as description:
            body = description.read()
        connection.sendall(b"RTSP/1.0 200 OK\r\nCSeq: %s\r\nContent-Base: %s\r\n"
                           b"Content-Type: application/sdp\r\nContent-Length: %d\r\n\r\n"
                           % (sequence.encode(), address.encode(), len(body)) + body)
        return True
    connection.sendall(b"RTSP/1.0 405 Method Not Allowed\r\nCSeq: %s\r\n\r\n" % sequence.encode())
    return False


def main():
    mode, address, port, folder, ready = sys.argv[1:6]
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, int(port)))
    listener.listen(8)
    open(ready, "w").close()
    serve = serve_http if mode == "http" else serve_rtsp
    while True:
        connection, _ = listener.accept()
        with connection:
            while True:
                head = read_request(connection)
                if head is None or not serve(connection, folder, head):
                    break


if __name__ == "__main__":
    main()
