#include "script/script_local.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "data/files.h"
#include "music/music.h"

ScriptState& script_state() {
    // Made on first use: other modules' start-up code may reach it.
    static ScriptState state{TimelineScript{}, gl_stipple_picture()};
    return state;
}

void script_reset() { script_state() = ScriptState{TimelineScript{}, gl_stipple_picture()}; }

namespace {

// ---- Reading the packed format ------------------------------------------------

// A bounded cursor over the data: every read checks what is left first, so a
// count that promises more than the data holds can only end the reading.
class SqpCursor {
public:
    explicit SqpCursor(std::span<const uint8_t> data) : data_(data) {}

    std::size_t pos() const { return pos_; }
    std::size_t left() const { return data_.size() - pos_; }
    std::size_t odd_line_ends() const { return odd_line_ends_; }

    // Bytes up to a CR, then the one byte after it is skipped.
    bool line(std::string& out) {
        if (left() == 0) return false;
        const uint8_t* begin = data_.data() + pos_;
        const void* cr = std::memchr(begin, '\r', left());
        if (!cr) return false;
        const std::size_t n = static_cast<std::size_t>(static_cast<const uint8_t*>(cr) - begin);
        out.assign(reinterpret_cast<const char*>(begin), n);
        pos_ += n + 1;
        if (pos_ < data_.size()) {
            if (data_[pos_] != '\n') ++odd_line_ends_;
            ++pos_;
        } else {
            ++odd_line_ends_;
        }
        return true;
    }

    bool f64(double& out) { return raw(&out, sizeof out); }
    bool i32(int32_t& out) { return raw(&out, sizeof out); }
    bool byte(uint8_t& out) { return raw(&out, sizeof out); }

private:
    // The format is little-endian, as is every machine the show runs on.
    bool raw(void* out, std::size_t n) {
        if (left() < n) return false;
        std::memcpy(out, data_.data() + pos_, n);
        pos_ += n;
        return true;
    }

    std::span<const uint8_t> data_;
    std::size_t pos_ = 0;
    std::size_t odd_line_ends_ = 0;
};

// Walks the layout and remembers where it is, so that a script cut short can
// say what it was reading.
struct SqpReader {
    SqpCursor in;
    const char* field = "";
    int32_t event_index = -1;
    int32_t command_index = -1;
    int32_t param_index = -1;

    template <typename T, typename Fn>
    bool get(const char* name, T& out, Fn fn) {
        field = name;
        return (in.*fn)(out);
    }
    bool line(const char* name, std::string& out) { return get(name, out, &SqpCursor::line); }
    bool f64(const char* name, double& out) { return get(name, out, &SqpCursor::f64); }
    bool i32(const char* name, int32_t& out) { return get(name, out, &SqpCursor::i32); }
    bool byte(const char* name, uint8_t& out) { return get(name, out, &SqpCursor::byte); }

    std::string where() const {
        std::string w;
        if (event_index >= 0) w += "event " + std::to_string(event_index);
        if (command_index >= 0) w += ", command " + std::to_string(command_index);
        if (param_index >= 0) w += ", parameter " + std::to_string(param_index);
        if (!w.empty()) w += ": ";
        return w + field;
    }

    bool param(SqpParam& p) {
        if (!line("parameter name", p.name) || !byte("parameter mode", p.mode) ||
            !f64("constant", p.constant) || !f64("frequency", p.frequency) ||
            !f64("amplitude", p.amplitude) || !f64("offset", p.offset) ||
            !f64("phase", p.phase_deg) || !byte("key count", p.key_count))
            return false;
        p.keys.clear();
        for (int k = 0; k < p.key_count; ++k) {
            SqpKey key;
            if (!f64("key fraction", key.fraction) || !f64("key value", key.value)) return false;
            p.keys.push_back(key);
            // A key at the very end of the event is the last one, whatever
            // the count promised.
            if (key.fraction > 0.999) break;
        }
        return f64("minimum", p.minimum) && f64("maximum", p.maximum) &&
               line("parameter text", p.text);
    }

