// Sample synthesis: additive periodic tones (lead, pad, bass), a plucked
// string (Karplus-Strong), an FM bell and a small drum kit, each rendered in
// floating point and quantized once to unsigned 8 bits.
#include "issue/music/synth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <set>
#include <vector>

namespace music {
namespace {

// Renders an InstrumentRecipe into an 8-bit sample whose rate makes note 60 sound the instrument's
// root. synthesize() picks the maker for the recipe's kind; the maker reads its settings through
// Params, fills a vector of doubles and passes it to quantize(). Looped kinds share looped_tone(),
// fed with a Partials description, and drums share drum(), which has a body function fill the
// signal. Params notes each key it is asked for, so its finish() has to run after the maker. Noise
// is seeded from the instrument's name, so a recipe repeats the same noise each time.
constexpr double kPi = 3.14159265358979323846;
// Sample rate of the tonal loops: 64 samples a cycle at middle C.
constexpr int kBaseRate = 16744;  // round(64 * middle C)

// Equal temperament around A4, note 69, at 440 Hz. Twelve notes down halve the frequency, so 57
// gives 220.
double note_hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Reads an instrument's parameters and insists that each one is used, so a
// misspelt key is an error rather than a silent default.
class Params {
 public:
  // Keeps a reference, so the recipe has to outlive this object.
  explicit Params(const InstrumentRecipe& recipe) : recipe_(recipe) {}

  // Asking for a key is what makes it known to finish(), so it is noted before the lookup. The
  // fallback is returned without a range check.
  double number(const std::string& key, double fallback, double lo, double hi) {
    used_.insert(key);
    const auto it = recipe_.params.find(key);
    if (it == recipe_.params.end()) return fallback;
    std::size_t end = 0;
    double value = 0;
    try {
      value = std::stod(it->second, &end);
    } catch (const std::exception&) {
      end = 0;
    }
    if (end != it->second.size()) fail(key + "=" + it->second + " is not a number");
    if (value < lo || value > hi) fail(key + " must be " + trim(lo) + " to " + trim(hi));
    return value;
  }

  // The fallback is text, so a default takes the same path through parse_note_name() as a written
  // note.
  int note(const std::string& key, const std::string& fallback) {
    used_.insert(key);
    const auto it = recipe_.params.find(key);
    const std::string text = it == recipe_.params.end() ? fallback : it->second;
    const int midi = parse_note_name(text);
    if (midi < 0) fail(key + "=" + text + " is not a note name such as C4 or F#2");
    return midi;
  }

  // Called before the maker has asked for its keys, this would refuse valid ones. What is known
  // depends on the kind: decay passes for a kick and is refused for a lead.
  void finish() const {
    for (const auto& [key, value] : recipe_.params)
      if (used_.count(key) == 0) fail("unknown parameter '" + key + "' for kind " + recipe_.kind);
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw std::invalid_argument("instrument " + recipe_.name + ": " + what);
  }

