// NeuQuant after Dekker (1994), with the network widened from RGB to RGBA. Integer arithmetic and
// the published learning schedule (100 cycles, radius and learning rate decaying each cycle).
#include "title_art/neuquant.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace quarn::title_art {
namespace {

// Picks a small palette for an RGBA picture by training a row of neurons on sampled pixels, then
// finds the nearest palette entry for a given colour. The NeuQuant constructor trains a Network
// through learn, takes its palette and sorts the entries by green for index_of. In each training
// step contest chooses a neuron, and alter_single and alter_neighbours pull it and those beside it
// towards the pixel, by amounts that shrink as training goes on. The Network is gone after
// construction; lookups need only the palette and the green tables.
constexpr int k_cycles = 100;
constexpr int k_net_bias_shift = 4;  // network values carry 4 extra bits of precision
constexpr int k_int_bias_shift = 16;
constexpr int k_int_bias = 1 << k_int_bias_shift;
constexpr int k_gamma_shift = 10;
constexpr int k_beta_shift = 10;
constexpr int k_beta = k_int_bias >> k_beta_shift;
constexpr int k_beta_gamma = k_int_bias << (k_gamma_shift - k_beta_shift);
constexpr int k_radius_bias_shift = 6;
constexpr int k_radius_bias = 1 << k_radius_bias_shift;
constexpr int k_radius_dec = 30;
constexpr int k_alpha_bias_shift = 10;
constexpr int k_init_alpha = 1 << k_alpha_bias_shift;
constexpr int k_rad_bias_shift = 8;
constexpr int k_rad_bias = 1 << k_rad_bias_shift;
constexpr int k_alpha_rad_bias_shift = k_alpha_bias_shift + k_rad_bias_shift;
constexpr std::int64_t k_alpha_rad_bias = std::int64_t{1} << k_alpha_rad_bias_shift;
// Sampling steps: primes, so a step through the picture visits pixels in a scattered order.
constexpr std::size_t k_primes[] = {499, 491, 487, 503};

using Neuron = std::array<std::int64_t, 4>;

class Network {
public:
    // Neurons start as an even ramp with all four channels equal: with 256 of them, neuron i
    // starts at level i, stored as i * 16.
    Network(int size) : m_net(size), m_freq(size), m_bias(size), m_rad_power(std::max(1, size >> 3)) {
        for (int i = 0; i < size; ++i) {
            std::int64_t v = (std::int64_t{i} << (k_net_bias_shift + 8)) / size;
            m_net[i] = {v, v, v, v};
            m_freq[i] = k_int_bias / size;
            m_bias[i] = 0;
        }
    }

    void learn(std::span<const std::uint8_t> rgba, int sample_factor) {
        const std::size_t pixels = rgba.size() / 4;
        if (pixels == 0) return;
        const int size = static_cast<int>(m_net.size());
        if (pixels < k_primes[3]) sample_factor = 1;
        const int alpha_dec = 30 + (sample_factor - 1) / 3;
        const std::size_t samples = pixels / static_cast<std::size_t>(sample_factor);
        // 50000 pixels at factor 10 give 5000 samples, so the rates decay after every 50.
        std::size_t delta = samples / k_cycles;
        // Below 100 samples the quotient is 0, and the remainder test in the loop would divide by
        // it.
        if (delta == 0) delta = 1;
        std::int64_t alpha = k_init_alpha;
        // Six fraction bits let the radius shrink in small parts: 256 colours start at 32 * 64 =
        // 2048, and one decay leaves 1980, a whole radius of 30.
        int radius = (size >> 3) * k_radius_bias;
        int rad = radius >> k_radius_bias_shift;
        // A radius of 1 would move no neighbour, as alter_neighbours reaches only rad - 1 places
        // away.
        if (rad <= 1) rad = 0;
        set_rad_power(rad, alpha);

        std::size_t step = k_primes[3];
        for (std::size_t prime : k_primes) {
            // A prime that does not divide the pixel count shares no factor with it, so stepping
            // by it visits every position before any repeats.
            if (pixels % prime != 0) {
                step = prime;
                break;
            }
        }

        std::size_t position = 0;
        for (std::size_t i = 0; i < samples;) {
            const std::uint8_t* p = &rgba[position * 4];
            Neuron colour = {std::int64_t{p[0]} << k_net_bias_shift, std::int64_t{p[1]} << k_net_bias_shift,
                             std::int64_t{p[2]} << k_net_bias_shift, std::int64_t{p[3]} << k_net_bias_shift};
            int winner = contest(colour);
            alter_single(alpha, winner, colour);
            if (rad) alter_neighbours(rad, winner, colour);
            position = (position + step) % pixels;
            ++i;
            if (i % delta == 0) {
                alpha -= alpha / alpha_dec;
                radius -= radius / k_radius_dec;
                rad = radius >> k_radius_bias_shift;
                if (rad <= 1) rad = 0;
                set_rad_power(rad, alpha);
            }
        }
    }

