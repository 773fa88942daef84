#!/usr/bin/env python3
"""Writes a small family of DOS executables for `make run`.

Three EXE files of one made-up family: each has its own MZ header, a data
area of its own length in front of the code (so every entry point lies
elsewhere in the file), and the same start-up code, apart from the few bytes
that a build of the family would change: the data segment, the offset of the
greeting and the exit code. Run it from anywhere; it writes next to itself.
"""
import os
import struct

HEADER_PARAGRAPHS = 2  # a 32-byte header, no relocations

def startup(data_segment, message_offset, exit_code):
    return bytes([
        0xFC,                                       # cld
        0xB8, *struct.pack("<H", data_segment),     # mov ax, data segment
        0x8E, 0xD8,                                 # mov ds, ax
        0xB4, 0x09,                                 # mov ah, 09h
        0xBA, *struct.pack("<H", message_offset),   # mov dx, message
        0xCD, 0x21,                                 # int 21h
        0x90,                                       # nop
        0xB8, exit_code, 0x4C,                      # mov ax, 4Cxxh
        0xCD, 0x21,                                 # int 21h
        0xEB, 0xFE,                                 # jmp $
    ])

def executable(lead, data_segment, message_offset, exit_code, message):
    code_area = bytes(lead) + startup(data_segment, message_offset, exit_code) + message + b"$"
    size = HEADER_PARAGRAPHS * 16 + len(code_area)
    header = struct.pack(
        "<2sHHHHHHHHHHHHH",
        b"MZ",
        size % 512,                  # bytes in the last page
        (size + 511) // 512,         # pages
        0,                           # relocations
        HEADER_PARAGRAPHS,
        0, 0xFFFF,                   # minimum and maximum extra paragraphs
        0, 0x0400,                   # SS:SP
        0,                           # checksum
        len(lead), 0,                # IP, CS: the code starts after the lead
        0x1C, 0)                     # relocation table offset, overlay
    return header.ljust(HEADER_PARAGRAPHS * 16, b"\0") + code_area

FAMILY = [
    ("FAMILY1.EXE", range(16), 0x0010, 0x0040, 0, b"Family one"),
    ("FAMILY2.EXE", range(48, 80), 0x0012, 0x0048, 0, b"Family two!"),
    ("FAMILY3.EXE", range(100, 108), 0x0010, 0x0052, 1, b"Family three"),
]

here = os.path.dirname(os.path.abspath(__file__))
for name, lead, segment, offset, code, message in FAMILY:
    with open(os.path.join(here, name), "wb") as f:
        f.write(executable(lead, segment, offset, code, message))