 private:
  // Shortens the six decimals of std::to_string for messages: 0.050000 becomes 0.05. The dot ends
  // the stripping, so 400.000000 becomes 400 and keeps its own zeros.
  static std::string trim(double v) {
    std::string s = std::to_string(v);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  const InstrumentRecipe& recipe_;
  std::set<std::string> used_;
};

// A 32-bit xorshift generator. One seed text yields one sequence, so renaming an instrument
// changes its noise.
class Noise {
 public:
  explicit Noise(const std::string& seed) {
    for (const char c : seed) state_ = state_ * 31 + static_cast<unsigned char>(c);
    // Xorshift cannot leave the state 0; next() would return -1 for good.
    if (state_ == 0) state_ = 1;
  }
  double next() {  // uniform in [-1, 1)
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  std::uint32_t state_ = 2463534242u;
};

// Scales the loudest sample to peak_target of the full swing and moves zero to 0x80. With 0.9 the
// peak becomes 127 * 0.9 = 114.3, rounded to 114 and stored as 242; a peak downwards is stored as
// 14.
std::vector<std::uint8_t> quantize(const std::vector<double>& signal, double peak_target) {
  // Starts above 0 so that a silent signal does not divide by zero; it comes out as 0x80
  // throughout.
  double peak = 1e-9;
  for (const double v : signal) peak = std::max(peak, std::fabs(v));
  const double scale = 127.0 * peak_target / peak;
  std::vector<std::uint8_t> out(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) {
    const long v = std::lround(signal[i] * scale);
    out[i] = static_cast<std::uint8_t>(std::clamp<long>(v, -128, 127) + 128);
  }
  return out;
}

// A sum of harmonics of several slightly detuned voices. With `cycles`
// periods of the base voice in `loop` samples and integer detunes, every
// partial has a whole number of periods in the loop.
struct Partials {
  int loop = 0;    // samples in one loop
  int cycles = 0;  // base periods in the loop
  // Extra periods in the loop, one entry for each voice. Among 128 cycles, 1 is about 13 cents;
  // among 4 it would be a quarter of the frequency.
  std::vector<int> detunes{0};
  int harmonics = 1;
  std::function<double(int k)> amplitude;  // harmonic k >= 1
  double phase = 0;                        // added to every harmonic
};

// The amplitude is passed apart from p.amplitude so that looped_tone() can brighten it from sample
// to sample.
double partials_at(const Partials& p, double n, const std::function<double(int k)>& amplitude) {
  double sum = 0;
  for (const int d : p.detunes) {
    const double w = 2 * kPi * (p.cycles + d) / p.loop;
    // Harmonics climb, so the first one too high ends the voice. With 4 cycles in 256 samples, k =
    // 32 would sit exactly at half the rate, and 31 is the last one added.
    for (int k = 1; k <= p.harmonics; ++k) {
      // Keep below half the sample rate even for the widest voice.
      if ((p.cycles + d) * k * 2 >= p.loop) break;
      sum += amplitude(k) * std::sin(w * k * n + p.phase);
    }
  }
  return sum / static_cast<double>(p.detunes.size());
}

// The looped tone: a head of `head` samples, shaped by `envelope` (0..1) and
// by `shape` (which may change the harmonics while it is > 0), then the loop.
Instrument looped_tone(Params& params, const InstrumentRecipe& recipe, int root_midi,
                       const Partials& partials, int head, double attack_s, double transient, double peak) {
  // One signal holds head and loop, and n runs on across the border, so the partials enter the
  // loop in step. They repeat after partials.loop samples wherever the head ends.
  std::vector<double> signal(static_cast<std::size_t>(head + partials.loop));
  // At least 1, as the envelope divides by it.
  const int attack = std::max(1, static_cast<int>(attack_s * kBaseRate));
  for (int n = 0; n < head + partials.loop; ++n) {
    // Falls from 1 at the first sample to 0 at the end of the head. It stays 0 from there on, so
    // the loop has the plain harmonics.
    const double left = n < head ? 1.0 - static_cast<double>(n) / head : 0.0;
    const double bright = transient * left * left;
    const auto amplitude = [&](int k) {
      // High harmonics gain most. With transient 2 and 8 harmonics, the eighth starts at 3 times
      // its level and the first at 1.25 times.
      return partials.amplitude(k) * (1.0 + bright * k / partials.harmonics);
    };
    const double env = n < attack ? static_cast<double>(n) / attack : 1.0;
    signal[n] = env * partials_at(partials, n, amplitude);
  }
  Instrument out;
  out.root_midi = root_midi;
  out.sample.name = recipe.name;
  out.sample.data = quantize(signal, peak);
  // Samples a cycle times the root's frequency. The rate makes up for cycle_for() rounding to
  // whole samples: A4 takes 38, so it gets 440 * 38 = 16720 instead of 16744.
  out.sample.rate_hz =
      static_cast<std::uint16_t>(std::lround(note_hz(root_midi) * partials.loop / partials.cycles));
  out.sample.loop_start = static_cast<std::uint32_t>(head);
  out.sample.loop_end = static_cast<std::uint32_t>(head + partials.loop);
  (void)params;
  return out;
}

// Samples a cycle at the root so the loop rate stays near kBaseRate.
int cycle_for(int root_midi) {
  // The floor of 16 samples leaves room for seven harmonics below half the rate on high roots.
  return std::max(16, static_cast<int>(std::lround(kBaseRate / note_hz(root_midi))));
}

Instrument lead(Params& p, const InstrumentRecipe& recipe) {
  const int root = p.note("root", "C4");
  const double duty = p.number("duty", 0.3, 0.05, 0.5);
  const int harmonics = static_cast<int>(p.number("harmonics", 12, 1, 32));
  const double rolloff = p.number("rolloff", 8, 1, 64);
  const bool chorus = p.number("chorus", 0, 0, 1) != 0;
  const double attack = p.number("attack", 0.01, 0, 0.5);
  const double peak = p.number("peak", 0.9, 0.1, 1);
  Partials partials;
  // A detune of one period is slight only among many cycles, hence 128 for the chorus. A single
  // voice repeats after a few, and 4 keep the sample short.
  partials.cycles = chorus ? 128 : 4;
  partials.loop = cycle_for(root) * partials.cycles;
  if (chorus) partials.detunes = {-1, 1};
  partials.harmonics = harmonics;
  partials.phase = kPi / 2;  // a pulse is a sum of cosines
  partials.amplitude = [=](int k) {
    // The first part is the pulse's own spectrum; at duty 0.5 its even harmonics vanish. The
    // divisor halves harmonic k = rolloff and weakens higher ones more: with rolloff 8, the 16th
    // drops to a fifth.
    return 2.0 / (k * kPi) * std::sin(k * kPi * duty) / (1.0 + (k / rolloff) * (k / rolloff));
  };
  // At C4 the head is 8192 samples with chorus and 1024 without.
  const int head = chorus ? partials.loop : partials.loop * 4;
  return looped_tone(p, recipe, root, partials, head, attack, 0.0, peak);
}

// Three voices, one period apart over the loop, drift against each other and are back in step at
// its end. At C3 the loop has 128 * 64 = 8192 samples, about half a second.
Instrument pad(Params& p, const InstrumentRecipe& recipe) {
  const int root = p.note("root", "C3");
  const int harmonics = static_cast<int>(p.number("harmonics", 10, 1, 32));
  const double rolloff = p.number("rolloff", 5, 1, 64);
  const double attack = p.number("attack", 0.4, 0, 2);
  const double odd = p.number("odd", 0, 0, 1);  // 1: odd harmonics only (hollow, like a square)
  const double peak = p.number("peak", 0.9, 0.1, 1);
  Partials partials;
  partials.cycles = 64;
  partials.loop = cycle_for(root) * partials.cycles;
  partials.detunes = {-1, 0, 1};
  partials.harmonics = harmonics;
  partials.amplitude = [=](int k) {
    // Takes the even harmonics out gradually as odd goes from 0 to 1.
    const double weight = (k % 2 == 0) ? 1.0 - odd : 1.0;
    return weight / k / (1.0 + (k / rolloff) * (k / rolloff));
  };
  return looped_tone(p, recipe, root, partials, partials.loop, attack, 0.0, peak);
}

// The pluck lives in the head, where the transient lifts the upper harmonics and dies away. At C2
// the loop has 512 samples and the head 3072, about 0.18 seconds.
Instrument bass(Params& p, const InstrumentRecipe& recipe) {
  const int root = p.note("root", "C2");
  const int harmonics = static_cast<int>(p.number("harmonics", 8, 1, 32));
  const double rolloff = p.number("rolloff", 4, 1, 64);
  const double sub = p.number("sub", 0.5, 0, 2);
  const double pluck = p.number("pluck", 2.0, 0, 8);
  const double peak = p.number("peak", 0.9, 0.1, 1);
  Partials partials;
  partials.cycles = 2;
  partials.loop = cycle_for(root) * partials.cycles;
  partials.harmonics = harmonics;
  partials.amplitude = [=](int k) {
    const double saw = 1.0 / k / (1.0 + (k / rolloff) * (k / rolloff));
    return k == 1 ? saw + sub : saw;
  };
  const int head = partials.loop * 6;  // a dozen cycles of brighter attack
  return looped_tone(p, recipe, root, partials, head, 0.003, pluck, peak);
}

// Plays a ring of noise, one period long, round and round, replacing each value by a damped
// average of itself and the next. High partials die first and a pitched tone remains. At C4 the
// ring has 64 values and the rate is 261.63 * 63.5, or 16613.
Instrument pluck(Params& p, const InstrumentRecipe& recipe) {
  const int root = p.note("root", "C4");
  const double seconds = p.number("length", 1.2, 0.1, 4);
  const double damping = p.number("damping", 0.996, 0.9, 1);
  const double brightness = p.number("brightness", 0.5, 0, 1);
  const double peak = p.number("peak", 0.9, 0.1, 1);
  const int period = cycle_for(root);
  Noise noise(recipe.name);
  std::vector<double> ring(static_cast<std::size_t>(period));
  double smooth = 0;
  for (double& v : ring) {
    const double white = noise.next();
    // A one-pole low-pass over the noise: brightness 1 keeps it raw, lower values dull the strike.
    smooth = brightness * white + (1 - brightness) * smooth;
    v = smooth;
  }
  // Averaging neighbours barely weakens a constant offset, which would hang on under the dying
  // tone, so it is taken out beforehand.
  double mean = 0;
  for (const double v : ring) mean += v / period;
  for (double& v : ring) v -= mean;
  const int length = static_cast<int>(seconds * kBaseRate);
  std::vector<double> signal(static_cast<std::size_t>(length));
  int i = 0;
  for (int n = 0; n < length; ++n) {
    const int next = (i + 1) % period;
    signal[n] = ring[i];
    // Overwritten only after it has gone to the output. At the last slot, next wraps to slot 0,
    // which already holds the value that follows in time.
    ring[i] = damping * 0.5 * (ring[i] + ring[next]);
    i = next;
    const int tail = length - n;
    // Fades the last tenth in a straight line, since a one-shot that breaks off above zero clicks.
    // At 1.2 seconds that is about 2000 of 20092 samples.
    if (tail < length / 10) signal[n] *= static_cast<double>(tail) / (length / 10);
  }
  Instrument out;
  out.root_midi = root;
  out.sample.name = recipe.name;
  out.sample.data = quantize(signal, peak);
  // Each output averages a sample with the one written a step later, so the
  // string's period is half a sample shorter than the ring.
  out.sample.rate_hz = static_cast<std::uint16_t>(std::lround(note_hz(root) * (period - 0.5)));
  return out;
}

// Frequency modulation: a sine at ratio times the root bends the phase of the root's own sine. The
// bend dies twice as fast as the loudness, so a bright strike turns into a plain tone. With index
// 2 and decay 0.6, after 0.3 seconds the bend is down to 0.74 and the loudness to 0.61.
Instrument bell(Params& p, const InstrumentRecipe& recipe) {
  const int root = p.note("root", "C5");
  const double ratio = p.number("ratio", 3.5, 0.25, 12);
  const double index = p.number("index", 2.0, 0, 12);
  const double decay = p.number("decay", 0.6, 0.02, 4);
  const double seconds = p.number("length", 1.6, 0.1, 4);
  const double peak = p.number("peak", 0.9, 0.1, 1);
  const double f = note_hz(root);
  const int length = static_cast<int>(seconds * kBaseRate);
  std::vector<double> signal(static_cast<std::size_t>(length));
  for (int n = 0; n < length; ++n) {
    const double t = static_cast<double>(n) / kBaseRate;
    const double mod = index * std::exp(-t / (decay * 0.5)) * std::sin(2 * kPi * ratio * f * t);
    const double attack = std::min(1.0, t / 0.002);
    signal[n] = attack * std::exp(-t / decay) * std::sin(2 * kPi * f * t + mod);
    const int tail = length - n;
    if (tail < length / 10) signal[n] *= static_cast<double>(tail) / (length / 10);
  }
  Instrument out;
  out.root_midi = root;
  out.sample.name = recipe.name;
  out.sample.data = quantize(signal, peak);
  // The sines are computed in seconds at this rate, so the root needs no rounding to whole cycles.
  out.sample.rate_hz = kBaseRate;
  return out;
}

// A first-difference high-pass run twice over white noise: a bright hiss.
class Hiss {
 public:
  // Gives (x - 2 * previous + the one before) / 2. Once settled, a steady input yields 0 and an
  // alternating 1, -1, 1 yields 2. State carries over between calls, so each sound needs its own
  // Hiss.
  double operator()(double x) {
    hp1_ = x - last_;
    last_ = x;
    hp2_ = hp1_ - last1_;
    last1_ = hp1_;
    return hp2_ * 0.5;
  }

