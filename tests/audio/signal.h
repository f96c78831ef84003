// Measuring rendered sound in tests: level and pitch.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace audiotest {

inline double rms(std::span<const float> x) {
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

inline double rms16(std::span<const int16_t> x) {
    double sum = 0.0;
    for (int16_t v : x) sum += static_cast<double>(v) * v;
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size())) / 32768.0;
}

// Fundamental frequency by autocorrelation: the first lag whose normalised
// correlation comes within 10 % of the best one in 30..2000 Hz (so a strong
// second harmonic does not win), refined by a parabola through its
// neighbours.
inline double pitch_hz(std::span<const float> x, double sample_rate) {
    const std::size_t min_lag = static_cast<std::size_t>(sample_rate / 2000.0);
    const std::size_t max_lag = static_cast<std::size_t>(sample_rate / 30.0);
    if (x.size() < 2 * max_lag) return 0.0;
    const std::size_t n = x.size() - max_lag;
    std::vector<double> r(max_lag + 2, 0.0);
    double energy = 0.0;
    for (std::size_t i = 0; i < n; ++i) energy += static_cast<double>(x[i]) * x[i];
    if (energy <= 0.0) return 0.0;
    for (std::size_t lag = min_lag; lag <= max_lag + 1 && lag < x.size() - n; ++lag) {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i + lag];
        r[lag] = s / energy;
    }
    double best = 0.0;
    for (std::size_t lag = min_lag; lag <= max_lag; ++lag) best = std::max(best, r[lag]);
    for (std::size_t lag = min_lag + 1; lag <= max_lag; ++lag) {
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            double a = r[lag - 1], b = r[lag], c = r[lag + 1];
            double denom = a - 2.0 * b + c;
            double shift = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
            return sample_rate / (static_cast<double>(lag) + shift);
        }
    }
    return 0.0;
}

// Cents between two frequencies.
inline double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

}  // namespace audiotest
