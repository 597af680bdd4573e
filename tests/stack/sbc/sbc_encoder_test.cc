// The SBC encoder against the codec's peers: every frame decodes with
// sbcdec, sbcinfo reads the parameters it was given, and the decoded signal
// is at least as close to the input as what libsbc's sbcenc makes of it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "sbc_api.h"
#include "sbc_int.h"
#include "sbc_test_util.h"

using namespace sbctest;

namespace {

// One encoder setting. freq_code and ch_mode are the encoder's own codes and also index the rate
// and name tables, while subbands and blocks are plain counts.
struct Mode {
  int freq_code, ch_mode, subbands, blocks, alloc, bitpool;
};

// Indexed by freq_code and kept in step with kRateNames, whose strings must match sbcinfo's
// wording because the test searches its output for them.
const int kRates[] = {16000, 32000, 44100, 48000};
const char* kRateNames[] = {"16 kHz", "32 kHz", "44.1 kHz", "48 kHz"};

// Clears the whole control block first, so that filter history and fields not set here start at
// zero, then lets SBC_Encoder_Init derive the bitpool, header byte, channel count and frame count
// from the fields given.
tSBC_ENC_CB InitEncoder(int freq_code, int ch_mode, int subbands, int blocks, int alloc,
                        int bit_rate) {
  tSBC_ENC_CB e;
  memset(&e, 0, sizeof(e));
  e.samp_freq_code = (INT16)freq_code;
  e.ch_mode = (INT16)ch_mode;
  e.num_subbands = (INT16)subbands;
  e.num_blocks = (INT16)blocks;
  e.alloc_method = (INT16)alloc;
  e.bit_rate = (UINT16)bit_rate;
  SBC_Encoder_Init(&e);
  return e;
}

// Sets an exact bitpool. It has to be written after the initialisation, which derives one from the
// bit rate and would overwrite it; the 229 is therefore only a placeholder rate.
tSBC_ENC_CB MakeEncoder(const Mode& m) {
  tSBC_ENC_CB e = InitEncoder(m.freq_code, m.ch_mode, m.subbands, m.blocks, m.alloc, 229);
  e.bitpool = (INT16)m.bitpool;
  return e;
}

// Encodes whole frames of `pcm`; a tail shorter than a frame is left out.
std::vector<uint8_t> Encode(tSBC_ENC_CB& e, const std::vector<int16_t>& pcm, int frames_per_call) {
  // Counts samples over both channels: 16 blocks of 8 sub-bands in stereo make 256.
  const size_t per_frame = (size_t)e.num_blocks * e.num_subbands * e.num_channels;
  std::vector<uint8_t> out;
  // Room for 15 frames of 512 bytes; the tests ask for at most seven in a call.
  std::vector<uint8_t> buf(512 * 15);
  for (size_t at = 0; at + per_frame * frames_per_call <= pcm.size();
       at += per_frame * frames_per_call) {
    // Pointers and frame count are set again for each call, because the encoder puts num_frames
    // back to 1 when it returns.
    e.p_pcm = pcm.data() + at;
    e.p_out = buf.data();
    e.num_frames = (UINT8)frames_per_call;
    SBC_Encoder(&e);
    // frame_len is the length of a single frame and the frames of a call lie back to back, so the
    // bytes to take are the product of the two.
    out.insert(out.end(), buf.begin(), buf.begin() + (size_t)e.frame_len * frames_per_call);
  }
  return out;
}

// A fresh directory that is deleted with its contents when the object goes out of scope, also when
// an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char t[] = "/tmp/sbc_test.XXXXXX";
    dir_ = mkdtemp(t);
  }
  ~TempDir() { Shell("rm -rf '" + dir_ + "'"); }
  std::string operator/(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// Turns a mode into sbcenc's options, for instance " -s 8 -B 16 -b 53 -j" for joint stereo with
// loudness. Mono and plain stereo need no option, as the .au header tells the channel count.
std::string SbcencArgs(const Mode& m) {
  std::string a = " -s " + std::to_string(m.subbands) + " -B " + std::to_string(m.blocks) + " -b " +
                  std::to_string(m.bitpool);
  if (m.ch_mode == SBC_JOINT_STEREO) a += " -j";
  if (m.ch_mode == SBC_DUAL) a += " -d";
  if (m.alloc == SBC_SNR) a += " -S";
  return a;
}

// Decodes `sbc` with sbcdec into PCM.
std::vector<int16_t> Decode(const TempDir& tmp, const std::string& sbc, int* channels) {
  const std::string au = sbc + ".au";
  std::string log;
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value; a failed
  // decode is caught by the callers' size checks.
  EXPECT_EQ(Shell("sbcdec -f '" + au + "' '" + sbc + "'", &log), 0) << log;
  std::vector<int16_t> pcm;
  int rate = 0;
  EXPECT_TRUE(ReadAu(au, &pcm, &rate, channels)) << au;
  (void)tmp;
  return pcm;
}

// The header byte packs rate code, block code, mode, allocation and sub-bands: 0xBD is 10 11 11 0
// 1, so 44.1 kHz, 16 blocks, joint stereo, loudness, 8 sub-bands. Its frame has 4 header bytes, 8
// of scale factors and (8 + 16 * 35) / 8 = 71 of join flags and samples, 83 together. That is 83 *
// 8 * 44100 / 128 = 228769 bit/s, just below the 229 kbit/s asked for.
TEST(SbcEncoder, InitDerivesBitpoolHeaderAndFrameLength) {
  struct Case {
    int freq_code, ch_mode, subbands, blocks, alloc, rate;
    int bitpool, hdr, frame_len;
  } cases[] = {
      // 44.1 kHz joint stereo at 229 kbit/s: the A2DP source's default.
      {2, 3, 8, 16, 0, 229, 35, 0xBD, 83},
      {2, 2, 4, 8, 0, 200, 10, 0x98, 18},
      {3, 0, 8, 16, 1, 128, 17, 0xF3, 4 + 4 + 17 * 2},
      {1, 1, 8, 12, 0, 100, 8, 0x65, 4 + 8 + 12 * 2 * 8 / 8},
      // A rate too low for any bitpool gives 0, never a negative number.
      {0, 0, 4, 4, 0, 1, 0, 0x00, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.ch_mode << " rate " << c.rate);
    tSBC_ENC_CB e = InitEncoder(c.freq_code, c.ch_mode, c.subbands, c.blocks, c.alloc, c.rate);
    EXPECT_EQ(e.bitpool, c.bitpool);
    EXPECT_EQ(e.hdr_byte, c.hdr);
    EXPECT_EQ(e.num_frames, 1);
    EXPECT_EQ(e.num_channels, c.ch_mode == 0 ? 1 : 2);
    EXPECT_EQ(SBC_FrameLength(&e), c.frame_len);
    // Exactly one frame of input, so that Encode makes one call and the whole output is that
    // frame.
    std::vector<int16_t> pcm((size_t)c.blocks * c.subbands * e.num_channels, 1000);
    std::vector<uint8_t> frame = Encode(e, pcm, 1);
    EXPECT_EQ(e.frame_len, c.frame_len);
    ASSERT_EQ(frame.size(), (size_t)c.frame_len);
    // A frame opens with the sync byte 0x9C, then the header byte and the bitpool.
    EXPECT_EQ(frame[0], 0x9C);
    EXPECT_EQ(frame[1], c.hdr);
    EXPECT_EQ(frame[2], c.bitpool);
  }
}

TEST(SbcEncoder, ParametersNoHeaderCanHoldWriteNothing) {
  // The header has codes for 4, 8, 12 and 16 blocks only, so none of these can be written down.
  for (int blocks : {0, 5, 20}) {
    tSBC_ENC_CB e = InitEncoder(2, SBC_JOINT_STEREO, 8, blocks, SBC_LOUDNESS, 229);
    std::vector<int16_t> pcm(16 * 8 * 2 * 4, 100);
    // The fill value shows up a stray write anywhere in the buffer.
    std::vector<uint8_t> out(64, 0xEE);
    e.p_pcm = pcm.data();
    e.p_out = out.data();
    e.num_frames = 3;
    SBC_Encoder(&e);
    // A refused call reports itself through a frame length of 0, and still puts the frame count
    // back from 3 to 1 as a normal one does.
    EXPECT_EQ(e.frame_len, 0) << blocks;
    EXPECT_EQ(e.num_frames, 1);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
  }
}

// A bitpool set beyond what the sub-bands hold is cut to the largest one the
// mode has, so the allocation ends and the frame is one a decoder takes.
TEST(SbcEncoder, BitpoolBeyondTheModesLargestIsCut) {
  // The limit is 16 bits per sub-band for mono, 16 * 8 = 128, and twice that where both channels
  // share the pool, 32 * 4 = 128. Joint stereo with 8 sub-bands would reach 256, which the
  // one-byte field cannot hold, hence 255.
  const struct {
    int mode, subbands, set, want;
  } cases[] = {{SBC_MONO, 8, 200, 128},
               {SBC_MONO, 4, 100, 64},
               {SBC_JOINT_STEREO, 8, 300, 255},
               {SBC_STEREO, 4, 250, 128}};
  for (const auto& c : cases) {
    tSBC_ENC_CB e = InitEncoder(2, c.mode, c.subbands, 16, SBC_LOUDNESS, 229);
    e.bitpool = (INT16)c.set;
    std::vector<int16_t> pcm(16 * 8 * 2, 1000);
    std::vector<uint8_t> out(1024);
    e.p_pcm = pcm.data();
    e.p_out = out.data();
    SBC_Encoder(&e);
    EXPECT_EQ(e.bitpool, c.want) << c.set;
    EXPECT_EQ(out[2], c.want) << c.set;
  }
}

// A bit-by-bit division by x^8 + x^4 + x^3 + x^2 + 1 from 0x0F.
UINT8 CrcBitwise(const std::vector<uint8_t>& bytes, UINT32 bits) {
  // The reference for the encoder's own CRC. It takes bits from the top of each byte downwards,
  // and compares each with the bit about to leave the register; 0x1D is the polynomial without its
  // x^8 term.
  UINT8 crc = 0x0F;
  for (UINT32 i = 0; i < bits; i++) {
    const int bit = (bytes[i / 8] >> (7 - i % 8)) & 1;
    const bool top = ((crc >> 7) & 1) != bit;
    crc = (UINT8)(crc << 1);
    if (top) crc ^= 0x1D;
  }
  return crc;
}

TEST(SbcEncoder, CrcMatchesBitwiseDivisionForEveryLength) {
  uint32_t s = 7;
  // Covers a join byte plus 16 scale factors of 4 bits each, and three bits more, so that the CRC
  // also ends in the middle of a byte. The longest run is 75 bits, inside the 12 data bytes.
  for (UINT32 data_bits = 0; data_bits <= 8 + 4 * 16 + 3; data_bits++) {
    std::vector<uint8_t> b(2 + 12);
    for (auto& v : b) v = (uint8_t)((s = s * 1103515245u + 12345u) >> 16);
    // The two header bytes are passed apart from the data but count as its first 16 bits, which
    // the reference sees as one stretch.
    EXPECT_EQ(sbc_enc_crc8(b.data(), b.data() + 2, data_bits), CrcBitwise(b, 16 + data_bits))
        << data_bits;
  }
}

TEST(SbcEncoder, SilenceGivesZeroScaleFactorsAndAValidFrame) {
  TempDir tmp;
  tSBC_ENC_CB e = MakeEncoder({2, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 35});
  std::vector<int16_t> pcm(16 * 8 * 2 * 4, 0);
  std::vector<uint8_t> sbc = Encode(e, pcm, 4);
  // Eight sub-bands for each of two channels. With loudness allocation a scale factor of 0 gives a
  // need of -5, whatever the sub-band's offset.
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(e.scale_factor[i], 0);
    EXPECT_EQ(e.bitneed[i], -5);
  }
  ASSERT_TRUE(WriteFile(tmp / "silence.sbc", sbc));
  int ch = 0;
  std::vector<int16_t> dec = Decode(tmp, tmp / "silence.sbc", &ch);
  EXPECT_EQ(ch, 2);
  EXPECT_EQ(dec.size(), pcm.size());
  for (int16_t v : dec) ASSERT_EQ(v, 0);
}

