/*
 * Turns a module description into the bytes of an XM file and reads the layout of such a file
 * back. write_xm appends header, patterns and instruments in file order to one Writer, clamping
 * the song settings and cutting the counts instead of failing. read_xm_info walks the same order
 * with a single position, tests each range with Reader::has before the unchecked reads, and stops
 * at the first fault with a message. On the way it collects the timing effects of the patterns,
 * from which play_through works out rows and seconds once the whole walk has succeeded.
 */
#include "audio/xm.h"

#include <algorithm>
#include <cstring>

namespace audio {

namespace {

constexpr char xm_id[] = "Extended Module: ";
// Leaves out the literal's terminating zero, which must not reach the file.
constexpr std::size_t xm_id_size = 17;
constexpr uint32_t header_size = 276;      // from offset 60: 20 bytes of fields and the order table
constexpr uint32_t instrument_header_size = 263;
constexpr uint32_t sample_header_size = 40;

struct Writer {
    std::vector<uint8_t> out;
    void u8(uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    // Cuts a long string and pads a short one with zeros, so the fields after it keep their
    // offsets.
    void text(const std::string& s, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
    void zeros(std::size_t n) { out.insert(out.end(), n, 0); }
    // Overwrites two bytes that are already there, for a size known only after its data; at + 1
    // must lie inside out.
    void put_u16_at(std::size_t at, uint32_t v) {
        out[at] = static_cast<uint8_t>(v & 0xFF);
        out[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
};

void write_pattern(Writer& w, const XmPattern& pattern, int channels) {
    w.u32(9);  // pattern header length
    w.u8(0);   // packing type
    w.u16(static_cast<uint32_t>(pattern.rows));
    std::size_t size_at = w.out.size();
    // Holds the place of the packed size until the cells are written.
    w.u16(0);
    std::size_t data_start = w.out.size();
    const std::size_t cells = static_cast<std::size_t>(pattern.rows) * static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < cells; ++i) {
        // Cells missing from the list go out as empty ones, a single 0x80 byte each, and surplus
        // cells are dropped, so the count is rows times channels.
        XmCell c = i < pattern.cells.size() ? pattern.cells[i] : XmCell{};
        // Packed cell: a mask byte with bit 7 set, then only the fields
        // whose bits are set (note, instrument, volume, effect, parameter).
        uint8_t mask = 0x80;
        // Note 49 with instrument 1 gives mask 0x83 and the bytes 83 31 01. A field of 0 is left
        // out and reads back as 0; a parameter with effect 0 is kept through its own bit.
        if (c.note) mask |= 0x01;
        if (c.instrument) mask |= 0x02;
        if (c.volume) mask |= 0x04;
        if (c.effect) mask |= 0x08;
        if (c.param) mask |= 0x10;
        w.u8(mask);
        if (c.note) w.u8(c.note);
        if (c.instrument) w.u8(c.instrument);
        if (c.volume) w.u8(c.volume);
        if (c.effect) w.u8(c.effect);
        if (c.param) w.u8(c.param);
    }
    // A cell takes at most 6 bytes, so 256 rows of 32 channels need 49152, which fits in 16 bits.
    w.put_u16_at(size_at, static_cast<uint32_t>(w.out.size() - data_start));
}

// Writes the instrument header, its one sample header and the sample data, in the order in which
// read_xm_info steps over them.
void write_instrument(Writer& w, const XmInstrument& inst) {
    const std::size_t start = w.out.size();
    w.u32(instrument_header_size);
    w.text(inst.name, 22);
    w.u8(0);  // type
    w.u16(1); // samples
    w.u32(sample_header_size);
    w.zeros(96);  // every note plays sample 0
    // The format has room for 12 points. Unused ones are written as zeros, and the count byte
    // below tells how many are real.
    std::size_t points = std::min<std::size_t>(inst.volume_envelope.size(), 12);
    for (std::size_t i = 0; i < 12; ++i) {
        XmEnvelopePoint p = i < points ? inst.volume_envelope[i] : XmEnvelopePoint{};
        w.u16(p.tick);
        w.u16(std::min<uint16_t>(p.value, 64));
    }
    w.zeros(48);  // panning envelope
    w.u8(static_cast<uint32_t>(points));
    w.u8(0);
    // The sustain point must index a written point: with 3 points 0 to 2 hold, while -1 and 3
    // switch sustain off.
    bool sustain = inst.sustain_point >= 0 && static_cast<std::size_t>(inst.sustain_point) < points;
    w.u8(sustain ? static_cast<uint32_t>(inst.sustain_point) : 0);
    w.u8(0);  // volume loop start
    w.u8(0);  // volume loop end
    w.u8(0);  // panning sustain, loop start, loop end
    w.u8(0);
    w.u8(0);
    // Bit 0 turns the envelope on and bit 1 its sustain.
    w.u8(points > 0 ? (1u | (sustain ? 2u : 0u)) : 0u);
    w.u8(0);
    w.u8(inst.vibrato_type);
    w.u8(inst.vibrato_sweep);
    w.u8(inst.vibrato_depth);
    w.u8(inst.vibrato_rate);
    w.u16(inst.fadeout);
    // The fields above take 241 bytes, so 22 zeros follow. Fields added above must keep the total
    // within 263, or this unsigned difference wraps.
    w.zeros(start + instrument_header_size - w.out.size());

    const XmSample& s = inst.sample;
    // Lengths and loops are in samples here but in bytes in the file.
    const uint32_t unit = s.sixteen_bit ? 2 : 1;
    const uint32_t length = static_cast<uint32_t>(s.data.size());
    uint32_t loop_start = std::min(s.loop_start, length);
    // Keeps the loop inside the data: with 100 samples, start 80 and length 50 become 80 and 20. A
    // start past the end leaves length 0 and so no loop.
    uint32_t loop_length = std::min(s.loop_length, length - loop_start);
    bool loop = s.loop && loop_length > 0;
    w.u32(length * unit);
    w.u32(loop ? loop_start * unit : 0);
    w.u32(loop ? loop_length * unit : 0);
    w.u8(std::min<uint8_t>(s.volume, 64));
    w.u8(static_cast<uint8_t>(s.finetune));
    w.u8((loop ? 1u : 0u) | (s.sixteen_bit ? 0x10u : 0u));
    w.u8(s.panning);
    w.u8(static_cast<uint8_t>(s.relative_note));
    w.u8(0);
    w.text(s.name, 22);
    // Sample data is stored as differences from the previous sample.
    if (s.sixteen_bit) {
        int16_t prev = 0;
        for (int16_t v : s.data) {
            // The difference wraps at 16 bits: from 30000 to -30000 it is stored as 5536, and
            // adding it back wraps to the right value.
            w.u16(static_cast<uint16_t>(static_cast<int16_t>(v - prev)));
            prev = v;
        }
    } else {
        int8_t prev = 0;
        for (int16_t v : s.data) {
            // The high byte is taken before the difference, so the loss of the low byte does not
            // add up from sample to sample.
            int8_t b = static_cast<int8_t>(v >> 8);
            w.u8(static_cast<uint8_t>(static_cast<int8_t>(b - prev)));
            prev = b;
        }
    }
}

// ------------------------------------------------------------------ reader

struct Reader {
    // A view on the caller's bytes. The accessors do not check their range: has must have covered
    // it first.
    std::span<const uint8_t> bytes;
    // Compares by subtraction, because at + n could wrap for a huge length read from the file.
    bool has(std::size_t at, std::size_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
    uint32_t u8(std::size_t at) const { return bytes[at]; }
    uint32_t u16(std::size_t at) const { return bytes[at] | (static_cast<uint32_t>(bytes[at + 1]) << 8); }
    uint32_t u32(std::size_t at) const { return u16(at) | (u16(at + 2) << 16); }
    std::string text(std::size_t at, std::size_t n) const {
        // Ends at the first zero, then drops padding spaces, and replaces what is not printable
        // ASCII by '?' so that names can be printed.
        std::string s(reinterpret_cast<const char*>(bytes.data() + at), n);
        s.resize(std::strlen(s.c_str()));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        for (char& c : s)
            if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
        return s;
    }
};

struct RowEffect {
    uint8_t effect, param;
};

// The effects of each row of a pattern (only those the play-through needs).
using PatternEffects = std::vector<std::vector<RowEffect>>;

// Plays row by row and adds up time. A row lasts speed ticks of 2.5 / bpm seconds: speed 6 at 125
// gives 0.12, and 64 such rows 7.68. It relies on the ranges read_xm_info checked, as bpm is a
// divisor and rows index a 256-wide table.
void play_through(XmInfo& info, const std::vector<PatternEffects>& effects) {
    int speed = info.speed, bpm = info.bpm;
    const std::size_t orders = info.orders.size();
    // Keyed by the place in the order list and not by pattern, so a pattern listed twice is
    // counted twice.
    std::vector<std::vector<bool>> visited(orders, std::vector<bool>(256, false));
    std::size_t order = 0;
    int row = 0;
    while (order < orders) {
        int pat = info.orders[order];
        bool known = pat >= 0 && static_cast<std::size_t>(pat) < effects.size();
        // An order that names no stored pattern counts as 64 empty rows.
        int rows = known ? info.pattern_rows[static_cast<std::size_t>(pat)] : 64;
        // A break may name a row that the next pattern does not have.
        if (row >= rows) row = 0;
        // Each row of each order is played at most once, which ends the loop for songs that jump
        // back.
        if (visited[order][static_cast<std::size_t>(row)]) break;
        visited[order][static_cast<std::size_t>(row)] = true;
        // All channels are read before moving on; of several jumps or breaks in a row the last
        // channel's counts.
        int jump = -1, break_row = -1;
        bool halt = false;
        if (known) {
            for (const RowEffect& e : effects[static_cast<std::size_t>(pat)][static_cast<std::size_t>(row)]) {
                if (e.effect == 0x0F) {
                    if (e.param == 0) halt = true;
                    else if (e.param < 32) speed = e.param;
                    else bpm = e.param;
                } else if (e.effect == 0x0B) {
                    jump = e.param;
                } else if (e.effect == 0x0D) {
                    // The parameter holds two decimal digits: 0x32 means row 32, not 50.
                    break_row = (e.param >> 4) * 10 + (e.param & 0x0F);
                }
            }
        }
        if (halt) break;
        // Speed and tempo set on a row already count for that row.
        info.seconds += speed * 2.5 / bpm;
        ++info.rows_played;
        if (jump >= 0 || break_row >= 0) {
            // With both effects on a row, the jump picks the order and the break the row. A jump
            // past the last order ends the song.
            order = jump >= 0 ? static_cast<std::size_t>(jump) : order + 1;
            row = break_row >= 0 ? break_row : 0;
            if (row > 255) row = 0;
        } else if (++row >= rows) {
            row = 0;
            ++order;
        }
    }
}

}  // namespace

std::vector<uint8_t> write_xm(const XmModule& module) {
    Writer w;
    // The same clamped count goes into the header and to write_pattern, so a reader finds as many
    // cells as were written.
    const int channels = std::clamp(module.channels, 1, 32);
    const std::size_t orders = std::min<std::size_t>(module.orders.size(), 256);
    w.out.insert(w.out.end(), xm_id, xm_id + xm_id_size);
    w.text(module.name, 20);
    w.u8(0x1A);
    w.text("kelp", 20);
    w.u16(0x0104);
    w.u32(header_size);
    w.u16(static_cast<uint32_t>(orders));
    // With no orders the upper limit is 0, which keeps the clamp valid.
    w.u16(static_cast<uint32_t>(std::clamp<int>(module.restart, 0, static_cast<int>(orders ? orders - 1 : 0))));
    w.u16(static_cast<uint32_t>(channels));
    // The limits on patterns and instruments must match those of the loops below, which write the
    // data announced here.
    w.u16(static_cast<uint32_t>(std::min<std::size_t>(module.patterns.size(), 256)));
    w.u16(static_cast<uint32_t>(std::min<std::size_t>(module.instruments.size(), 128)));
    w.u16(1);  // linear frequency table
    w.u16(static_cast<uint32_t>(std::clamp(module.speed, 1, 31)));
    w.u16(static_cast<uint32_t>(std::clamp(module.bpm, 32, 255)));
    // The table has 256 entries whatever the song length, which is why header_size is a constant.
    for (std::size_t i = 0; i < 256; ++i) w.u8(i < orders ? module.orders[i] : 0);
    for (std::size_t p = 0; p < module.patterns.size() && p < 256; ++p) write_pattern(w, module.patterns[p], channels);
    for (std::size_t i = 0; i < module.instruments.size() && i < 128; ++i) write_instrument(w, module.instruments[i]);
    // A member is not moved on return by itself; without the move all bytes would be copied.
    return std::move(w.out);
}

XmInfoResult read_xm_info(std::span<const uint8_t> bytes) {
    XmInfoResult result;
    XmInfo& info = result.info;
    Reader r{bytes};
    // Returns a copy of the result with the fields read so far still in it, so callers must look
    // at ok() first.
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };
    // 80 bytes cover the fixed fields through offset 79, so the reads below need no test of their
    // own.
    if (!r.has(0, 80) || std::memcmp(bytes.data(), xm_id, xm_id_size) != 0) return fail("not an XM module");
    info.name = r.text(17, 20);
    info.tracker = r.text(38, 20);
    info.version = static_cast<int>(r.u16(58));
    const uint32_t hsize = r.u32(60);
    // The size counts from offset 60 and includes its own 4 bytes; the fields before the order
    // table take 20.
    if (hsize < 20 || !r.has(60, hsize)) return fail("header size out of the file");
    const uint32_t song_length = r.u16(64);
    info.restart = static_cast<int>(r.u16(66));
    info.channels = static_cast<int>(r.u16(68));
    const uint32_t patterns = r.u16(70);
    const uint32_t instruments = r.u16(72);
    info.linear_frequencies = (r.u16(74) & 1) != 0;
    info.speed = static_cast<int>(r.u16(76));
    info.bpm = static_cast<int>(r.u16(78));
    if (song_length > 256) return fail("more than 256 orders");
    if (info.channels < 1 || info.channels > 64) return fail("channel count out of range");
    if (patterns > 256) return fail("more than 256 patterns");
    if (instruments > 128) return fail("more than 128 instruments");
    if (info.speed < 1 || info.speed > 31 || info.bpm < 32 || info.bpm > 255) return fail("bad speed or tempo");
    if (song_length > hsize - 20) return fail("order table shorter than the song");
    for (uint32_t i = 0; i < song_length; ++i) info.orders.push_back(static_cast<int>(r.u8(80 + i)));

    // Steps by the declared size, so a header longer or shorter than the writer's 276 bytes is
    // followed too.
    std::size_t pos = 60 + static_cast<std::size_t>(hsize);
    std::vector<PatternEffects> effects;
    for (uint32_t p = 0; p < patterns; ++p) {
        if (!r.has(pos, 9)) return fail("pattern " + std::to_string(p) + " header cut off");
        const uint32_t plen = r.u32(pos);
        const uint32_t rows = r.u16(pos + 5);
        const uint32_t packed = r.u16(pos + 7);
        if (plen < 9 || !r.has(pos, plen)) return fail("pattern " + std::to_string(p) + " header size bad");
        if (rows < 1 || rows > 256) return fail("pattern " + std::to_string(p) + " row count out of range");
        pos += plen;
        if (!r.has(pos, packed)) return fail("pattern " + std::to_string(p) + " data cut off");
        PatternEffects pe(rows);
        int notes = 0;
        std::size_t i = pos, end = pos + packed;
        const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(info.channels);
        // Data may end before the cells do; the rest are then empty, as in a pattern with packed
        // size 0.
        for (std::size_t c = 0; c < cells && i < end; ++c) {
            uint8_t fields[5] = {0, 0, 0, 0, 0};
            uint32_t first = r.u8(i);
            // Without bit 7 the first byte is itself the note of five plain fields, so it is not
            // skipped.
            if (first & 0x80) {
                ++i;
                for (int f = 0; f < 5; ++f) {
                    if (!(first & (1u << f))) continue;
                    if (i >= end) return fail("pattern " + std::to_string(p) + " cell cut off");
                    fields[f] = static_cast<uint8_t>(r.u8(i++));
                }
            } else {
                if (end - i < 5) return fail("pattern " + std::to_string(p) + " cell cut off");
                for (int f = 0; f < 5; ++f) fields[f] = static_cast<uint8_t>(r.u8(i++));
            }
            // Key off (97) is not counted as a note.
            if (fields[0] >= 1 && fields[0] <= 96) ++notes;
            if (fields[3] == 0x0F || fields[3] == 0x0B || fields[3] == 0x0D)
                pe[c / static_cast<std::size_t>(info.channels)].push_back(RowEffect{fields[3], fields[4]});
        }
        if (i != end) return fail("pattern " + std::to_string(p) + " has more data than cells");
        pos = end;
        info.pattern_rows.push_back(static_cast<int>(rows));
        info.pattern_notes.push_back(notes);
        effects.push_back(std::move(pe));
    }

    for (uint32_t n = 0; n < instruments; ++n) {
        const std::string which = "instrument " + std::to_string(n + 1);
        // 29 bytes reach through the sample count. The sample header size after it is required
        // only when there are samples.
        if (!r.has(pos, 29)) return fail(which + " header cut off");
        const uint32_t isize = r.u32(pos);
        if (isize < 29 || !r.has(pos, isize)) return fail(which + " header size bad");
        info.instrument_names.push_back(r.text(pos + 4, 22));
        const uint32_t samples = r.u16(pos + 27);
        info.instrument_samples.push_back(static_cast<int>(samples));
        if (samples > 0 && isize < 33) return fail(which + " header too short for samples");
        if (samples > 32) return fail(which + " has more than 32 samples");
        pos += isize;
        // All sample headers come before the first sample's data, so the lengths are summed and
        // skipped together.
        std::size_t data = 0;
        for (uint32_t s = 0; s < samples; ++s) {
            if (!r.has(pos, sample_header_size)) return fail(which + " sample header cut off");
            data += r.u32(pos);
            pos += sample_header_size;
        }
        if (!r.has(pos, data)) return fail(which + " sample data cut off");
        info.sample_bytes += data;
        pos += data;
    }
    // Runs last, since an order may name any of the patterns.
    play_through(info, effects);
    return result;
}

}  // namespace audio
