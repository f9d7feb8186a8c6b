#!/usr/bin/env python3
"""Writes the seeds of fuzz_decode that are made byte by byte rather than by a codec: TIFF and BigTIFF
layouts (floating point, separate planes, several pages, strips or tiles that share their bytes, a tile far larger
than its image, tiny files of the compressions without a size bound, damaged PackBits and fax data)
and WebP (an animation, a lossless header with no image data after it); PNG (Adam7 with junk after
its first pass, several zTXt chunks, duplicated pHYs, tRNS beside alpha) and JPEG (garbage EXIF, an
EXIF directory loop, flipped entropy-coded bytes) made from a seed or from scratch. Sizes stay within the
fuzzer's pixel limit, so that what decodes is decoded."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "decode")

SHORT, LONG, LONG8 = 3, 4, 16
SIZES = {SHORT: 2, LONG: 4, LONG8: 8}


def tiff(pages, big=False, order="<"):
    """A TIFF of `pages`, each (entries, data): entries {tag: (type, [values])}, where the value
    "DATA+k" of a LONG entry stands for the offset of byte k of that page's data block."""
    head = 16 if big else 8
    body = bytearray()
    placed = []
    for entries, data in pages:  # image data first, page after page
        placed.append(head + len(body))
        body += data
        if len(body) % 2:
            body += b"\0"
    out = bytearray(head) + body
    ifd_offsets = []
    for (entries, _), base in zip(pages, placed):
        if len(out) % 2:
            out += b"\0"
        ifd = len(out)
        ifd_offsets.append(ifd)
        count_size, entry_size, pointer = (8, 20, 8) if big else (2, 12, 4)
        table = bytearray(count_size + entry_size * len(entries) + pointer)
        extra = bytearray()
        extra_base = ifd + len(table)
        struct.pack_into(order + ("Q" if big else "H"), table, 0, len(entries))
        for k, tag in enumerate(sorted(entries)):
            kind, values = entries[tag]
            values = [base + int(v[5:]) if isinstance(v, str) else v for v in values]
            size = SIZES[kind]
            fmt = {2: "H", 4: "I", 8: "Q"}[size]
            packed = b"".join(struct.pack(order + fmt, v) for v in values)
            at = count_size + entry_size * k
            struct.pack_into(order + "HH", table, at, tag, kind)
            struct.pack_into(order + ("Q" if big else "I"), table, at + 4, len(values))
            value_at = at + (12 if big else 8)
            if len(packed) <= pointer:
                table[value_at:value_at + len(packed)] = packed
            else:
                struct.pack_into(order + ("Q" if big else "I"), table, value_at, extra_base + len(extra))
                extra += packed
                if len(extra) % 2:
                    extra += b"\0"
        out += table + extra
    for k, ifd in enumerate(ifd_offsets[:-1]):  # link each page to the next
        count_size, entry_size, pointer = (8, 20, 8) if big else (2, 12, 4)
        count = struct.unpack_from(order + ("Q" if big else "H"), out, ifd)[0]
        struct.pack_into(order + ("Q" if big else "I"), out, ifd + count_size + entry_size * count,
                         ifd_offsets[k + 1])
    mark = b"II" if order == "<" else b"MM"
    if big:
        out[0:16] = mark + struct.pack(order + "HHHQ", 43, 8, 0, ifd_offsets[0])
    else:
        out[0:8] = mark + struct.pack(order + "HI", 42, ifd_offsets[0])
    return bytes(out)


def page(width, height, bits, samples, photometric, compression, data, strips=1, tile=0, extra=None,
         sample_format=1, shared=False, entry_type=LONG, planar=1):
    """One page whose data is cut into `strips` strips (or tiles of `tile` pixels) of equal size, or
    all pointing at the whole block when `shared`."""
    e = {256: (LONG, [width]), 257: (LONG, [height]), 258: (SHORT, [bits] * samples),
         259: (SHORT, [compression]), 262: (SHORT, [photometric]), 277: (SHORT, [samples]),
         284: (SHORT, [planar]), 339: (SHORT, [sample_format] * samples)}
    if samples in (2, 4) or extra:
        e[338] = (SHORT, extra or [2])
    pieces = (math.ceil(width / tile) * math.ceil(height / tile)) if tile else strips
    if planar == 2:
        pieces *= samples
    if shared:
        offsets, counts = ["DATA+0"] * pieces, [len(data)] * pieces
    else:
        step = len(data) // pieces
        offsets, counts = [f"DATA+{k * step}" for k in range(pieces)], [step] * pieces
    if tile:
        e.update({322: (LONG, [tile]), 323: (LONG, [tile]), 324: (entry_type, offsets), 325: (entry_type, counts)})
    else:
        e.update({273: (entry_type, offsets), 278: (LONG, [math.ceil(height / strips)]), 279: (entry_type, counts)})
    return e, data


def floats(fmt, values):
    return b"".join(struct.pack("<" + fmt, v) for v in values)


