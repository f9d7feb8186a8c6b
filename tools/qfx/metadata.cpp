/*
 * Checks, reads and rewrites the EXIF and ICC bytes that travel with an image, and turns pixels to
 * match an EXIF orientation. EXIF is held here from its TIFF header on; the "Exif\0\0" prefix is
 * put on only for libexif and taken off again after saving. adopt_exif is the gate: it walks the
 * bytes with exif_well_formed before libexif sees them, then fills in orientation and resolution.
 * Each reader or rewriter parses afresh through a local handle, so no parsed state is shared
 * between calls. Turning the pixels with apply_orientation leaves the EXIF as it was; exif_upright
 * makes the matching change there, without which a viewer would turn the picture twice.
 */
#include "metadata.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <libexif/exif-data.h>

namespace qfx_io {
namespace {

constexpr uint8_t exif_prefix[6] = {'E', 'x', 'i', 'f', 0, 0};

// --------------------------------------------------------------------------------------------- EXIF

struct ExifHandle {
    // Owned: the destructor drops the reference on every return path, also when loading fails
    // halfway.
    ExifData* data = nullptr;
    ~ExifHandle() {
        if (data != nullptr) exif_data_unref(data);
    }
};

// Loads TIFF-structured EXIF bytes as they are: no entries added or fixed, unknown tags and maker
// notes kept.
bool load_exif(const std::vector<uint8_t>& exif, ExifHandle& handle) {
    // A TIFF header alone takes 8 bytes. The upper bound, 4,194,240 bytes, also keeps the later
    // cast to unsigned lossless.
    if (exif.size() < 8 || exif.size() > 0xFFFF * 64) return false;
    handle.data = exif_data_new();
    if (handle.data == nullptr) return false;
    // Options steer the parsing, so they must be set before exif_data_load_data.
    exif_data_unset_option(handle.data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(handle.data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_option(handle.data, EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    std::vector<uint8_t> framed(exif_prefix, exif_prefix + sizeof exif_prefix);
    framed.insert(framed.end(), exif.begin(), exif.end());
    exif_data_load_data(handle.data, framed.data(), static_cast<unsigned>(framed.size()));
    // The load call returns no status, so success is judged by its result: at least one entry in
    // the first directory. EXIF with an empty IFD0 therefore counts as not loaded.
    return exif_data_get_entry(handle.data, EXIF_TAG_ORIENTATION) != nullptr ||
           handle.data->ifd[EXIF_IFD_0]->count > 0;
}

}  // namespace

// Walks every directory reachable from the header and checks that entry tables and out-of-line
// values lie inside the bytes. It decodes no values, so a true result speaks of structure only.
bool exif_well_formed(const std::vector<uint8_t>& exif) {
    const size_t n = exif.size();
    if (n < 8) return false;
    const bool little = exif[0] == 'I' && exif[1] == 'I' && exif[2] == 42 && exif[3] == 0;
    if (!little && !(exif[0] == 'M' && exif[1] == 'M' && exif[2] == 0 && exif[3] == 42)) return false;
    // Neither reader checks bounds; callers must first know that the bytes at `at` exist. In "II"
    // order the bytes 08 00 00 00 give 8, in "MM" order 00 00 00 08 do.
    auto u16 = [&](size_t at) {
        return little ? uint32_t(exif[at]) | uint32_t(exif[at + 1]) << 8 : uint32_t(exif[at]) << 8 | exif[at + 1];
    };
    auto u32 = [&](size_t at) { return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2); };
    // Bytes of one value of each TIFF type (1-13); 0 for types a reader skips.
    static constexpr uint8_t type_bytes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    // Directory offsets still to visit, starting with the one in the header. An offset below 8
    // would point into the header itself.
    std::vector<uint32_t> pending = {u32(4)};
    std::vector<uint32_t> seen;
    if (pending[0] < 8) return false;
    while (!pending.empty()) {
        const uint64_t at = pending.back();
        pending.pop_back();
        // An offset met twice means a loop or a shared directory; refusing it, and stopping at 64
        // directories, guarantees that the walk ends.
        if (std::find(seen.begin(), seen.end(), at) != seen.end() || seen.size() >= 64) return false;
        seen.push_back(uint32_t(at));
        if (at + 2 > n) return false;
        const uint32_t count = u16(size_t(at));
        // Entry count (2 bytes), 12 bytes per entry, then the 4-byte offset of the next directory.
        // One entry at offset 8 needs 8 + 2 + 12 + 4 = 26 bytes. The sum is 64-bit, so a large
        // offset cannot wrap past the check.
        if (at + 2 + uint64_t{count} * 12 + 4 > n) return false;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t entry = size_t(at) + 2 + size_t{i} * 12;
            const uint32_t tag = u16(entry), type = u16(entry + 2), values = u32(entry + 4);
            const uint64_t bytes = uint64_t{type < 14 ? type_bytes[type] : 0u} * values;
            // Values of up to 4 bytes sit in the entry itself; only longer ones have an offset to
            // check. Three SHORTs take 6 bytes, so their offset plus 6 must not exceed n. Skipped
            // types count as 0 bytes and pass.
            if (bytes > 4 && uint64_t{u32(entry + 8)} + bytes > n) return false;
            const bool directory = tag == 0x8769 || tag == 0x8825 || tag == 0xA005;  // EXIF, GPS, interop
            if (directory && (type == 4 || type == 13) && values == 1) {
                if (u32(entry + 8) < 8) return false;
                pending.push_back(u32(entry + 8));
            }
        }
        // Zero ends the chain of directories.
        if (const uint32_t next = u32(size_t(at) + 2 + size_t{count} * 12); next != 0) pending.push_back(next);
    }
    return true;
}

// Checks only the fixed start of a profile: the 128-byte header with its signature at byte 36, and
// the 4-byte tag count. The big-endian size may be smaller than the buffer, so trailing bytes are
// accepted; the tags are not examined.
bool icc_well_formed(const std::vector<uint8_t>& icc) {
    if (icc.size() < 132 || std::memcmp(icc.data() + 36, "acsp", 4) != 0) return false;
    const uint32_t size = uint32_t{icc[0]} << 24 | uint32_t{icc[1]} << 16 | uint32_t{icc[2]} << 8 | icc[3];
    return size >= 132 && size <= icc.size();
}

// Malformed EXIF is dropped with a note, and orientation and resolution then keep the values they
// had.
void adopt_exif(Metadata& meta) {
    if (meta.exif.empty()) return;
    if (!exif_well_formed(meta.exif)) {
        meta.exif.clear();
        meta.notes.emplace_back("ignored: EXIF that is not well formed (left out)");
        return;
    }
    meta.orientation = exif_orientation(meta.exif);
    // The format's own field (pHYs, JFIF density) first; else what EXIF says, as many cameras and
    // editors store it only there.
    if (meta.resolution.unit == Resolution::Unit::none) meta.resolution = exif_resolution(meta.exif);
}

Resolution exif_resolution(const std::vector<uint8_t>& exif) {
    ExifHandle handle;
    if (!load_exif(exif, handle)) return {};
    const ExifByteOrder order = exif_data_get_byte_order(handle.data);
    ExifContent* ifd0 = handle.data->ifd[EXIF_IFD_0];
    // Returns 0.0 for a missing, mistyped or zero-denominator entry, which the test for positive
    // values below turns into "no resolution". 300/1 gives 300.
    auto rational = [&](ExifTag tag) {
        const ExifEntry* e = exif_content_get_entry(ifd0, tag);
        if (e == nullptr || e->format != EXIF_FORMAT_RATIONAL || e->components < 1 || e->size < 8) return 0.0;
        const ExifRational r = exif_get_rational(e->data, order);
        return r.denominator == 0 ? 0.0 : double(r.numerator) / double(r.denominator);
    };
    Resolution result;
    result.x = rational(EXIF_TAG_X_RESOLUTION);
    result.y = rational(EXIF_TAG_Y_RESOLUTION);
    if (!(result.x > 0 && result.y > 0)) return {};
    int unit = 2;  // inches when the tag is absent
    if (const ExifEntry* e = exif_content_get_entry(ifd0, EXIF_TAG_RESOLUTION_UNIT);
        e != nullptr && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2)
        unit = exif_get_short(e->data, order);
    result.unit = unit == 3 ? Resolution::Unit::cm : unit == 1 ? Resolution::Unit::aspect : Resolution::Unit::inch;
    // Values outside 1 to 3 were mapped to inch just above; this discards them.
    if (unit < 1 || unit > 3) return {};
    return result;
}

// Falls back to 1, upright, whenever the tag is missing, mistyped or outside 1 to 8, so callers
// can use the result unchecked.
int exif_orientation(const std::vector<uint8_t>& exif) {
    ExifHandle handle;
    if (!load_exif(exif, handle)) return 1;
    ExifEntry* entry = exif_content_get_entry(handle.data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry == nullptr || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2)
        return 1;
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(handle.data));
    return value >= 1 && value <= 8 ? value : 1;
}


namespace {

// libexif's bytes of `data` without its "Exif\0\0" prefix, or nothing.
std::vector<uint8_t> saved_exif(ExifData* data) {
    unsigned char* saved = nullptr;
    unsigned int saved_size = 0;
    exif_data_save_data(data, &saved, &saved_size);
    std::vector<uint8_t> result;
    if (saved != nullptr && saved_size > sizeof exif_prefix &&
        std::memcmp(saved, exif_prefix, sizeof exif_prefix) == 0)
        result.assign(saved + sizeof exif_prefix, saved + saved_size);
    // libexif allocates the buffer and leaves freeing it to the caller; a null pointer is harmless
    // here.
    std::free(saved);
    return result;
}

}  // namespace

// Overwrites existing entries in place, keeping their format and byte order; absent tags are not
// added. Returns nothing if the EXIF cannot be loaded.
std::vector<uint8_t> exif_upright(const std::vector<uint8_t>& exif, uint32_t width, uint32_t height) {
    ExifHandle handle;
    if (!load_exif(exif, handle)) return {};
    const ExifByteOrder order = exif_data_get_byte_order(handle.data);
    if (ExifEntry* e = exif_content_get_entry(handle.data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        e != nullptr && e->format == EXIF_FORMAT_SHORT && e->size >= 2)
        exif_set_short(e->data, order, 1);
    const struct {
        ExifTag tag;
        uint32_t value;
    } dimensions[] = {{EXIF_TAG_PIXEL_X_DIMENSION, width}, {EXIF_TAG_PIXEL_Y_DIMENSION, height}};
    for (const auto& d : dimensions) {
        ExifEntry* e = exif_content_get_entry(handle.data->ifd[EXIF_IFD_EXIF], d.tag);
        if (e == nullptr) continue;
        // A SHORT holds at most 65535, so a larger value is not written into one, where the cast
        // would cut 70000 down to 4464.
        if (e->format == EXIF_FORMAT_SHORT && e->size >= 2 && d.value <= 0xFFFF)
            exif_set_short(e->data, order, static_cast<ExifShort>(d.value));
        else if (e->format == EXIF_FORMAT_LONG && e->size >= 4)
            exif_set_long(e->data, order, d.value);
    }
    return saved_exif(handle.data);
}

// Builds minimal EXIF around one orientation tag. The value is written unchecked, so the caller
// must pass 1 to 8.
std::vector<uint8_t> exif_with_orientation(int orientation) {
    ExifHandle handle;
    handle.data = exif_data_new();
    if (handle.data == nullptr) return {};
    exif_data_set_byte_order(handle.data, EXIF_BYTE_ORDER_INTEL);
    ExifEntry* entry = exif_entry_new();
    if (entry == nullptr) return {};
    // The entry must join its directory before it is initialized, as libexif takes the byte order
    // from the parent data. The directory then holds its own reference, so `entry` stays valid
    // after the unref below.
    exif_content_add_entry(handle.data->ifd[EXIF_IFD_0], entry);
    exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
    exif_entry_unref(entry);
    if (entry->data == nullptr || entry->size < 2) return {};
    exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(orientation));
    return saved_exif(handle.data);
}

// Returns false only when memory for the turned copy runs out, and the image is then unchanged.
// Expects width * height words in `pixels`; orientations outside 2 to 8 need no work and succeed.
bool apply_orientation(Image& image, int orientation) {
    if (orientation <= 1 || orientation > 8) return true;
    const int64_t w = image.width;
    const int64_t h = image.height;
    // Mirrors and the half turn keep the geometry: done in place.
    uint32_t* words = image.pixels.data();
    switch (orientation) {
    case 2:
        for (int64_t y = 0; y < h; ++y) std::reverse(words + y * w, words + (y + 1) * w);
        return true;
    case 3: std::reverse(image.pixels.begin(), image.pixels.end()); return true;
    case 4:
        // With an odd height the middle row stays: for 5 rows, 0 and 1 swap with 4 and 3.
        for (int64_t y = 0; y < h / 2; ++y)
            std::swap_ranges(words + y * w, words + (y + 1) * w, words + (h - 1 - y) * w);
        return true;
    default: break;
    }
    // Only 5 to 8 get this far, and they exchange width and height.
    const bool swap = orientation >= 5;
    const int64_t out_w = swap ? h : w;
    const int64_t out_h = swap ? w : h;
    // The stored position shown at (x, y): sx = x0 + dxx * x + dxy * y, sy = y0 + dyx * x + dyy * y.
    struct Map {
        int64_t x0, y0, dxx, dxy, dyx, dyy;
    };
    const Map maps[9] = {
        {}, {}, {}, {}, {},
        {0, 0, 0, 1, 1, 0},            // 5: transposed
        {0, h - 1, 0, 1, -1, 0},       // 6: to be turned 90 degrees clockwise
        {w - 1, h - 1, 0, -1, -1, 0},  // 7: transversed
        {w - 1, 0, 0, -1, 1, 0},       // 8: to be turned 90 degrees anticlockwise
    };
    const Map& m = maps[orientation];
    // Puts the map into index = sy * w + sx. For orientation 6 with w = 3, h = 2: origin 3, step_x
    // -3, step_y 1, so the first output row reads words 3 and 0, the next 4 and 1. Steps can be
    // negative, hence the signed types.
    const int64_t step_x = m.dyx * w + m.dxx;  // index steps in the stored words
    const int64_t step_y = m.dyy * w + m.dxy;
    const int64_t origin = m.y0 * w + m.x0;
    std::vector<uint32_t> out;
    try {
        out.resize(static_cast<size_t>(w * h));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Blocks of 64 x 64 keep both the rows read and the rows written in cache for the turns.
    constexpr int64_t block = 64;
    const uint32_t* in = image.pixels.data();
    for (int64_t by = 0; by < out_h; by += block) {
        for (int64_t bx = 0; bx < out_w; bx += block) {
            const int64_t end_y = std::min(out_h, by + block), end_x = std::min(out_w, bx + block);
            for (int64_t y = by; y < end_y; ++y) {
                uint32_t* row = out.data() + y * out_w;
                // Recomputed for each row of a block, since a block starts at column bx rather
                // than 0.
                int64_t at = origin + y * step_y + bx * step_x;
                for (int64_t x = bx; x < end_x; ++x, at += step_x) row[x] = in[at];
            }
        }
    }
    // Replaced only once the copy is complete; the size must change together with the pixels.
    image.pixels = std::move(out);
    image.width = static_cast<int32_t>(out_w);
    image.height = static_cast<int32_t>(out_h);
    return true;
}

}  // namespace qfx_io
