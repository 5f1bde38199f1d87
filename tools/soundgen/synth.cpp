/*
 * Turns note descriptions into samples and samples into a WAV file. AddNote and AddGlide hand
 * Render a frequency function; Render computes oscillator, filter and envelope sample by sample
 * and adds the result to the buffer through Put, which applies the wrap rule. The drum methods are
 * preset voices on top of these two. Noise state is shared by all notes of a Track, so the order
 * of noise notes changes the output. Call Master after the last note, then pass the samples to
 * WriteWav.
 */
#include "synth.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace soundgen {
namespace {

constexpr double kPi = 3.14159265358979323846;

// PolyBLEP removes most of the aliasing of naive square and saw waves, which
// otherwise sounds harsh at this sample rate.
double PolyBlep(double t, double dt) {
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

double PulseWave(double phase, double dt, double width) {
  double v = phase < width ? 1.0 : -1.0;
  v += PolyBlep(phase, dt);
  // Moves the falling edge to phase 0 so that the same correction fits it, subtracted because the
  // jump goes down.
  double shifted = phase - width;
  if (shifted < 0) shifted += 1.0;
  v -= PolyBlep(shifted, dt);
  // Narrow pulses carry a DC offset; centre them.
  return v - (2.0 * width - 1.0);
}

struct GlideCtx {
  double f0, f1;
};

double ConstantFreq(double, double, const void* ctx) { return *static_cast<const double*>(ctx); }

double GlideFreq(double t, double length, const void* ctx) {
  auto* g = static_cast<const GlideCtx*>(ctx);
  // Clamping holds the pitch at f1 during the release, when t exceeds length.
  double k = length > 0 ? std::clamp(t / length, 0.0, 1.0) : 1.0;
  // Exponential glide sounds even to the ear.
  return g->f0 * std::pow(g->f1 / g->f0, k);
}

}  // namespace

Track::Track(double seconds, bool wrap)
    : samples_(static_cast<size_t>(std::lround(seconds * kSampleRate)), 0.0f), wrap_(wrap) {}

void Track::Put(long index, double value) {
  long n = static_cast<long>(samples_.size());
  if (n == 0) return;
  if (wrap_) {
    // `%` keeps the sign of the index, so a negative remainder is moved up into range.
    index %= n;
    if (index < 0) index += n;
  } else if (index < 0 || index >= n) {
    return;
  }
  samples_[static_cast<size_t>(index)] += static_cast<float>(value);
}

void Track::AddNote(double start, double length, double freq, double gain, const Voice& voice) {
  if (freq <= 0) return;
  // The pointer to the local `freq` is enough, as Render uses it only during this call.
  Render(start, length, gain, voice, &ConstantFreq, &freq);
}

void Track::AddGlide(double start, double length, double f0, double f1, double gain,
                     const Voice& voice) {
  GlideCtx ctx{f0, f1};
  Render(start, length, gain, voice, &GlideFreq, &ctx);
}

void Track::Render(double start, double length, double gain, const Voice& v,
                   double (*freqAt)(double, double, const void*), const void* ctx) {
  const long first = std::lround(start * kSampleRate);
  const double total = length + v.release;
  const long count = std::lround(total * kSampleRate);
  // Smoothing factor of the low-pass: 900 Hz gives about 0.23, while a cutoff of 0 gives 1, which
  // makes `lp` equal the input.
  const double lpA = v.cutoff > 0 ? 1.0 - std::exp(-2.0 * kPi * v.cutoff / kSampleRate) : 1.0;
  double phase = 0.0, phase2 = 0.0, lp = 0.0, held = 0.0, releaseLevel = -1.0;
  double noiseTimer = 1.0;

  for (long i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    // Envelope: attack, decay towards sustain, then release from wherever it stands.
    double env;
    if (t < v.attack) {
      env = t / v.attack;
    } else {
      const double d = t - v.attack;
      // The factor 3 means that 95% of the way to sustain is covered after `decay` seconds.
      env = v.sustain + (1.0 - v.sustain) * std::exp(-d / std::max(v.decay, 1e-4) * 3.0);
    }
    if (t >= length) {
      // Latched once, with -1 meaning not yet released. A note shorter than its attack therefore
      // fades from the level it had reached, without a jump.
      if (releaseLevel < 0) releaseLevel = env;
      const double r = (t - length) / std::max(v.release, 1e-4);
      // The linear factor reaches 0 at r = 1, where the loop ends, so the note does not stop with
      // a click.
      env = releaseLevel * std::max(0.0, 1.0 - r) * std::exp(-r * 2.0);
    }

    double f = freqAt(t, length, ctx);
    if (v.pitchDrop != 0.0) {
      const double k = std::min(1.0, t / std::max(v.dropTime, 1e-4));
      f *= std::pow(2.0, -v.pitchDrop * k / 12.0);
    }
    if (v.vibratoDepth > 0.0 && t > v.vibratoDelay) {
      const double fade = std::min(1.0, (t - v.vibratoDelay) / 0.2);
      f *= std::pow(2.0, v.vibratoDepth * fade * std::sin(2.0 * kPi * v.vibratoRate * t) / 12.0);
    }
    const double dt = f / kSampleRate;

    double s = 0.0;
    switch (v.wave) {
      case Wave::Sine: s = std::sin(2.0 * kPi * phase); break;
      case Wave::Triangle: s = 1.0 - 4.0 * std::fabs(phase - 0.5); break;
      case Wave::Square: s = PulseWave(phase, dt, 0.5); break;
      case Wave::Pulse25: s = PulseWave(phase, dt, 0.25); break;
      case Wave::Pulse12: s = PulseWave(phase, dt, 0.125); break;
      case Wave::Saw: s = 2.0 * phase - 1.0 - PolyBlep(phase, dt); break;
      case Wave::Noise:
        // Sample-and-hold noise clocked at the note frequency, as sound chips do.
        noiseTimer += dt;
        if (noiseTimer >= 1.0) {
          noiseTimer -= std::floor(noiseTimer);
          // Unsigned overflow wraps by definition, so the sequence is the same on each run. The
          // top 24 bits are scaled to -1 up to just below 1.
          noiseState_ = noiseState_ * 1664525u + 1013904223u;
          held = static_cast<double>(noiseState_ >> 8) / static_cast<double>(1u << 23) - 1.0;
        }
        s = held;
        break;
    }
    if (v.harmonic2 > 0.0) {
      s += v.harmonic2 * std::sin(2.0 * kPi * phase2);
      phase2 += 2.0 * dt;
      phase2 -= std::floor(phase2);
    }
    // Adding up steps instead of computing phase from t keeps the wave continuous while glide,
    // drop or vibrato changes the frequency.
    phase += dt;
    phase -= std::floor(phase);

    lp += lpA * (s - lp);
    // The envelope is applied after the filter, so the filter's lag cannot smear the fade to zero.
    Put(first + i, lp * env * gain);
  }
}

void Track::AddKick(double start, double gain) {
  Voice v;
  v.wave = Wave::Sine;
  v.attack = 0.002;
  v.decay = 0.12;
  v.sustain = 0.0;
  v.release = 0.05;
  AddGlide(start, 0.16, 140.0, 42.0, gain, v);
}

void Track::AddSnare(double start, double gain) {
  Voice noise;
  noise.wave = Wave::Noise;
  noise.attack = 0.001;
  noise.decay = 0.09;
  noise.sustain = 0.0;
  noise.release = 0.04;
  noise.cutoff = 5000.0;
  AddNote(start, 0.12, 9000.0, gain, noise);
  Voice body;
  body.wave = Wave::Triangle;
  body.attack = 0.001;
  body.decay = 0.05;
  body.sustain = 0.0;
  body.release = 0.03;
  AddGlide(start, 0.07, 220.0, 160.0, gain * 0.6, body);
}

void Track::AddHat(double start, double gain, double length) {
  Voice v;
  v.wave = Wave::Noise;
  v.attack = 0.001;
  // Tied to the length so that shorter hats also die away faster.
  v.decay = length * 0.6;
  v.sustain = 0.0;
  v.release = 0.02;
  AddNote(start, length, 16000.0, gain, v);
}

void Track::Mix(const Track& other, double gain) {
  // Going through Put means that a longer source is folded or cut off by this track's own wrap
  // rule.
  for (size_t i = 0; i < other.samples_.size(); ++i) Put(static_cast<long>(i), other.samples_[i] * gain);
}

void Track::Master(double peak) {
  auto loudest = [this] {
    float m = 0.0f;
    for (float s : samples_) m = std::max(m, std::fabs(s));
    return m;
  };
  float m = loudest();
  // A silent track is left as it is, which avoids dividing by zero.
  if (m <= 0.0f) return;
  const double drive = 1.4;
  const double norm = std::tanh(drive);
  // Lifts quieter samples relative to the loudest: one at half the maximum becomes tanh(0.7) /
  // tanh(1.4), about 0.68, while the loudest stays at about 1.
  for (float& s : samples_) s = static_cast<float>(std::tanh(drive * s / m) / norm);
  m = loudest();
  for (float& s : samples_) s = static_cast<float>(s / m * peak);
}

double NoteFrequency(std::string_view name) {
  static constexpr int kOffsets[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G from C
  if (name.size() < 2 || name[0] < 'A' || name[0] > 'G') throw std::invalid_argument(std::string(name));
  int semitone = kOffsets[name[0] - 'A'];
  size_t i = 1;
  if (name[i] == '#') { ++semitone; ++i; }
  else if (name[i] == 'b') { --semitone; ++i; }
  // The length test comes first, so a name such as "C#" without an octave is rejected before
  // name[i] is read.
  if (i + 1 != name.size() || name[i] < '0' || name[i] > '8') throw std::invalid_argument(std::string(name));
  const int octave = name[i] - '0';
  // "Bb3" gives 12 * 4 + 10 = 58, about 233 Hz.
  const int midi = 12 * (octave + 1) + semitone;
  return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

std::vector<NoteEvent> ParseLine(std::string_view line) {
  std::vector<NoteEvent> out;
  double at = 0.0;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '|' || line[pos] == '\n')) {
      // Bar lines must fall on whole bars; a miscounted bar would shift the rest of the tune.
      if (line[pos] == '|' && std::fmod(at, 8.0) != 0.0)
        throw std::invalid_argument("bar line at eighth " + std::to_string(at));
      ++pos;
    }
    if (pos >= line.size()) break;
    size_t end = line.find_first_of(" |\n", pos);
    if (end == std::string_view::npos) end = line.size();
    std::string_view token = line.substr(pos, end - pos);
    pos = end;
    const size_t colon = token.find(':');
    if (colon == std::string_view::npos) throw std::invalid_argument(std::string(token));
    const double beats = std::stod(std::string(token.substr(colon + 1)));
    const std::string_view note = token.substr(0, colon);
    // Rests are kept with frequency 0 so that they still take up time and count towards the length
    // of the line.
    out.push_back({note == "r" ? 0.0 : NoteFrequency(note), at, beats});
    at += beats;
  }
  return out;
}

bool WriteWav(const std::string& path, const std::vector<float>& samples) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  auto u32 = [f](uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, f);
  };
  auto u16 = [f](uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    std::fwrite(b, 1, 2, f);
  };
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  // The RIFF size leaves out its own first 8 bytes: 44 bytes of header minus 8, plus the data.
  u32(36 + dataBytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(kSampleRate);
  u32(kSampleRate * 2);
  u16(2);
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(dataBytes);
  for (float s : samples) {
    // Clamping prevents the 16-bit value from wrapping around; -1 maps to -32767, symmetric with
    // +1.
    const long v = std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
    u16(static_cast<uint16_t>(static_cast<int16_t>(v)));
  }
  const bool ok = std::ferror(f) == 0;
  // fclose flushes buffered data and can fail itself, so its result counts too. It stands first so
  // that the file is closed even after a write error.
  return std::fclose(f) == 0 && ok;
}

}  // namespace soundgen
