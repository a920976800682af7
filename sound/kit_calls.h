// The kit's calls as records: what a remote listener needs to play the music
// with its own copy of the kit.
//
// When KEL_SOUND_FD names a descriptor open for writing (the web gateway's
// pipe), the kit mixes nothing: the detectors report a Sound Blaster 16
// (16-bit stereo, unless KEL_SOUNDCARD forces another family), no SDL is
// loaded, the timer service runs no thread, and every kit operation that
// shapes the sound is written to the descriptor as one record, stamped with
// the kit's own clock. A player that starts the same kit under its manual
// clock and makes the same calls at the same ticks plays exactly what this
// kit would have played (kit_replay.h does that, in the browser too).
//
// The stream: a hello record, then one record per call, in call order.
// Every record is 16 bytes, little-endian:
//
//   offset size field
//   0      1    kind   (CallKind)
//   1      1    a      small argument
//   2      2    b      16-bit argument
//   4      4    c      32-bit argument
//   8      8    ticks  the kit's clock when the call was made: ticks of the
//                      1193182 Hz timer clock since tsInit (0 before it)
//
// The hello record is {kHello, a = kCallsVersion, b = 16 (record size),
// c = 1193182 (clock Hz), ticks = kCallsMagic}. A reader that finds another
// version or size stops reading. Kinds a reader does not know are skipped.
//
// Writes never block: the descriptor is made non-blocking, records that do
// not fit in the pipe wait in a small queue for the next call, and when the
// queue passes kCallsQueueBound, or a write fails (EPIPE: the reader went
// away), the kit stops writing for good and says so once on standard error
// (the program's log); the program goes on, silent. A KEL_SOUND_FD that is
// not a number naming a descriptor open for writing is said in the log the
// same way, and the detectors then report no device (a silent run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kit {

constexpr std::uint8_t kCallsVersion = 1;
constexpr std::size_t kCallRecordBytes = 16;
constexpr std::uint64_t kCallsMagic = 0x444E554F534C454BULL;  // "KELSOUND" in byte order
constexpr std::size_t kCallsQueueBound = 1024;                // bytes waiting for a full pipe

enum CallKind : std::uint8_t {
  kHello = 0,
  kTimerInit = 1,  // tsInit: the clock starts at 0
  kRoutine = 2,    // tsAddRoutine: a = routine (CallRoutine), b = count (0: 65536)
  kCard = 3,       // mcpInitSoundDevice: a = ID, b = stereo | sampleSize << 8,
                   //   c = minRate | maxRate << 16
  kMixer = 4,      // mcpInit: a = options, b = samplingRate asked for, c = bufferSize
  kStart = 5,      // mcpStartVoice (a = 1) or gusStartVoice (a = 2)
  kVolume = 6,     // mcpSetMasterVolume: b = volume (as given, int16)
  kStep = 7,       // one amplitude of the volume table that follows: a = index 0-31, b = value
  kChannels = 8,   // cdiSetupChannels: a = channel, b = count, c = 1 with the 32 steps just sent
  kInit = 9,       // a = 1 cdiInit, 2 ampInit
  kRegister = 10,  // cdiRegister: a = device (1 mixer, 2 wave-table card), b = first, c = last
  kModule = 11,    // ampLoadAMF succeeded: a = module slot, c = FNV-1a 32 of the file's bytes
  kPlay = 12,      // ampPlayModule: a = slot, c = options
  kStop = 13,      // ampStopModule
  kFree = 14,      // ampFreeModule: a = slot
  kClose = 15,     // a = CallPart closed
  kCardGus = 16,   // gusInit: a = ID, b = stereo | sampleSize << 8, c = minRate | maxRate << 16
  kGusHeap = 17,   // gushmInit
};

enum CallRoutine : std::uint8_t { kRoutinePlayer = 1, kRoutineCard = 2 };
enum CallPart : std::uint8_t {
  kPartMixer = 1,
  kPartCard = 2,
  kPartChannels = 3,
  kPartPlayer = 4,
  kPartTimer = 5
};

struct CallRecord {
  std::uint8_t kind = 0;
  std::uint8_t a = 0;
  std::uint16_t b = 0;
  std::uint32_t c = 0;
  std::uint64_t ticks = 0;
};

void encode(const CallRecord& record, std::uint8_t* out);  // kCallRecordBytes
CallRecord decode(const std::uint8_t* in);
std::uint32_t fnv1a(const std::uint8_t* bytes, std::size_t size);

// The writer behind KEL_SOUND_FD.
class RemoteCalls {
 public:
  ~RemoteCalls();
  // Reads KEL_SOUND_FD (once): true when the kit plays remotely. A bad
  // descriptor is said in the log and counts as off, and failed() is true.
  bool active();
  // True when the variable was set but the descriptor is not (or no longer)
  // usable: the run is silent.
  bool failed();
  void send(CallKind kind, std::uint8_t a = 0, std::uint16_t b = 0, std::uint32_t c = 0);
  // A slot for a module, for kModule, kPlay and kFree (0 when unknown).
  std::uint8_t slot_of(const void* module, bool add);
  void forget(const void* module);
  // Stops writing and forgets the variable's reading (tests).
  void reset();

 private:
  void open_locked();
  void give_up_locked(const char* why);
  void flush_locked();

  std::mutex mutex_;
  bool read_ = false;
  bool active_ = false;
  bool failed_ = false;
  int fd_ = -1;
  std::vector<std::uint8_t> queue_;
  std::vector<const void*> modules_;  // slot - 1 -> module
};

}  // namespace kit
