/*
 * Estimates the median fundamental frequency of a wave for the tests, using normalised
 * autocorrelation over 40 ms frames taken every 10 ms. Frames with less than a hundredth of the
 * loudest frame's energy, or with weak periodicity, are skipped. Each remaining frame gives one
 * pitch between about 70 and 400 Hz, and the median of those is returned. Input that is too short
 * or has no voiced frame gives no value.
 */
#include "pitch.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace praxilune::speak::testing {

std::optional<double> medianF0(const Wave& wave) {
    const int rate = wave.sampleRate;
    // At 16000 Hz: frame 640 samples, hop 160, minLag 40 (400 Hz) and maxLag 228 (16000/70 rounded
    // down, 70 Hz).
    const auto frame = static_cast<std::size_t>(rate * 0.040);
    const auto hop = static_cast<std::size_t>(rate * 0.010);
    const auto minLag = static_cast<std::size_t>(rate / 400.0);
    const auto maxLag = static_cast<std::size_t>(rate / 70.0);
    // This guarantees at least one frame, so `energies` is never empty when max_element is
    // dereferenced.
    if (wave.samples.size() < frame + maxLag) {
        return std::nullopt;
    }
    std::vector<double> x(wave.samples.begin(), wave.samples.end());

    std::vector<double> energies;
    // Frames stop where the lagged window would run past the end.
    for (std::size_t start = 0; start + frame + maxLag <= x.size(); start += hop) {
        double e = 0;
        for (std::size_t i = 0; i < frame; ++i) {
            e += x[start + i] * x[start + i];
        }
        energies.push_back(e);
    }
    const double loudest = *std::max_element(energies.begin(), energies.end());

    std::vector<double> f0s;
    for (std::size_t n = 0; n < energies.size(); ++n) {
        // A tenth of the loudest frame's amplitude: a hundredth of its energy.
        if (energies[n] < loudest / 100.0) {
            continue;
        }
        const std::size_t start = n * hop;
        std::vector<double> r(maxLag + 1, 0.0);
        double best = 0;
        for (std::size_t lag = minLag; lag <= maxLag; ++lag) {
            double xy = 0, xx = 0, yy = 0;
            for (std::size_t i = 0; i < frame; ++i) {
                const double a = x[start + i];
                const double b = x[start + i + lag];
                xy += a * b;
                xx += a * a;
                yy += b * b;
            }
            // Correlation of the frame with its lagged copy, between -1 and 1; a silent window
            // gives 0.
            r[lag] = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
            best = std::max(best, r[lag]);
        }
        // A frame whose best correlation is below 0.6 is not periodic enough to trust.
        if (best < 0.6) {
            continue;
        }
        for (std::size_t lag = minLag; lag <= maxLag; ++lag) {
            // The first local peak close to the best one.
            if (r[lag] >= 0.9 * best && (lag == maxLag || r[lag] >= r[lag + 1])) {
                f0s.push_back(static_cast<double>(rate) / static_cast<double>(lag));
                break;
            }
        }
    }
    if (f0s.empty()) {
        return std::nullopt;
    }
    // With an even count this is the upper of the two middle values: of four pitches, the one at
    // index 2 after partial sorting.
    std::nth_element(f0s.begin(), f0s.begin() + static_cast<std::ptrdiff_t>(f0s.size() / 2),
                     f0s.end());
    return f0s[f0s.size() / 2];
}

}  // namespace praxilune::speak::testing
