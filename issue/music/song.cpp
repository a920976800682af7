// Parsing and compiling the song source. Statements are lines; a line that
// starts with white space continues the statement above it. "#" at the start
// of a word begins a comment (inside a word it is a sharp: C#4).
#include "issue/music/song.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "issue/music/synth.h"

namespace music {
namespace {

// Turns song text into an amf::Module. The Compiler's constructor cuts the text into statements;
// run() executes them in source order, each adding to tables keyed by name, and finish() builds
// samples, tracks and orders from those tables. A statement sees just what earlier ones entered,
// so instruments come before phrases, channels and phrases before patterns, and patterns before
// the order. Phrases are compiled once into event tracks; transposition, volume scaling, cuts at
// pattern borders and the jump back to the start are applied for each order entry. A refusal is
// thrown as SongError and ends the compilation.
struct Statement {
  int line = 0;
  std::vector<std::string> words;
};

// Serves one compilation. The tables fill up as run() goes, so a second run() on the same object
// would meet its own channel names as duplicates.
class Compiler {
 public:
  // Splitting happens in the body, once the members are constructed, since it fills statements_
  // and can call fail(), which puts file_ into its message.
  Compiler(std::string_view source, std::string file) : file_(std::move(file)) { split(source); }

  amf::Module run() {
    for (const Statement& s : statements_) statement(s);
    // Building the module waits until the last statement has run: a label may still rename a
    // sample, and the first order entry has to know the last one.
    return finish();
  }

 private:
  struct Drum {
    int sample = 0;  // 0-based
    // AMF note 60 plays a sample at its own rate, so a drum sounds as it was rendered.
    int note = 60;
    int volume = 64;
  };
  // A phrase as a pattern plays it: at a share of its written volumes,
  // moved up or down by some semitones.
  struct Use {
    std::string phrase;  // empty: the channel is left out
    int percent = 100;
    int transpose = 0;
  };
  struct Phrase {
    int line = 0;
    // Kept in the order the writer demands: by row, and inside a row instrument, note, effect.
    amf::Track track;
    // 0..64. If the last note of a shorter phrase still sounds, the cut that ends it lies at this
    // row, just past the tokens.
    int rows = 0;
    bool rings_on = false;  // its last note still sounds when the phrase ends
    bool kit = false;
  };

  // Does not return, so callers may use a looked-up iterator right after the check that calls it.
  [[noreturn]] void fail(int line, const std::string& what) const {
    throw SongError(file_ + ":" + std::to_string(line) + ": " + what);
  }

  // Fills statements_. A statement keeps the number of its first line, so an error in a continued
  // line is reported where the statement starts. Quoted text stays one word and keeps its quotes,
  // which title and label strip later: title "Sea # 2" gives two words, as the # lies inside the
  // quotes.
  void split(std::string_view source) {
    std::istringstream in{std::string(source)};
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
      ++line;
      const bool continues = !text.empty() && (text[0] == ' ' || text[0] == '\t');
      std::vector<std::string> words;
      std::size_t pos = 0;
      while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r')) ++pos;
        if (pos >= text.size() || text[pos] == '#') break;
        std::size_t end = pos;
        if (text[pos] == '"') {
          end = text.find('"', pos + 1);
          if (end == std::string::npos) fail(line, "unterminated quoted text");
          ++end;
        } else {
          while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r') ++end;
        }
        words.push_back(text.substr(pos, end - pos));
        pos = end;
      }
      // Blank and comment-only lines end here, before the indent matters, so they may stand
      // between a statement and its continuation, or indented above the first statement.
      if (words.empty()) continue;
      if (continues) {
        if (statements_.empty())
          fail(line, "an indented line continues the statement above, but there is none");
        auto& last = statements_.back().words;
        last.insert(last.end(), words.begin(), words.end());
      } else {
        statements_.push_back({line, std::move(words)});
      }
    }
  }

