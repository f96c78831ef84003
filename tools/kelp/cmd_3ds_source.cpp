// The model source of kelp 3ds: a line-based text, one statement a line,
// read into a Model and printed back from one. docs/models.md describes it.
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>

#include "cmd_3ds.h"

namespace kelp3ds {

namespace {

// Reads the text form of a 3DS model into a Model and writes a Model back as such text. tokenize
// cuts the text into numbered lines of tokens; Parser::run then walks those lines, passing each to
// the reader of the open mesh or node block, or building a new item at top level. The small
// readers share the parser's current line and token position and return false once fail has stored
// a message. check_references needs a successful run first, because it looks names and indices up
// in the complete model. print_source shares the track and key tables with the reader, so the
// syntax must change on both sides together.
struct Token {
    std::string text;
    // Keeps a name apart from a keyword with the same letters: word, real and integer refuse
    // quoted tokens, and name refuses bare ones.
    bool quoted = false;
};

struct Line {
    // Counts from 1 in the source text. Lines without tokens are dropped, so the numbers of
    // neighbouring entries can have gaps.
    int number = 0;
    std::vector<Token> tokens;
};

// Splits the text into lines of tokens; false with a message on an
// unterminated string or a bad escape.
bool tokenize(const std::string& text, std::vector<Line>& lines, int& bad_line, std::string& message) {
    Line line;
    line.number = 1;
    std::size_t i = 0;
    // Ends the current line. The number goes up even when the line was blank or just a comment,
    // which keeps error messages in step with the text. Dropping empty lines also guarantees that
    // tokens[0] exists, and Parser::keyword relies on that.
    auto flush = [&]() {
        if (!line.tokens.empty()) lines.push_back(line);
        line.tokens.clear();
        ++line.number;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            flush();
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '"') {
            Token t;
            t.quoted = true;
            ++i;
            for (;;) {
                // A string must close on its own line, so a forgotten quote is reported where it
                // was opened instead of swallowing the following lines.
                if (i >= text.size() || text[i] == '\n') {
                    bad_line = line.number;
                    message = "the string has no closing quote";
                    return false;
                }
                const char d = text[i++];
                if (d == '"') break;
                // A zero byte would end the name in the file and leave the
                // rest to be read as chunks: refused as the escape is.
                if (d == '\0') {
                    bad_line = line.number;
                    message = "a name cannot hold a zero byte";
                    return false;
                }
                if (d != '\\') {
                    t.text.push_back(d);
                    continue;
                }
                // A backslash as the very last character goes back to the top of the loop, where
                // the end of the text is reported as a missing closing quote.
                if (i >= text.size()) continue;
                const char e = text[i++];
                if (e == '\\' || e == '"') {
                    t.text.push_back(e);
                } else if (e == 'x' && i + 2 <= text.size() && std::isxdigit(static_cast<unsigned char>(text[i])) &&
                           std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                    // Both characters are known to be hex digits here, so std::stoi cannot throw.
                    // Exactly two are taken: \x411 gives the byte 0x41 and then the character 1.
                    const int v = std::stoi(text.substr(i, 2), nullptr, 16);
                    i += 2;
                    if (v == 0) {
                        bad_line = line.number;
                        message = "a name cannot hold a zero byte";
                        return false;
                    }
                    t.text.push_back(static_cast<char>(v));
                } else {
                    bad_line = line.number;
                    message = "unknown escape in a string (use \\\\, \\\" or \\xHH)";
                    return false;
                }
            }
            line.tokens.push_back(t);
        } else {
            // A bare word also ends at a quote or a #, without a space: mesh"A"#x gives the word
            // mesh, the string A and a comment.
            Token t;
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n' &&
                   text[i] != '#' && text[i] != '"')
                t.text.push_back(text[i++]);
            line.tokens.push_back(t);
        }
    }
    // The last line need not end in a newline, so it is pushed here.
    flush();
    return true;
}

class Parser {
public:
    // Stores references, not copies: both strings and the model must outlive the parser, and a
    // temporary string must not be passed.
    Parser(const std::string& file, const std::string& base_dir, Model& model)
        : file_(file), base_dir_(base_dir), model_(model) {}

    bool run(const std::vector<Line>& lines, std::string& error);
    // What parses but would not make what it says, each "FILE:LINE: what".
    void check_references(std::vector<std::string>& problems) const;

private:
    const std::string& file_;
    const std::string& base_dir_;
    Model& model_;
    const Line* line_ = nullptr;
    std::size_t at_ = 0;  // next token of the current line
    std::string error_;
    // Where the faces written out by hand and the nodes came from, to name
    // their lines when they refer to what the source does not have.
    struct FaceLine {
        // Positions rather than pointers, because the items and faces vectors may move their
        // contents as they grow.
        std::size_t item, face;
        int line;
    };
    struct NodeLine {
        std::size_t item;
        int line;
    };
    std::vector<FaceLine> face_lines_;
    std::vector<NodeLine> node_lines_;

    // Returns false so that a reader can store the message and leave with a single "return
    // fail(...)". The message gets the number of the line being read.
    bool fail(const std::string& message) {
        error_ = file_ + ":" + std::to_string(line_ ? line_->number : 0) + ": " + message;
        return false;
    }
    // Needs a current line, as do the token readers below; run sets line_ before calling them.
    bool more() const { return at_ < line_->tokens.size(); }
    const std::string& keyword() const { return line_->tokens[0].text; }

