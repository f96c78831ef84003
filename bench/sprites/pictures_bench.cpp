// Picture drawing into a move list at the show's sizes (up to 256 x 256):
// every pattern style, and the picture blits on both paths.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "sprites/sprites_local.h"

namespace {

// Times picture_draw on a square image in two uses: pattern styles with no picture, and a picture
// drawn with style -1 under each blend and path. Each benchmark builds one scene before the timed
// loop and keeps drawing into the same image, while t counts the frames from 0 to 9999 and wraps.
struct Scene {
    std::vector<uint32_t> pixels;
    PictureImage image;
    std::vector<uint32_t> picture_pixels;
    PictureSource picture;
    SpectrumBins bins{};

    explicit Scene(uint32_t side) : pixels(std::size_t(side) * side, 0xFF204060u) {
        image = {pixels, side, side};
        picture_pixels.resize(std::size_t(side) * side);
        // Pixels 0, 7, 14 and so on are 0. The others get scattered values from an odd multiplier
        // cut to 32 bits, so none of them comes out as 0 at these sizes.
        for (std::size_t i = 0; i < picture_pixels.size(); ++i)
            picture_pixels[i] = (i % 7 == 0) ? 0 : uint32_t(i * 2654435761u);
        picture = {picture_pixels, int32_t(side), int32_t(side), picture_blend_solid};
        // A smooth falling spectrum: 0.08 in bin 0, about 0.029 in bin 90.
        for (std::size_t i = 0; i < bins.size(); ++i) bins[i] = float(0.08 * std::exp(-double(i) / 90.0));
    }
};

// Arguments: side, style, amount.
void BM_PicturePattern(benchmark::State& state) {
    Scene scene(uint32_t(state.range(0)));
    const int32_t style = int32_t(state.range(1));
    const uint32_t amount = uint32_t(state.range(2));
    int32_t t = 0;
    for (auto _ : state) {
        picture_draw(scene.image, nullptr, t, style, amount, 0.013f, scene.bins);
        t = (t + 1) % 10000;
        benchmark::DoNotOptimize(scene.pixels.data());
    }
}
BENCHMARK(BM_PicturePattern)
    ->ArgNames({"side", "style", "amount"})
    ->Args({256, picture_style_rings, 0})
    ->Args({256, picture_style_rings, 2})
    ->Args({256, picture_style_rings, 4})
    ->Args({256, picture_style_curves, 2})
    ->Args({256, picture_style_curves, 4})
    ->Args({256, picture_style_spectrum_dots, 512})
    ->Args({256, picture_style_spectrum_rings, 64})
    ->Args({256, picture_style_spectrum_rings, 512})
    ->Args({128, picture_style_rings, 2})
    ->Args({128, picture_style_curves, 2});

// Arguments: side, blend, path (0 portable, 1 packed). The picture is as
// large as the image and swings over it.
void BM_PictureBlit(benchmark::State& state) {
    Scene scene(uint32_t(state.range(0)));
    scene.picture.blend = int32_t(state.range(1));
    const BlitPath path = state.range(2) ? BlitPath::simd : BlitPath::portable;
    // Checked before the loop, so a machine without the path reports an error instead of a time.
    if (path == BlitPath::simd && !picture_simd_available()) {
        state.SkipWithError("no packed-integer path");
        return;
    }
    // The path is shared sprite state, not an argument of picture_draw, so each run sets it before
    // its first draw.
    sprites_state().picture_blit_path = path;
    int32_t t = 0;
    for (auto _ : state) {
        picture_draw(scene.image, &scene.picture, t, -1, 0, 0.01f, scene.bins);
        t = (t + 1) % 10000;
        benchmark::DoNotOptimize(scene.pixels.data());
    }
    // Items are image pixels: 65536 a frame at side 256.
    state.SetItemsProcessed(state.iterations() * int64_t(scene.pixels.size()));
}
BENCHMARK(BM_PictureBlit)
    ->ArgNames({"side", "blend", "simd"})
    ->ArgsProduct({{256}, {picture_blend_solid, picture_blend_chroma, picture_blend_trans, picture_blend_add}, {0, 1}});

}  // namespace
