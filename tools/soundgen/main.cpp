// Writes the game's sound clips: ten short effects and the background tunes.
// Usage: gomoku_soundgen <output directory>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "synth.hpp"

using namespace soundgen;

namespace {

// Twelve note numbers up double the frequency, so 69 gives 440 Hz and 57 gives 220 Hz. The tunes
// use this to turn chord roots and ChordTone results into the Hz that AddNote expects.
double Midi(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// Parses a melody and insists that it fills exactly `bars` bars, so that the
// loop point stays on the downbeat.
std::vector<NoteEvent> Melody(const std::string& line, int bars) {
  std::vector<NoteEvent> notes = ParseLine(line);
  // ParseLine stores events in order and keeps rests as events, so the end of the last event is
  // the length of the line. A tune that closes with "r:2" still counts those two eighths.
  const double end = notes.empty() ? 0.0 : notes.back().beatStart + notes.back().beats;
  // Exact comparison works because the tunes use whole eighths, which a double holds exactly: 16
  // bars must end at 128. The exception travels up to main, which prints it and returns 1.
  if (end != bars * 8.0) throw std::invalid_argument("melody is " + std::to_string(end) + " eighths long");
  return notes;
}

// Makes a percussive voice. With sustain at 0 the level keeps falling however long the note is
// held, to about 5% of full level `decay` seconds after the attack, and the release fades what is
// left.
Voice Blip(Wave wave, double decay, double release) {
  Voice v;
  v.wave = wave;
  v.attack = 0.002;
  v.decay = decay;
  v.sustain = 0.0;
  v.release = release;
  return v;
}

// Returned by value, so a caller can shorten the decay or release of its own copy without changing
// the bell in other clips.
Voice Bell() {
  Voice v;
  v.wave = Wave::Sine;
  v.attack = 0.003;
  v.decay = 0.45;
  v.sustain = 0.0;
  v.release = 0.35;
  v.harmonic2 = 0.35;
  return v;
}

// --- Effects ---------------------------------------------------------------

Track ButtonClick() {
  // A Track without wrap drops samples past its end, so its length must cover start + length +
  // release of the note that ends last. Here that is 0.03 + 0.02 = 0.05 s, well inside 0.09 s. The
  // same sum applies to the other effects.
  Track t(0.09);
  Voice tick = Blip(Wave::Sine, 0.03, 0.02);
  // Falls from 1450 Hz to about 1086 Hz over the 0.03 s of the note.
  tick.pitchDrop = 5;
  tick.dropTime = 0.03;
  t.AddNote(0.0, 0.03, 1450, 0.8, tick);
  t.AddNote(0.0, 0.02, 2900, 0.15, Blip(Wave::Triangle, 0.015, 0.01));
  t.AddHat(0.0, 0.12, 0.01);
  // Master comes last because it rescales what is already in the buffer; a note added later would
  // escape the peak limit. The gains above therefore set the balance between layers, not the final
  // loudness.
  t.Master(0.7);
  return t;
}

Track ShowDialog() {
  Track t(0.42);
  Voice swoosh = Blip(Wave::Sine, 0.08, 0.03);
  // The sweep rises along with the A5 to E6 chime. HideDialog turns both around, so change the two
  // clips as a pair.
  t.AddGlide(0.0, 0.07, 420, 880, 0.35, swoosh);
  Voice chime = Bell();
  chime.decay = 0.25;
  chime.release = 0.15;
  t.AddNote(0.05, 0.07, NoteFrequency("A5"), 0.45, chime);
  // Ends at 0.12 + 0.14 + 0.15 = 0.41 s, just inside the 0.42 s buffer, so a longer release would
  // be cut off.
  t.AddNote(0.12, 0.14, NoteFrequency("E6"), 0.5, chime);
  t.Master(0.7);
  return t;
}

Track HideDialog() {
  Track t(0.34);
  Voice swoosh = Blip(Wave::Sine, 0.08, 0.03);
  t.AddGlide(0.0, 0.09, 900, 380, 0.3, swoosh);
  Voice chime = Bell();
  chime.decay = 0.2;
  chime.release = 0.12;
  t.AddNote(0.02, 0.06, NoteFrequency("E6"), 0.35, chime);
  t.AddNote(0.09, 0.1, NoteFrequency("A5"), 0.4, chime);
  t.Master(0.6);
  return t;
}

// Placing a piece: a wooden knock with a short musical ring. X is bright and
// high, O round and lower, so the two players can be told apart by ear.
Track DrawX() {
  Track t(0.24);
  Voice knock = Blip(Wave::Sine, 0.06, 0.03);
  // Twelve semitones are one octave: the knock drops from 1320 to 660 Hz in 0.05 s.
  knock.pitchDrop = 12;
  knock.dropTime = 0.05;
  t.AddNote(0.0, 0.05, 1320, 0.7, knock);
  // For Noise the frequency is the rate at which new random values are drawn, not a pitch. 7000
  // gives a new value about every three samples, which is brighter than the 4000 in DrawO.
  t.AddNote(0.0, 0.012, 7000, 0.25, Blip(Wave::Noise, 0.01, 0.005));
  Voice ring = Blip(Wave::Triangle, 0.08, 0.1);
  ring.cutoff = 5000;
  t.AddNote(0.01, 0.05, NoteFrequency("E6"), 0.22, ring);
  t.Master(0.75);
  return t;
}

Track DrawO() {
  Track t(0.28);
  Voice knock = Blip(Wave::Sine, 0.09, 0.04);
  knock.pitchDrop = 12;
  // The note is held for 0.07 s, so the fall from 640 to 320 Hz finishes during its release.
  knock.dropTime = 0.08;
  knock.harmonic2 = 0.3;
  t.AddNote(0.0, 0.07, 640, 0.75, knock);
  t.AddNote(0.0, 0.015, 4000, 0.2, Blip(Wave::Noise, 0.012, 0.005));
  Voice ring = Blip(Wave::Triangle, 0.1, 0.12);
  ring.cutoff = 3500;
  t.AddNote(0.01, 0.06, NoteFrequency("G5"), 0.22, ring);
  t.Master(0.75);
  return t;
}

Track TurnTimeout() {
  Track t(0.75);
  Voice beep;
  beep.wave = Wave::Pulse25;
  beep.attack = 0.003;
  beep.decay = 0.05;
  beep.sustain = 0.6;
  beep.release = 0.03;
  beep.cutoff = 4000;
  // The beeps start at 0, 0.13 and 0.26 s and last 0.07 + 0.03 s, which leaves 0.03 s of silence
  // after each one before the next.
  for (int i = 0; i < 3; ++i) t.AddNote(0.13 * i, 0.07, NoteFrequency("A5"), 0.4, beep);
  // AddNote renders at once, so changing the voice here affects the closing note alone. It ends at
  // 0.42 + 0.18 + 0.12 = 0.72 s of 0.75 s.
  beep.release = 0.12;
  t.AddNote(0.42, 0.18, NoteFrequency("E5"), 0.45, beep);
  t.Master(0.65);
  return t;
}

Track TurnChanged() {
  Track t(0.85);
  t.AddNote(0.0, 0.12, NoteFrequency("G5"), 0.5, Bell());
  // Enters while the first bell is still ringing, which lasts until 0.12 + 0.35 = 0.47 s.
  t.AddNote(0.14, 0.2, NoteFrequency("D6"), 0.55, Bell());
  t.Master(0.6);
  return t;
}

Track GameWin() {
  Track t(2.1);
  Voice lead;
  lead.wave = Wave::Pulse25;
  lead.attack = 0.005;
  lead.decay = 0.15;
  lead.sustain = 0.6;
  lead.release = 0.12;
  lead.cutoff = 4500;
  lead.vibratoDepth = 0.2;
  // The 0.08 s notes are over after 0.2 s, release included, so the vibrato is left mainly to the
  // long C6.
  lead.vibratoDelay = 0.2;
  const char* run[] = {"C5", "E5", "G5"};
  for (int i = 0; i < 3; ++i) t.AddNote(0.1 * i, 0.08, NoteFrequency(run[i]), 0.35, lead);
  t.AddNote(0.3, 0.12, NoteFrequency("C6"), 0.35, lead);
  t.AddNote(0.45, 0.08, NoteFrequency("G5"), 0.3, lead);
  // This C6, the pad chord, the low C3, the kick and the snare all start at 0.55 s to land as one
  // accent. Move them together.
  t.AddNote(0.55, 0.75, NoteFrequency("C6"), 0.38, lead);

  Voice pad;
  pad.wave = Wave::Triangle;
  pad.attack = 0.02;
  pad.decay = 0.5;
  pad.sustain = 0.5;
  pad.release = 0.35;
  for (const char* n : {"C4", "E4", "G4"}) t.AddNote(0.55, 0.75, NoteFrequency(n), 0.18, pad);
  t.AddNote(0.55, 0.75, NoteFrequency("C3"), 0.3, pad);

  Voice sparkle = Bell();
  sparkle.decay = 0.2;
  sparkle.release = 0.2;
  const char* top[] = {"C6", "E6", "G6", "C7"};
  // Starts just after the chord is let go at 1.30 s and plays over its release. The last of the
  // four begins at 1.53 s and ends at 1.78 s.
  for (int i = 0; i < 4; ++i) t.AddNote(1.35 + 0.06 * i, 0.05, NoteFrequency(top[i]), 0.18, sparkle);
  t.AddKick(0.55, 0.5);
  t.AddSnare(0.55, 0.25);
  t.Master(0.8);
  return t;
}

Track GameLose() {
  Track t(2.0);
  Voice lead;
  lead.wave = Wave::Square;
  lead.attack = 0.02;
  lead.decay = 0.2;
  lead.sustain = 0.7;
  lead.release = 0.2;
  lead.cutoff = 1600;
  const char* line[] = {"G4", "F#4", "F4"};
  // Notes start 0.28 s apart but sound for 0.22 + 0.2 s, so each release runs under the following
  // note and the descent sounds connected.
  for (int i = 0; i < 3; ++i) t.AddNote(0.28 * i, 0.22, NoteFrequency(line[i]), 0.35, lead);
  // Set after the loop so that the closing E4 alone gets vibrato and the longer release. It ends
  // at 1.94 s of 2.0 s.
  lead.vibratoDepth = 0.35;
  lead.vibratoRate = 5.0;
  lead.vibratoDelay = 0.1;
  lead.release = 0.35;
  t.AddNote(0.84, 0.75, NoteFrequency("E4"), 0.38, lead);

  Voice bass;
  bass.wave = Wave::Triangle;
  bass.attack = 0.02;
  bass.decay = 0.4;
  bass.sustain = 0.6;
  bass.release = 0.3;
  t.AddNote(0.0, 0.76, NoteFrequency("C3"), 0.35, bass);
  t.AddNote(0.84, 0.75, NoteFrequency("A2"), 0.4, bass);
  t.Master(0.55);  // a square lead sounds louder than its peak suggests
  return t;
}

// Neither triumphant nor sad: a bouncing figure that settles on a suspended chord.
Track GameDraw() {
  Track t(1.6);
  Voice lead;
  lead.wave = Wave::Triangle;
  lead.attack = 0.005;
  lead.decay = 0.12;
  lead.sustain = 0.5;
  lead.release = 0.1;
  lead.harmonic2 = 0.15;
  const char* line[] = {"E5", "D5", "E5", "D5"};
  for (int i = 0; i < 4; ++i) t.AddNote(0.13 * i, 0.1, NoteFrequency(line[i]), 0.4, lead);
  lead.release = 0.3;
  lead.vibratoDepth = 0.15;
  t.AddNote(0.55, 0.6, NoteFrequency("G5"), 0.38, lead);
  Voice pad;
  pad.wave = Wave::Sine;
  pad.attack = 0.03;
  pad.decay = 0.4;
  pad.sustain = 0.6;
  pad.release = 0.35;
  pad.harmonic2 = 0.2;
  // D4 stands where the third, E4, would be, so the chord is neither major nor minor.
  for (const char* n : {"C4", "D4", "G4"}) t.AddNote(0.55, 0.6, NoteFrequency(n), 0.2, pad);
  t.AddNote(0.0, 0.5, NoteFrequency("G3"), 0.2, pad);
  t.Master(0.7);
  return t;
}

// --- Background tunes ------------------------------------------------------

struct Chord {
  int root;  // MIDI note of the root in octave 3
  bool minor;
  double start;   // in eighth notes
  double length;  // in eighth notes
};

// Bars written as chord names separated by spaces; "Gm/C" splits a bar in two.
std::vector<Chord> ParseChords(const std::vector<std::string>& bars) {
  // Semitones above C for the letters A to G. A is 9, not 0, because octaves are counted from C.
  static const int kOffsets[] = {9, 11, 0, 2, 4, 5, 7};
  std::vector<Chord> out;
  double at = 0;
  for (const std::string& bar : bars) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (true) {
      size_t slash = bar.find('/', pos);
      // Without a slash, `slash - pos` is a huge count that substr cuts to the rest of the string,
      // so the last part is stored before the loop breaks.
      parts.push_back(bar.substr(pos, slash - pos));
      if (slash == std::string::npos) break;
      pos = slash + 1;
    }
    // One string is one bar of eight eighths, shared equally: "Gm/C" gives two chords of 4. The
    // tunes cast start and length to int, so a split should give whole eighths; three parts would
    // not.
    const double each = 8.0 / static_cast<double>(parts.size());
    for (const std::string& p : parts) {
      // 48 is C3, so "F" gives 53, "Am" 57 and "Bb" 48 + 11 - 1 = 58. The name must begin with a
      // capital A to G, as the letter indexes the table directly.
      int root = 48 + kOffsets[p[0] - 'A'];
      size_t i = 1;
      if (i < p.size() && p[i] == '#') { ++root; ++i; }
      else if (i < p.size() && p[i] == 'b') { --root; ++i; }
      const bool minor = i < p.size() && p[i] == 'm';
      out.push_back({root, minor, at, each});
      at += each;
    }
  }
  return out;
}

// Counts through the triad and on into further octaves: 0 to 2 are root, third and fifth, 3 is the
// root an octave up. Index 4 on Am (root 57) gives 57 + 12 + 3 = 72.
int ChordTone(const Chord& c, int index) {
  static const int kMajor[] = {0, 4, 7};
  static const int kMinor[] = {0, 3, 7};
  // Integer division truncates towards zero, so negative indexes are shifted by 2 to round down.
  // Index -1 gives octave -1 and degree 2, the fifth below the root.
  const int octave = index >= 0 ? index / 3 : (index - 2) / 3;
  const int degree = index - octave * 3;
  return c.root + 12 * octave + (c.minor ? kMinor[degree] : kMajor[degree]);
}

// Mellow: F major at 100 bpm, a flute-like lead with a soft echo over gentle
// arpeggios, 16 bars (38.4 s).
Track TuneGarden() {
  const double bpm = 100;
  const double e = 60.0 / bpm / 2.0;  // one eighth note in seconds
  // One entry per bar. The chord list, the melody, the Track length and the drum loop must all
  // cover the same 16 bars, so change them together.
  const auto chords = ParseChords({"F", "Am", "Bb", "C", "F", "Am", "Gm", "C",
                                   "Dm", "Bb", "F", "C", "Dm", "Bb", "Gm/C", "F"});
  const std::string melody =
      "C5:2 F5:2 A5:3 G5:1 | E5:2 A5:2 C6:2 A5:2 | Bb5:3 A5:1 F5:2 D5:2 | E5:2 G5:2 C5:4 |"
      "C5:2 F5:2 A5:3 Bb5:1 | C6:3 A5:1 E5:4 | D5:2 G5:2 Bb5:2 A5:2 | G5:4 E5:2 r:2 |"
      "F5:2 A5:2 D6:3 C6:1 | Bb5:2 A5:2 F5:4 | A5:2 G5:1 F5:1 C5:2 F5:2 | G5:6 r:2 |"
      "D5:2 F5:2 A5:3 G5:1 | F5:2 D5:2 Bb4:4 | G5:2 Bb5:2 E5:2 G5:2 | F5:6 r:2";
  Track t(16 * 8 * e, true);

  Voice flute;
  flute.wave = Wave::Sine;
  flute.attack = 0.03;
  flute.decay = 0.3;
  flute.sustain = 0.65;
  flute.release = 0.18;
  flute.harmonic2 = 0.25;
  flute.vibratoDepth = 0.15;
  flute.vibratoRate = 5.0;
  flute.vibratoDelay = 0.2;
  flute.cutoff = 3500;
  for (const NoteEvent& n : Melody(melody, 16)) {
    if (n.freq <= 0) continue;
    t.AddNote(n.beatStart * e, n.beats * e * 0.92, n.freq, 0.3, flute);
    // A quiet echo three eighths later gives the lead some room.
    t.AddNote((n.beatStart + 3) * e, n.beats * e * 0.9, n.freq, 0.09, flute);
  }

  Voice arp;
  arp.wave = Wave::Triangle;
  arp.attack = 0.005;
  arp.decay = 0.25;
  arp.sustain = 0.15;
  arp.release = 0.15;
  arp.cutoff = 2200;
  // ChordTone indexes, from the root one octave up (3) to the root two octaves up (6).
  static const int kPattern[] = {3, 4, 5, 4, 6, 5, 4, 5};
  Voice bass;
  bass.wave = Wave::Triangle;
  bass.attack = 0.01;
  bass.decay = 0.3;
  bass.sustain = 0.6;
  bass.release = 0.1;
  bass.cutoff = 900;
  for (const Chord& c : chords) {
    for (int i = 0; i < static_cast<int>(c.length); ++i) {
      // The step comes from the position in the bar, not in the chord, so the figure carries on
      // through a split bar: the C of "Gm/C" enters on the fifth step, index 6.
      const int tone = ChordTone(c, kPattern[(static_cast<int>(c.start) + i) % 8]);
      t.AddNote((c.start + i) * e, e * 0.9, Midi(tone), 0.11, arp);
    }
    const double bar = c.length;
    // The bass root lies an octave below the chord root; `root - 5` further down is the fifth
    // above that low root (-12 + 7).
    t.AddNote(c.start * e, e * std::min(3.0, bar) * 0.95, Midi(c.root - 12), 0.34, bass);
    if (bar >= 8) {
      t.AddNote((c.start + 3) * e, e * 0.9, Midi(c.root - 5), 0.26, bass);
      t.AddNote((c.start + 4) * e, e * 2 * 0.95, Midi(c.root - 12), 0.3, bass);
      t.AddNote((c.start + 6) * e, e * 2 * 0.95, Midi(c.root - 5), 0.26, bass);
    } else {
      // A half bar has four eighths: three for the root and this last one for the fifth.
      t.AddNote((c.start + 3) * e, e * 0.9, Midi(c.root - 5), 0.26, bass);
    }
  }
  for (int beat = 0; beat < 16 * 4; ++beat) {
    // `beat` counts quarters, two eighths each, so kicks fall on the first and third quarter of a
    // bar and hats halfway between quarters.
    if (beat % 2 == 0) t.AddKick(beat * 2 * e, 0.22);
    t.AddHat((beat * 2 + 1) * e, 0.045);
  }
  t.Master(0.6);
  return t;
}

// Bright chiptune: G major at 132 bpm, a pulse-wave lead, fast arpeggios, an
// octave-jumping bass and a small drum kit, 16 bars (29.1 s).
Track TuneArcade() {
  const double bpm = 132;
  const double e = 60.0 / bpm / 2.0;
  const auto chords = ParseChords({"G", "Em", "C", "D", "G", "Em", "Am/D", "G",
                                   "C", "D", "Bm", "Em", "C", "D", "Am", "D"});
  const std::string melody =
      "D5:1 G5:1 B5:2 A5:1 G5:1 D5:2 | E5:1 G5:1 B5:2 G5:2 E5:2 | C5:1 E5:1 G5:2 A5:1 G5:1 E5:2 |"
      "F#5:2 A5:2 D6:2 A5:2 | B5:1 A5:1 G5:2 D5:2 G5:2 | B5:2 E6:2 D6:1 B5:1 G5:2 |"
      "A5:1 C6:1 E6:2 D6:1 C6:1 A5:2 | G5:4 D5:2 G5:2 | E5:2 G5:2 C6:3 B5:1 | A5:2 F#5:2 D5:4 |"
      "B4:2 D5:2 F#5:2 B5:2 | G5:2 E5:2 B4:4 | C5:1 E5:1 G5:1 C6:1 B5:2 G5:2 |"
      "A5:1 F#5:1 D5:1 F#5:1 A5:2 D6:2 | C6:2 B5:2 A5:2 E5:2 | F#5:2 G5:1 A5:1 D5:4";
  Track t(16 * 8 * e, true);

  Voice lead;
  lead.wave = Wave::Pulse25;
  lead.attack = 0.004;
  lead.decay = 0.12;
  lead.sustain = 0.55;
  lead.release = 0.06;
  lead.cutoff = 5000;
  lead.vibratoDepth = 0.2;
  lead.vibratoRate = 6.0;
  lead.vibratoDelay = 0.18;
  for (const NoteEvent& n : Melody(melody, 16)) {
    if (n.freq <= 0) continue;
    t.AddNote(n.beatStart * e, n.beats * e * 0.85, n.freq, 0.22, lead);
  }

  Voice arp;
  arp.wave = Wave::Pulse12;
  arp.attack = 0.002;
  arp.decay = 0.05;
  arp.sustain = 0.3;
  arp.release = 0.02;
  arp.cutoff = 3500;
  Voice bass;
  bass.wave = Wave::Triangle;
  bass.attack = 0.003;
  bass.decay = 0.1;
  bass.sustain = 0.8;
  bass.release = 0.03;
  const double s = e / 2.0;  // sixteenth note
  for (const Chord& c : chords) {
    const int sixteenths = static_cast<int>(c.length * 2);
    for (int i = 0; i < sixteenths; ++i) {
      // Three tones cycle against 16 sixteenths, so the root keeps landing on a different part of
      // the beat until the next chord restarts the cycle.
      const int tone = ChordTone(c, 3 + i % 3);
      t.AddNote(c.start * e + i * s, s * 0.8, Midi(tone), 0.07, arp);
    }
    for (int i = 0; i < static_cast<int>(c.length); ++i) {
      const int note = (i % 2 == 0) ? c.root - 12 : c.root;
      // 80% of 0.227 s plus the 0.03 s release is about 0.21 s, so each note has died away before
      // the next octave jump.
      t.AddNote((c.start + i) * e, e * 0.8, Midi(note), 0.36, bass);
    }
  }
  for (int beat = 0; beat < 16 * 4; ++beat) {
    const double at = beat * 2 * e;
    if (beat % 2 == 0) t.AddKick(at, 0.45);
    else t.AddSnare(at, 0.22);
    t.AddHat(at, 0.05);
    t.AddHat(at + e, 0.07);
  }
  t.Master(0.6);
  return t;
}

// Calm: A minor at 84 bpm, bell-like lead over sustained chords, 12 bars (34.3 s).
Track TuneEvening() {
  const double bpm = 84;
  const double e = 60.0 / bpm / 2.0;
  // Twelve bars here, matched by the Melody check, the Track length and the hat loop.
  const auto chords = ParseChords({"Am", "F", "C", "G", "Am", "F", "Dm", "E",
                                   "F", "G", "Em/Am", "Dm/E"});
  const std::string melody =
      "E5:3 D5:1 C5:2 B4:2 | A4:2 C5:2 F5:4 | E5:3 G5:1 C5:4 | D5:2 B4:2 G4:4 |"
      "A4:2 E5:2 A5:3 G5:1 | F5:2 E5:2 C5:4 | D5:2 F5:2 A5:2 G5:2 | E5:6 r:2 |"
      "C5:2 F5:2 A5:3 G5:1 | B4:2 D5:2 G5:4 | G5:2 E5:2 E5:2 C5:2 | D5:2 F5:2 E5:4";
  Track t(12 * 8 * e, true);

  Voice bell = Bell();
  bell.decay = 0.6;
  bell.sustain = 0.15;
  bell.release = 0.5;
  bell.cutoff = 4000;
  for (const NoteEvent& n : Melody(melody, 12)) {
    if (n.freq <= 0) continue;
    t.AddNote(n.beatStart * e, n.beats * e * 0.9, n.freq, 0.32, bell);
    // The final E5 starts at eighth 92, so its echo starts at 96, exactly the loop length, and is
    // heard over the first bar of the next pass.
    t.AddNote((n.beatStart + 4) * e, n.beats * e * 0.9, n.freq, 0.08, bell);
  }

  Voice pad;
  pad.wave = Wave::Triangle;
  pad.attack = 0.25;
  pad.decay = 0.8;
  pad.sustain = 0.7;
  pad.release = 0.5;
  pad.cutoff = 1200;
  pad.vibratoDepth = 0.05;
  pad.vibratoRate = 4.0;
  Voice bass;
  bass.wave = Wave::Sine;
  bass.attack = 0.02;
  bass.decay = 0.5;
  bass.sustain = 0.7;
  bass.release = 0.25;
  bass.harmonic2 = 0.3;
  for (const Chord& c : chords) {
    // Root, third and fifth, one octave above the chord root. The 0.5 s release outlasts the chord
    // and overlaps the slow attack of the next, so the chords blend.
    for (int tone = 3; tone < 6; ++tone)
      t.AddNote(c.start * e, c.length * e * 0.95, Midi(ChordTone(c, tone)), 0.09, pad);
    // In a full bar the root is held for 4.8 eighths, which clears the way for the fifth at eighth
    // 5. Half bars get the root alone.
    t.AddNote(c.start * e, c.length * e * 0.6, Midi(c.root - 12), 0.32, bass);
    if (c.length >= 8) t.AddNote((c.start + 5) * e, e * 2.5, Midi(c.root - 5), 0.22, bass);
    // A slow broken chord keeps the pulse without drums.
    for (int i = 0; i < static_cast<int>(c.length); i += 2) {
      Voice pluck = Blip(Wave::Triangle, 0.3, 0.2);
      pluck.cutoff = 2000;
      // One pluck per quarter: a full bar plays indexes 3, 4, 5, 3 and a half bar 3, 4.
      t.AddNote((c.start + i) * e, e, Midi(ChordTone(c, 3 + (i / 2) % 3)), 0.09, pluck);
    }
  }
  for (int beat = 0; beat < 12 * 4; ++beat) t.AddHat((beat * 2 + 1) * e, 0.025, 0.03);
  t.Master(0.55);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // Holds functions rather than finished tracks, so a clip is rendered when its turn comes and
  // freed before the next.
  const std::vector<std::pair<const char*, std::function<Track()>>> clips = {
      {"button_click.wav", ButtonClick},   {"show_dialog.wav", ShowDialog},
      {"hide_dialog.wav", HideDialog},     {"draw_x.wav", DrawX},
      {"draw_o.wav", DrawO},               {"turn_timeout.wav", TurnTimeout},
      {"turn_changed.wav", TurnChanged},   {"game_win.wav", GameWin},
      {"game_lose.wav", GameLose},         {"game_draw.wav", GameDraw},
      {"bgm_garden.wav", TuneGarden},      {"bgm_arcade.wav", TuneArcade},
      {"bgm_evening.wav", TuneEvening},
  };
  try {
    for (const auto& [name, make] : clips) {
      // Rendering comes before the file is opened, so a malformed melody throws without touching
      // that clip's file. Clips written earlier stay on disk.
      const Track track = make();
      const std::string path = dir + "/" + name;
      // The directory must already exist, since opening a file does not create it. The first
      // failure ends the run.
      if (!WriteWav(path, track.Samples())) {
        std::fprintf(stderr, "soundgen: cannot write %s\n", path.c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soundgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