    // Takes the next bare token and moves past it. On failure the position stays put, and the text
    // in "what" completes the message "expected ...".
    bool word(const char* what, std::string& out) {
        if (!more() || line_->tokens[at_].quoted) return fail(std::string("expected ") + what);
        out = line_->tokens[at_++].text;
        return true;
    }
    // Tests the next token without consuming it; the caller has to advance at_ itself on a match.
    bool peek_word(const char* w) const {
        return more() && !line_->tokens[at_].quoted && line_->tokens[at_].text == w;
    }
    bool name(std::string& out) {
        if (!more() || !line_->tokens[at_].quoted) return fail("expected a name in double quotes");
        out = line_->tokens[at_++].text;
        // The limit applies to the bytes after escapes are resolved, so \x41 counts as one. Paths
        // given to "obj" are read here too and have the same limit.
        if (out.size() > 255) return fail("a name holds at most 255 bytes");
        return true;
    }
    // Goes through real with single precision parsing. Widening that float to double and narrowing
    // it again does not change its value, whereas parsing as double first could round twice.
    // Values with "deg" are computed in double and rounded once here.
    bool number(const char* what, float& out) {
        double d;
        if (!real(what, d, true)) return false;
        out = static_cast<float>(d);
        return true;
    }
    // A float: decimal or hexadecimal as C writes them, "inf", "nan", a
    // value in degrees with the suffix "deg" (turned into radians), or the
    // exact bits as "bits:XXXXXXXX". exact_float keeps the parse in single
    // precision so that printed floats read back bit for bit.
    bool real(const char* what, double& out, bool exact_float = false) {
        if (!more() || line_->tokens[at_].quoted) return fail(std::string("expected ") + what);
        const std::string& t = line_->tokens[at_].text;
        // Thirteen characters are "bits:" plus eight hex digits; bits:3f800000 gives 1.0. A word
        // of another length falls through to the ordinary parse, which stops at the b and rejects
        // it.
        if (t.rfind("bits:", 0) == 0 && t.size() == 13) {
            char* end = nullptr;
            const unsigned long bits = std::strtoul(t.c_str() + 5, &end, 16);
            if (*end != '\0') return fail(std::string("expected ") + what + ", not \"" + t + "\"");
            out = std::bit_cast<float>(static_cast<uint32_t>(bits));
            ++at_;
            return true;
        }
        std::string body = t;
        // Needs at least one character before the suffix, so "deg" alone is not stripped and fails
        // as a number. The suffix works wherever a real is read: 90deg becomes 90 * pi / 180,
        // about 1.5708.
        const bool degrees = body.size() > 3 && body.compare(body.size() - 3, 3, "deg") == 0;
        if (degrees) body.resize(body.size() - 3);
        char* end = nullptr;
        if (exact_float && !degrees) out = std::strtof(body.c_str(), &end);
        else out = std::strtod(body.c_str(), &end);
        // The whole word must be used up, so 1.5x is refused instead of being read as 1.5. An
        // empty body is tested separately because there the end pointer is already at the
        // terminator.
        if (body.empty() || *end != '\0') return fail(std::string("expected ") + what + ", not \"" + t + "\"");
        if (degrees) out = out * std::numbers::pi / 180.0;
        ++at_;
        return true;
    }
    bool integer(const char* what, long long low, long long high, long long& out) {
        if (!more() || line_->tokens[at_].quoted) return fail(std::string("expected ") + what);
        const std::string& t = line_->tokens[at_].text;
        char* end = nullptr;
        // strtoll reports overflow through errno but does not clear it on success, so an old value
        // would otherwise make a good number fail.
        errno = 0;
        // Base 0 accepts C prefixes: 0x10 is 16 and 010 is 8.
        out = std::strtoll(t.c_str(), &end, 0);
        if (t.empty() || *end != '\0' || errno != 0)
            return fail(std::string("expected ") + what + " (a whole number), not \"" + t + "\"");
        // Callers pass the range of the type they later cast to, or a narrower one, so those casts
        // lose nothing.
        if (out < low || out > high)
            return fail(std::string(what) + " must be " + std::to_string(low) + " to " + std::to_string(high));
        ++at_;
        return true;
    }
    // Writes into out as it goes; after a failure the earlier elements are already overwritten.
    // The callers abandon the parse in that case.
    bool floats(const char* what, float* out, int n) {
        for (int i = 0; i < n; ++i)
            if (!number(what, out[i])) return false;
        return true;
    }
    // Ends a statement by refusing leftover tokens. Statements that read until more() is false
    // need no such call.
    bool done() {
        if (more()) return fail("unexpected \"" + line_->tokens[at_].text + "\" at the end of \"" + keyword() + "\"");
        return true;
    }

    bool mesh_statement(Mesh& mesh, Transform& t);
    bool node_statement(Node& node);
    bool header_fields(NodePart& part);
    bool key_statement(Node& node, uint16_t chunk);
};

// Current node numbers by name, for "parent NAME".
struct NodeNames {
    std::vector<std::pair<std::string, uint16_t>> names;
};

