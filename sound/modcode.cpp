// MODCODE, the sound module: finds the sound device, starts the sound kit on
// the wave-table or the mixer path, loads the music and fades it in; at quit
// fades it out, stops it and arranges the kit's shut-down; loads effect
// samples.
//
// The figures below are the start-up's own: a 21000 Hz rate, an output
// buffer of 2800/22000 s, the mixer's work area, the 65500-byte cap on the
// mixing area, and the 16-bit volume table. The kit is reached only through
// its operations (kit.h); its shut-down routines go to atexit as each part
// comes up, and again at quit.
#include "sound/modcode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"

SEFFECT effects[6] = {
    {"EFFECT1.RAW", 0, 0},         {"EFFECT2.RAW", 0, 0}, {"EFFECT3.RAW", 0, 0},
    {"EFFECT4.RAW", 32823, 50887}, {"EFFECT5.RAW", 0, 0}, {nullptr, 0, 0},
};

SAMPLEINFO sample[16];

SC_TYPE soundcards[14] = {
    {"Sound Blaster", 1},
    {"Sound Blaster Pro", 2},
    {"Sound Blaster 16", 6},
    {"Pro Audio Spectrum", 3},
    {"Pro Audio Spectrum+", 4},
    {"Pro Audio Spectrum 16", 5},
    {"Aria sound card", 8},
    {"Windows Sound System (or compatible)", 9},
    {"Gravis Ultrasound", 10},
    {"DAC on LPT", 7},
    {"Stereo DACs on LPT1 and LPT2", 7},
    {"Stereo-on-1 DAC on LPT", 7},
    {"PC speaker", 7},
    {nullptr, 0},
};

SOUNDCARD scard;
SDI_INIT sdi = nullptr;
MCPSTRUCT mcpstrc;
DDS dds;
std::uint32_t rate;
std::uint32_t a;
std::uint16_t bufsize;
void* temp;
std::uint32_t tempSeg;
std::int16_t vdsOK;
std::uint16_t volTable[32];
MODULE* module = nullptr;

namespace {
// The 75000-byte block the start-up takes and holds for the whole run.
void* reserve = nullptr;
}  // namespace

int getSoundHardware(SOUNDCARD* scard) {
  std::memset(scard, 0, sizeof(*scard));
  if (detectGUS(scard) != 0 && detectPAS(scard) != 0 && detectAria(scard) != 0 && detectSB(scard) != 0)
    return -1;
  return 0;
}

void FadeUP() {
  for (int t = 1; t <= 64; ++t) {
    mcpSetMasterVolume(t);
    console::delay(100);
  }
}

void FadeDOWN() {
  for (int t = 64; t >= 1; --t) {
    mcpSetMasterVolume(t);
    console::delay(100);
  }
}