    bool command(SqpCommand& c) {
        uint8_t count = 0;
        if (!line("command class", c.class_name) || !line("command action", c.action) ||
            !byte("parameter count", count))
            return false;
        c.params.resize(count);
        for (param_index = 0; param_index < count; ++param_index)
            if (!param(c.params[param_index])) return false;
        param_index = -1;
        return true;
    }

    bool event(SqpEvent& e) {
        uint8_t count = 0;
        if (!line("event name", e.name) || !i32("event field 2", e.aux_int) ||
            !f64("event start", e.start) || !f64("event time offset", e.time_offset) ||
            !f64("event length", e.length) || !byte("layer", e.layer) ||
            !byte("event byte 7", e.aux_byte1) || !byte("event byte 8", e.aux_byte2) ||
            !f64("speed", e.speed) || !byte("enabled", e.enabled) ||
            !byte("command count", count))
            return false;
        e.commands.resize(count);
        for (command_index = 0; command_index < count; ++command_index)
            if (!command(e.commands[command_index])) return false;
        command_index = -1;
        return true;
    }

    bool negative_count = false;

    bool header(SqpFile& f) {
        int32_t markers = 0;
        if (!line("header line 1", f.header1) || !line("header line 2", f.header2) ||
            !f64("start time", f.start) || !line("header line 4", f.aux_text) ||
            !f64("header field 5", f.aux_real1) || !f64("end time", f.end) ||
            !f64("header field 7", f.aux_real2) || !line("title", f.title) ||
            !i32("marker count", markers))
            return false;
        negative_count = markers < 0;
        // Markers are pushed as they are read: a huge count cannot make us
        // reserve memory the data does not back.
        for (int32_t m = 0; m < markers; ++m) {
            double t = 0.0;
            if (!f64("marker time", t)) return false;
            f.markers.push_back(t);
        }
        return i32("header field 11", f.aux_int);
    }
};

}  // namespace

SqpReadResult sqp_read(std::span<const uint8_t> data, SqpFile& file) {
    file = SqpFile{};
    SqpReader reader{SqpCursor(data)};
    SqpReadResult result;
    auto stop = [&]() {
        result.complete = false;
        result.negative_count = reader.negative_count;
        result.stop_offset = reader.in.pos();
        result.stopped_in = reader.where();
        result.odd_line_ends = reader.in.odd_line_ends();
        return result;
    };
    int32_t count = 0;
    if (!reader.header(file) || !reader.i32("event count", count)) return stop();
    result.header_complete = true;
    result.negative_count = reader.negative_count || count < 0;
    for (reader.event_index = 0; reader.event_index < count; ++reader.event_index) {
        SqpEvent event;
        if (!reader.event(event)) return stop();
        file.events.push_back(std::move(event));
    }
    result.complete = true;
    result.stop_offset = reader.in.pos();
    result.trailing_bytes = reader.in.left();
    result.odd_line_ends = reader.in.odd_line_ends();
    return result;
}

// ---- Writing the packed format ----------------------------------------------------

namespace {

struct SqpWriter {
    std::vector<uint8_t> out;

    void line(const std::string& text) {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back('\r');
        out.push_back('\n');
    }
    void raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    void f64(double v) { raw(&v, sizeof v); }
    void i32(int32_t v) { raw(&v, sizeof v); }
    void byte(uint8_t v) { out.push_back(v); }
    void count(std::size_t n) { byte(static_cast<uint8_t>(n)); }