// Reads a name followed by "parent" and "flags" in either order; a repeated word replaces the
// earlier value. It serves both the "node" line and the "header" statement. Fields whose word is
// missing keep the defaults of NodePart.
bool Parser::header_fields(NodePart& part) {
    part.kind = NodePart::Kind::header;
    if (!name(part.name)) return false;
    while (more()) {
        std::string w;
        if (!word("\"parent\" or \"flags\"", w)) return false;
        if (w == "parent") {
            // Quotes tell a name from the other two forms: "none" in quotes looks for a node
            // called none, while the bare word means no parent.
            if (more() && line_->tokens[at_].quoted) {
                const std::string parent = line_->tokens[at_++].text;
                // The latest earlier node of that name (header or instance).
                int found = -1, ordinal = 0;
                for (const Item& item : model_.items) {
                    if (item.kind != Item::Kind::node) continue;
                    for (const NodePart& p : item.node.parts)
                        if ((p.kind == NodePart::Kind::header || p.kind == NodePart::Kind::instance) && p.name == parent)
                            found = ordinal;
                    ++ordinal;
                }
                if (found < 0) return fail("no earlier node is called \"" + parent + "\"");
                part.parent = static_cast<uint16_t>(found);
            } else if (peek_word("none")) {
                ++at_;
                part.parent = no_parent;
            } else {
                long long v;
                if (!integer("a parent node number", 0, 65535, v)) return false;
                part.parent = static_cast<uint16_t>(v);
            }
        } else if (w == "flags") {
            long long a, b;
            if (!integer("a flag word", 0, 65535, a) || !integer("a flag word", 0, 65535, b)) return false;
            part.flags1 = static_cast<uint16_t>(a);
            part.flags2 = static_cast<uint16_t>(b);
        } else {
            return fail("expected \"parent\" or \"flags\", not \"" + w + "\"");
        }
    }
    return true;
}

// Returns 0 for a word that is not a track; node_statement uses that to tell key lines from
// unknown statements.
uint16_t track_chunk(const std::string& w) {
    if (w == "position") return chunk_track_position;
    if (w == "rotation") return chunk_track_rotation;
    if (w == "scale") return chunk_track_scale;
    if (w == "fov") return chunk_track_fov;
    if (w == "roll") return chunk_track_roll;
    return 0;
}

// Which tracks a node kind carries (the engine skips the others).
bool track_allowed(uint16_t node, uint16_t track) {
    if (track == chunk_track_position) return true;
    if (track == chunk_track_rotation || track == chunk_track_scale) return node == chunk_node_object;
    // What remains here is fov and roll, which belong to cameras.
    return node == chunk_node_camera;
}

const char* node_kind_name(uint16_t chunk) {
    switch (chunk) {
    case chunk_node_camera: return "camera";
    case chunk_node_target: return "target";
    case chunk_node_light: return "light";
    default: return "object";
    }
}

const char* track_name(uint16_t chunk) {
    switch (chunk) {
    case chunk_track_rotation: return "rotation";
    case chunk_track_scale: return "scale";
    case chunk_track_fov: return "fov";
    case chunk_track_roll: return "roll";
    default: return "position";
    }
}

// Gives the count of numbers in a key: four for a rotation, one for fov or roll, three for
// position and scale. Reading and printing both use it, so they agree on the layout of a key line.
int track_values(uint16_t chunk) {
    return chunk == chunk_track_rotation ? 4 : (chunk == chunk_track_fov || chunk == chunk_track_roll) ? 1 : 3;
}

// The position of a word is both its bit in Key::flags and its index in Key::spline. Reordering
// the list would change which bit and value each word stands for in models read from or written to
// the source.
const char* const spline_words[5] = {"tension", "continuity", "bias", "ease_to", "ease_from"};

// Reads one key, made of a frame, the values of the track and any spline options. The key is built
// locally and stored after the whole line has parsed. Frames are kept in the order written,
// without sorting or a check for duplicates.
bool Parser::key_statement(Node& node, uint16_t chunk) {
    if (!track_allowed(node.chunk, chunk))
        return fail(std::string(node.chunk == chunk_node_object ? "an " : "a ") + node_kind_name(node.chunk) +
                    " node has no " + track_name(chunk) + " track");
    Key k;
    long long frame;
    if (!integer("a frame number", 0, 4294967295LL, frame)) return false;
    k.frame = static_cast<uint32_t>(frame);
    if (!floats("a key value", k.value.data(), track_values(chunk))) return false;
    while (more()) {
        std::string w;
        if (!word("a key option", w)) return false;
        int bit = -1;
        for (int b = 0; b < 5; ++b)
            if (w == spline_words[b]) bit = b;
        if (bit < 0)
            return fail("unknown key option \"" + w + "\" (tension, continuity, bias, ease_to, ease_from)");
        if (!number(spline_words[bit], k.spline[bit])) return false;
        // The bit records that the option was written, so a value of 0 stays distinct from an
        // absent one. "tension 0.5 bias 1" sets bits 0 and 2, which makes the flags 5.
        k.flags |= static_cast<uint16_t>(1u << bit);
    }
    // Joins the key to the last part if that is a track of the same kind, otherwise starts a new
    // track. Position, rotation and position lines in turn therefore give three tracks, and a
    // pivot between two position lines also splits them.
    if (node.parts.empty() || node.parts.back().kind != NodePart::Kind::track ||
        node.parts.back().track.chunk != chunk) {
        NodePart p;
        p.kind = NodePart::Kind::track;
        p.track.chunk = chunk;
        node.parts.push_back(p);
    }
    node.parts.back().track.keys.push_back(k);
    return true;
}

