// A tiny offline synthesizer: band-limited oscillators, envelopes and a
// one-pole filter, enough for chiptune-style effects and loops. Everything is
// deterministic so that every build produces the same files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace soundgen {

constexpr int kSampleRate = 22050;

enum class Wave { Sine, Triangle, Square, Pulse25, Pulse12, Saw, Noise };

// How one note sounds. Times are in seconds, levels in 0..1.
struct Voice {
  Wave wave = Wave::Sine;
  double attack = 0.005;
  double decay = 0.1;
  double sustain = 0.7;
  double release = 0.08;
  double vibratoDepth = 0.0;  // in semitones
  double vibratoRate = 5.5;   // in Hz
  double vibratoDelay = 0.15; // vibrato fades in after this long
  double cutoff = 0.0;        // one-pole low-pass in Hz; 0 leaves the tone as is
  double harmonic2 = 0.0;     // a sine an octave up, mixed in (adds warmth to sines)
  double pitchDrop = 0.0;     // semitones the pitch falls over dropTime
  double dropTime = 0.05;
};

// A mono sample buffer. Notes are mixed in; when `wrap` is set, anything that
// rings past the end is folded back to the start so that the buffer loops
// without a seam.
class Track {
 public:
  explicit Track(double seconds, bool wrap = false);

  void AddNote(double start, double length, double freq, double gain, const Voice& voice);
  // A pitch glide from f0 to f1 across the note (used for whoosh and sweep effects).
  void AddGlide(double start, double length, double f0, double f1, double gain, const Voice& voice);
  void AddKick(double start, double gain);
  void AddSnare(double start, double gain);
  void AddHat(double start, double gain, double length = 0.04);
  void Mix(const Track& other, double gain);

  // Gentle saturation, then scales so that the loudest sample reaches `peak`.
  void Master(double peak);
  const std::vector<float>& Samples() const { return samples_; }
  double Seconds() const { return static_cast<double>(samples_.size()) / kSampleRate; }

 private:
  void Render(double start, double length, double gain, const Voice& voice,
              double (*freqAt)(double t, double length, const void* ctx), const void* ctx);
  void Put(long index, double value);

  std::vector<float> samples_;
  bool wrap_;
  uint32_t noiseState_ = 0x12345678u;
};

// Note names such as "C5", "F#4", "Bb3" to frequencies (A4 = 440 Hz).
double NoteFrequency(std::string_view name);

// A melody line written as space-separated tokens NOTE:LENGTH, LENGTH in
// eighth notes, and "r:LENGTH" for rests, e.g. "C5:2 E5:1 r:1 G5:4".
struct NoteEvent {
  double freq;  // 0 for a rest
  double beatStart;  // in eighth notes from the start of the line
  double beats;
};
std::vector<NoteEvent> ParseLine(std::string_view line);

bool WriteWav(const std::string& path, const std::vector<float>& samples);

}  // namespace soundgen
