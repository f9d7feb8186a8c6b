#!/usr/bin/python3
"""Writes the test images of the end-to-end benchmark: a generated photograph (smooth fields of
several scales, soft-edged shapes, sensor noise) and a flat graphic (a few colours, hard edges) at
each size, as PNG (zlib level 6, adaptive filters) and JPEG (quality 90).

    make_images.py DIR [WIDTHxHEIGHT ...]      default 1920x1080 3840x2160
"""
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter


def photograph(width, height, seed=1):
    rng = np.random.default_rng(seed)
    field = np.zeros((height, width, 3), np.float32)
    for cells, amplitude in ((3, 90.0), (12, 45.0), (48, 20.0), (192, 8.0)):
        coarse = rng.normal(0.0, 1.0, (cells * height // width + 2, cells + 2, 3)).astype(np.float32)
        layer = np.stack([np.asarray(Image.fromarray(coarse[:, :, c], mode="F").resize(
            (width, height), Image.BICUBIC)) for c in range(3)], axis=2)
        field += amplitude * layer
    base = np.clip(field + np.array([120.0, 110.0, 95.0], np.float32), 0, 255).astype(np.uint8)
    image = Image.fromarray(base, "RGB")
    shapes = Image.new("L", (width, height), 0)
    draw = ImageDraw.Draw(shapes)
    for _ in range(40):
        x, y = rng.integers(0, width), rng.integers(0, height)
        r = int(rng.integers(width // 40, width // 8))
        draw.ellipse((x - r, y - r, x + r, y + int(r * rng.uniform(0.5, 1.5))), fill=int(rng.integers(60, 255)))
    shapes = shapes.filter(ImageFilter.GaussianBlur(width / 800))
    tint = Image.new("RGB", (width, height), tuple(int(v) for v in rng.integers(20, 235, 3)))
    image = Image.composite(tint, image, shapes)
    pixels = np.asarray(image).astype(np.int16)
    pixels += rng.normal(0.0, 1.2, pixels.shape).round().astype(np.int16)  # sensor noise
    return Image.fromarray(np.clip(pixels, 0, 255).astype(np.uint8), "RGB")


def flat_graphic(width, height, seed=2):
    rng = np.random.default_rng(seed)
    palette = [tuple(int(v) for v in rng.integers(0, 256, 3)) for _ in range(12)]
    image = Image.new("RGB", (width, height), (245, 245, 240))
    draw = ImageDraw.Draw(image)
    unit = width // 64
    for _ in range(120):
        x, y = int(rng.integers(0, width)), int(rng.integers(0, height))
        w, h = int(rng.integers(unit, 12 * unit)), int(rng.integers(unit, 8 * unit))
        colour = palette[int(rng.integers(0, len(palette)))]
        kind = int(rng.integers(0, 3))
        if kind == 0:
            draw.rectangle((x, y, x + w, y + h), fill=colour)
        elif kind == 1:
            draw.ellipse((x, y, x + w, y + h), fill=colour)
        else:
            draw.line((x, y, x + w, y - h), fill=colour, width=max(1, unit // 4))
    for row in range(0, height, 4 * unit):  # text-like runs of short bars
        for col in range(unit, width // 3, unit // 2 + 1):
            if rng.random() < 0.7:
                draw.rectangle((col, row + unit, col + unit // 3, row + unit + unit // 2), fill=palette[0])
    return image


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    sizes = sys.argv[2:] or ["1920x1080", "3840x2160"]
    for size in sizes:
        width, height = (int(v) for v in size.split("x"))
        for kind, make in (("photo", photograph), ("flat", flat_graphic)):
            name = os.path.join(out, f"{kind}_{width}x{height}")
            image = make(width, height)
            image.save(name + ".png", compress_level=6)
            image.save(name + ".jpg", quality=90)
            print(name + ".png", os.path.getsize(name + ".png"), name + ".jpg", os.path.getsize(name + ".jpg"))


if __name__ == "__main__":
    main()