bool Parser::node_statement(Node& node) {
    const std::string& kw = keyword();
    NodePart part;
    if (kw == "header") {
        if (!header_fields(part)) return false;
        node.parts.push_back(part);
        return true;
    }
    if (kw == "instance") {
        part.kind = NodePart::Kind::instance;
        if (!name(part.name) || !done()) return false;
        node.parts.push_back(part);
        return true;
    }
    if (kw == "pivot") {
        part.kind = NodePart::Kind::pivot;
        if (!floats("a pivot coordinate", part.pivot.data(), 3) || !done()) return false;
        node.parts.push_back(part);
        return true;
    }
    // Starts a track explicitly, without keys. Matching key lines that follow directly are added
    // to it; this is how a source expresses an empty track, or two separate tracks of one kind in
    // a row.
    if (kw == "track") {
        std::string w;
        if (!word("a track name", w)) return false;
        const uint16_t chunk = track_chunk(w);
        if (chunk == 0) return fail("unknown track \"" + w + "\" (position, rotation, scale, fov, roll)");
        if (!track_allowed(node.chunk, chunk))
            return fail(std::string(node.chunk == chunk_node_object ? "an " : "a ") + node_kind_name(node.chunk) +
                        " node has no " + w + " track");
        if (!done()) return false;
        part.kind = NodePart::Kind::track;
        part.track.chunk = chunk;
        node.parts.push_back(part);
        return true;
    }
    if (const uint16_t chunk = track_chunk(kw)) return key_statement(node, chunk);
    return fail("unknown statement \"" + kw + "\" in a node");
}