def chunk(fourcc, payload):
    pad = b"\0" if len(payload) % 2 else b""
    return fourcc + struct.pack("<I", len(payload)) + payload + pad


def riff(chunks):
    body = b"WEBP" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def u24(v):
    return struct.pack("<I", v)[:3]


def webp_animation():
    """Two frames of the lossless seed's bitstream: the first at (4, 2) on a larger canvas."""
    with open(os.path.join(OUT, "lossless_alpha.webp"), "rb") as f:
        still = f.read()
    vp8l = still[12:]
    bits = int.from_bytes(vp8l[9:13], "little")
    w, h = (bits & 0x3FFF) + 1, (bits >> 14 & 0x3FFF) + 1
    cw, ch = w + 8, h + 4
    vp8x = chunk(b"VP8X", bytes([0x12, 0, 0, 0]) + u24(cw - 1) + u24(ch - 1))
    anim = chunk(b"ANIM", struct.pack("<I", 0xFF2060A0) + struct.pack("<H", 0))
    frames = [chunk(b"ANMF", u24(x // 2) + u24(y // 2) + u24(w - 1) + u24(h - 1) + u24(80) + bytes([2]) + vp8l)
              for x, y in ((4, 2), (0, 0))]
    return riff([vp8x, anim] + frames)


def packbits_literals(row):
    out = bytearray()
    for k in range(0, len(row), 128):
        part = row[k:k + 128]
        out += bytes([len(part) - 1]) + part
    return bytes(out)


def png_chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))


def png(width, height, colour_type, idat, chunks=(), interlaced=False, depth=8):
    """A PNG with `chunks` (kind, payload) between its header and `idat`, the image data as stored."""
    head = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, int(interlaced))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", head) + b"".join(png_chunk(k, p) for k, p in chunks) +
            png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b""))


def png_rows(width, height, channels):
    return b"".join(b"\0" + bytes((x * 23 + y * 41 + c * 90) & 255 for x in range(width) for c in range(channels))
                    for y in range(height))


def jpeg_segments(data):
    """(offset, marker) of each segment before the first scan, and where the scan's data begins."""
    at, found = 2, []
    while data[at] == 0xFF and data[at + 1] != 0xDA:
        found.append((at, data[at + 1]))
        at += 2 + (data[at + 2] << 8 | data[at + 3])
    return found, at + 2 + (data[at + 2] << 8 | data[at + 3])


def exif_app1(tiff_bytes):
    payload = b"Exif\0\0" + tiff_bytes
    return b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload


def seeds():
    grey = bytes((x * 37 + y * 11) & 255 for y in range(6) for x in range(8))
    rgb = bytes((x * 29 + y * 7 + c * 80) & 255 for y in range(6) for x in range(8) for c in range(3))
    s = {}
    s["bigtiff_rgb.tif"] = tiff([page(8, 6, 8, 3, 2, 1, rgb, strips=2, entry_type=LONG8)], big=True)
    s["bigtiff_grey16_be.tif"] = tiff([page(8, 6, 16, 1, 1, 8, zlib.compress(
        b"".join(struct.pack(">H", v * 257) for v in grey)))], big=True, order=">")
    special = [-1.0, 0.0, 0.5, 1.0, 2.0, float("nan"), float("inf"), 0.25]
    s["float32_rgba.tif"] = tiff([page(4, 2, 32, 4, 2, 1, floats("f", special * 4), sample_format=3, extra=[2])])
    s["float16_grey.tif"] = tiff([page(8, 4, 16, 1, 1, 1, floats("e", [v / 31 for v in range(-2, 30)]), sample_format=3)])
    s["float64_grey.tif"] = tiff([page(4, 2, 64, 1, 1, 8, zlib.compress(floats("d", special)), sample_format=3)])
    s["float32_rgb_planes.tif"] = tiff([page(4, 4, 32, 3, 2, 1, floats("f", special * 6), strips=2, sample_format=3,
                                             planar=2)])
    s["tiff_two_pages.tif"] = tiff([page(8, 6, 8, 1, 1, 1, grey), page(8, 6, 8, 3, 2, 1, rgb)])
    # 256 x 256 grey from 64 bytes and from one deflate stream, shared by every strip or tile.
    s["tiff_shared_strips.tif"] = tiff([page(256, 256, 8, 1, 1, 1, bytes(range(64)) * 4, strips=256, shared=True)])
    s["tiff_shared_stream.tif"] = tiff([page(256, 256, 8, 1, 1, 8, zlib.compress(bytes(256 * 8)), strips=32,
                                             shared=True)])
    s["tiff_shared_tiles.tif"] = tiff([page(256, 256, 8, 1, 1, 1, bytes(16 * 16), tile=16, shared=True)])
    # A 1024 x 1024 tile of seven 16-bit samples over a 32 x 32 image, its data no deflate stream.
    s["tiff_oversized_tile.tif"] = tiff([page(32, 32, 16, 7, 2, 8, bytes(64), tile=1024, extra=[2, 0, 0, 0])])
    # Tiny files claiming 2048 x 2048 in compressions without a size bound.
    junk = bytes((k * 97 + 13) & 255 for k in range(24))
    for name, compression, photometric, bits, samples in (
            ("zstd", 50000, 2, 8, 3), ("lzma", 34925, 2, 8, 3), ("jpeg", 7, 2, 8, 3), ("ycbcr_jpeg", 7, 6, 8, 3),
            ("ycbcr", 1, 6, 8, 3), ("webp", 50001, 2, 8, 3), ("lerc", 34887, 2, 8, 3), ("jbig", 34661, 0, 1, 1),
            ("g4_zeros", 4, 0, 1, 1)):
        data = bytes(12) if name == "g4_zeros" else junk
        s[f"tiff_tiny_{name}.tif"] = tiff([page(2048, 2048, bits, samples, photometric, compression, data)])
    # CMYK in ZSTD, one 16 MiB strip: decoded into untouched pages before libtiff's RGBA interface.
    entries, data = page(2048, 2048, 8, 4, 5, 50000, junk)
    del entries[338]
    s["tiff_tiny_cmyk_zstd.tif"] = tiff([(entries, data)])
    # PackBits whose first run header is turned into a long repeat.
    rows = bytes((x * 5 + y) & 255 for y in range(8) for x in range(2))
    body = bytearray(b"".join(packbits_literals(rows[y * 2:y * 2 + 2]) for y in range(8)))
    body[0] ^= 0x80
    s["tiff_packbits_damaged.tif"] = tiff([page(16, 8, 1, 1, 0, 32773, bytes(body))])
    # PNG: Adam7 whose image data holds pass 0 and then junk; zTXt chunks that inflate to far more
    # than they store; quirk chunks (pHYs twice, tRNS beside an alpha channel).
    stream = zlib.compressobj(9)
    pass0 = (b"\0" + bytes([40, 200])) * 2  # 16 x 16 grey: pass 0 is 2 rows of 2 pixels
    s["png_interlaced_junk.png"] = png(16, 16, 0, stream.compress(pass0) + stream.flush(zlib.Z_SYNC_FLUSH) +
                                       bytes((k * 151 + 7) & 255 for k in range(40)), interlaced=True)
    ztxt = [(b"zTXt", b"Comment%d\0\0" % k + zlib.compress(b"A" * 65536, 9)) for k in range(4)]
    s["png_ztxt_many.png"] = png(4, 4, 2, zlib.compress(png_rows(4, 4, 3)), ztxt)
    phys = struct.pack(">IIB", 2835, 2835, 1)
    s["png_phys_twice.png"] = png(4, 4, 2, zlib.compress(png_rows(4, 4, 3)), [(b"pHYs", phys), (b"pHYs", phys)])
    s["png_trns_rgba.png"] = png(4, 4, 6, zlib.compress(png_rows(4, 4, 4)), [(b"tRNS", bytes([0, 1, 0, 2, 0, 3]))])
    # JPEG: garbage EXIF; EXIF whose IFD0 points to an EXIF directory that links back to IFD0; six
    # entropy-coded bytes XORed with 0x5A, making no marker.
    with open(os.path.join(OUT, "444.jpg"), "rb") as f:
        jpeg = f.read()
    _, scan = jpeg_segments(jpeg)
    s["jpeg_exif_garbage.jpg"] = jpeg[:2] + exif_app1(bytes((k * 73 + 29) & 255 for k in range(64))) + jpeg[2:]
    ifd0 = struct.pack("<H", 2) + struct.pack("<HHII", 0x0112, 3, 1, 6) + struct.pack("<HHII", 0x8769, 4, 1, 38)
    ifd0 += struct.pack("<I", 8)  # IFD0 (at 8, 30 bytes) is its own next directory
    exif_ifd = struct.pack("<H", 1) + struct.pack("<HHII", 0xA005, 4, 1, 8) + struct.pack("<I", 0)  # interop: IFD0
    s["jpeg_exif_loop.jpg"] = jpeg[:2] + exif_app1(b"II*\0" + struct.pack("<I", 8) + ifd0 + exif_ifd) + jpeg[2:]
    flipped = bytearray(jpeg)
    picked, at = 0, scan + 3
    while picked < 6 and at < len(jpeg) - 2:
        if flipped[at] != 0xFF and flipped[at - 1] != 0xFF and flipped[at] ^ 0x5A != 0xFF:
            flipped[at] ^= 0x5A
            picked += 1
        at += max(1, (len(jpeg) - 2 - scan) // 7)
    s["jpeg_scan_flipped.jpg"] = bytes(flipped)
    s["webp_animated.webp"] = webp_animation()
    header = (2048 - 1) | (2048 - 1) << 14
    s["webp_lossless_no_data.webp"] = riff([chunk(b"VP8L", b"\x2f" + struct.pack("<I", header) + b"\xff" * 4)])
    return s


os.makedirs(OUT, exist_ok=True)
for name, data in seeds().items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
