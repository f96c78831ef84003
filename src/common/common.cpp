/*
 * Rounding, frame and script-text helpers, plus one file-local generator. Every draw made through
 * rand_unit or rand_int advances that same generator, so an extra draw anywhere shifts what later
 * callers get until rand_reset.
 */
#include "common/common.h"

#include <cfenv>
#include <cmath>
#include <limits>

ShortStr short_str(std::string_view text) {
    return ShortStr(text.substr(0, short_str_max));
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

int32_t rnd(long double x) {
    if (std::isnan(x)) return 0;
    // nearbyintl rounds in the current mode; the engine never changes it
    // from the default, round-to-nearest-even.
    long double r = std::nearbyintl(x);
    // The range is tested before the cast because casting an out-of-range value to int32_t is
    // undefined. Infinities end up here too.
    if (r >= static_cast<long double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (r <= static_cast<long double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

int32_t frame_from_ms(int32_t ms) {
    // 25 ms is 1.5 frames and gives 2; 75 ms is 4.5 frames and gives 4, the even neighbour.
    return rnd(static_cast<long double>(ms) * 60.0L / 1000.0L);
}

int32_t ms_from_frame(int32_t frame) {
    return rnd(static_cast<long double>(frame) * 1000.0L / 60.0L);
}

namespace {
// The common module's state: the program's generator.
struct CommonState {
    Lcg32 random;
};
CommonState state;
}  // namespace

void rand_reset() { state.random = Lcg32{}; }

float rand_unit() { return state.random.unit(); }

int32_t rand_int(int32_t n) {
    return static_cast<int32_t>(static_cast<double>(rand_unit()) * n);
}
