#!/usr/bin/env python3
"""Writes the small country database the application ships (GeoIP2-Country.mmdb).

The file is in the MaxMind DB format (binary format 2.0): an IPv6 search tree with the IPv4 space
under ::/96, a data section of country records and the metadata block. It holds a handful of
networks of the documentation and private ranges only, so it carries no third-party data; the
output is the same on every run.

Usage: make_geoip_mmdb.py OUTPUT [--variant TEXT]
--variant adds a text to the description, to make a second, different database for tests.
"""

import argparse
import ipaddress
import os
import struct
import sys

RECORD_SIZE = 24
BUILD_EPOCH = 1735689600  # 2025-01-01T00:00:00Z, fixed so that the file is reproducible

COUNTRIES = {
    "US": ("NA", "North America", "United States"),
    "DE": ("EU", "Europe", "Germany"),
    "JP": ("AS", "Asia", "Japan"),
    "CN": ("AS", "Asia", "China"),
}

NETWORKS = [
    ("192.0.2.0/24", "US"),
    ("198.51.100.0/24", "DE"),
    ("203.0.113.0/24", "JP"),
    ("10.0.0.0/8", "CN"),
    ("2001:db8::/32", "DE"),
]


class Encoder:
    """The data section's encoding of maps, texts and unsigned integers."""

    def __init__(self):
        self.data = bytearray()
        self.offsets = {}

    @staticmethod
    def control(type_number, size):
        if type_number <= 7:
            first = type_number << 5
            extended = b""
        else:
            first = 0
            extended = bytes([type_number - 7])
        if size < 29:
            head = bytes([first | size])
        elif size < 29 + 256:
            head = bytes([first | 29]) + bytes([size - 29])
        elif size < 285 + 65536:
            head = bytes([first | 30]) + struct.pack(">H", size - 285)
        else:
            head = bytes([first | 31]) + struct.pack(">I", size - 65821)[1:]
        return head[:1] + extended + head[1:]

    def encode(self, value):
        if isinstance(value, str):
            raw = value.encode("utf-8")
            return self.control(2, len(raw)) + raw
        if isinstance(value, dict):
            out = self.control(7, len(value))
            for key, item in value.items():
                out += self.encode(key) + self.encode(item)
            return out
        if isinstance(value, list):
            out = self.control(11, len(value))
            for item in value:
                out += self.encode(item)
            return out
        if isinstance(value, tuple):  # (type number, unsigned value)
            type_number, number = value
            raw = number.to_bytes(max(1, (number.bit_length() + 7) // 8), "big") if number else b""
            return self.control(type_number, len(raw)) + raw
        raise TypeError(value)

    def add(self, key, value):
        if key not in self.offsets:
            self.offsets[key] = len(self.data)
            self.data += self.encode(value)
        return self.offsets[key]


def uint16(number):
    return (5, number)


def uint32(number):
    return (6, number)


def uint64(number):
    return (9, number)


def country_record(code):
    continent_code, continent_name, country_name = COUNTRIES[code]
    return {
        "continent": {"code": continent_code, "names": {"en": continent_name}},
        "country": {"iso_code": code, "names": {"en": country_name}},
    }


def network_bits(text):
    network = ipaddress.ip_network(text)
    if network.version == 4:
        value = int(network.network_address)
        prefix = 96 + network.prefixlen
    else:
        value = int(network.network_address)
        prefix = network.prefixlen
    return [(value >> (127 - i)) & 1 for i in range(prefix)]


def build(variant):
    encoder = Encoder()
    # Each tree node is [left, right]; an int is a node index, a tuple ("data", offset) a leaf,
    # None an empty branch.
    nodes = [[None, None]]
    for text, code in NETWORKS:
        offset = encoder.add(code, country_record(code))
        bits = network_bits(text)
        node = 0
        for depth, bit in enumerate(bits):
            if depth == len(bits) - 1:
                nodes[node][bit] = ("data", offset)
                break
            child = nodes[node][bit]
            if child is None:
                nodes.append([None, None])
                child = len(nodes) - 1
                nodes[node][bit] = child
            elif isinstance(child, tuple):
                raise ValueError("overlapping networks: " + text)
            node = child

    node_count = len(nodes)

    def record_value(entry):
        if entry is None:
            return node_count
        if isinstance(entry, tuple):
            return node_count + 16 + entry[1]
        return entry

    tree = bytearray()
    for left, right in nodes:
        tree += record_value(left).to_bytes(3, "big") + record_value(right).to_bytes(3, "big")

    description = "Plimo X sample country database"
    if variant:
        description += " (" + variant + ")"
    metadata = {
        "binary_format_major_version": uint16(2),
        "binary_format_minor_version": uint16(0),
        "build_epoch": uint64(BUILD_EPOCH),
        "database_type": "GeoIP2-Country",
        "description": {"en": description},
        "ip_version": uint16(6),
        "languages": ["en"],
        "node_count": uint32(node_count),
        "record_size": uint16(RECORD_SIZE),
    }
    return (bytes(tree) + bytes(16) + bytes(encoder.data) + b"\xab\xcd\xefMaxMind.com" +
            Encoder().encode(metadata))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--variant", default="")
    arguments = parser.parse_args()
    content = build(arguments.variant)
    folder = os.path.dirname(os.path.abspath(arguments.output))
    os.makedirs(folder, exist_ok=True)
    temporary = arguments.output + ".tmp"
    with open(temporary, "wb") as out:
        out.write(content)
    os.replace(temporary, arguments.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
