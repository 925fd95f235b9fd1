/*
 * Small measuring helpers over rendered sample vectors: the peak level from a start index, a pitch
 * estimate from normalised autocorrelation with parabolic refinement, and seeded random byte
 * blocks. Each function is independent and works only on the values passed to it.
 */
#pragma once

// Measures the host-boundary tests (VST3 and LV2) take of what a bundle renders.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace signalmeasures
{
    // The largest absolute sample from index from to the end; if from is past the end, or x is
    // empty, the result is 0.
    inline float peakOf (const std::vector<float>& x, size_t from = 0)
    {
        float result = 0.0f;

        for (size_t i = from; i < x.size(); ++i)
            result = std::max (result, std::abs (x[i]));

        return result;
    }

    /** Fundamental by normalised autocorrelation; the shortest lag near the best one avoids octave slips. */
    inline double estimatePitch (const std::vector<float>& x, double sampleRate)
    {
        // Lags cover fundamentals between 80 Hz and 1000 Hz: at 48000 Hz minLag is 48 and maxLag
        // is 600.
        const int minLag = (int) (sampleRate / 1000.0);
        const int maxLag = (int) (sampleRate / 80.0);
        // The sums stop at n so that x[i + lag] stays in range for lags up to maxLag + 1; a signal
        // shorter than that leaves every correlation at 0.
        const int n = (int) x.size() - maxLag - 1;
        std::vector<double> correlation ((size_t) maxLag + 2, 0.0);

        for (int lag = minLag; lag <= maxLag + 1; ++lag)
        {
            double xy = 0.0, xx = 0.0, yy = 0.0;

            for (int i = 0; i < n; ++i)
            {
                xy += (double) x[(size_t) i] * x[(size_t) (i + lag)];
                xx += (double) x[(size_t) i] * x[(size_t) i];
                yy += (double) x[(size_t) (i + lag)] * x[(size_t) (i + lag)];
            }

            correlation[(size_t) lag] = xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
        }

        const auto best = *std::max_element (correlation.begin() + minLag, correlation.end());
        int lag = minLag + 1;

        // The first local peak from minLag + 1 that reaches 90 % of the best is taken, so a strong
        // peak at twice the period does not win over the true one.
        while (lag < maxLag && ! (correlation[(size_t) lag] >= 0.9 * best
                                  && correlation[(size_t) lag] >= correlation[(size_t) lag - 1]
                                  && correlation[(size_t) lag] >= correlation[(size_t) lag + 1]))
            ++lag;

        const auto a = correlation[(size_t) lag - 1], b = correlation[(size_t) lag], c = correlation[(size_t) lag + 1];
        const auto denominator = a - 2.0 * b + c;
        // A parabola through the three neighbours moves the peak off the integer lag: a = 0.8, b =
        // 1.0, c = 0.8 gives offset 0, so lag 120 at 48000 Hz returns 400 Hz.
        const auto offset = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
        return sampleRate / (lag + offset);
    }

    // The same seed always gives the same bytes: each is the low byte of one Mersenne Twister
    // draw.
    inline std::vector<char> randomBytes (size_t size, unsigned seed)
    {
        std::mt19937 random (seed);
        std::vector<char> result (size);

        for (auto& c : result)
            c = (char) (random() & 0xff);

        return result;
    }
}
