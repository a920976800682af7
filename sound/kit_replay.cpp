// The kit's calls played back under the manual clock (see kit_replay.h).
#include "sound/kit_replay.h"

#include <algorithm>

#include "sound/kit_internal.h"
#include "sound/kit_testing.h"

namespace kit {
namespace {
// Room for the largest work area the mixer takes (16-bit, finer steps) and
// the paragraph the start-up skips, before the output buffer.
constexpr std::uint32_t kAreaSlack = 41216 + 32;

// Ids 3 to 5 share one driver. An id outside 1 to 9 gives null, which apply passes on as it is;
// the wave-table card has its own record kind and never comes through here.
SDI_INIT driver_for(int id) {
  switch (id) {
    case 1: return SDI_SB;
    case 2: return SDI_SBPro;
    case 3:
    case 4:
    case 5: return SDI_PAS;
    case 6: return SDI_SB16;
    case 7: return SDI_DAC;
    case 8: return SDI_ARIA;
    case 9: return SDI_WSS;
    default: return nullptr;
  }
}

// Unpacks the fields the sender packed: b = 0x0201 gives stereo 1 and sampleSize 2, and c =
// 0x55F00000 gives minRate 0 and maxRate 22000. Every other field stays zero.
SOUNDCARD card_of(const CallRecord& r) {
  SOUNDCARD card{};
  card.ID = r.a;
  card.stereo = static_cast<std::uint8_t>(r.b & 0xff);
  card.sampleSize = static_cast<std::uint8_t>(r.b >> 8);
  card.minRate = static_cast<std::uint16_t>(r.c & 0xffff);
  card.maxRate = static_cast<std::uint16_t>(r.c >> 16);
  return card;
}
}  // namespace

// Does nothing to the kit when this Replay isn't started, because stop() returns early.
Replay::~Replay() { stop(); }

void Replay::start() {
  stop();
  // The reset closes the timer, and it must come before the clock is switched: the timer service
  // ignores set_manual while it is running.
  testing::reset();
  testing::set_manual_clock(true);
  started_ = true;
  hello_ = refused_ = mismatch_ = false;
  now_ = newest_ = records_ = 0;
  partial_.clear();
  pending_.clear();
  next_ = 0;
  modules_.clear();
}

void Replay::stop() {
  if (!started_) return;
  started_ = false;
  testing::reset();
  // The reset has already freed the modules, so the pointers are only dropped here, not freed
  // again.
  modules_.clear();
  pending_.clear();
  next_ = 0;
}

void Replay::set_module(std::vector<std::uint8_t> bytes) { module_bytes_ = std::move(bytes); }

void Replay::feed(const std::uint8_t* bytes, std::size_t size) {
  if (!started_ || refused_) return;
  partial_.insert(partial_.end(), bytes, bytes + size);
  std::size_t at = 0;
  // Decodes whole records only. With two and a half records in partial_, two are taken and the
  // half waits for the next feed.
  for (; at + kCallRecordBytes <= partial_.size(); at += kCallRecordBytes) {
    const CallRecord r = decode(partial_.data() + at);
    if (!hello_) {
      // The first record must identify the stream, with the magic in its ticks field. It is
      // therefore kept out of newest_ and the record count, and a refusal lasts until start().
      if (r.kind != kHello || r.a != kCallsVersion || r.b != kCallRecordBytes || r.ticks != kCallsMagic) {
        refused_ = true;
        partial_.clear();
        return;
      }
      hello_ = true;
      continue;
    }
    ++records_;
    newest_ = std::max(newest_, r.ticks);
    pending_.push_back(r);
  }
  partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(at));
}

void Replay::advance_to(std::uint64_t ticks) {
  if (!started_) return;
  // Calls are made in stream order, not sorted by stamp. From now_ = 100, with stamps 150 then 140
  // and a target of 200, the clock goes to 150, both calls are made there, and then it moves to
  // 200.
  while (next_ < pending_.size() && pending_[next_].ticks <= ticks) {
    const CallRecord r = pending_[next_++];
    if (r.ticks > now_) {
      // Runs the routines and drains the output up to the stamp first, so sound due before the
      // call is made with the old settings.
      state().timer.advance_to(r.ticks);
      now_ = r.ticks;
    }
    apply(r);  // a record that came late is made now
  }
  if (next_ == pending_.size()) {
    pending_.clear();
    next_ = 0;
  }
  if (ticks > now_) {
    state().timer.advance_to(ticks);
    now_ = ticks;
  }
}

