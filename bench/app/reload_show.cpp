// bench_app_reload_show DATA_DIR [COUNT]: mounts DATA_DIR/nyx.dat in a
// 320 x 240 debug-mode window, loads the content once as a fresh start does,
// then reloads it COUNT times (1000 by default) as debug mode does on the
// editor's request. Prints the time of a reload (median, 90th percentile,
// largest), the resident memory after reload 10 and after the last, and
// whether every reload left exactly the textures of the fresh load.
#include <GL/freeglut.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/display.h"
#include "app/loading.h"
#include "data/files.h"
#include "scene/scene.h"
#include "sprites/sprites.h"
#include "textures/textures.h"

namespace {

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    double total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: bench_app_reload_show DATA_DIR [COUNT]\n");
        return 2;
    }
    const int count = argc == 3 ? std::atoi(argv[2]) : 1000;
    if (count < 10) {
        std::fprintf(stderr, "COUNT must be at least 10\n");
        return 2;
    }
    if (chdir(argv[1]) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    int glut_argc = 1;
    display_set_arguments(&glut_argc, argv);
    display_open(320, 240, 32, false, 32);
    gl_defaults();
    if (archive_mount("nyx.dat", 0) == nullptr) {
        std::fprintf(stderr, "%s/nyx.dat: cannot mount it\n", argv[1]);
        return 1;
    }
    auto started = std::chrono::steady_clock::now();
    loading_reload_content();
    const double fresh_ms = ms_since(started);
    const std::size_t fresh_textures = textures_live_count();
    const std::size_t fresh_materials = material_table().size();
    std::printf("fresh load: %.0f ms, %zu textures, %zu materials, %zu scenes, %zu sprites\n", fresh_ms,
                fresh_textures, fresh_materials, scene_state().scene_list.size(), sprite_list().size());
    std::vector<double> times;
    double after_ten = 0;
    int mismatches = 0;
    for (int i = 1; i <= count; ++i) {
        started = std::chrono::steady_clock::now();
        loading_reload_content();
        glFinish();
        times.push_back(ms_since(started));
        if (textures_live_count() != fresh_textures || material_table().size() != fresh_materials) ++mismatches;
        if (i == 10) after_ten = resident_mib();
        if (i % 100 == 0) {
            std::printf("reload %d: %.0f ms, %.1f MiB resident\n", i, times.back(), resident_mib());
            std::fflush(stdout);
        }
    }
    const double after_all = resident_mib();
    std::sort(times.begin(), times.end());
    std::printf("%d reloads: median %.0f ms, 90th percentile %.0f ms, largest %.0f ms\n", count,
                times[times.size() / 2], times[times.size() * 9 / 10], times.back());
    std::printf("resident memory: %.1f MiB after reload 10, %.1f MiB after reload %d (%+.1f MiB)\n", after_ten,
                after_all, count, after_all - after_ten);
    std::printf("reloads that left other textures or materials than the fresh load: %d\n", mismatches);
    return mismatches == 0 ? 0 : 1;
}
