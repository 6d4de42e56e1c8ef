#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into corpus/<target>/.

Run from anywhere; existing seeds of the same name are overwritten, other files
(regression inputs kept from earlier findings) are left alone.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PREFIX = bytes(7)  # the decoder reads the reply from offset 7


def be16(v):
    return struct.pack(">H", v & 0xFFFF)


def standard(vendor=b"Varnik", product=b"KL3310", serial=b"SN0001", status=0,
             firmware=b"1.0.2", reserved=b"", errors=(), warnings=(), supplies=()):
    out = PREFIX + b"\x01" + be16(1) + be16(2)
    for text in (vendor, product, serial):
        out += be16(len(text)) + text
    out += be16(0) + bytes([status]) + bytes([len(firmware)]) + firmware
    out += bytes([len(reserved)]) + reserved
    out += bytes([len(errors)]) + b"".join(be16(c) for c in errors)
    out += bytes([len(warnings)]) + b"".join(be16(c) for c in warnings)
    out += b"\x00" + be16(0) + be16(0) + bytes([len(supplies)])
    for kind, data in supplies:
        out += be16(kind) + bytes([len(data)]) + data
    return out


def fix_crc(frame):
    end = min(len(frame), 255)
    crc = zlib.crc32(bytes(frame[8:end])) & 0xFFFFFFFF
    frame[4:8] = struct.pack(">I", crc)
    return frame


def npa_reply(payload, sn=b"\x65\x00\x00\x01", result=0, kind=0x70, length_field=None):
    frame = bytearray(b"VMCS" + bytes(4) + sn + bytes(4))
    frame += be16(11 + len(payload) if length_field is None else length_field)
    frame += bytes([kind, 0xA1, 0x01, 0x01, 0x00, 0x05, 0x01, 0x56, 0x00, 0x01, result])
    frame += payload
    return fix_crc(frame)


def continuation(payload, kind=0x70, length_field=None):
    frame = bytearray(b"VMCS" + bytes(12))
    frame += be16(10 + len(payload) if length_field is None else length_field)
    frame += bytes([kind]) + bytes(9)
    return frame + payload


def kz(items, count=None):
    block = bytes([len(items) if count is None else count])
    for kind, data in items:
        block += be16(kind) + bytes([len(data)]) + data
    return PREFIX + bytes(npa_reply(block))


def pattern(n, seed):
    return bytes((i * 7 + seed) & 0xFF for i in range(n))


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(bytes(data))


def main():
    all_supplies = [(0x0000, b"TONER-77"), (0x0001, b"\x02"), (0x1000, b"\x13\x88"),
                    (0x1001, b"\x0a"), (0x1002, b"\x01\x02\x03"), (0x1003, b"\x00\x01\x00\x00"),
                    (0x1004, b"\x0c"), (0x1100, b"\x12\x34\x56\x78"), (0x1101, b"\x01\x00"),
                    (0x1102, b"\x01\x01")]
    full = standard(status=16, reserved=b"xyz", errors=(0x11B0, 0x1106), warnings=(0x110D,),
                    supplies=all_supplies)
    write("fuzz_status_standard", "full", full)
    write("fuzz_status_standard", "minimal", standard())
    write("fuzz_status_standard", "overlong-texts",
          standard(vendor=b"v" * 300, firmware=b"f" * 255,
                   supplies=[(0x0000, b"c" * 100), (0x1000, b"\x00\x01\x86\xa0\x00")]))
    write("fuzz_status_standard", "error-count-cut", standard(errors=(0x1200, 0x1203))[:-12])
    write("fuzz_status_standard", "empty-items", standard(supplies=[(0x1000, b""), (0x0000, b"")]))

    kz_seeds = {
        "state-activity": [(6, b"\x02"), (7, b"\x00")],
        "all-items": [(6, b"\x01"), (7, b"\x02"), (9, b"\x11\xb0"), (12, b"\x11\x0d"), (29, b"\x00\x00\x3c")],
        "unknown-type": [(5, b"\x00\x06"), (1, b"\x02")],
        "empty-data": [(6, b""), (9, b""), (29, b"\x50")],
        "wide-codes": [(9, b"\x01\x00\xff"), (12, b"\x00\x00\x00\x00\x07")],
    }
    for target in ("fuzz_status_kz_service", "fuzz_status_kz_tool"):
        for name, items in kz_seeds.items():
            write(target, name, kz(items))
        write(target, "count-beyond-items", kz([(6, b"\x03")], count=200))
        write(target, "data-cut", kz([(9, b"\x11\x10"), (29, b"\x00\x00\x3c")])[:-1])

    # NPA replies: one control byte (bit 0 fixes the CRC), then the frame.
    first = npa_reply(pattern(227, 0), kind=0x71)
    write("fuzz_npa_reply", "single", b"\x01" + npa_reply(pattern(10, 1)))
    write("fuzz_npa_reply", "result-1", b"\x05" + npa_reply(b"", result=1))
    write("fuzz_npa_reply", "two-frames", b"\x01" + first + continuation(pattern(40, 1)))
    write("fuzz_npa_reply", "three-frames",
          b"\x01" + first + continuation(pattern(228, 1), kind=0x71) + continuation(pattern(17, 2)))
    write("fuzz_npa_reply", "continuation-cut", b"\x01" + first + continuation(pattern(100, 1))[:48])
    write("fuzz_npa_reply", "third-frame-cut",
          b"\x01" + first + continuation(pattern(228, 1), kind=0x71) + continuation(pattern(50, 2))[:48])
    long_first = first + continuation(pattern(20, 1))
    long_first[16:18] = be16(11 + 290)
    write("fuzz_npa_reply", "first-frame-too-long", b"\x01" + fix_crc(long_first))
    write("fuzz_npa_reply", "claims-more", b"\x07" + npa_reply(pattern(5, 3), length_field=11 + 40))


if __name__ == "__main__":
    main()