// Handles one line inside a mesh block. Literal statements append to the mesh untouched by t;
// placement statements change t; the shape and "obj" statements hand t to their generator along
// with the mesh. The caller keeps t between lines and resets it for each new mesh.
bool Parser::mesh_statement(Mesh& mesh, Transform& t) {
    const std::string& kw = keyword();
    std::string error;
    // The generator call is this lambda's argument, so it has already run and filled error when
    // the body starts. Leftover tokens are thus found after the geometry was made, which is
    // harmless because the failure ends the parse.
    auto generated = [&](bool ok) { return ok ? done() : fail(kw + ": " + error); };
    if (kw == "vertex") {
        std::array<float, 3> v;
        if (!floats("a coordinate", v.data(), 3) || !done()) return false;
        if (mesh.vertices.size() >= max_mesh_entries) return fail("a 3DS mesh holds at most 65535 vertices");
        mesh.vertices.push_back(v);
        return true;
    }
    if (kw == "uv") {
        std::array<float, 2> v;
        if (!floats("a texture coordinate", v.data(), 2) || !done()) return false;
        if (mesh.uv.size() >= max_mesh_entries) return fail("a 3DS mesh holds at most 65535 texture coordinates");
        mesh.uv.push_back(v);
        return true;
    }
    if (kw == "face") {
        // The fourth number is optional and leaves the flags at 0. Indices are checked here just
        // for their 16-bit range, so a face may come before the vertices it names;
        // check_references compares them with the final count.
        long long i[3], flags = 0;
        for (long long& v : i)
            if (!integer("a vertex index", 0, 65535, v)) return false;
        if (more() && !integer("a flag word", 0, 65535, flags)) return false;
        if (!done()) return false;
        if (mesh.faces.size() >= max_mesh_entries) return fail("a 3DS mesh holds at most 65535 faces");
        mesh.faces.push_back({static_cast<uint16_t>(i[0]), static_cast<uint16_t>(i[1]), static_cast<uint16_t>(i[2]),
                              static_cast<uint16_t>(flags)});
        // The open mesh is already the last item, hence size() - 1. Faces from generators are not
        // recorded and so are not checked later.
        face_lines_.push_back({model_.items.size() - 1, mesh.faces.size() - 1, line_->number});
        return true;
    }
    if (kw == "matrix") {
        // Stored as data of the mesh: it neither moves the vertices nor affects the placement t. A
        // second "matrix" replaces the first.
        if (!floats("a matrix element", mesh.matrix.data(), 12) || !done()) return false;
        mesh.has_matrix = true;
        return true;
    }
    // Placement of the generated geometry that follows in this mesh.
    if (kw == "translate" || kw == "scale" || kw == "rotate") {
        // A Transform holds four columns of three numbers: elements 0 to 2, 3 to 5 and 6 to 8 are
        // the images of the x, y and z axes, and 9 to 11 are the translation.
        Transform m = transform_identity();
        if (kw == "translate") {
            if (!real("a distance", m[9]) || !real("a distance", m[10]) || !real("a distance", m[11])) return false;
        } else if (kw == "scale") {
            if (!real("a factor", m[0])) return false;
            // One factor scales evenly; otherwise all three must be given, so two factors are an
            // error.
            if (more()) {
                if (!real("a factor", m[4]) || !real("a factor", m[8])) return false;
            } else {
                m[4] = m[8] = m[0];
            }
        } else {
            double angle, x, y, z;
            // The angle is in radians unless written with "deg".
            if (!real("an angle", angle) || !real("an axis", x) || !real("an axis", y) || !real("an axis", z))
                return false;
            const double len = std::sqrt(x * x + y * y + z * z);
            // Written as a negated comparison so that a NaN length is refused too, before the
            // division.
            if (!(len > 0.0)) return fail("the rotation axis has no length");
            x /= len, y /= len, z /= len;
            // For "rotate 90deg 0 0 1", c is about 0, s is 1 and k about 1, so the first column
            // becomes (0, 1, 0): the x axis turns onto the y axis.
            const double c = std::cos(angle), s = std::sin(angle), k = 1.0 - c;
            // Columns of the rotation: images of the x, y and z axes.
            m = {c + x * x * k,     y * x * k + z * s, z * x * k - y * s, x * y * k - z * s, c + y * y * k,
                 z * y * k + x * s, x * z * k + y * s, y * z * k - x * s, c + z * z * k,     0, 0, 0};
        }
        if (!done()) return false;
        // New placement applied after the current one: t := m ∘ t.
        Transform r;
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 3; ++row)
                r[col * 3 + row] = m[row] * t[col * 3] + m[3 + row] * t[col * 3 + 1] + m[6 + row] * t[col * 3 + 2] +
                                   (col == 3 ? m[9 + row] : 0.0);
        t = r;
        return true;
    }
    if (kw == "reset") {
        t = transform_identity();
        return done();
    }
    if (kw == "box") {
        double s[3];
        for (double& v : s)
            if (!real("a size", v)) return false;
        return generated(gen_box(mesh, t, s[0], s[1], s[2], error));
    }
    if (kw == "sphere") {
        double r;
        long long seg, rings;
        if (!real("a radius", r) || !integer("segments", 3, 4096, seg) || !integer("rings", 2, 4096, rings))
            return false;
        return generated(gen_sphere(mesh, t, r, static_cast<int>(seg), static_cast<int>(rings), error));
    }
    if (kw == "icosphere") {
        double r;
        long long n;
        if (!real("a radius", r) || !integer("subdivisions", 0, 5, n)) return false;
        return generated(gen_icosphere(mesh, t, r, static_cast<int>(n), error));
    }
    if (kw == "cylinder") {
        double r, h;
        long long seg;
        if (!real("a radius", r) || !real("a height", h) || !integer("segments", 3, 4096, seg)) return false;
        return generated(gen_cylinder(mesh, t, r, h, static_cast<int>(seg), error));
    }
    if (kw == "torus") {
        double r1, r2;
        long long seg, sides;
        if (!real("a radius", r1) || !real("a tube radius", r2) || !integer("segments", 3, 4096, seg) ||
            !integer("sides", 3, 4096, sides))
            return false;
        return generated(gen_torus(mesh, t, r1, r2, static_cast<int>(seg), static_cast<int>(sides), error));
    }
    if (kw == "lathe" || kw == "extrude") {
        // Set and read for "extrude" alone; "lathe" uses seg instead.
        double first;
        long long seg = 0;
        if (kw == "lathe") {
            if (!integer("segments", 3, 4096, seg)) return false;
        } else if (!real("a depth", first)) {
            return false;
        }
        std::vector<std::array<double, 2>> points;
        // Takes the rest of the line as x y pairs, however many there are. An empty list is passed
        // on, leaving it to the generator to judge.
        while (more()) {
            std::array<double, 2> p;
            if (!real("a point coordinate", p[0])) return false;
            if (!more()) return fail("the points come in pairs; the last one has no second coordinate");
            if (!real("a point coordinate", p[1])) return false;
            points.push_back(p);
        }
        if (kw == "lathe") return generated(gen_lathe(mesh, t, static_cast<int>(seg), points, error));
        return generated(gen_extrude(mesh, t, first, points, error));
    }
    if (kw == "grid") {
        // The height parameters stay 0 when the function takes fewer than two.
        double sx, sz, p1 = 0.0, p2 = 0.0;
        long long nx, nz;
        if (!real("a width", sx) || !real("a depth", sz) || !integer("columns", 1, 4096, nx) ||
            !integer("rows", 1, 4096, nz))
            return false;
        HeightFn fn = HeightFn::flat;
        if (more()) {
            std::string f;
            if (!word("a height function", f)) return false;
            int params = 0;
            if (f == "flat") fn = HeightFn::flat;
            else if (f == "wave") fn = HeightFn::wave, params = 2;
            else if (f == "ripple") fn = HeightFn::ripple, params = 2;
            else if (f == "dome") fn = HeightFn::dome, params = 1;
            else if (f == "saddle") fn = HeightFn::saddle, params = 1;
            else return fail("unknown height function \"" + f + "\" (flat, wave, ripple, dome, saddle)");
            // Once a function is named, its parameters are required: two for wave and ripple, one
            // for dome and saddle, none for flat.
            if (params >= 1 && !real("a height parameter", p1)) return false;
            if (params >= 2 && !real("a height parameter", p2)) return false;
        }
        return generated(gen_grid(mesh, t, sx, sz, static_cast<int>(nx), static_cast<int>(nz), fn, p1, p2, error));
    }
    if (kw == "obj") {
        std::string path;
        if (!name(path)) return false;
        // Relative paths are joined to base_dir_ by plain concatenation, so base_dir_ has to bring
        // its own trailing slash: "models/" and "a.obj" give "models/a.obj". An absolute path is
        // used as written.
        if (!path.empty() && path[0] != '/') path = base_dir_ + path;
        return generated(import_obj(mesh, t, path, error));
    }
    return fail("unknown statement \"" + kw + "\" in a mesh");
}

