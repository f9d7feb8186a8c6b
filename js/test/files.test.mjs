// PNG files without a canvas: the decoder gives the bytes qfx reads from every kind of PNG (palette,
// grey of every depth, 16-bit, tRNS, Adam7, a colour profile), the encoder's files read back
// exactly, and a translucent, profiled picture through a chain equals what qfx writes for it.
// The comparisons with qfx need QFX_CLI (the qfx program).
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

import { load } from "../src/index.js";
import { decodePng, encodePng } from "../src/png.js";
import { generator } from "./words.mjs";

const cli = process.env.QFX_CLI;
const skip = cli ? false : "QFX_CLI is not set";

function crc(bytes) {
    let c = 0xffffffff;
    for (const b of bytes) {
        c ^= b;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
    return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, body) {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, "latin1");
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, tail]);
}

// A PNG of random samples: colour type, depth, interlace, random row filters (the samples are
// random, so any filter byte gives a valid file), optional palette, tRNS and iCCP.
export function randomPng(g, { width, height, colour, depth, interlace, trns, iccp }) {
    const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colour];
    const bits = channels * depth;
    const passes = interlace
        ? [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]]
        : [[0, 0, 1, 1]];
    const paletteSize = colour === 3 ? Math.min(1 << depth, 1 + g.int(0, 255)) : 0;
    const rows = [];
    for (const [x0, y0, dx, dy] of passes) {
        const pw = Math.ceil((width - x0) / dx), ph = Math.ceil((height - y0) / dy);
        if (pw <= 0 || ph <= 0) continue;
        const rowBytes = Math.ceil(pw * bits / 8);
        for (let y = 0; y < ph; y++) {
            const row = Buffer.alloc(1 + rowBytes);
            row[0] = g.int(0, 4);
            for (let i = 1; i <= rowBytes; i++) row[i] = g.int(0, 255);
            if (colour === 3) {
                // Indices inside the palette: written unfiltered.
                row[0] = 0;
                for (let x = 0; x < pw; x++) {
                    const v = g.int(0, paletteSize - 1), bit = x * depth;
                    if (depth === 8) row[1 + x] = v;
                    else {
                        const shift = 8 - depth - (bit & 7);
                        row[1 + (bit >> 3)] = (row[1 + (bit >> 3)] & ~(((1 << depth) - 1) << shift)) | (v << shift);
                    }
                }
            }
            rows.push(row);
        }
    }
    const header = Buffer.alloc(13);
    header.writeUInt32BE(width, 0);
    header.writeUInt32BE(height, 4);
    header[8] = depth; header[9] = colour; header[12] = interlace ? 1 : 0;
    const parts = [Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header)];
    if (iccp) parts.push(chunk("iCCP", iccp));
    if (colour === 3) parts.push(chunk("PLTE", Buffer.from(Array.from({ length: 3 * paletteSize }, () => g.int(0, 255)))));
    if (trns && colour === 3) parts.push(chunk("tRNS", Buffer.from(Array.from({ length: g.int(1, paletteSize) }, () => g.int(0, 255)))));
    if (trns && (colour === 0 || colour === 2)) {
        const body = Buffer.alloc(colour === 0 ? 2 : 6);
        const max = (1 << Math.min(depth, 16)) - 1;
        // A key that occurs: the first pixel's sample values would need decoding; any value works
        // for the comparison, and small depths hit it often.
        for (let k = 0; k < body.length; k += 2) body.writeUInt16BE(g.int(0, max), k);
        parts.push(chunk("tRNS", body));
    }
    parts.push(chunk("IDAT", deflateSync(Buffer.concat(rows))), chunk("IEND", Buffer.alloc(0)));
    return Buffer.concat(parts);
}

// A small well-formed RGB display profile (header, an empty tag table, incompressible padding: libpng
// takes an iCCP chunk of at least 92 bytes), as libpng checks one.
function iccProfile() {
    const g = generator(132);
    const p = Buffer.alloc(332);
    for (let i = 132; i < p.length; i++) p[i] = g.int(0, 255);
    p.writeUInt32BE(p.length, 0);
    p.writeUInt32BE(0x02100000, 8);
    p.write("mntrRGB XYZ ", 12, "latin1");
    p.write("acsp", 36, "latin1");
    p.writeUInt32BE(0x0000f6d6, 68); p.writeUInt32BE(0x00010000, 72); p.writeUInt32BE(0x0000d32d, 76);
    return p;
}