    void param(const SqpParam& p) {
        line(p.name);
        byte(p.mode);
        f64(p.constant);
        f64(p.frequency);
        f64(p.amplitude);
        f64(p.offset);
        f64(p.phase_deg);
        byte(p.key_count);
        for (const SqpKey& k : p.keys) {
            f64(k.fraction);
            f64(k.value);
        }
        f64(p.minimum);
        f64(p.maximum);
        line(p.text);
    }
    void event(const SqpEvent& e) {
        line(e.name);
        i32(e.aux_int);
        f64(e.start);
        f64(e.time_offset);
        f64(e.length);
        byte(e.layer);
        byte(e.aux_byte1);
        byte(e.aux_byte2);
        f64(e.speed);
        byte(e.enabled);
        count(e.commands.size());
        for (const SqpCommand& c : e.commands) {
            line(c.class_name);
            line(c.action);
            count(c.params.size());
            for (const SqpParam& p : c.params) param(p);
        }
    }
};

}  // namespace

std::vector<uint8_t> sqp_write(const SqpFile& file) {
    SqpWriter w;
    w.line(file.header1);
    w.line(file.header2);
    w.f64(file.start);
    w.line(file.aux_text);
    w.f64(file.aux_real1);
    w.f64(file.end);
    w.f64(file.aux_real2);
    w.line(file.title);
    w.i32(static_cast<int32_t>(file.markers.size()));
    for (double m : file.markers) w.f64(m);
    w.i32(file.aux_int);
    w.i32(static_cast<int32_t>(file.events.size()));
    for (const SqpEvent& e : file.events) w.event(e);
    return std::move(w.out);
}

// ---- From the file model to the script ------------------------------------------

int32_t timeline_frames(double seconds) {
    return rnd(static_cast<long double>(seconds) * 60.0L);
}

namespace {

ShortStr script_text(const std::string& line) { return ascii_upper(short_str(line)); }

float narrow(double v) { return static_cast<float>(v); }

TimelineParam param_from_sqp(const SqpParam& p, int32_t event_length) {
    TimelineParam out;
    out.name = script_text(p.name);
    out.mode = p.mode;
    out.constant = narrow(p.constant);
    out.frequency = narrow(p.frequency);
    out.amplitude = narrow(p.amplitude);
    out.offset = narrow(p.offset);
    out.phase = static_cast<float>(static_cast<long double>(p.phase_deg) * show_pi_ld / 180.0L);
    out.minimum = narrow(p.minimum);
    out.maximum = narrow(p.maximum);
    out.text = script_text(p.text);
    if (p.key_count > 0) {
        spline_init(out.track, p.key_count);
        const long double frames = static_cast<long double>(event_length) + 1.0L;
        for (const SqpKey& key : p.keys)
            spline_add_key(out.track, rnd(frames * static_cast<long double>(key.fraction)), 0.5f,
                           narrow(key.value), 0.0f, 0.0f);
        spline_compute_tangents(out.track);
    }
    return out;
}

TimelineEvent event_from_sqp(const SqpEvent& e) {
    TimelineEvent out;
    out.start = timeline_frames(e.start);
    out.time_offset = timeline_frames(e.time_offset);
    out.length = timeline_frames(e.length);
    out.layer = e.layer;
    out.speed = narrow(e.speed);
    out.enabled = e.enabled != 0;
    out.commands.reserve(e.commands.size());
    for (const SqpCommand& c : e.commands) {
        TimelineCommand command;
        command.class_name = script_text(c.class_name);
        command.action = script_text(c.action);
        command.params.reserve(c.params.size());
        for (const SqpParam& p : c.params) command.params.push_back(param_from_sqp(p, out.length));
        out.commands.push_back(std::move(command));
    }
    return out;
}

}  // namespace

void timeline_from_sqp(const SqpFile& file, TimelineScript& script) {
    script.start_frame = timeline_frames(file.start);
    script.end_frame = timeline_frames(file.end);
    script.events.clear();
    script.events.reserve(file.events.size());
    for (const SqpEvent& e : file.events) script.events.push_back(event_from_sqp(e));
    script.marker_frames.clear();
    for (double m : file.markers) script.marker_frames.push_back(timeline_frames(m));
    std::sort(script.marker_frames.begin(), script.marker_frames.end());
}