TEST(SbcEncoder, SeveralFramesPerCallEqualOneAtATime) {
  const Mode m{2, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 53};
  // 21 frames: three calls of seven or 21 of one use up the input exactly, so neither run leaves
  // out a tail the other encodes.
  std::vector<int16_t> pcm = Noise(2, 16 * 8 * 7 * 3, 12000, 3);
  tSBC_ENC_CB a = MakeEncoder(m);
  std::vector<uint8_t> one = Encode(a, pcm, 1);
  // A second encoder, since the filter history left by the first run would change the opening
  // frames.
  tSBC_ENC_CB b = MakeEncoder(m);
  std::vector<uint8_t> seven = Encode(b, pcm, 7);
  EXPECT_EQ(b.num_frames, 1);
  EXPECT_EQ(b.frame_len, SBC_FrameLength(&b));
  EXPECT_EQ(seven.size(), (size_t)21 * b.frame_len);
  EXPECT_EQ(one, seven);
}

// The portable path writes the same frames as the vector one: blocks that
// pack as one field and as several, and full-scale input of random signs,
// whose sub-band samples come nearest the vector lanes' 32-bit limits.
TEST(SbcEncoder, PortablePathWritesTheSameFrames) {
  for (const Mode& m :
       {Mode{2, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 53}, Mode{3, SBC_MONO, 4, 8, SBC_SNR, 30},
        Mode{2, SBC_STEREO, 8, 16, SBC_SNR, 250}, Mode{1, SBC_DUAL, 4, 12, SBC_LOUDNESS, 60},
        Mode{0, SBC_JOINT_STEREO, 4, 4, SBC_LOUDNESS, 100}}) {
    const int nch = m.ch_mode == SBC_MONO ? 1 : 2;
    std::vector<int16_t> noise = Noise(nch, 128 * 40, 30000, 5);
    std::vector<int16_t> full = Noise(nch, 128 * 40, 1, 9);
    // Noise of amplitude 1 rounds to -1, 0 or 1. Only -1 becomes -32768, about a quarter of the
    // samples; the rest become 32767.
    for (int16_t& v : full) v = v < 0 ? -32768 : 32767;
    for (const auto& pcm : {noise, full}) {
      tSBC_ENC_CB a = MakeEncoder(m);
      std::vector<uint8_t> fast = Encode(a, pcm, 1);
      // A global switch, set before the encoder is made so that the whole second run takes the
      // portable path. It has to be put back, or the next round's fast run would be portable too
      // and the comparison would prove nothing.
      sbc_enc_scalar_only = TRUE;
      tSBC_ENC_CB b = MakeEncoder(m);
      std::vector<uint8_t> portable = Encode(b, pcm, 1);
      sbc_enc_scalar_only = FALSE;
      EXPECT_EQ(fast, portable) << m.ch_mode << " " << m.subbands << " " << m.bitpool;
    }
  }
}

