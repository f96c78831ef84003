#include "platform/launcher_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <utility>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include "platform/platform.h"
#include "platform/platform_local.h"

namespace {

constexpr int window_width = 210;
constexpr int window_height = 325;
// The lists show one line; their menus open below them.
constexpr int list_height = 21;
// Small enough that the longest box text fits the 210-pixel window.
constexpr int text_size = 11;

// The window manager's decoration hints (the Motif ones, which every common
// window manager reads): a frame, but no title bar.
constexpr long mwm_hints_decorations = 1L << 1;
constexpr long mwm_decor_all = 1L << 0;
constexpr long mwm_decor_border = 1L << 1;
constexpr long mwm_decor_title = 1L << 3;

// The start button is the window's default button: Return presses it
// wherever the focus is, unless the focused control uses the key itself.
class StartButton : public Fl_Button {
public:
    using Fl_Button::Fl_Button;
    int handle(int event) override {
        if ((event == FL_SHORTCUT || event == FL_KEYBOARD) &&
            (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
            do_callback();
            return 1;
        }
        return Fl_Button::handle(event);
    }
};

struct ListItems {
    std::vector<std::string> texts;
    std::vector<Fl_Menu_Item> items;
};

struct LauncherWindow {
    std::unique_ptr<Fl_Window> window;
    Fl_Check_Button* fullscreen = nullptr;
    Fl_Check_Button* compression = nullptr;
    Fl_Check_Button* trilinear = nullptr;
    Fl_Choice* resolution = nullptr;
    Fl_Choice* texture = nullptr;
    Fl_Choice* sound = nullptr;
    StartButton* start = nullptr;
    Fl_Button* quit = nullptr;
    std::vector<Fl_Box*> labels;
    // The menus point into these; they live as long as the window.
    ListItems resolution_items, texture_items, sound_items;
    bool done = false;
    LauncherOutcome outcome = LauncherOutcome::start;
    LauncherChoices* choices = nullptr;
};

struct LauncherState {
    LauncherWindow* shown = nullptr;
    std::function<void()> test_hook;
};

LauncherState& launcher_state() {
    static LauncherState state;
    return state;
}

// Menu items with the texts as they are: Fl_Choice::add would read "/" in
// "800x600 / 32" as a submenu separator.
void fill_list(Fl_Choice* list, ListItems& storage, const std::vector<std::string>& texts) {
    storage.texts = texts;
    storage.items.assign(texts.size() + 1, Fl_Menu_Item{});
    for (std::size_t i = 0; i < texts.size(); ++i) {
        storage.items[i].label(storage.texts[i].c_str());
        storage.items[i].labelsize(text_size);
    }
    list->menu(storage.items.data());
}

void select_in(Fl_Choice* list, int32_t index) {
    if (index >= 0 && index < list->size() - 1) list->value(static_cast<int>(index));
    else list->value(static_cast<const Fl_Menu_Item*>(nullptr));
}

// Every way of closing but "Outta here!" starts the show with what the
// controls show now.
void close_and_start(LauncherWindow& w) {
    LauncherChoices& c = *w.choices;
    c.fullscreen = w.fullscreen->value() != 0;
    c.compression = w.compression->value() != 0;
    c.trilinear = w.trilinear->value() != 0;
    c.resolution = w.resolution->value();
    c.texture = w.texture->value();
    c.sound = w.sound->value();
    w.outcome = LauncherOutcome::start;
    w.done = true;
    w.window->hide();
}

void on_window(Fl_Widget*, void* data) {
    auto& w = *static_cast<LauncherWindow*>(data);
    // Escape is no close command of this window: FLTK would otherwise close
    // it, which starts the show.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    close_and_start(w);
}

void on_start(Fl_Widget*, void* data) { close_and_start(*static_cast<LauncherWindow*>(data)); }

void on_quit(Fl_Widget*, void* data) {
    auto& w = *static_cast<LauncherWindow*>(data);
    w.outcome = LauncherOutcome::quit;
    w.done = true;
    w.window->hide();
}

void style(Fl_Widget* widget) {
    widget->labelsize(text_size);
    widget->labelfont(FL_HELVETICA);
}

Fl_Check_Button* add_box(int y, const char* text) {
    auto* box = new Fl_Check_Button(20, y, 175, 20, text);
    style(box);
    return box;
}

Fl_Choice* add_list(int y) {
    auto* list = new Fl_Choice(20, y, 135, list_height);
    style(list);
    list->textsize(text_size);
    return list;
}

void add_label(LauncherWindow& w, int y, const char* text) {
    auto* label = new Fl_Box(10, y, 190, 16, text);
    style(label);
    label->box(FL_NO_BOX);
    label->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE);
    label->labelcolor(fl_rgb_color(0, 0, 128));
    w.labels.push_back(label);
}

void build(LauncherWindow& w, const LauncherLists& lists) {
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_xywh(sx, sy, sw, sh, 0);
    w.window = std::make_unique<Fl_Window>(sx + (sw - window_width) / 2, sy + (sh - window_height) / 2,
                                           window_width, window_height, "glKELP System Launcher");
    w.window->box(FL_UP_BOX);
    w.window->callback(on_window, &w);
    // In the order the window has always made them.
    w.fullscreen = add_box(60, "Fullscreen");
    w.compression = add_box(140, "Compression (Ugly+Fast)");
    w.trilinear = add_box(160, "TriLinear Filter (Pretty+Slow)");
    w.resolution = add_list(33);
    w.texture = add_list(113);
    w.sound = add_list(213);
    w.start = new StartButton(10, 270, 75, 22, "Let's trip!");
    style(w.start);
    w.start->callback(on_start, &w);
    w.quit = new Fl_Button(120, 270, 75, 22, "Outta here!");
    style(w.quit);
    w.quit->callback(on_quit, &w);
    add_label(w, 10, "Resolution / Bits");
    add_label(w, 90, "Textures");
    add_label(w, 190, "Sound Driver");
    w.window->end();

    w.fullscreen->value(1);
    w.compression->value(1);
    w.trilinear->value(1);
    fill_list(w.resolution, w.resolution_items, lists.resolutions);
    select_in(w.resolution, lists.resolution_selected);
    fill_list(w.texture, w.texture_items, lists.textures);
    select_in(w.texture, 0);
    fill_list(w.sound, w.sound_items, lists.sounds);
    select_in(w.sound, 0);
}

// A frame but no title bar, where the window manager honours the hint.
void ask_for_frame_without_title(Fl_Window* window) {
    const Atom hints = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
    long value[5] = {mwm_hints_decorations, 0, mwm_decor_border, 0, 0};
    XChangeProperty(fl_display, fl_xid(window), hints, hints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(value), 5);
    XFlush(fl_display);
}

struct Decorations {
    bool frame = true;
    bool title = true;
};

// What the window asks the window manager for; without the hint, a window
// manager gives everything.
Decorations decorations_asked(Fl_Window* window) {
    const Atom hints = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Decorations asked;
    if (XGetWindowProperty(fl_display, fl_xid(window), hints, 0, 5, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success ||
        !data)
        return asked;
    const long* value = reinterpret_cast<const long*>(data);
    if (format == 32 && count >= 3 && (value[0] & mwm_hints_decorations)) {
        const long bits = value[2];
        // With the "all" bit the other bits name what is left out.
        const bool all = (bits & mwm_decor_all) != 0;
        asked.title = all != ((bits & mwm_decor_title) != 0);
        asked.frame = all != ((bits & mwm_decor_border) != 0);
    }
    XFree(data);
    return asked;
}

uint32_t rgb_of(Fl_Color colour) { return Fl::get_color(colour) >> 8; }

LauncherControlView view_of(Fl_Widget* widget, const char* kind) {
    LauncherControlView v;
    v.kind = kind;
    v.text = widget->label() ? widget->label() : "";
    v.x = widget->x();
    v.y = widget->y();
    v.width = widget->w();
    v.height = widget->h();
    v.colour = rgb_of(widget->labelcolor());
    return v;
}

LauncherControlView view_of_list(Fl_Choice* list, const ListItems& items) {
    LauncherControlView v = view_of(list, "list");
    v.items = items.texts;
    v.selected = list->value();
    v.colour = rgb_of(list->textcolor());
    return v;
}

LauncherControlView view_of_box(Fl_Check_Button* box) {
    LauncherControlView v = view_of(box, "box");
    v.ticked = box->value() != 0;
    // A check box draws its text after the tick square (as wide as the
    // text is high) and its margins; FLTK does not clip it there.
    int text_width = 0, text_height = 0;
    box->measure_label(text_width, text_height);
    v.text_right = box->x() + box->labelsize() + 2 * (Fl::box_dx(box->box()) + 2) + text_width;
    return v;
}

}  // namespace

LauncherOutcome launcher_window_run(const LauncherLists& lists, LauncherChoices& choices) {
    // Reaching the window system stands for registering the window class:
    // without it there is nothing the window could be made on.
    // FLTK's own connection attempt ends the program when the server is
    // busy for a moment; ours tries again, and FLTK takes it.
    if (!fl_display) {
        Display* display = open_x_display();
        if (!display) return LauncherOutcome::no_display;
        fl_open_display(display);
    }
    Fl::scheme("gtk+");

    LauncherWindow w;
    w.choices = &choices;
    build(w, lists);
    w.window->border(0);
    w.window->show();
    if (!w.window->shown() || !fl_xid(w.window.get())) return LauncherOutcome::not_created;
    ask_for_frame_without_title(w.window.get());
    w.start->take_focus();
    w.window->wait_for_expose();

    LauncherState& state = launcher_state();
    state.shown = &w;
    if (state.test_hook) state.test_hook();
    while (!w.done) {
        if (Fl::wait() < 0) break;
        // Nothing else may end the loop, but a window that went away
        // without a close (an X error taking it) starts the show too.
        if (!w.done && !w.window->shown()) close_and_start(w);
    }
    state.shown = nullptr;
    w.window.reset();
    // Let the X server see the window go before the display opens.
    Fl::flush();
    XSync(fl_display, False);
    return w.outcome;
}

void launcher_set_test_hook(std::function<void()> hook) { launcher_state().test_hook = std::move(hook); }

void launcher_test_later(double seconds, std::function<void()> step) {
    auto* held = new std::function<void()>(std::move(step));
    Fl::add_timeout(
        seconds,
        [](void* data) {
            std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(data));
            (*run)();
        },
        held);
}