    std::vector<std::array<std::uint8_t, 4>> palette() const {
        std::vector<std::array<std::uint8_t, 4>> out(m_net.size());
        for (std::size_t i = 0; i < m_net.size(); ++i)
            for (int k = 0; k < 4; ++k) {
                // Adding half a unit rounds the 4 extra bits away: 1000 stands for 62.5 and
                // becomes 63.
                std::int64_t v = (m_net[i][k] + (1 << (k_net_bias_shift - 1))) >> k_net_bias_shift;
                out[i][k] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
            }
        return out;
    }

private:
    // Weights fall with the square of the distance: at radius 32, offset 16 gets 192/256 of alpha.
    // Radius 0 skips the loop and with it the division by rr.
    void set_rad_power(int rad, std::int64_t alpha) {
        const std::int64_t rr = std::int64_t{rad} * rad;
        for (int i = 0; i < rad && i < static_cast<int>(m_rad_power.size()); ++i)
            m_rad_power[i] = alpha * (((rr - std::int64_t{i} * i) * k_rad_bias) / rr);
    }

    // Finds the closest neuron, and returns the closest one after the bias that keeps
    // rarely winning neurons in play; updates every neuron's frequency and bias.
    int contest(const Neuron& c) {
        std::int64_t best_d = std::numeric_limits<std::int64_t>::max();
        std::int64_t best_bias_d = best_d;
        int best = 0, best_bias = 0;
        for (std::size_t i = 0; i < m_net.size(); ++i) {
            const Neuron& n = m_net[i];
            std::int64_t dist =
                std::llabs(n[0] - c[0]) + std::llabs(n[1] - c[1]) + std::llabs(n[2] - c[2]) + std::llabs(n[3] - c[3]);
            if (dist < best_d) {
                best_d = dist;
                best = static_cast<int>(i);
            }
            // A positive bias makes a neuron look closer than it is. The shift by 12 brings it to
            // the scale of distances: 65536 counts as 16, one 8-bit level.
            std::int64_t bias_dist = dist - (m_bias[i] >> (k_int_bias_shift - k_net_bias_shift));
            if (bias_dist < best_bias_d) {
                best_bias_d = bias_dist;
                best_bias = static_cast<int>(i);
            }
            std::int64_t beta_freq = m_freq[i] >> k_beta_shift;
            m_freq[i] -= beta_freq;
            m_bias[i] += beta_freq << k_gamma_shift;
        }
        // The closest neuron is charged for the win, though the one returned for training may be
        // another.
        m_freq[best] += k_beta;
        m_bias[best] -= k_beta_gamma;
        return best_bias;
    }

    // Moves the neuron alpha/1024 of the way; at the starting alpha of 1024 it lands on the colour
    // itself.
    void alter_single(std::int64_t alpha, int i, const Neuron& c) {
        for (int k = 0; k < 4; ++k) m_net[i][k] -= (alpha * (m_net[i][k] - c[k])) / k_init_alpha;
    }

