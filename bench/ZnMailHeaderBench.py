#!/usr/bin/python3
# The inputs of ZnMailHeaderBench.cpp timed with python3's email package, in MB/s of input:
# the lower anchor the closing notes compare the library with.
import email.charset
import email.header
import email.utils
import timeit


def address_list():
    return ", ".join('"User Number %d" <user%d@host%d.example.com> (note)' % (i, i, i % 97) for i in range(10000))


def subject():
    return "Gr\xfc\xdfe aus K\xf6ln " * 200


def rate(label, size, func):
    runs, seconds = timeit.Timer(func).autorange()
    best = min(timeit.repeat(func, number=runs, repeat=3))
    print("%-22s %10.2f MB/s" % (label, size * runs / best / 1e6))


text = address_list()
rate("getaddresses", len(text), lambda: email.utils.getaddresses([text]))
subj = subject()
q = email.charset.Charset("iso-8859-1")
q.header_encoding = email.charset.QP
rate("Header.encode (Q)", len(subj), lambda: email.header.Header(subj, q).encode())
encoded = email.header.Header(subj, q).encode()
rate("decode_header", len(encoded), lambda: email.header.decode_header(encoded))