 private:
  double hp1_ = 0, hp2_ = 0, last_ = 0, last1_ = 0;
};

void kick(Params& p, Noise& noise, std::vector<double>& signal) {
  const double start = p.number("start", 150, 40, 400), end = p.number("end", 45, 20, 200);
  const double sweep = p.number("sweep", 0.04, 0.005, 0.5), decay = p.number("decay", 0.22, 0.02, 1);
  double phase = 0;
  for (std::size_t n = 0; n < signal.size(); ++n) {
    const double t = static_cast<double>(n) / kBaseRate;
    // Glides from start to end: with 150, 45 and a sweep of 0.04, it has reached about 84 Hz after
    // 0.04 seconds.
    const double f = end + (start - end) * std::exp(-t / sweep);
    // Summed step by step because the frequency keeps changing; multiplying the current f by t
    // would apply it to the time already played as well.
    phase += 2 * kPi * f / kBaseRate;
    // Noise that fades out over the first 3 ms, about 50 samples, marks the strike.
    const double click = t < 0.003 ? noise.next() * (1 - t / 0.003) * 0.4 : 0.0;
    signal[n] = std::exp(-t / decay) * std::sin(phase) + click;
  }
}

// Draws two noise values a sample, one for the low-pass and one for the output. Number and order
// of the draws are part of the sound: changing them gives the same name a different snare.
void snare(Params& p, Noise& noise, std::vector<double>& signal) {
  const double tone = p.number("tone", 190, 80, 500), decay = p.number("decay", 0.11, 0.02, 1);
  const double mix = p.number("noise", 0.7, 0, 1);
  double lp = 0;
  for (std::size_t n = 0; n < signal.size(); ++n) {
    const double t = static_cast<double>(n) / kBaseRate;
    const double body = std::exp(-t / 0.05) * std::sin(2 * kPi * tone * t);
    lp = 0.6 * lp + 0.4 * noise.next();
    // With noise at 0.7 the mix is 30 percent tone and 70 percent noise. decay shapes the noise
    // alone; the tone has its fixed 50 ms.
    signal[n] = (1 - mix) * body + mix * std::exp(-t / decay) * (noise.next() - lp);
  }
}

void hat_with_decay(Params& p, Noise& noise, std::vector<double>& signal, double default_decay) {
  const double decay = p.number("decay", default_decay, 0.005, 1);
  Hiss hiss;
  for (std::size_t n = 0; n < signal.size(); ++n) {
    const double t = static_cast<double>(n) / kBaseRate;
    signal[n] = std::exp(-t / decay) * hiss(noise.next());
  }
}

void hat(Params& p, Noise& noise, std::vector<double>& signal) { hat_with_decay(p, noise, signal, 0.025); }
void openhat(Params& p, Noise& noise, std::vector<double>& signal) { hat_with_decay(p, noise, signal, 0.16); }

void clap(Params& p, Noise& noise, std::vector<double>& signal) {
  const double decay = p.number("decay", 0.07, 0.01, 1);
  double lp = 0;
  for (std::size_t n = 0; n < signal.size(); ++n) {
    const double t = static_cast<double>(n) / kBaseRate;
    double env = std::exp(-t / decay) * 0.6;
    // Three strikes 11 ms apart over a longer tail. The larger value wins, with no adding up, so
    // env stays within 1: at 11 ms the default tail is at 0.51 and the second strike lifts it back
    // to 1.
    for (const double burst : {0.0, 0.011, 0.022})
      if (t >= burst) env = std::max(env, std::exp(-(t - burst) / 0.005));
    lp = 0.5 * lp + 0.5 * noise.next();
    signal[n] = env * (noise.next() - lp);
  }
}

void shaker(Params& p, Noise& noise, std::vector<double>& signal) {
  const double decay = p.number("decay", 0.04, 0.005, 1);
  Hiss hiss;
  for (std::size_t n = 0; n < signal.size(); ++n) {
    const double t = static_cast<double>(n) / kBaseRate;
    // Swells for 12 ms before it decays, where the hats start at full level.
    const double env = std::min(1.0, t / 0.012) * std::exp(-t / decay);
    signal[n] = env * hiss(noise.next());
  }
}

using DrumBody = void (*)(Params&, Noise&, std::vector<double>&);

// Drums play at note 60, as rendered.
Instrument drum(Params& p, const InstrumentRecipe& recipe, double default_length, DrumBody body) {
  Noise noise(recipe.name);
  const double seconds = p.number("length", default_length, 0.01, 2);
  const double peak = p.number("peak", 0.9, 0.1, 1);
  std::vector<double> signal(static_cast<std::size_t>(seconds * kBaseRate));
  body(p, noise, signal);
  Instrument out;
  // Drums ask for no root key, so root=C3 on a kick is refused by finish().
  out.root_midi = 60;
  out.sample.name = recipe.name;
  out.sample.data = quantize(signal, peak);
  out.sample.rate_hz = kBaseRate;
  return out;
}

// Binds a body and a default length in milliseconds into a function of the form Kind::make needs.
// drum_kind<kick, 400> renders 0.4 seconds unless the recipe gives a length.
template <DrumBody Body, int LengthMs>
Instrument drum_kind(Params& p, const InstrumentRecipe& recipe) {
  return drum(p, recipe, LengthMs / 1000.0, Body);
}

// A new kind needs a maker and a row in kKinds; the lookup in synthesize() and the list in its
// error message follow from the table.
struct Kind {
  const char* name;
  Instrument (*make)(Params&, const InstrumentRecipe&);
};

// Every instrument kind a song may describe.
constexpr Kind kKinds[] = {
    {"lead", lead},
    {"pad", pad},
    {"bass", bass},
    {"pluck", pluck},
    {"bell", bell},
    {"kick", drum_kind<kick, 400>},
    {"snare", drum_kind<snare, 300>},
    {"hat", drum_kind<hat, 80>},
    {"openhat", drum_kind<openhat, 450>},
    {"clap", drum_kind<clap, 300>},
    {"shaker", drum_kind<shaker, 120>},
};

std::string kind_names() {
  std::string names;
  for (const Kind& kind : kKinds) names += (names.empty() ? "" : ", ") + std::string(kind.name);
  return names;
}

}  // namespace

// Returns the MIDI number, or -1 unless the text is a capital A..G, an optional # or b and an
// octave 0..8. F#2 is (2 + 1) * 12 + 6 = 42. An accidental may cross the octave: Cb4 is 59, the
// same as B3.
int parse_note_name(const std::string& text) {
  static constexpr int kSemitone[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (text.size() < 2 || text.size() > 3 || text[0] < 'A' || text[0] > 'G') return -1;
  int semitone = kSemitone[text[0] - 'A'];
  std::size_t pos = 1;
  if (text[pos] == '#') {
    ++semitone;
    ++pos;
  } else if (text[pos] == 'b') {
    --semitone;
    ++pos;
  }
  // The length is tested first, so C# without an octave is refused before a digit is looked for.
  if (pos + 1 != text.size() || text[pos] < '0' || text[pos] > '8') return -1;
  return (text[pos] - '0' + 1) * 12 + semitone;
}

Instrument synthesize(const InstrumentRecipe& recipe) {
  Params params(recipe);
  // Read here because it applies to each kind. It becomes the sample's default volume and is not
  // applied to the data, which keep the swing that peak gives them.
  const double volume = params.number("volume", 64, 0, 64);
  const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                 [&](const Kind& k) { return recipe.kind == k.name; });
  if (kind == std::end(kKinds)) params.fail("unknown kind '" + recipe.kind + "' (" + kind_names() + ")");
  Instrument out = kind->make(params, recipe);
  // Has to follow make(), which registers the kind's own keys.
  params.finish();
  // Drops any fraction: 40.7 becomes 40.
  out.sample.volume = static_cast<std::uint8_t>(volume);
  return out;
}

}  // namespace music