void timeline_load_memory(TimelineScript& script, const uint8_t* data, std::size_t length) {
    // The old events, commands, parameters and keys go first, whatever the
    // new data holds.
    script = TimelineScript{};
    SqpFile file;
    sqp_read(std::span<const uint8_t>(data, data ? length : 0), file);
    timeline_from_sqp(file, script);
}

void timeline_load_file(TimelineScript& script, const char* name) {
    // A missing file loads as an empty one, which leaves an empty script.
    FileBuffer buffer;
    file_load(buffer, name);
    const std::span<const uint8_t> data = file_remaining(buffer);
    timeline_load_memory(script, data.data(), data.size());
    file_close(buffer);
}

// ---- Evaluation --------------------------------------------------------------------

namespace {

// Square roots of the triangle weights 0..256 (the widest band, 511 bins,
// has h = 255 and weights up to 256). Wider bands fall back to sqrtl.
struct RootTable {
    long double root[257];
    RootTable() {
        for (int i = 0; i <= 256; ++i) root[i] = std::sqrt(static_cast<long double>(i));
    }
};

long double weight_root(int64_t w) {
    static const RootTable table;
    if (w >= 0 && w <= 256) return table.root[w];
    return std::sqrt(static_cast<long double>(w));
}

// A weighted average over a band of the smoothed spectrum, the weights rising
// as the square root of a triangle that peaks at the band's centre; the band
// wraps around the 512 bins. 64-bit indices: a width or centre far outside
// 0..1 must not overflow.
//
// The widest band is the whole spectrum, n = 511 (512 bins). A wider width
// would only go round the bins again, billions of times for a large phase,
// so it is read as the widest band: n = min(rnd(phase x 511), 511), the sum
// below running once over 512 bins centred where the band is centred. Every
// band that fits in the bins (n up to 511, a width up to about 1) keeps its
// exact value.
long double spectrum_band(const TimelineParam& p) {
    const int64_t n = std::min<int64_t>(rnd(static_cast<long double>(p.phase) * 511.0L), spectrum_band_widest);
    const int64_t h = n / 2;
    const int64_t first = static_cast<int64_t>(rnd(static_cast<long double>(p.frequency) * 511.0L)) - h;
    long double sum = 0.0L;
    for (int64_t i = 0; i <= n; ++i) {
        ++script_state().spectrum_bins_read;
        const int64_t distance = i > h ? i - h : h - i;
        sum += static_cast<long double>(music_spectrum()[static_cast<std::size_t>((first + i) & 511)]) *
               weight_root(h + 1 - distance);
    }
    if (h >= 1) sum = sum / (static_cast<long double>(n + 1) * weight_root(h) * 0.7L);
    return static_cast<long double>(p.amplitude) * sum + static_cast<long double>(p.offset);
}

long double sine_wave(const TimelineParam& p, int32_t time, int32_t length) {
    // The length is taken as unsigned before it is halved, as the editor's
    // player did; a negative length therefore gives a very slow wave.
    const uint32_t half = static_cast<uint32_t>(length) / 2u;
    const long double angle = static_cast<long double>(p.frequency) * time * show_pi_ld /
                                  (static_cast<long double>(half) + 1.0L) +
                              p.phase;
    return std::sin(angle) * p.amplitude + p.offset;
}

float clamp_param(const TimelineParam& p, float value) {
    if (value < p.minimum) return p.minimum;
    if (value > p.maximum) return p.maximum;
    return value;
}

}  // namespace

float param_eval(const TimelineParam& param, int32_t time, int32_t length) {
    float value = param.constant;
    float y = 0.0f, z = 0.0f;
    switch (param.mode) {
        case param_mode_linear:
            spline_eval_linear(param.track, time, value, y, z);
            break;
        case param_mode_smooth:
            spline_eval_hermite(param.track, time, value, y, z);
            break;
        case param_mode_sine:
            value = static_cast<float>(sine_wave(param, time, length));
            break;
        case param_mode_spectrum:
            value = static_cast<float>(spectrum_band(param));
            break;
        default:  // the constant, also for unknown modes
            break;
    }
    return clamp_param(param, value);
}