// Every value of each field the codec information allows, on a sine and on
// noise: sbcinfo reads what was asked for, sbcdec decodes every frame, and
// the SNR reaches libsbc's at the same settings.
TEST(SbcEncoder, EveryModeDecodesAtLeastAsWellAsLibsbc) {
  std::vector<Mode> modes;
  // 4 * 2 * 4 * 2 = 64 modes at 44.1 kHz. Mono and dual channel get a bitpool of 2 * 8 + 12 = 28
  // or 2 * 4 + 12 = 20, the two stereo modes 35.
  for (int ch_mode : {SBC_MONO, SBC_DUAL, SBC_STEREO, SBC_JOINT_STEREO})
    for (int sb : {4, 8})
      for (int blocks : {4, 8, 12, 16})
        for (int alloc : {SBC_LOUDNESS, SBC_SNR})
          modes.push_back({2, ch_mode, sb, blocks, alloc, ch_mode < 2 ? 2 * sb + 12 : 35});
  for (int f : {0, 1, 3}) modes.push_back({f, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 53});
  modes.push_back({2, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 53});
  modes.push_back({2, SBC_STEREO, 8, 16, SBC_SNR, 250});

  TempDir tmp;
  double sum_ours = 0, sum_lib = 0;
  const char* mode_names[] = {"Mono", "Dual Channel", "Stereo", "Joint Stereo"};
  for (const Mode& m : modes) {
    const int rate = kRates[m.freq_code];
    const int nch = m.ch_mode == SBC_MONO ? 1 : 2;
    for (int signal = 0; signal < 2; signal++) {
      SCOPED_TRACE(testing::Message()
                   << "rate " << rate << " mode " << mode_names[m.ch_mode] << " sb " << m.subbands
                   << " blocks " << m.blocks << " alloc " << m.alloc << " bitpool " << m.bitpool
                   << (signal ? " noise" : " sine"));
      // Whole frames only, because the decoded size must equal the input's. 12288 divides evenly
      // for each mode listed, such as 12288 / 96 = 128 frames of 12 blocks by 8; the rounding
      // matters once either number changes.
      const int n = 12288 / (m.blocks * m.subbands) * (m.blocks * m.subbands);
      std::vector<int16_t> pcm = signal ? Noise(nch, n, 8000, 11) : Sine(rate, nch, n, 16000);
      tSBC_ENC_CB e = MakeEncoder(m);
      std::vector<uint8_t> sbc = Encode(e, pcm, 1);
      ASSERT_TRUE(WriteFile(tmp / "ours.sbc", sbc));

      std::string info;
      ASSERT_EQ(Shell("sbcinfo '" + tmp / "ours.sbc" + "'", &info), 0) << info;
      // The labels and tabs here and below copy sbcinfo's layout and have to match it to the
      // character.
      EXPECT_NE(info.find("Subbands\t\t" + std::to_string(m.subbands)), std::string::npos) << info;
      EXPECT_NE(info.find("Block length\t\t" + std::to_string(m.blocks)), std::string::npos)
          << info;
      EXPECT_NE(info.find(std::string("Channel mode\t\t") + mode_names[m.ch_mode]),
                std::string::npos)
          << info;
      EXPECT_NE(info.find(std::string("Allocation method\t") + (m.alloc ? "SNR" : "Loudness")),
                std::string::npos)
          << info;
      EXPECT_NE(info.find("Bitpool\t\t\t" + std::to_string(m.bitpool)), std::string::npos) << info;
      EXPECT_NE(info.find(std::string("Sampling frequency\t") + kRateNames[m.freq_code]),
                std::string::npos)
          << info;
      EXPECT_NE(info.find("Frame length\t\t" + std::to_string(SBC_FrameLength(&e)) + " Bytes"),
                std::string::npos)
          << info;

      int ch = 0;
      std::vector<int16_t> ours = Decode(tmp, tmp / "ours.sbc", &ch);
      // Channel count and size are asserted, as the SNR loop below reads the samples with nch as
      // its stride.
      ASSERT_EQ(ch, nch);
      ASSERT_EQ(ours.size(), pcm.size());

      ASSERT_TRUE(WriteAu(tmp / "in.au", pcm, rate, nch));
      std::string log;
      ASSERT_EQ(
          Shell("sbcenc" + SbcencArgs(m) + " '" + tmp / "in.au" + "' > '" + tmp / "lib.sbc" + "'",
                &log),
          0)
          << log;
      std::vector<int16_t> theirs = Decode(tmp, tmp / "lib.sbc", &ch);
      // Each SNR looks for its own codec delay, so a different delay in the two encoders does not
      // count for or against either.
      const double snr_ours = SnrDb(pcm, ours, nch), snr_lib = SnrDb(pcm, theirs, nch);
      RecordProperty("snr", std::to_string(snr_ours) + "/" + std::to_string(snr_lib));
      // A pure sine sits at the filter bank's own reconstruction limit
      // (58-68 dB), where either encoder's rounding may win a little.
      EXPECT_GE(snr_ours, snr_lib - 0.3) << "ours " << snr_ours << " dB, libsbc " << snr_lib;
      sum_ours += snr_ours;
      sum_lib += snr_lib;
      if (getenv("SBC_TEST_VERBOSE"))
        printf("%5d %-13s sb%d b%2d a%d bp%3d %s ours %6.2f lib %6.2f\n", rate,
               mode_names[m.ch_mode], m.subbands, m.blocks, m.alloc, m.bitpool,
               signal ? "noise" : "sine ", snr_ours, snr_lib);
    }
  }
  // Single modes may lose up to 0.3 dB, but the losses must be made up elsewhere: over the whole
  // run the encoder may not fall behind.
  EXPECT_GE(sum_ours, sum_lib) << "mean over all modes and signals";
}

}  // namespace