    // Walks outwards on both sides at once, so the two neighbours at distance m share a weight.
    // Both limits are exclusive, which also keeps the indexes in range at the ends of the row.
    void alter_neighbours(int rad, int i, const Neuron& c) {
        const int size = static_cast<int>(m_net.size());
        const int lo = std::max(i - rad, -1);
        const int hi = std::min(i + rad, size);
        int j = i + 1, k = i - 1, m = 1;
        while (j < hi || k > lo) {
            const std::int64_t a = m_rad_power[m++];
            if (j < hi) {
                for (int ch = 0; ch < 4; ++ch) m_net[j][ch] -= (a * (m_net[j][ch] - c[ch])) / k_alpha_rad_bias;
                ++j;
            }
            if (k > lo) {
                for (int ch = 0; ch < 4; ++ch) m_net[k][ch] -= (a * (m_net[k][ch] - c[ch])) / k_alpha_rad_bias;
                --k;
            }
        }
    }

    std::vector<Neuron> m_net;
    std::vector<std::int64_t> m_freq;
    std::vector<std::int64_t> m_bias;
    std::vector<std::int64_t> m_rad_power;
};

}  // namespace

NeuQuant::NeuQuant(std::span<const std::uint8_t> rgba, int colours, int sample_factor) {
    // No more than 256 entries, so that an index fits the byte index_of returns.
    colours = std::clamp(colours, 4, 256);
    sample_factor = std::clamp(sample_factor, 1, 30);
    Network network(colours);
    network.learn(rgba, sample_factor);
    m_palette = network.palette();

    m_by_green.resize(m_palette.size());
    for (std::size_t i = 0; i < m_palette.size(); ++i) m_by_green[i] = static_cast<int>(i);
    std::stable_sort(m_by_green.begin(), m_by_green.end(),
                     [&](int a, int b) { return m_palette[a][1] < m_palette[b][1]; });
    // m_green_start[g]: the first sorted position whose green is at least g.
    std::size_t pos = 0;
    for (int g = 0; g < 256; ++g) {
        while (pos < m_by_green.size() && m_palette[m_by_green[pos]][1] < g) ++pos;
        // With greens 10, 40, 40 and 90, level 41 starts at position 3; level 200 has no entry
        // that high and is held at 3, the last one.
        m_green_start[g] = static_cast<int>(std::min(pos, m_by_green.size() - 1));
    }
}

std::uint8_t NeuQuant::index_of(const std::uint8_t* c) const {
    // Search outwards from the colour's green in green order; the green difference alone is a lower
    // bound of the distance, so each direction stops once it reaches the best distance found.
    int best_d = std::numeric_limits<int>::max();
    int best = 0;
    const int n = static_cast<int>(m_by_green.size());
    int up = m_green_start[c[1]];
    int down = up - 1;
    while (up < n || down >= 0) {
        if (up < n) {
            const auto& p = m_palette[m_by_green[up]];
            int dg = p[1] - c[1];
            // Later entries are at least as green, so with best_d at 7 this side ends at the first
            // one 7 or more levels greener. A start held at the last entry can make dg negative,
            // hence the abs below.
            if (dg >= best_d) {
                up = n;
            } else {
                int d = std::abs(dg) + std::abs(p[0] - c[0]) + std::abs(p[2] - c[2]) + std::abs(p[3] - c[3]);
                if (d < best_d) {
                    best_d = d;
                    best = m_by_green[up];
                }
                ++up;
            }
        }
        if (down >= 0) {
            const auto& p = m_palette[m_by_green[down]];
            int dg = c[1] - p[1];
            if (dg >= best_d) {
                // Closes this side only, since the other may still hold a nearer entry.
                down = -1;
            } else {
                int d = std::abs(dg) + std::abs(p[0] - c[0]) + std::abs(p[2] - c[2]) + std::abs(p[3] - c[3]);
                if (d < best_d) {
                    best_d = d;
                    best = m_by_green[down];
                }
                --down;
            }
        }
    }
    return static_cast<std::uint8_t>(best);
}

}  // namespace quarn::title_art