// The bytes qfx reads from a file: a conversion without effects writes them unchanged.
function qfxReads(dir, png, name = "in.png") {
    writeFileSync(join(dir, name), png);
    const run = spawnSync(cli, [name, "out.png"], { cwd: dir, encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    return readFileSync(join(dir, "out.png"));
}

const KINDS = [];
for (const [colour, depths] of [[0, [1, 2, 4, 8, 16]], [2, [8, 16]], [3, [1, 2, 4, 8]], [4, [8, 16]], [6, [8, 16]]])
    for (const depth of depths) for (const interlace of [false, true]) KINDS.push({ colour, depth, interlace });

test("the decoder reads every kind of PNG as qfx does", { skip }, async () => {
    const dir = mkdtempSync(join(tmpdir(), "qfx-png-"));
    try {
        const g = generator(2027);
        for (const kind of KINDS) {
            for (const trns of kind.colour === 4 || kind.colour === 6 ? [false] : [false, true]) {
                const width = g.pick([1, 3, 7, 9, 17]), height = g.pick([1, 2, 5, 8, 11]);
                const png = randomPng(g, { ...kind, width, height, trns });
                const ours = await decodePng(png);
                const theirs = await decodePng(qfxReads(dir, png));
                const what = `colour ${kind.colour} depth ${kind.depth}${kind.interlace ? " Adam7" : ""}${trns ? " tRNS" : ""} ${width}x${height}`;
                assert.equal(ours.width, width, what);
                assert.deepEqual(ours.data, theirs.data, what);
            }
        }
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
});

test("damaged PNG files are errors", async () => {
    const g = generator(5);
    const png = randomPng(g, { width: 4, height: 4, colour: 6, depth: 8, interlace: false });
    const flipped = Buffer.from(png);
    flipped[40] ^= 1;
    await assert.rejects(decodePng(flipped), /fails its CRC|image data|filter/);
    await assert.rejects(decodePng(png.subarray(0, png.length - 20)), /ends before|runs past/);
    await assert.rejects(decodePng(Buffer.from("not a picture")), /not a PNG file/);
});

test("a translucent, profiled picture through a chain gives qfx's file, word for word", { skip }, async () => {
    const qfx = await load();
    const dir = mkdtempSync(join(tmpdir(), "qfx-same-"));
    try {
        // A logo with soft alpha and an ICC profile (its bytes only matter as bytes here).
        const width = 61, height = 37;
        const data = new Uint8ClampedArray(width * height * 4);
        for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) {
            const i = 4 * (y * width + x), d = Math.hypot(x - 30, y - 18);
            data[i] = 250 - 3 * x; data[i + 1] = 40 + 5 * y; data[i + 2] = (x * y) & 255;
            data[i + 3] = Math.max(0, Math.min(255, Math.round(255 * (16 - d) / 6)));
        }
        const iccp = new Uint8Array([...Buffer.from("Adobe RGB\0\0"), ...deflateSync(iccProfile())]);
        const png = await encodePng(data, width, height, iccp);
        writeFileSync(join(dir, "logo.png"), png);
        const steps = ["drop_shadow:offset_x=3,offset_y=2,sigma=2", "bloom:threshold=0.3,sigma=3"];
        const run = spawnSync(cli, ["logo.png", "out.png", ...steps], { cwd: dir, encoding: "utf8" });
        assert.equal(run.status, 0, run.stderr);
        const written = readFileSync(join(dir, "out.png"));

        const image = await decodePng(png);
        assert.deepEqual(image.data, data, "the encoder's file reads back");
        assert.deepEqual(image.iccp, iccp);
        assert.ok(image.translucent);
        qfx.applyChain(image, [{ effect: "shadow", params: { offset_x: 3, offset_y: 2, sigma: 2 } },
                               { effect: "glow", params: { threshold: 0.3, sigma: 3 } }]);
        const expected = await decodePng(written);
        let differ = 0;
        for (let i = 0; i < image.data.length; i++) if (image.data[i] !== expected.data[i]) differ++;
        assert.equal(differ, 0, "bytes differ from qfx's");
        assert.ok(expected.iccp, "qfx carries the profile");
        // Saved by the package, the file reads back to the same bytes, profile kept.
        const again = await decodePng(await encodePng(image.data, width, height, image.iccp));
        assert.deepEqual(again.data, image.data);
        assert.deepEqual(again.iccp, iccp);
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
});
