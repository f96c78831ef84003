// kelp 3ds view: one model drawn alone by the engine's own scene pass, into
// an off-screen GLX buffer, and written as a PNG. The camera is the
// engine's (its up vector, its fixed 45 degree, 4:3 projection), placed on
// a sphere round the model's box so that the whole model fits; a model
// without lights of its own gets one white light that turns with the
// camera, so the side in view is always lit.
#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "cmd_3ds.h"
#include "image/image.h"
#include "kelp.h"
#include "render/render.h"
#include "scene/scene.h"

namespace kelp3ds {
namespace {

// Largest width or height parse_view_size lets through. At 2048x2048 the pixel buffer in run_view
// takes 2048 * 2048 * 3 = 12,582,912 bytes, and run_view holds a second one of the same size for
// the flipped image.
constexpr int32_t view_max_side = 2048;
constexpr double fov_y_degrees = 45.0;  // the engine's projection
constexpr double aspect = 1.3333;
constexpr double engine_near = 1.0;
constexpr double pi = 3.14159265358979323846;

// Compares the last four characters after folding ASCII capitals by hand, so the result does not
// depend on the locale: "SHIP.3DS" matches, "ship.3ds.txt" does not.
bool is_3ds_name(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    return ext == ".3ds";
}

// The whole text must be the number. strtod stops at the first character it cannot use, so "30deg"
// leaves end short of the full length and fails. On empty text end equals begin, which would pass
// that test, hence the separate check. Infinities and NaN are refused, and out is written only on
// success.
bool parse_number(const std::string& text, double& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    if (text.empty() || end != begin + text.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Reads "320x240" as the digits on either side of the first x. Both from_chars calls must stop
// exactly at the end of their part, so "320x", "320 x240" and "320x240x2" all fail. w and h change
// only on success, which keeps the caller's defaults intact otherwise.
bool parse_view_size(const std::string& text, int32_t& w, int32_t& h) {
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    int a = 0, b = 0;
    const char* s = text.data();
    const auto ra = std::from_chars(s, s + x, a);
    const auto rb = std::from_chars(s + x + 1, s + text.size(), b);
    if (ra.ec != std::errc() || ra.ptr != s + x || rb.ec != std::errc() || rb.ptr != s + text.size()) return false;
    // from_chars accepts a minus sign, so negative sides get as far as this test and are refused
    // here along with zero.
    if (a < 1 || b < 1 || a > view_max_side || b > view_max_side) return false;
    w = a;
    h = b;
    return true;
}

// An off-screen buffer of the display with a context current on it; all
// undone by the destructor.
struct Offscreen {
    Display* display = nullptr;
    GLXPbuffer buffer = 0;
    GLXContext context = nullptr;

    Offscreen() = default;
    Offscreen(const Offscreen&) = delete;
    Offscreen& operator=(const Offscreen&) = delete;
    // A null display means open() got nothing, so there is nothing to undo. Otherwise the context
    // is released from the thread before it and its buffer are destroyed, and the connection they
    // belong to closes last. The separate tests cover an open() that failed halfway.
    ~Offscreen() {
        if (!display) return;
        glXMakeContextCurrent(display, None, None, nullptr);
        if (context) glXDestroyContext(display, context);
        if (buffer) glXDestroyPbuffer(display, buffer);
        XCloseDisplay(display);
    }

    // Call it once per object: a second call would overwrite the handles and leak the first set.
    // On failure it fills error and leaves whatever it had already made in the members, for the
    // destructor to release.
    bool open(int32_t width, int32_t height, std::string& error) {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) {
            error = "no display: kelp 3ds view draws with OpenGL and needs an X display "
                    "(DISPLAY is not set; run it under xvfb-run for none of your own)";
            return false;
        }
        // With a null name Xlib reads DISPLAY itself; the name fetched above serves the empty
        // check and the error message.
        display = XOpenDisplay(nullptr);
        if (!display) {
            error = std::string("cannot open the display \"") + name + "\"";
            return false;
        }
        // Pairs of attribute and value, ended by None. The sizes are minimums, so the chosen
        // config may have more bits. Asking for no double buffer is what makes run_view draw to
        // and read from GL_FRONT.
        const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                                  GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 24,
                                  GLX_STENCIL_SIZE, 8, GLX_DOUBLEBUFFER, False, None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
        if (!configs || count < 1) {
            if (configs) XFree(configs);
            error = "the display offers no off-screen OpenGL buffer of 8-bit colour and a depth buffer";
            return false;
        }
        // The handle is copied out before the array goes: XFree releases the list, while the
        // config itself stays valid for the calls below.
        const GLXFBConfig config = configs[0];
        XFree(configs);
        const int buffer_attributes[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
        buffer = glXCreatePbuffer(display, config, buffer_attributes);
        context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
        // The same buffer is bound for drawing and for reading, so glReadPixels returns what the
        // scene pass drew.
        if (!buffer || !context || !glXMakeContextCurrent(display, buffer, buffer, context)) {
            error = "cannot make an OpenGL context on an off-screen buffer of the display";
            return false;
        }
        return true;
    }
};

struct Box {
    // The corners start inside out, lo at the largest float and hi at the most negative, so the
    // first vertex added sets both. Until then they are meaningless, and empty must be tested
    // before they are used.
    Vec3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    Vec3 hi{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
    bool empty = true;
    void add(const Vec3& v) {
        // One NaN or infinite coordinate would spoil the radius and with it the camera, so such a
        // vertex is left out whole. A model with no finite vertex stays empty.
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return;
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
        empty = false;
    }
};

// Every drawn vertex where the scene pass puts it at frame 0.
Box scene_box(const Scene& scene) {
    Box box;
    for (std::size_t i = 0; i < scene.objects.size(); ++i) {
        const SceneObject& o = scene.objects[i];
        if (o.is_dummy) continue;
        const Mat4 m = object_matrix(scene, static_cast<int32_t>(i), 0, true, false);
        for (const Vec3& v : o.mesh.vertices) box.add(matrix_transform_point(m, v));
    }
    return box;
}

// Both kinds of input end as 3DS bytes: a .3ds file is read as it is, a model source is parsed and
// turned into the same format in memory. run_view therefore has a single loading path.
bool load_model_bytes(const std::string& path, std::vector<uint8_t>& bytes) {
    if (is_3ds_name(path)) return kelp::read_nonempty_input(path, bytes);
    std::vector<uint8_t> text;
    if (!kelp::read_input(path, text)) return false;
    Model model;
    std::string error;
    std::vector<std::string> problems;
    const std::size_t slash = path.find_last_of('/');
    // Keeps the trailing slash: "models/ship.txt" gives "models/", and a bare file name gives an
    // empty string.
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (!parse_source(std::string(text.begin(), text.end()), path, dir, model, error, &problems)) {
        kelp::fail(error);
        return false;
    }
    // parse_source can succeed and still list problems. Each one is reported, and a single one is
    // enough to refuse the model.
    if (!problems.empty()) {
        for (const std::string& p : problems) kelp::fail(p);
        return false;
    }
    bytes = write_3ds(model);
    return true;
}

constexpr const char* view_usage =
    "usage: kelp 3ds view MODEL OUT.png [--size WxH] [--yaw DEG] [--pitch DEG]\n"
    "MODEL is a 3DS file (by its .3ds ending) or a model source. Draws the model\n"
    "alone, at frame 0, with the engine's scene pass: its own lights (one white\n"
    "light beside the camera when it has none), black behind it, the engine's\n"
    "camera (45 degrees high, 4:3) fitted round the model's box. Yaw 0 and pitch\n"
    "0 look from -y towards +y; yaw turns the camera round the z axis, pitch\n"
    "raises it towards the picture's top. --size defaults to 320x240, at most\n"
    "2048 a side. Needs an X display (xvfb-run gives one).\n";

}  // namespace

int run_view(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    int32_t width = 320, height = 240;
    double yaw = 0.0, pitch = 0.0;
    // Starts at 1, so args[0] is not looked at. Options and file names may come in any order, and
    // a repeated option keeps its last value.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(view_usage, stdout);
            return kelp::exit_ok;
        }
        if (a == "--size" || a == "--yaw" || a == "--pitch") {
            if (i + 1 >= args.size()) return kelp::usage_error(view_usage, "option " + a + " needs a value");
            // The value is taken whatever it looks like, so "--yaw -30" works.
            const std::string& v = args[++i];
            if (a == "--size") {
                if (!parse_view_size(v, width, height))
                    return kelp::usage_error(view_usage, "expected --size WxH with both sides 1 to 2048, got \"" + v + "\"");
            } else {
                double d = 0;
                // parse_number has already refused NaN, which would slip past the comparison with
                // 1.0e6.
                if (!parse_number(v, d) || std::fabs(d) > 1.0e6)
                    return kelp::usage_error(view_usage, a + " needs a number of degrees, got \"" + v + "\"");
                (a == "--yaw" ? yaw : pitch) = d;
            }
        } else if (a.rfind("--", 0) == 0) {
            return kelp::usage_error(view_usage, "unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return kelp::usage_error(view_usage, "expected: kelp 3ds view MODEL OUT.png");

    std::vector<uint8_t> bytes;
    if (!load_model_bytes(files[0], bytes)) return kelp::exit_failed;

    Scene scene;
    scene_init(scene, files[0]);
    load_3ds_memory(bytes, files[0], scene);
    const Box box = scene_box(scene);
    if (box.empty) return kelp::fail(files[0] + ": the model has no vertices to draw");

    // The camera on a sphere round the box's centre, far enough for the
    // sphere round the box to fit the picture's height (the narrower angle).
    const double cx = (box.lo.x + static_cast<double>(box.hi.x)) / 2, cy = (box.lo.y + static_cast<double>(box.hi.y)) / 2,
                 cz = (box.lo.z + static_cast<double>(box.hi.z)) / 2;
    // One operand is widened before the subtraction, so opposite corners near the float limits do
    // not overflow.
    const double dx = box.hi.x - static_cast<double>(box.lo.x), dy = box.hi.y - static_cast<double>(box.lo.y),
                 dz = box.hi.z - static_cast<double>(box.lo.z);
    // Half the box's diagonal: a box of 2 by 2 by 1 has diagonal 3 and radius 1.5. The floor keeps
    // a model of a single point from putting the camera on its own target.
    const double radius = std::max(1.0e-3, std::sqrt(dx * dx + dy * dy + dz * dz) / 2);
    // Sine rather than tangent, because the edge of the view touches the sphere at a tangent
    // instead of crossing it at the centre's depth. Radius 1.5 gives 1.5 / sin(22.5 degrees) =
    // 3.92, and the 5 percent margin makes it about 4.12.
    const double distance = radius / std::sin(fov_y_degrees / 2 * pi / 180) * 1.05;
    // At a pitch of 90 the view direction would be parallel to the up vector and leave the
    // camera's roll undefined, so pitch stops at 89. Yaw needs no limit here, as sine and cosine
    // wrap.
    const double ya = yaw * pi / 180, pa = std::clamp(pitch, -89.0, 89.0) * pi / 180;
    // The engine's up vector is -z: the picture's top is towards -z.
    const double ex = cx - distance * std::cos(pa) * std::sin(ya);
    // With yaw 0 and pitch 0 the eye is at (cx, cy - distance, cz); yaw 90 moves it to (cx -
    // distance, cy, cz), looking towards +x.
    const double ey = cy - distance * std::cos(pa) * std::cos(ya);
    const double ez = cz - distance * std::sin(pa);

    SceneCamera camera;
    camera.name = "VIEW";
    camera.position = to_vec(ex, ey, ez);
    camera.target = to_vec(cx, cy, cz);
    // Replaces whatever cameras the model brought, so index 0 is the one placed here.
    scene.cameras.assign(1, camera);
    scene.current_camera = 0;
    if (scene.lights.empty()) {
        // Up and to the left of the camera, as a photographer's key light.
        SceneLight light;
        light.name = "VIEW";
        const double lx = -std::cos(ya), ly = std::sin(ya);  // the camera's left
        light.position = to_vec(ex + lx * distance * 0.5, ey + ly * distance * 0.5, ez - distance * 0.5);
        light.color = Vec3{1.0f, 1.0f, 1.0f};
        scene.lights.push_back(light);
    }

    Offscreen gl;
    std::string error;
    if (!gl.open(width, height, error)) return kelp::fail(error);

    // The engine's fixed state (as its display sets it up) and projection;
    // only the near plane comes closer for a model smaller than it.
    glDrawBuffer(GL_FRONT);
    // A single-buffered config has no back buffer to name.
    glReadBuffer(GL_FRONT);
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    // Normals are rescaled to unit length after the transform; without it scaled objects would be
    // lit too brightly or too dimly.
    glEnable(GL_NORMALIZE);
    glEnable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // For radius 1.5 half the gap in front of the sphere is about 1.31, so the engine's 1.0
    // stands. For radius 0.1 it is about 0.087, and that is used, or the model would be clipped
    // away.
    const double near_plane = std::min(engine_near, std::max(1.0e-4, (distance - radius) * 0.5));
    gluPerspective(fov_y_degrees, aspect, near_plane, distance + radius * 2 + 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    scene_render(scene, 0, 0);
    glFinish();

    std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // The default alignment of 4 pads each row: at width 321 a row of 963 bytes would take 964,
    // and the read would run past the end of rgb.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    PngImage image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.channels = 3;
    image.pixels.resize(rgb.size());
    // OpenGL's rows start at the bottom, a PNG's at the top.
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    // At height 240, output row 0 is copied from row 239 and output row 239 from row 0.
    for (int32_t y = 0; y < height; ++y)
        std::copy_n(rgb.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(height - 1 - y)), row,
                    image.pixels.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(y)));
    if (!png_write_file(files[1], image, error)) return kelp::fail(error);
    return kelp::exit_ok;
}

}  // namespace kelp3ds