void Replay::apply(const CallRecord& r) {
  // Slots count from 1. Slot 0, one past the end or one already freed gives null, and play and
  // free then do nothing.
  const auto module_in = [this](std::uint8_t slot) -> MODULE* {
    return slot >= 1 && slot <= modules_.size() ? static_cast<MODULE*>(modules_[slot - 1]) : nullptr;
  };
  switch (r.kind) {
    case kTimerInit: tsInit(); break;
    case kRoutine:
      if (r.a == kRoutinePlayer) tsAddRoutine(ampInterrupt, r.b);
      if (r.a == kRoutineCard) tsAddRoutine(gusInterrupt, r.b);
      break;
    case kCard: {
      SOUNDCARD card = card_of(r);
      mcpInitSoundDevice(driver_for(card.ID), &card);
      break;
    }
    case kCardGus: {
      SOUNDCARD card = card_of(r);
      gusInit(&card);
      break;
    }
    case kGusHeap: gushmInit(); break;
    case kMixer: {
      void* area = D_malloc(kAreaSlack + r.c);
      if (area == nullptr) break;
      const RealAddress where = real_address(area);
      MCPSTRUCT mcp{};
      mcp.samplingRate = r.b;
      mcp.options = r.a;
      // Rounds to the first paragraph boundary above the block's start, skipping 1 to 16 bytes:
      // linear 65544 gives 65560 / 16 = 4097, which is address 65552.
      mcp.bufferSeg = static_cast<std::uint16_t>((where.segment * 16u + where.offset + 16) / 16);
      mcp.bufferPhysical = mcp.bufferSeg * 16u;
      mcp.bufferSize = static_cast<std::uint16_t>(r.c);
      mcpInit(&mcp);
      break;
    }
    case kStart:
      if (r.a == 1) mcpStartVoice();
      if (r.a == 2) gusStartVoice();
      break;
    case kVolume: mcpSetMasterVolume(static_cast<std::int16_t>(r.b)); break;
    // The table arrives one entry per record, ahead of the kChannels that uses it; the mask keeps
    // the index within the 32 entries.
    case kStep: steps_[r.a & 31] = r.b; break;
    case kChannels: cdiSetupChannels(r.a, r.b, r.c != 0 ? steps_ : nullptr); break;
    case kInit:
      if (r.a == 1) cdiInit();
      if (r.a == 2) ampInit(0);
      break;
    case kRegister:
      if (r.a == 1) cdiRegister(&CDI_MCP, r.b, static_cast<int>(r.c));
      if (r.a == 2) cdiRegister(&CDI_GUS, r.b, static_cast<int>(r.c));
      break;
    case kModule: {
      if (r.a == 0) break;
      // The record carries only a hash of the module, so the bytes must have been given to
      // set_module before this record falls due.
      if (fnv1a(module_bytes_.data(), module_bytes_.size()) != r.c) {
        mismatch_ = true;  // not the module the magazine plays: stay silent
        break;
      }
      // Slots may arrive with gaps: slot 3 first makes three entries, with 1 and 2 null.
      if (modules_.size() < r.a) modules_.resize(r.a, nullptr);
      if (modules_[r.a - 1] != nullptr) ampFreeModule(static_cast<MODULE*>(modules_[r.a - 1]));
      modules_[r.a - 1] = state().player.load_bytes(module_bytes_);
      break;
    }
    case kPlay:
      if (MODULE* m = module_in(r.a)) ampPlayModule(m, static_cast<int>(r.c));
      break;
    case kStop: ampStopModule(); break;
    case kFree:
      if (MODULE* m = module_in(r.a)) {
        ampFreeModule(m);
        // Cleared so that a repeated free or a later play of this slot finds null.
        modules_[r.a - 1] = nullptr;
      }
      break;
    case kClose:
      switch (r.a) {
        case kPartMixer: mcpClose(); break;
        case kPartCard: gusClose(); break;
        case kPartChannels: cdiClose(); break;
        case kPartPlayer: ampClose(); break;
        case kPartTimer: tsClose(); break;
        default: break;
      }
      break;
    default: break;  // a kind of a later version: skipped
  }
}

std::vector<std::uint8_t> Replay::take_played() { return testing::take_capture(); }

// These three describe the mixer's output while it is open, otherwise the wave-table card's, so
// they can change as records open and close parts.
int Replay::rate() const { return testing::output_info().rate_hz; }
int Replay::channels() const { return testing::output_info().channels; }
int Replay::bytes_per_sample() const { return testing::output_info().bytes_per_sample; }

}  // namespace kit