// Keeps track of the open block and stops at the first error. Blocks do not nest: inside one,
// lines other than "end" go to its statement reader, which does not know "mesh" or "node". After a
// failure the model still holds what was read up to that point.
bool Parser::run(const std::vector<Line>& lines, std::string& error) {
    enum class Block { none, mesh, node } block = Block::none;
    int block_line = 0;
    Transform t = transform_identity();
    // Called on the spot, so that its many early returns meet at one place where the message is
    // copied to the caller.
    auto ok = [&]() -> bool {
        for (const Line& l : lines) {
            line_ = &l;
            // Token 0 is the keyword, so the readers start at the one after it.
            at_ = 1;
            const std::string& kw = keyword();
            if (l.tokens[0].quoted) return fail("a statement starts with a keyword, not a string");
            // Handled before the block readers, so that a single test closes both kinds of block.
            if (kw == "end") {
                if (block == Block::none) return fail("\"end\" without a \"mesh\" or \"node\" to close");
                if (!done()) return false;
                block = Block::none;
                continue;
            }
            if (block == Block::mesh) {
                // The open block is the last item, because nothing else is pushed to the model
                // until its "end".
                if (!mesh_statement(model_.items.back().mesh, t)) return false;
                continue;
            }
            if (block == Block::node) {
                if (!node_statement(model_.items.back().node)) return false;
                continue;
            }
            // Built locally and pushed after the line has parsed, so a bad opening line leaves no
            // half-filled item behind.
            Item item;
            if (kw == "ambient") {
                item.kind = Item::Kind::ambient;
                if (!floats("a colour component", item.ambient.data(), 3) || !done()) return false;
            } else if (kw == "segment") {
                item.kind = Item::Kind::segment;
                long long a, b;
                if (!integer("a start frame", 0, 4294967295LL, a) || !integer("an end frame", 0, 4294967295LL, b) ||
                    !done())
                    return false;
                item.segment_start = static_cast<uint32_t>(a);
                item.segment_end = static_cast<uint32_t>(b);
            } else if (kw == "mesh") {
                item.kind = Item::Kind::mesh;
                if (!name(item.mesh.name) || !done()) return false;
                block = Block::mesh;
                block_line = l.number;
                // Placement does not carry over from one mesh to the next.
                t = transform_identity();
            } else if (kw == "light") {
                item.kind = Item::Kind::light;
                if (!name(item.light.name) || !floats("a position coordinate", item.light.position.data(), 3))
                    return false;
                // White unless the line goes on with "color" and three components.
                item.light.color = {1.0f, 1.0f, 1.0f};
                if (more()) {
                    std::string w;
                    if (!word("\"color\"", w)) return false;
                    if (w != "color") return fail("expected \"color\", not \"" + w + "\"");
                    if (!floats("a colour component", item.light.color.data(), 3)) return false;
                }
                if (!done()) return false;
            } else if (kw == "camera") {
                item.kind = Item::Kind::camera;
                Camera& c = item.camera;
                c.lens = 50.0f;
                if (!name(c.name)) return false;
                // The options come in any order, so these record whether the two required ones
                // were seen. Lens has its own default above.
                bool position = false, target = false;
                while (more()) {
                    std::string w;
                    if (!word("\"position\", \"target\", \"bank\" or \"lens\"", w)) return false;
                    if (w == "position") {
                        if (!floats("a position coordinate", c.position.data(), 3)) return false;
                        position = true;
                    } else if (w == "target") {
                        if (!floats("a target coordinate", c.target.data(), 3)) return false;
                        target = true;
                    } else if (w == "bank") {
                        if (!number("a bank angle", c.bank)) return false;
                    } else if (w == "lens") {
                        if (!number("a lens in millimetres", c.lens)) return false;
                    } else {
                        return fail("expected \"position\", \"target\", \"bank\" or \"lens\", not \"" + w + "\"");
                    }
                }
                if (!position || !target) return fail("a camera needs a position and a target");
            } else if (kw == "node") {
                item.kind = Item::Kind::node;
                std::string kind;
                if (!word("a node kind (object, camera, target, light)", kind)) return false;
                if (kind == "object") item.node.chunk = chunk_node_object;
                else if (kind == "camera") item.node.chunk = chunk_node_camera;
                else if (kind == "target") item.node.chunk = chunk_node_target;
                else if (kind == "light") item.node.chunk = chunk_node_light;
                else return fail("unknown node kind \"" + kind + "\" (object, camera, target, light)");
                // A bare "node object" is accepted and gets no header part; a "header" statement
                // in the block can add one later.
                if (more()) {
                    NodePart header;
                    if (!header_fields(header)) return false;
                    item.node.parts.push_back(header);
                }
                block = Block::node;
                block_line = l.number;
                // The item is pushed further down, so its index is the present size, not size - 1
                // as for faces.
                node_lines_.push_back({model_.items.size(), l.number});
            } else {
                return fail("unknown statement \"" + kw + "\"");
            }
            model_.items.push_back(std::move(item));
        }
        if (block != Block::none) {
            // The message names the line that opened the block, not the last line read, so it is
            // put together here instead of by fail.
            line_ = nullptr;
            error_ = file_ + ":" + std::to_string(block_line) + ": this \"" +
                     (block == Block::mesh ? "mesh" : "node") + "\" has no \"end\"";
            return false;
        }
        return true;
    }();
    if (!ok) error = error_;
    return ok;
}