int InitSong() {
  if (getSoundHardware(&scard) == -1) return 1;

  tsInit();
  std::atexit(tsClose);

  if (scard.ID == 10) {
    // Wave-table path: the card moves samples into its memory by DMA, and
    // its service routine runs from the timer, not from its own interrupt.
    scard.extraField[2] = 1;
    scard.extraField[3] = 0;
    gusInit(&scard);
    std::atexit(gusClose);
    gushmInit();
    cdiInit();
    cdiRegister(&CDI_GUS, 0, 31);
    tsAddRoutine(gusInterrupt, 11813);
  } else {
    vdsOK = vdsInit() == 0 ? 1 : 0;
    std::memset(&mcpstrc, 0, sizeof(mcpstrc));
    rate = 21000;
    mcpstrc.options = 1;
    console::out_printf("\n");

    switch (scard.ID) {
      case 1:
        sdi = SDI_SB;
        scard.maxRate = 22000;
        break;
      case 2:
        sdi = SDI_SBPro;
        scard.maxRate = 22000;
        break;
      case 3:
      case 4:
      case 5:
        sdi = SDI_PAS;
        scard.maxRate = 44100;
        break;
      case 6:
        sdi = SDI_SB16;
        scard.maxRate = 44100;
        break;
      case 7: sdi = SDI_DAC; break;
      case 8:
        sdi = SDI_ARIA;
        scard.maxRate = 44100;
        break;
      case 9:
        sdi = SDI_WSS;
        scard.maxRate = 48000;
        break;
    }
    mcpInitSoundDevice(sdi, &scard);

    a = 16416;
    mcpstrc.reqSize = 0;
    // 2800/22000 s of output: the factor is a 16-bit int, the product and
    // the quotient 32-bit, and bufsize keeps the quotient's low 16 bits.
    const std::int16_t factor = static_cast<std::int16_t>((scard.sampleSize * 2800) << scard.stereo);
    bufsize = static_cast<std::uint16_t>(static_cast<std::int32_t>(rate) * factor / 22000);
    if (mcpstrc.options & 1) a = scard.sampleSize == 1 ? 16416 + 12288 : 41248;
    if (static_cast<std::uint32_t>(bufsize) + a > 65500) bufsize = static_cast<std::uint16_t>(65500 - a);

    reserve = D_malloc(75000);
    temp = D_malloc(a + bufsize);
    if (temp == nullptr) return 2;

    // The mixing area starts at the first paragraph boundary above the
    // block's first byte.
    const kit::RealAddress where = kit::real_address(temp);
    const std::uint32_t linear = static_cast<std::uint32_t>(where.segment) * 16 + where.offset;
    tempSeg = (linear + 16) / 16;
    mcpstrc.bufferSeg = static_cast<std::uint16_t>(tempSeg);

    if (vdsOK == 1 && scard.ID != 7) {
      dds.size = bufsize;
      dds.offset = 0;
      dds.segment = static_cast<std::uint16_t>(tempSeg);
      mcpstrc.bufferPhysical = vdsLockDMA(&dds) == 0 ? dds.address : tempSeg * 16;
    } else {
      mcpstrc.bufferPhysical = tempSeg * 16;
    }

    mcpstrc.bufferSize = bufsize;
    mcpstrc.samplingRate = static_cast<std::uint16_t>(rate);
    if (mcpInit(&mcpstrc) != 0) return 3;
    std::atexit(mcpClose);
    cdiInit();
    cdiRegister(&CDI_MCP, 0, 31);
  }

  if (ampInit(0) != 0) return 3;
  std::atexit(ampClose);
  tsAddRoutine(ampInterrupt, 11931);
  if (scard.ID == 7) setDACTimer(tsGetTimerRate());

  if (scard.ID == 10) {
    gusStartVoice();
  } else {
    mcpStartVoice();
  }

  module = ampLoadAMF("KEL1.DAT", 0);
  if (module == nullptr) return 4;

  const std::uint16_t* table = nullptr;
  if (scard.ID != 10 && (mcpstrc.options & 1) && scard.sampleSize == 2) {
    for (std::uint32_t k = 1; k <= 32; ++k) volTable[k - 1] = static_cast<std::uint16_t>((150 * k) >> 5);
    table = volTable;
  }
  cdiSetupChannels(0, module->channelCount + 2, table);
  ampPlayModule(module, 1);
  FadeUP();
  return 0;
}

int EndSong() {
  FadeDOWN();
  ampStopModule();
  ampFreeModule(module);
  std::atexit(mcpClose);
  std::atexit(gusClose);
  std::atexit(cdiClose);
  std::atexit(ampClose);
  std::atexit(tsClose);
  return 0;
}

int loadSample(SEFFECT* sef, SAMPLEINFO* sinfo) {
  std::memset(sinfo, 0, sizeof(*sinfo));
  if (sef->name == nullptr) return -1;  // the table's end entry names no file
  std::FILE* f = console::fopen_regular(sef->name, "rb");
  if (f == nullptr) return -1;
  std::fseek(f, 0, SEEK_END);
  std::int32_t length = static_cast<std::int32_t>(std::ftell(f));
  std::fseek(f, 0, SEEK_SET);
  if (length > 65520) length = 65520;
  sinfo->sample = D_malloc(static_cast<std::uint32_t>(length));
  if (sinfo->sample == nullptr) {
    std::fclose(f);
    return -1;
  }
  const std::size_t got = std::fread(sinfo->sample, 1, static_cast<std::size_t>(length), f);
  (void)got;  // a short read is not looked at
  sinfo->length = static_cast<std::uint32_t>(length);
  sinfo->loopstart = static_cast<std::uint32_t>(sef->loopStart);
  sinfo->loopend = static_cast<std::uint32_t>(sef->loopEnd);
  cdiDownloadSample(0, sinfo->sample, sinfo->sample, static_cast<std::uint32_t>(length));
  std::fclose(f);
  return 0;
}