LauncherView launcher_view() {
    LauncherView view;
    LauncherWindow* w = launcher_state().shown;
    if (!w) return view;
    Fl_Window* window = w->window.get();
    view.title = window->label() ? window->label() : "";
    view.x = window->x();
    view.y = window->y();
    view.width = window->w();
    view.height = window->h();
    const Decorations asked = decorations_asked(window);
    view.title_bar = asked.title;
    view.frame = asked.frame;
    if (Fl_Widget* focus = Fl::focus(); focus && focus->label()) view.focused = focus->label();
    view.controls.push_back(view_of_box(w->fullscreen));
    view.controls.push_back(view_of_box(w->compression));
    view.controls.push_back(view_of_box(w->trilinear));
    view.controls.push_back(view_of_list(w->resolution, w->resolution_items));
    view.controls.push_back(view_of_list(w->texture, w->texture_items));
    view.controls.push_back(view_of_list(w->sound, w->sound_items));
    view.controls.push_back(view_of(w->start, "button"));
    view.controls.back().default_button = true;
    view.controls.push_back(view_of(w->quit, "button"));
    for (Fl_Box* label : w->labels) view.controls.push_back(view_of(label, "label"));
    return view;
}

unsigned long launcher_window_xid() {
    LauncherWindow* w = launcher_state().shown;
    return w && w->window->shown() ? fl_xid(w->window.get()) : 0;
}

void launcher_pick(const std::string& list, int32_t index) {
    LauncherWindow* w = launcher_state().shown;
    if (!w) return;
    Fl_Choice* choice = list == "resolution" ? w->resolution
                        : list == "texture"  ? w->texture
                        : list == "sound"    ? w->sound
                                             : nullptr;
    if (!choice) return;
    select_in(choice, index);
    choice->redraw();
}
