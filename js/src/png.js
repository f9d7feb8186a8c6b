// PNG files to and from straight RGBA bytes without a canvas, in Node and in browsers (the zlib
// streams are the platform's CompressionStream and DecompressionStream). The decoder gives the
// bytes qfx's reader gives for the same file: palettes and grey expanded, tRNS as alpha, 16-bit
// samples scaled as libpng's png_set_scale_16 does, no gamma or colour-profile conversion; the
// profile (iCCP) is handed back as its chunk so the encoder can carry it. No imports: the
// playground's bundle embeds this file as it is (its `export` words removed).

const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

let crcTable = null;
function crc32(bytes, start, end) {
    let crc = 0xffffffff;
    if (!crcTable) {
        crcTable = new Uint32Array(256);
        for (let n = 0; n < 256; n++) {
            let c = n;
            for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
            crcTable[n] = c >>> 0;
        }
    }
    for (let i = start; i < end; i++) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
    return (crc ^ 0xffffffff) >>> 0;
}

async function runStream(stream, bytes) {
    const blob = new Blob([bytes]);
    const buffer = await new Response(blob.stream().pipeThrough(stream)).arrayBuffer();
    return new Uint8Array(buffer);
}

export function isPng(bytes) {
    return bytes.length >= 8 && PNG_SIGNATURE.every((b, i) => bytes[i] === b);
}

// { width, height, data: Uint8ClampedArray (straight RGBA), iccp: Uint8Array | null (the iCCP
// chunk's data), translucent: boolean }; throws Error on a damaged or unsupported file.
export async function decodePng(input) {
    const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
    if (!isPng(bytes)) throw new Error("not a PNG file");
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let at = 8, header = null, palette = null, trns = null, iccp = null;
    const idat = [];
    for (;;) {
        if (at + 12 > bytes.length) throw new Error("PNG file ends before its IEND chunk");
        const length = view.getUint32(at);
        const type = String.fromCharCode(bytes[at + 4], bytes[at + 5], bytes[at + 6], bytes[at + 7]);
        const data = at + 8;
        if (length > 0x7fffffff || data + length + 4 > bytes.length) throw new Error(`PNG chunk ${type} runs past the end of the file`);
        if (crc32(bytes, at + 4, data + length) !== view.getUint32(data + length)) throw new Error(`PNG chunk ${type} fails its CRC`);
        const body = bytes.subarray(data, data + length);
        if (type === "IHDR") {
            if (length !== 13) throw new Error("PNG header of the wrong length");
            header = { width: view.getUint32(data), height: view.getUint32(data + 4), depth: body[8], colour: body[9],
                       interlace: body[12] };
            if (body[10] !== 0 || body[11] !== 0 || body[12] > 1) throw new Error("PNG header names an unknown method");
        } else if (type === "PLTE") palette = body;
        else if (type === "tRNS") trns = body;
        else if (type === "iCCP") iccp = body.slice();
        else if (type === "IDAT") idat.push(body);
        else if (type === "IEND") break;
        else if (!(bytes[at + 4] & 0x20)) throw new Error(`PNG chunk ${type} is critical and unknown`);
        at = data + length + 4;
    }
    if (!header) throw new Error("PNG file without a header");
    const { width, height, depth, colour, interlace } = header;
    const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colour];
    const depths = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] }[colour];
    if (!channels || !depths.includes(depth)) throw new Error(`PNG colour type ${colour} at depth ${depth} is not defined`);
    if (width < 1 || height < 1 || width * height > 536870911) throw new Error(`PNG size ${width} x ${height} is beyond what this decoder takes`);
    if (colour === 3 && !palette) throw new Error("PNG palette image without a palette");
    const total = idat.reduce((n, b) => n + b.length, 0);
    const compressed = new Uint8Array(total);
    let o = 0;
    for (const b of idat) { compressed.set(b, o); o += b.length; }
    const raw = await runStream(new DecompressionStream("deflate"), compressed);

    const bitsPerPixel = channels * depth;
    const bpp = Math.max(1, bitsPerPixel >> 3);
    const out = new Uint8ClampedArray(width * height * 4);
    // Transparent colour of grey and RGB images, as samples of the file's depth.
    const key = trns && colour === 0 ? [trns[0] << 8 | trns[1]] : trns && colour === 2
        ? [trns[0] << 8 | trns[1], trns[2] << 8 | trns[3], trns[4] << 8 | trns[5]] : null;
    const scale16 = (hi, lo) => hi + ((((lo - hi + 128) * 65535) >> 24));
    const low = depth < 8 ? 255 / ((1 << depth) - 1) : 1;
    let pos = 0;
    const passes = interlace
        ? [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]]
        : [[0, 0, 1, 1]];
    for (const [x0, y0, dx, dy] of passes) {
        const pw = Math.ceil((width - x0) / dx), ph = Math.ceil((height - y0) / dy);
        if (pw <= 0 || ph <= 0) continue;
        const rowBytes = Math.ceil(pw * bitsPerPixel / 8);
        let previous = new Uint8Array(rowBytes), row = new Uint8Array(rowBytes);
        for (let py = 0; py < ph; py++) {
            if (pos + 1 + rowBytes > raw.length) throw new Error("PNG image data ends early");
            const filter = raw[pos];
            const line = raw.subarray(pos + 1, pos + 1 + rowBytes);
            pos += 1 + rowBytes;
            for (let i = 0; i < rowBytes; i++) {
                const a = i >= bpp ? row[i - bpp] : 0, b = previous[i], c = i >= bpp ? previous[i - bpp] : 0;
                let v = line[i];
                switch (filter) {
                    case 0: break;
                    case 1: v += a; break;
                    case 2: v += b; break;
                    case 3: v += (a + b) >>> 1; break;
                    case 4: {
                        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
                        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                        break;
                    }
                    default: throw new Error(`PNG row filter ${filter} is not defined`);
                }
                row[i] = v;
            }
            const y = y0 + py * dy;
            for (let px = 0; px < pw; px++) {
                const d = 4 * (y * width + x0 + px * dx);
                let r, g, b, alpha = 255;
                if (depth < 8) {
                    const bit = px * depth;
                    const v = (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
                    if (colour === 3) {
                        if (3 * v + 2 >= palette.length) throw new Error("PNG palette index beyond the palette");
                        r = palette[3 * v]; g = palette[3 * v + 1]; b = palette[3 * v + 2];
                        alpha = trns && v < trns.length ? trns[v] : 255;
                    } else {
                        r = g = b = Math.round(v * low);
                        if (key && v === key[0]) alpha = 0;
                    }
                } else if (depth === 8) {
                    const s = px * channels;
                    if (colour === 3) {
                        const v = row[s];
                        if (3 * v + 2 >= palette.length) throw new Error("PNG palette index beyond the palette");
                        r = palette[3 * v]; g = palette[3 * v + 1]; b = palette[3 * v + 2];
                        alpha = trns && v < trns.length ? trns[v] : 255;
                    } else if (colour === 0 || colour === 4) {
                        r = g = b = row[s];
                        if (colour === 4) alpha = row[s + 1];
                        else if (key && row[s] === key[0]) alpha = 0;
                    } else {
                        r = row[s]; g = row[s + 1]; b = row[s + 2];
                        if (colour === 6) alpha = row[s + 3];
                        else if (key && r === key[0] && g === key[1] && b === key[2]) alpha = 0;
                    }
                } else {
                    const s = px * channels * 2;
                    const sample = (k) => row[s + 2 * k] << 8 | row[s + 2 * k + 1];
                    const scaled = (k) => scale16(row[s + 2 * k], row[s + 2 * k + 1]);
                    if (colour === 0 || colour === 4) {
                        r = g = b = scaled(0);
                        if (colour === 4) alpha = scaled(1);
                        else if (key && sample(0) === key[0]) alpha = 0;
                    } else {
                        r = scaled(0); g = scaled(1); b = scaled(2);
                        if (colour === 6) alpha = scaled(3);
                        else if (key && sample(0) === key[0] && sample(1) === key[1] && sample(2) === key[2]) alpha = 0;
                    }
                }
                out[d] = r; out[d + 1] = g; out[d + 2] = b; out[d + 3] = alpha;
            }
            [previous, row] = [row, previous];
        }
    }
    let translucent = false;
    for (let i = 3; i < out.length; i += 4) if (out[i] !== 255) { translucent = true; break; }
    return { width, height, data: out, iccp, translucent };
}