  // Takes the whole word or nothing: in 12x the number stops after 2 of 3 characters, so the word
  // is refused. A leading sign is allowed, which pattern() relies on for +3 and -12.
  int integer(int line, const std::string& word, int lo, int hi) const {
    std::size_t end = 0;
    int value = 0;
    try {
      value = std::stoi(word, &end);
    } catch (const std::exception&) {
      // std::stoi throws on text without digits and on overflow; with end at 0 both fall into the
      // check below.
      end = 0;
    }
    // An empty word has end equal to its size, so it needs its own test. C4: with nothing after
    // the colon arrives here that way.
    if (end != word.size() || word.empty()) fail(line, "'" + word + "' is not a number");
    if (value < lo || value > hi)
      fail(line, word + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    return value;
  }

  // The count includes the keyword: 3 means the keyword and two more words. It has to run before
  // those words are indexed.
  void need(const Statement& s, std::size_t at_least, const char* form) const {
    if (s.words.size() < at_least) fail(s.line, std::string("expected: ") + form);
  }

  // Runs one statement against the tables as they stand now, so bar governs the phrases after it
  // and not those before. words[0] exists because split() stores no statement without words.
  void statement(const Statement& s) {
    const std::string& key = s.words[0];
    if (key == "title") {
      need(s, 2, "title \"text\"");
      std::string t = s.words[1];
      if (t.size() >= 2 && t.front() == '"') t = t.substr(1, t.size() - 2);
      if (t.size() > 32) fail(s.line, "the title holds 32 characters");
      module_.title = t;
    } else if (key == "tempo") {
      need(s, 2, "tempo BPM");
      module_.tempo_bpm = static_cast<std::uint8_t>(integer(s.line, s.words[1], 33, 255));
    } else if (key == "speed") {
      need(s, 2, "speed TICKS");
      module_.speed = static_cast<std::uint8_t>(integer(s.line, s.words[1], 1, 31));
    } else if (key == "bar") {
      need(s, 2, "bar ROWS");
      rows_per_bar_ = integer(s.line, s.words[1], 1, 64);
    } else if (key == "channel") {
      need(s, 3, "channel NAME PAN");
      if (channel_index_.count(s.words[1])) fail(s.line, "channel " + s.words[1] + " is named twice");
      if (module_.pans.size() == amf::kMaxChannels) fail(s.line, "at most 32 channels");
      // Channels are numbered in the order they are named. The index is the count so far, so it is
      // taken before the pan is pushed.
      channel_index_[s.words[1]] = static_cast<int>(module_.pans.size());
      module_.pans.push_back(static_cast<std::int8_t>(integer(s.line, s.words[2], -64, 63)));
    } else if (key == "instrument") {
      instrument(s);
    } else if (key == "label") {
      need(s, 3, "label INSTRUMENT \"text\"");
      const auto it = instrument_index_.find(s.words[1]);
      if (it == instrument_index_.end()) fail(s.line, "instrument " + s.words[1] + " is not described above");
      std::string t = s.words[2];
      if (t.size() >= 2 && t.front() == '"') t = t.substr(1, t.size() - 2);
      if (t.size() > 32) fail(s.line, "a sample name holds 32 characters");
      instruments_[it->second].sample.name = t;
    } else if (key == "drum") {
      drum(s);
    } else if (key == "phrase") {
      phrase(s);
    } else if (key == "pattern") {
      pattern(s);
    } else if (key == "order") {
      for (std::size_t i = 1; i < s.words.size(); ++i) {
        // Checked here so that finish() can look up each ordered pattern with at().
        if (!patterns_.count(s.words[i]))
          fail(s.line, "order names pattern " + s.words[i] + ", which is not defined");
        order_.push_back(s.words[i]);
      }
    } else {
      fail(s.line, "unknown statement '" + key +
                       "' (title, tempo, speed, bar, channel, instrument, label, drum, "
                       "phrase, pattern, order)");
    }
  }

  // An instrument's index is also its sample number in kInstrument events, which hold one byte:
  // 255 instruments use 0..254. finish() therefore copies the samples in this same order.
  void instrument(const Statement& s) {
    need(s, 3, "instrument NAME KIND key=value ...");
    InstrumentRecipe recipe;
    recipe.name = s.words[1];
    recipe.kind = s.words[2];
    if (instrument_index_.count(recipe.name))
      fail(s.line, "instrument " + recipe.name + " is described twice");
    for (std::size_t i = 3; i < s.words.size(); ++i) {
      const auto eq = s.words[i].find('=');
      if (eq == std::string::npos || eq == 0) fail(s.line, "expected key=value, got '" + s.words[i] + "'");
      // A key given twice keeps its last value. Whether the kind knows the key is left to
      // synthesize().
      recipe.params[s.words[i].substr(0, eq)] = s.words[i].substr(eq + 1);
    }
    // The synthesizer knows no line numbers, so its complaint is thrown again with this
    // statement's line.
    try {
      instruments_.push_back(synthesize(recipe));
    } catch (const std::invalid_argument& e) {
      fail(s.line, e.what());
    }
    if (instruments_.size() > 255) fail(s.line, "at most 255 instruments");
    instrument_index_[recipe.name] = static_cast<int>(instruments_.size() - 1);
  }

  void drum(const Statement& s) {
    need(s, 3, "drum LETTER INSTRUMENT [VOLUME]");
    if (s.words[1].size() != 1) fail(s.line, "a drum is named by one letter");
    const auto it = instrument_index_.find(s.words[2]);
    if (it == instrument_index_.end()) fail(s.line, "instrument " + s.words[2] + " is not described above");
    Drum d;
    d.sample = it->second;
    d.volume =
        s.words.size() > 3 ? integer(s.line, s.words[3], 0, 64) : instruments_[it->second].sample.volume;
    // Naming a letter again replaces the drum for the phrases that follow; phrases already
    // compiled hold their own sample numbers and volumes.
    drums_[s.words[1][0]] = d;
  }

  // A note token: NAME[:VOLUME] then effects: ~[xy] vibrato over the hold,
  // \[n] fade over the hold (n a tick), <[n] swell over the hold (n a row, up
  // to the instrument's volume), +xy arpeggio over the note, /[xy] slide from
  // the note before into this one.
  struct NoteToken {
    // Stays -1 for a drum, whose pitch comes from its Drum entry.
    int midi = -1;
    // -1 when not written; phrase() then takes the volume of the instrument or drum.
    int volume = -1;
    std::optional<int> vibrato, fade, swell, arpeggio, slide;
  };

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads a token from left to right: pitch or drum letter, then :VOLUME, then marks. F#2:40~35
  // gives midi 42, volume 40 and vibrato 0x35. The volume has to come before the marks, as a later
  // colon counts as an unknown mark.
  NoteToken note_token(int line, const std::string& word, bool kit) const {
    NoteToken t;
    std::size_t pos = 0;
    if (kit) {
      if (!drums_.count(word[0]))
        fail(line, "'" + word.substr(0, 1) + "' is not a drum letter (see the drum lines)");
      pos = 1;
    } else {
      // Finds where the name ends: a letter, an optional # or b, one octave digit. That is 2
      // characters for C4 and 3 for Bb3. parse_note_name() refuses a word that is too short, so
      // pos stays inside the word afterwards.
      std::size_t end = 1;
      if (end < word.size() && (word[end] == '#' || word[end] == 'b')) ++end;
      ++end;
      t.midi = parse_note_name(word.substr(0, std::min(end, word.size())));
      if (t.midi < 0) fail(line, "'" + word + "' is not a note (C4, F#2, Bb3 ...), '.', '-', '^' or '|'");
      pos = end;
    }
    if (pos < word.size() && word[pos] == ':') {
      std::size_t end = pos + 1;
      while (end < word.size() && std::isdigit(static_cast<unsigned char>(word[end]))) ++end;
      t.volume = integer(line, word.substr(pos + 1, end - pos - 1), 0, 64);
      pos = end;
    }
    while (pos < word.size()) {
      const char fx = word[pos++];
      // Takes two hex digits or none. In ~3 the lone digit is left unread and the fallback used;
      // the 3 is then refused as an unknown mark.
      const auto two_hex = [&](int fallback) {
        if (pos + 1 < word.size() && hex_digit(word[pos]) >= 0 && hex_digit(word[pos + 1]) >= 0) {
          const int v = hex_digit(word[pos]) * 16 + hex_digit(word[pos + 1]);
          pos += 2;
          return v;
        }
        return fallback;
      };
      if (fx == '~' && !kit) {
        // A bare ~ means speed 3 and depth 4.
        t.vibrato = two_hex(0x34);
        if ((*t.vibrato & 0xF0) == 0 || (*t.vibrato & 0x0F) == 0)
          fail(line, "vibrato needs speed and depth 1..F");
      } else if (fx == '\\') {
        int n = 1;
        // One digit at most, so a fade is 1..9 a tick; in \12 the 2 is refused as an unknown mark.
        if (pos < word.size() && std::isdigit(static_cast<unsigned char>(word[pos]))) n = word[pos++] - '0';
        if (n < 1) fail(line, "a fade of 0 does nothing");
        t.fade = n;
      } else if (fx == '<') {
        int n = 1;
        // A single digit keeps the step inside the 1..15 that kFineVolumeSlide takes.
        if (pos < word.size() && std::isdigit(static_cast<unsigned char>(word[pos]))) n = word[pos++] - '0';
        if (n < 1) fail(line, "a swell of 0 does nothing");
        t.swell = n;
      } else if (fx == '/' && !kit) {
        t.slide = two_hex(0x04);
        if (*t.slide <= 0) fail(line, "a slide needs a speed of two hex digits, such as /20");
      } else if (fx == '+' && !kit) {
        // The fallback of -1 makes the digits compulsory, as the check below refuses it.
        t.arpeggio = two_hex(-1);
        if (*t.arpeggio <= 0) fail(line, "arpeggio needs two hex digits of semitones, such as +47");
      } else {
        // Drums also land here with ~, / or +, since they take just the fade and the swell.
        fail(line, "'" + word + "': unknown mark '" + std::string(1, fx) + "'");
      }
    }
    // One effect a row: the players keep the memory of combined effects
    // differently, so a note takes vibrato or a fade, not both.
    if (int(t.vibrato.has_value()) + int(t.fade.has_value()) + int(t.swell.has_value()) +
            int(t.arpeggio.has_value()) + int(t.slide.has_value()) >
        1)
      fail(line, "'" + word + "': one of ~, \\, <, + and / per note");
    return t;
  }

  // Works in two steps: it places the tokens on rows, then turns each into events that last until
  // the next token other than a hold. With step 4, C4 . E4 puts the tokens on rows 0, 4 and 8, and
  // C4 holds rows 0..7. The tokens . and - make no events; they lengthen the hold.
  void phrase(const Statement& s) {
    need(s, 4, "phrase NAME INSTRUMENT|kit STEP tokens ...");
    const std::string& name = s.words[1];
    if (phrases_.count(name)) fail(s.line, "phrase " + name + " is written twice");
    const bool kit = s.words[2] == "kit";
    int sample = -1, root = 60, default_volume = 64;
    if (!kit) {
      const auto it = instrument_index_.find(s.words[2]);
      if (it == instrument_index_.end()) fail(s.line, "instrument " + s.words[2] + " is not described above");
      sample = it->second;
      root = instruments_[sample].root_midi;
      default_volume = instruments_[sample].sample.volume;
    }
    const int step = integer(s.line, s.words[3], 1, 64);

    // Row of every token, checking bar lengths where bars are marked.
    struct Placed {
      int row;
      std::string word;
    };
    std::vector<Placed> placed;
    int row = 0, bar_start = 0, bar = 1;
    bool bars_marked = false;
    for (std::size_t i = 4; i < s.words.size(); ++i) {
      const std::string& w = s.words[i];
      if (w == "|") {
        bars_marked = true;
        // A | closes the bar before it, so a phrase cannot open with one: that would be a bar of 0
        // rows. With 16 rows a bar and step 4, four tokens stand before each mark.
        if (row - bar_start != rows_per_bar_)
          fail(s.line, "phrase " + name + ": bar " + std::to_string(bar) + " has " +
                           std::to_string(row - bar_start) + " rows; a bar has " +
                           std::to_string(rows_per_bar_));
        bar_start = row;
        ++bar;
        continue;
      }
      placed.push_back({row, w});
      row += step;
    }
    // A phrase without marks is not checked, and one that ends in | has nothing left to check, as
    // row then equals bar_start.
    if (bars_marked && row != bar_start && row - bar_start != rows_per_bar_)
      fail(s.line, "phrase " + name + ": the last bar has " + std::to_string(row - bar_start) +
                       " rows; a bar has " + std::to_string(rows_per_bar_));
    if (row > amf::kMaxRows)
      fail(s.line, "phrase " + name + " is " + std::to_string(row) + " rows long; a pattern holds 64");

    Phrase p;
    p.line = s.line;
    p.rows = row;
    p.kit = kit;
    bool sounded = false;  // a note before this one in the phrase, to slide from
    for (std::size_t i = 0; i < placed.size(); ++i) {
      const auto [r, w] = placed[i];
      if (w == "." || w == "-") continue;
      const auto at = static_cast<std::uint8_t>(r);
      if (w == "^") {
        // Silence is volume 0; the sample itself is not stopped. Clearing sounded keeps a later
        // slide from bending a silent note.
        p.track.push_back({at, amf::cmd::kVolume, 0});
        p.rings_on = false;
        sounded = false;
        continue;
      }
      p.rings_on = true;
      // First row past this note: where the next token other than . or - stands, or else the
      // phrase's length.
      int hold_end = row;
      for (std::size_t j = i + 1; j < placed.size(); ++j)
        if (placed[j].word != "." && placed[j].word != "-") {
          hold_end = placed[j].row;
          break;
        }
      const NoteToken t = note_token(s.line, w, kit);
      int smp = sample, note = 60, volume = t.volume >= 0 ? t.volume : default_volume;
      if (kit) {
        const Drum& d = drums_.at(w[0]);
        smp = d.sample;
        note = d.note;
        if (t.volume < 0) volume = d.volume;
      } else {
        // Moves the written pitch to the scale where 60 sounds the sample's root. On an instrument
        // rooted at C2 (36), E2 (40) becomes 64.
        note = t.midi - root + 60;
        if (note < amf::kMinNote || note > amf::kMaxNote)
          fail(s.line, "phrase " + name + ": " + w + " is out of this instrument's range");
      }
      // A slide bends the sounding note into this one: no new instrument, so
      // the sample plays on instead of starting again.
      if (t.slide && !sounded)
        fail(s.line, "phrase " + name + ": " + w + " slides, but no note before it sounds");
      if (!t.slide) p.track.push_back({at, amf::cmd::kInstrument, static_cast<std::uint8_t>(smp)});
      p.track.push_back({at, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(volume)});
      sounded = true;
      // Follows the volume the swell has reached. From 30 towards 40 with <4 the steps are 4, 4
      // and 2; the remaining rows get no event, since the writer refuses a zero effect value.
      int swelled = volume;
      const int swell_to = kit ? drums_.at(w[0]).volume : default_volume;
      if (t.swell && volume >= swell_to)
        fail(s.line, "phrase " + name + ": " + w +
                         " swells, so it must start below its instrument's volume of " +
                         std::to_string(swell_to));
      // Writes the effect row by row. Slide and arpeggio start on the note's own row; vibrato,
      // fade and swell start one row later, so a note held for a single row gets none of those
      // three.
      for (int rr = r; rr < hold_end; ++rr) {
        const auto rb = static_cast<std::uint8_t>(rr);
        if (t.slide) {
          p.track.push_back({rb, amf::cmd::kTonePorta, static_cast<std::uint8_t>(*t.slide)});
        } else if (rr > r && t.swell && swelled < swell_to) {
          // Up by n a row, to the instrument's volume and no further.
          const int step = std::min(*t.swell, swell_to - swelled);
          p.track.push_back({rb, amf::cmd::kFineVolumeSlide, static_cast<std::uint8_t>(step)});
          swelled += step;
        } else if (t.arpeggio) {
          p.track.push_back({rb, amf::cmd::kArpeggio, static_cast<std::uint8_t>(*t.arpeggio)});
        } else if (rr > r && t.vibrato) {
          p.track.push_back({rb, amf::cmd::kVibrato, static_cast<std::uint8_t>(*t.vibrato)});
        } else if (rr > r && t.fade) {
          // The value is signed, with down negative: a fade of 2 is stored as 0xFE.
          p.track.push_back({rb, amf::cmd::kVolumeSlide, static_cast<std::uint8_t>(-*t.fade)});
        }
      }
    }
    // A note lasts until the next token or the phrase's end, never beyond:
    // a phrase shorter than the pattern silences its last note where it ends.
    if (p.rings_on && p.rows < amf::kMaxRows) {
      // A phrase that fills all 64 rows has no row left for this cut. It keeps rings_on, and
      // finish() silences it in the pattern that follows.
      p.track.push_back({static_cast<std::uint8_t>(p.rows), amf::cmd::kVolume, 0});
      p.rings_on = false;
    }
    phrases_[name] = std::move(p);
  }

  // Records which phrase each channel plays and how, without storing tracks. verse-12@50 means the
  // phrase verse, 12 semitones down, at half volume: the part after @ is cut off first, then the
  // part from the first + or -. A phrase name must therefore do without these signs to be used
  // here.
  void pattern(const Statement& s) {
    need(s, 2, "pattern NAME channel=phrase ...");
    const std::string& name = s.words[1];
    if (patterns_.count(name)) fail(s.line, "pattern " + name + " is stacked twice");
    if (module_.pans.empty()) fail(s.line, "name the channels before the patterns");
    std::vector<Use> by_channel(module_.pans.size());
    for (std::size_t i = 2; i < s.words.size(); ++i) {
      const std::string& w = s.words[i];
      const auto eq = w.find('=');
      if (eq == std::string::npos) fail(s.line, "expected channel=phrase, got '" + w + "'");
      const auto ch = channel_index_.find(w.substr(0, eq));
      if (ch == channel_index_.end()) fail(s.line, "no channel named " + w.substr(0, eq));
      Use use;
      use.phrase = w.substr(eq + 1);
      const auto at = use.phrase.find('@');
      if (at != std::string::npos) {
        use.percent = integer(s.line, use.phrase.substr(at + 1), 1, 100);
        use.phrase.resize(at);
      }
      const auto shift = use.phrase.find_first_of("+-");
      if (shift != std::string::npos) {
        use.transpose = integer(s.line, use.phrase.substr(shift), -24, 24);
        use.phrase.resize(shift);
      }
      if (!phrases_.count(use.phrase)) fail(s.line, "phrase " + use.phrase + " is not written above");
      // Called for its checks alone. Making them here gives the error the pattern's line and lets
      // played() repeat the move later without a refusal.
      if (use.transpose != 0) transposed(s.line, use);  // refuses a drum phrase or a note out of range
      if (!by_channel[ch->second].phrase.empty())
        fail(s.line, "channel " + w.substr(0, eq) + " is given twice");
      by_channel[ch->second] = use;
    }
    patterns_[name] = {s.line, std::move(by_channel)};
  }

  // Returns a 1-based number, since 0 stands for an empty track in an order. An equal track is
  // reused, so a phrase played the same way in ten patterns is stored once, unless a cut or the
  // loop jump makes a copy differ.
  std::uint16_t store(const amf::Track& track) {
    for (std::size_t i = 0; i < module_.tracks.size(); ++i)
      if (module_.tracks[i] == track) return static_cast<std::uint16_t>(i + 1);
    module_.tracks.push_back(track);
    return static_cast<std::uint16_t>(module_.tracks.size());
  }

  // Makes tracks for each order entry, not for each pattern, because one pattern may need a cut at
  // row 0 after one neighbour and none after another. Within an entry the steps have a fixed
  // order: play the phrases, add the cuts, add the jump on the last entry, then store, as store()
  // compares finished tracks.
  amf::Module finish() {
    if (module_.pans.empty()) fail(1, "no channels named");
    if (order_.empty())
      fail(statements_.empty() ? 1 : statements_.back().line, "no order: nothing would play");
    for (const Instrument& i : instruments_) module_.samples.push_back(i.sample);
    for (std::size_t o = 0; o < order_.size(); ++o) {
      const auto& [line, by_channel] = patterns_.at(order_[o]);
      amf::Order order;
      order.rows = amf::kMaxRows;
      std::vector<amf::Track> tracks(by_channel.size());
      // The pattern played before this one; the first follows the last,
      // since the song loops.
      const auto& before = patterns_.at(order_[o == 0 ? order_.size() - 1 : o - 1]).second;
      for (std::size_t c = 0; c < by_channel.size(); ++c) {
        if (!by_channel[c].phrase.empty()) tracks[c] = played(by_channel[c]);
        // A note that rings on at the end of the pattern before stops here,
        // where its phrase ended, unless this pattern strikes a new one at
        // once. Without the cut a looped sample would sound on in a pattern
        // that leaves the channel out.
        const bool rang_on = !before[c].phrase.empty() && phrases_.at(before[c].phrase).rings_on;
        // Looking at the first event is enough: tracks are sorted, so one that starts later
        // strikes nothing on row 0. A volume event counts because ^ on row 0 silences the old note
        // itself.
        const bool takes_over =
            !tracks[c].empty() && tracks[c].front().row == 0 &&
            (tracks[c].front().command == amf::cmd::kInstrument || tracks[c].front().command < 0x7F ||
             tracks[c].front().command == amf::cmd::kVolume);
        // Goes in front because the track has to stay sorted by row.
        if (rang_on && !takes_over) tracks[c].insert(tracks[c].begin(), {0, amf::cmd::kVolume, 0});
      }
      if (o + 1 == order_.size()) add_loop_jump(line, tracks);
      for (const amf::Track& t : tracks) order.tracks.push_back(t.empty() ? 0 : store(t));
      module_.orders.push_back(std::move(order));
    }
    return module_;
  }

  // A phrase's track moved by the use's semitones. Drums have no key.
  amf::Track transposed(int line, const Use& use) const {
    const Phrase& p = phrases_.at(use.phrase);
    amf::Track track = p.track;
    if (use.transpose == 0) return track;
    if (p.kit) fail(line, "phrase " + use.phrase + " is a drum phrase: it cannot be moved by semitones");
    for (amf::Event& e : track) {
      // Commands from 0x80 on are instruments and effects and stay as they are. With +3, note 64
      // becomes 67.
      if (e.command >= 0x7F) continue;
      const int note = e.command + use.transpose;
      if (note < amf::kMinNote || note > amf::kMaxNote)
        fail(line, "phrase " + use.phrase + " moved by " + std::to_string(use.transpose) +
                       " semitones goes out of its instrument's range");
      e.command = static_cast<std::uint8_t>(note);
    }
    return track;
  }

  // A phrase's track as the use plays it: moved, and with its note volumes
  // (and set volumes) scaled.
  amf::Track played(const Use& use) const {
    amf::Track track = transposed(phrases_.at(use.phrase).line, use);
    if (use.percent == 100) return track;
    // Rounds to the nearest step: 45 at 75 percent is (3375 + 50) / 100 = 34. As percent is at
    // most 100, volumes do not grow, and a cut stays 0. Slide amounts are left as written.
    for (amf::Event& e : track)
      if ((e.command < 0x7F && e.value != amf::kKeepVolume) || e.command == amf::cmd::kVolume)
        e.value = static_cast<std::uint8_t>((e.value * use.percent + 50) / 100);
    return track;
  }

  // The last pattern's row 63 jumps to order 0, on a channel whose row 63 has
  // no effect yet (an empty channel if there is one).
  void add_loop_jump(int line, std::vector<amf::Track>& tracks) {
    // Volume events count as effects here. A note or instrument on row 63 does not, as one effect
    // may still follow it in the same row.
    const auto has_effect_at_63 = [](const amf::Track& t) {
      return std::any_of(t.begin(), t.end(), [](const amf::Event& e) {
        return e.row == 63 && e.command > amf::cmd::kInstrument;
      });
    };
    // tracks.size() stands for "none found". Both searches run down from the last channel.
    std::size_t chosen = tracks.size();
    for (std::size_t c = tracks.size(); c-- > 0;)
      if (tracks[c].empty()) {
        chosen = c;
        break;
      }
    if (chosen == tracks.size())
      for (std::size_t c = tracks.size(); c-- > 0;)
        if (!has_effect_at_63(tracks[c])) {
          chosen = c;
          break;
        }
    if (chosen == tracks.size())
      fail(line,
           "the last pattern needs one channel without an effect on row 63 for the jump back to the start");
    // Row 63 is the last row and an effect comes last within its row, so appending keeps the track
    // sorted.
    tracks[chosen].push_back({63, amf::cmd::kJump, 0});
  }

  std::string file_;
  std::vector<Statement> statements_;
  amf::Module module_;
  int rows_per_bar_ = 16;
  std::map<std::string, int> channel_index_;
  std::vector<Instrument> instruments_;
  // Name to index into instruments_, which is also the 0-based sample number.
  std::map<std::string, int> instrument_index_;
  std::map<char, Drum> drums_;
  std::map<std::string, Phrase> phrases_;
  // Name to the line of the pattern statement and its phrases, one entry per channel.
  std::map<std::string, std::pair<int, std::vector<Use>>> patterns_;
  std::vector<std::string> order_;
};

}  // namespace

// Both stages, splitting and running, report a refusal as SongError. file_name is used in
// messages; nothing is opened under it.
amf::Module compile_song(std::string_view source, const std::string& file_name) {
  return Compiler(source, file_name).run();
}

}  // namespace music