// ---------------------------------------------------------------------------
// Printing

std::string fmt(float f) {
    // Printing "nan" would lose the sign and payload, so the bits are written out. The eight
    // digits are padded with zeros because real accepts exactly that length.
    if (std::isnan(f)) {
        char b[16];
        std::snprintf(b, sizeof b, "bits:%08x", std::bit_cast<uint32_t>(f));
        return b;
    }
    char b[32];
    // Nine significant digits are enough to recover any float exactly: 0.1f prints as 0.100000001
    // and reads back to the same value. Infinities print as "inf" or "-inf", which real accepts.
    std::snprintf(b, sizeof b, "%.9g", static_cast<double>(f));
    return b;
}

std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Without the cast, where char is signed, the byte 0xC3 would be negative, taken for a
        // control character and printed as ffffffc3.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            // Turns a string into the form tokenize reads. A newline becomes \x0a, which keeps a
            // name on one line, and bytes from 0x7F up are escaped so that the output is plain
            // ASCII.
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", u);
            out += b;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string header_text(const NodePart& p) {
    // The parent is printed as a number because names may repeat. A missing parent and two zero
    // flags are left out; header_fields then keeps the NodePart defaults, so those must remain
    // no_parent and zero for the text to read back the same.
    std::string s = quote(p.name);
    if (p.parent != no_parent) s += " parent " + std::to_string(p.parent);
    if (p.flags1 != 0 || p.flags2 != 0) s += " flags " + std::to_string(p.flags1) + " " + std::to_string(p.flags2);
    return s;
}

}  // namespace

// Appends messages and changes nothing in the model. It runs after the whole source is read, so a
// node may come before the mesh, camera or light it refers to.
void Parser::check_references(std::vector<std::string>& problems) const {
    const auto at = [&](int line) { return file_ + ":" + std::to_string(line) + ": "; };
    for (const FaceLine& f : face_lines_) {
        const Mesh& mesh = model_.items[f.item].mesh;
        const Face& face = mesh.faces[f.face];
        for (const uint16_t v : {face.a, face.b, face.c}) {
            // Valid indices are 0 to size - 1: with 8 vertices, 7 passes and 8 is reported.
            if (v < mesh.vertices.size()) continue;
            problems.push_back(at(f.line) + "face " + std::to_string(face.a) + " " + std::to_string(face.b) + " " +
                               std::to_string(face.c) + " names vertex " + std::to_string(v) + ", but mesh " +
                               quote(mesh.name) + " has " + std::to_string(mesh.vertices.size()) +
                               " vertices (0 to " + std::to_string(static_cast<long>(mesh.vertices.size()) - 1) +
                               "); the engine would drop the face");
            // One message per face, even if several of its indices are out of range.
            break;
        }
    }
    for (const NodeLine& n : node_lines_) {
        const Node& node = model_.items[n.item].node;
        // The engine finds a node's record by the name in its first header;
        // a node without one animates nothing, as written.
        const NodePart* header = nullptr;
        for (const NodePart& p : node.parts)
            if (p.kind == NodePart::Kind::header) {
                header = &p;
                break;
            }
        if (header == nullptr) continue;
        // Object nodes with this name stand for no mesh, so none is looked for.
        if (node.chunk == chunk_node_object && header->name == "$$$DUMMY") continue;
        // Names must match exactly, and the kind of record must fit the node. A target node is
        // looked up among the cameras, since it carries the name of the camera it belongs to.
        bool found = false;
        for (const Item& item : model_.items) {
            if (node.chunk == chunk_node_object && item.kind == Item::Kind::mesh) found |= item.mesh.name == header->name;
            if ((node.chunk == chunk_node_camera || node.chunk == chunk_node_target) && item.kind == Item::Kind::camera)
                found |= item.camera.name == header->name;
            if (node.chunk == chunk_node_light && item.kind == Item::Kind::light) found |= item.light.name == header->name;
        }
        if (found) continue;
        const char* record = node.chunk == chunk_node_object ? "mesh" : node.chunk == chunk_node_light ? "light" : "camera";
        problems.push_back(at(n.line) + node_kind_name(node.chunk) + " node " + quote(header->name) +
                           ": the source has no " + record + " of that name; the node would animate nothing");
    }
}