function chunk(type, body) {
    const out = new Uint8Array(12 + body.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, body.length);
    for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
    out.set(body, 8);
    view.setUint32(8 + body.length, crc32(out, 4, 8 + body.length));
    return out;
}

// An 8-bit RGBA PNG (RGB when every pixel is opaque) of straight RGBA bytes, with the iCCP chunk's
// data `iccp` when given; rows filtered with Paeth.
export async function encodePng(data, width, height, iccp = null) {
    let opaque = true;
    for (let i = 3; i < data.length; i += 4) if (data[i] !== 255) { opaque = false; break; }
    const channels = opaque ? 3 : 4;
    const rowBytes = width * channels;
    const raw = new Uint8Array(height * (rowBytes + 1));
    let previous = new Uint8Array(rowBytes), row = new Uint8Array(rowBytes);
    for (let y = 0; y < height; y++) {
        for (let x = 0, s = 4 * y * width, d = 0; x < width; x++, s += 4) {
            row[d++] = data[s]; row[d++] = data[s + 1]; row[d++] = data[s + 2];
            if (!opaque) row[d++] = data[s + 3];
        }
        const o = y * (rowBytes + 1);
        raw[o] = 4;
        for (let i = 0; i < rowBytes; i++) {
            const a = i >= channels ? row[i - channels] : 0, b = previous[i], c = i >= channels ? previous[i - channels] : 0;
            const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
            raw[o + 1 + i] = row[i] - (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
        }
        [previous, row] = [row, previous];
    }
    const header = new Uint8Array(13);
    const view = new DataView(header.buffer);
    view.setUint32(0, width);
    view.setUint32(4, height);
    header[8] = 8;
    header[9] = opaque ? 2 : 6;
    const parts = [new Uint8Array(PNG_SIGNATURE), chunk("IHDR", header)];
    if (iccp) parts.push(chunk("iCCP", iccp));
    parts.push(chunk("IDAT", await runStream(new CompressionStream("deflate"), raw)), chunk("IEND", new Uint8Array(0)));
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) { out.set(p, at); at += p.length; }
    return out;
}