// Reads a whole source in one call. The model is cleared first, so earlier contents are lost even
// if the parse fails. Failure returns false with a message in error; findings about references go
// to problems, if given, and leave the result true.
bool parse_source(const std::string& text, const std::string& file_name, const std::string& base_dir, Model& model,
                  std::string& error, std::vector<std::string>* problems) {
    model = Model{};
    std::vector<Line> lines;
    int bad_line = 0;
    std::string message;
    // The whole text is split before any statement is read, so a bad string near the end is
    // reported ahead of a wrong statement near the start.
    if (!tokenize(text, lines, bad_line, message)) {
        error = file_name + ":" + std::to_string(bad_line) + ": " + message;
        return false;
    }
    Parser p(file_name, base_dir, model);
    if (!p.run(lines, error)) return false;
    if (problems != nullptr) p.check_references(*problems);
    return true;
}

// Writes the items in model order, which matters because parents are numbered by the order of the
// nodes. Generators and placements are not part of what is printed: a mesh made by "box" comes out
// as plain vertices and faces.
std::string print_source(const Model& model, const std::string& origin) {
    std::string out = "# 3DS model source";
    if (!origin.empty()) out += ", made by \"kelp 3ds source\" from " + origin;
    out += "\n";
    auto line = [&](const std::string& s) { out += s + "\n"; };
    // Puts a space before each number, so the result can follow a keyword or name directly.
    auto vec = [](const float* v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += " " + fmt(v[i]);
        return s;
    };
    for (const Item& item : model.items) {
        switch (item.kind) {
        case Item::Kind::ambient:
            line("\nambient" + vec(item.ambient.data(), 3));
            break;
        case Item::Kind::segment:
            line("\nsegment " + std::to_string(item.segment_start) + " " + std::to_string(item.segment_end));
            break;
        case Item::Kind::light:
            line("\nlight " + quote(item.light.name) + vec(item.light.position.data(), 3) + " color" +
                 vec(item.light.color.data(), 3));
            break;
        case Item::Kind::camera: {
            const Camera& c = item.camera;
            line("\ncamera " + quote(c.name) + " position" + vec(c.position.data(), 3) + " target" +
                 vec(c.target.data(), 3) + " bank " + fmt(c.bank) + " lens " + fmt(c.lens));
            break;
        }
        case Item::Kind::mesh: {
            const Mesh& m = item.mesh;
            line("\nmesh " + quote(m.name));
            if (m.has_matrix) line("  matrix" + vec(m.matrix.data(), 12));
            for (const auto& v : m.vertices) line("  vertex" + vec(v.data(), 3));
            for (const auto& t : m.uv) line("  uv" + vec(t.data(), 2));
            for (const Face& f : m.faces)
                line("  face " + std::to_string(f.a) + " " + std::to_string(f.b) + " " + std::to_string(f.c) + " " +
                     std::to_string(f.flags));
            line("end");
            break;
        }
        case Item::Kind::node: {
            const Node& n = item.node;
            // A header in first place goes on the "node" line itself, and the loop below then
            // starts at part 1. Headers further on are printed as statements, so the order of the
            // parts is kept.
            std::size_t first = 0;
            std::string head = std::string("\nnode ") + node_kind_name(n.chunk);
            if (!n.parts.empty() && n.parts[0].kind == NodePart::Kind::header) {
                head += " " + header_text(n.parts[0]);
                first = 1;
            }
            line(head);
            // The kind of the last printed track if the next key line could still join it, or 0,
            // which matches no track.
            uint16_t previous_track = 0;
            for (std::size_t i = first; i < n.parts.size(); ++i) {
                const NodePart& p = n.parts[i];
                // Another part in between already makes key_statement start a new track, so no
                // explicit "track" line is needed after it.
                if (p.kind != NodePart::Kind::track) previous_track = 0;
                switch (p.kind) {
                case NodePart::Kind::header: line("  header " + header_text(p)); break;
                case NodePart::Kind::instance: line("  instance " + quote(p.name)); break;
                case NodePart::Kind::pivot: line("  pivot" + vec(p.pivot.data(), 3)); break;
                case NodePart::Kind::track: {
                    // An empty track needs its "track" line as well, since no key line would
                    // create it.
                    const Track& t = p.track;
                    // The engine ignores tracks a node kind does not have.
                    if (!track_allowed(n.chunk, t.chunk)) break;
                    // Keys of the same kind right after one another would
                    // join the earlier track: an explicit start keeps them apart.
                    if (t.keys.empty() || previous_track == t.chunk) line(std::string("  track ") + track_name(t.chunk));
                    // Set just for tracks that were printed. If a track between two position
                    // tracks is skipped, the two end up next to each other in the text, and the
                    // second still gets its "track" line.
                    previous_track = t.chunk;
                    for (const Key& k : t.keys) {
                        std::string s = std::string("  ") + track_name(t.chunk) + " " + std::to_string(k.frame) +
                                        vec(k.value.data(), track_values(t.chunk));
                        // Prints the options whose bit is set, even with the value 0, so that
                        // reading the line gives these flags back.
                        for (int b = 0; b < 5; ++b)
                            if (k.flags & (1u << b)) s += std::string(" ") + spline_words[b] + " " + fmt(k.spline[b]);
                        line(s);
                    }
                    break;
                }
                }
            }
            line("end");
            break;
        }
        }
    }
    return out;
}

}  // namespace kelp3ds
