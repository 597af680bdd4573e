// The audio pump: tick pacing on a driven clock, the ring and the encode
// pass driven by hand over a socket pair, the PCM socket's mode and peer
// check, and the tick thread's wake-up stop.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bta_av_co.h"
#include "bta_av_fakes.h"
#include "gtest/gtest.h"
#include "plat_log.h"

namespace {

constexpr INT64 P = BTUI_WAV_PERIOD_NS;

TEST(BtappAvPump, TickPacingStaysWithinOneBufferOfRealTime) {
  // The first tick sleeps one period; a tick 3P after the reference reads
  // two buffers next and the following tick falls due 4P - e later.
  btui_wav_tick_reset();
  EXPECT_EQ(btui_wav_tick_pace(1000), P);
  num_pcm_bufs_to_read = 1;
  const INT64 e = 3 * P + 12345;
  EXPECT_EQ(btui_wav_tick_pace(1000 + e), 4 * P - e);
  EXPECT_EQ(num_pcm_bufs_to_read, 2);

  // A long run with the wake-ups late by up to 1.5 periods now and then:
  // the buffers read (one per tick, two after a late one) keep within one
  // buffer of the PCM that real time has produced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<INT64> jitter(0, P / 3);
  btui_wav_tick_reset();
  const INT64 start = 5'000'000'000LL;
  INT64 now = start;
  INT64 bufs = 0;
  INT64 worst = 0;
  for (int tick = 0; tick < 20000; tick++) {
    num_pcm_bufs_to_read = 1;
    const INT64 sleep = btui_wav_tick_pace(now);
    bufs += num_pcm_bufs_to_read;  // the read cycle this tick triggered
    const INT64 drift = bufs * P - (now - start);
    if (llabs(drift) > worst) worst = llabs(drift);
    INT64 late = jitter(rng);
    if (tick % 97 == 0) late += P + P / 2;
    now += sleep + late;
  }
  EXPECT_LE(worst, P) << "worst drift " << worst;
}

// True once the thread tid waits in poll with nothing left to read on fd.
bool WaitsInPoll(const std::atomic<pid_t>& tid, int fd) {
  for (int i = 0; i < 10000; i++) {
    int queued = -1;
    long nr = -1;
    if (tid != 0) {
      ioctl(fd, FIONREAD, &queued);
      std::ifstream("/proc/self/task/" + std::to_string(tid) + "/syscall") >> nr;
    }
#ifdef SYS_poll
    if (queued == 0 && nr == SYS_poll) return true;
#endif
    if (queued == 0 && nr == SYS_ppoll) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    av_fakes.Clear();
    btui_av_cb_clear();
    btui_av_cb.listen_fd = -1;
    num_pcm_bufs_to_read = 0;
    drain_until = 0;
    started_sent = 0;
    AV_WAS_SUSPENDED_BY_AG = 0;
    av_was_suspended_by_hs = 0;
    UINT8 type, info[10], nprot, prot[4];
    ASSERT_TRUE(bta_av_co_audio_init(&type, info, &nprot, prot, 0));
    const UINT8 cfg[] = {6, 0, 0, 0x21, 0x15, 2, 53};
    UINT8 cie[10];
    memcpy(cie, cfg, sizeof(cfg));
    bta_av_co_audio_open(0, 0, cie, 672);
    ASSERT_EQ(btui_av_cb.fr_per_pkt, 7);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    btui_av_cb.pcm_fd = sv[0];
  }
  void TearDown() override {
    btui_codec_close(0);
    close(sv[1]);
  }
  void WritePcm(size_t n, UINT8 fill = 0) {
    std::vector<UINT8> pcm(n);
    for (size_t i = 0; i < n; i++) pcm[i] = fill ? fill : (UINT8)(i * 31 + i / 512);
    ASSERT_EQ(write(sv[1], pcm.data(), n), (ssize_t)n);
  }
  std::vector<UINT16> PacketFrames() {
    std::vector<UINT16> frames;
    UINT32 len, ts;
    while (BT_HDR* p = (BT_HDR*)bta_av_co_audio_src_data_path(0, &len, &ts)) {
      frames.push_back(p->layer_specific);
      timestamps.push_back(ts);
      GKI_freebuf(p);
    }
    return frames;
  }
  // Starts the stream and a read cycle of bufs buffers on a thread of its
  // own, as the AVR task; returns once that waits in poll for more PCM.
  std::thread ReadUntilItWaits(INT32 bufs) {
    btui_codec_start(0);
    btui_av_cb.pcm_fd = sv[0];
    num_pcm_bufs_to_read = bufs;
    std::thread avr([this] {
      reader_tid = gettid();
      btui_av_read_cycle();
    });
    EXPECT_TRUE(WaitsInPoll(reader_tid, sv[0]));
    return avr;
  }
  int sv[2];
  std::vector<UINT32> timestamps;
  std::atomic<pid_t> reader_tid{0};
};

TEST_F(PumpTest, StartReadsTwoBuffersAndPacketsNeverSpanBuffers) {
  EXPECT_EQ(bta_av_co_audio_src_data_path(0, nullptr, nullptr), nullptr);
  WritePcm(2 * BTUI_CODEC_BUF_SIZE);
  const int fd = btui_av_cb.pcm_fd;
  bta_av_co_audio_start(0, 0);
  btui_av_cb.pcm_fd = fd;
  EXPECT_EQ(num_pcm_bufs_to_read, 2);
  btui_av_read_cycle();
  EXPECT_EQ(num_pcm_bufs_to_read, 1);
  btui_av_encode_pass();
  EXPECT_EQ(PacketFrames(), (std::vector<UINT16>{7, 7, 6, 7, 7, 6}));
  // 128 samples per channel per frame.
  EXPECT_EQ(timestamps, (std::vector<UINT32>{0, 896, 1792, 2560, 3456, 4352}));
  EXPECT_EQ(av_fakes.data_ready, (std::vector<UINT8>{BTA_AV_CHNL_AUDIO}));
}

std::vector<std::string> underrun_lines;
void UnderrunSink(int, const char*, const char* text) {
  if (strncmp(text, "PCM underrun", 12) == 0) underrun_lines.push_back(text);
}

// The audio of a short buffer is lost, and the log says so once for each
// stretch of underruns: a full buffer ends the stretch.
TEST_F(PumpTest, PartialBufferIsReleasedUnencoded) {
  const int fd = btui_av_cb.pcm_fd;
  btui_codec_start(0);
  btui_av_cb.pcm_fd = fd;
  underrun_lines.clear();
  plat_log_set_sink(UnderrunSink);
  auto read = [&](size_t bytes) {
    if (bytes) WritePcm(bytes);
    num_pcm_bufs_to_read = 1;
    btui_av_read_cycle();  // underruns unless a whole buffer is there
    btui_av_encode_pass();
    return PacketFrames();
  };
  EXPECT_TRUE(read(5000).empty());
  EXPECT_EQ(underrun_lines,
            (std::vector<std::string>{"PCM underrun: no audio for 58 ms, 5000 bytes dropped"}));
  EXPECT_TRUE(read(0).empty());  // nothing came: nothing lost
  EXPECT_TRUE(read(3000).empty());
  EXPECT_EQ(underrun_lines.size(), 1u);
  EXPECT_EQ(read(BTUI_CODEC_BUF_SIZE), (std::vector<UINT16>{7, 7, 6}));
  EXPECT_TRUE(read(4000).empty());
  EXPECT_EQ(underrun_lines.size(), 2u);
  plat_log_set_sink(nullptr);
}

// PCM in pieces of odd length through each path that drops or drains:
// every buffer read afterwards still starts on a sample frame.
TEST_F(PumpTest, OddPiecesNeverBreakSampleAlignment) {
  const int fd = btui_av_cb.pcm_fd;
  UINT32 pos = 0;  // bytes of the stream written so far
  // Each 4-byte sample frame carries its number.
  auto write_stream = [&](UINT32 n) {
    std::vector<UINT8> b(n);
    for (UINT32 i = 0; i < n; i++, pos++) {
      const UINT32 k = pos / 4;
      const UINT8 frame[4] = {(UINT8)k, (UINT8)(k >> 8), 0xA5, 0x5A};
      b[i] = frame[pos % 4];
    }
    ASSERT_EQ(write(sv[1], b.data(), n), (ssize_t)n);
  };
  auto read_aligned = [&](const char* after) {
    SCOPED_TRACE(after);
    write_stream(BTUI_CODEC_BUF_SIZE);
    tBTUI_PCM_BUF* e = p_wav_hdr;
    num_pcm_bufs_to_read = 1;
    btui_av_read_cycle();
    ASSERT_EQ(e->len, BTUI_CODEC_BUF_SIZE);
    const UINT32 k0 = e->data[0] | e->data[1] << 8;
    for (UINT32 j = 0; j < BTUI_CODEC_BUF_SIZE / 4; j++) {
      const UINT8* f = e->data + 4 * j;
      ASSERT_TRUE(f[2] == 0xA5 && f[3] == 0x5A && (UINT32)(f[0] | f[1] << 8) == ((k0 + j) & 0xFFFF))
          << "sample frame " << j;
    }
    btui_av_encode_pass();
    PacketFrames();
  };
  for (UINT32 odd : {1u, 2u, 3u}) {
    SCOPED_TRACE(odd);
    // Drained while the stream is not started yet.
    btui_av_cb.codec_started = 0;
    btui_av_cb.pcm_fd = fd;
    write_stream(400 + odd);
    num_pcm_bufs_to_read = 1;
    btui_av_read_cycle();
    btui_codec_start(0);
    btui_av_cb.pcm_fd = fd;
    read_aligned("drain");
    // A fill that underruns: the partial buffer is released unencoded.
    write_stream(5000 + odd);
    num_pcm_bufs_to_read = 1;
    btui_av_read_cycle();
    btui_av_encode_pass();
    EXPECT_TRUE(PacketFrames().empty());
    read_aligned("underrun");
    // A read with the ring full is dropped.
    p_wav_hdr.load()->state = BTUI_PCM_ENCODING;
    write_stream(3000 + odd);
    btui_av_read_cycle();
    p_wav_hdr.load()->state = BTUI_PCM_EMPTY;
    read_aligned("ring full");
  }
}

TEST_F(PumpTest, ReadNeverOverwritesAnEntryBeingEncoded) {
  const int fd = btui_av_cb.pcm_fd;
  btui_codec_start(0);
  btui_av_cb.pcm_fd = fd;
  // Six buffers read with no encode in between fill the ring.
  for (int i = 0; i < BTUI_NUM_PCM_BUFS; i++) WritePcm(BTUI_CODEC_BUF_SIZE, (UINT8)(0x10 + i));
  num_pcm_bufs_to_read = BTUI_NUM_PCM_BUFS;
  btui_av_read_cycle();
  tBTUI_PCM_BUF* head = p_wav_hdr;
  ASSERT_EQ(head, &btui_av_cb.buf[0]);
  // The encoder is on the oldest; the next read finds no free entry.
  head->state = BTUI_PCM_ENCODING;
  WritePcm(BTUI_CODEC_BUF_SIZE, 0xEE);
  btui_av_read_cycle();
  EXPECT_EQ(p_wav_hdr, head);
  EXPECT_EQ(head->state, BTUI_PCM_ENCODING);
  EXPECT_EQ(head->data[0], 0x10);
  EXPECT_EQ(head->data[BTUI_CODEC_BUF_SIZE - 1], 0x10);
  // The dropped read was consumed, not left to shift the stream.
  UINT8 b;
  EXPECT_EQ(recv(sv[0], &b, 1, MSG_DONTWAIT), -1);
}

// The reader publishes an entry as filled and only then moves on to the
// next. An encoder that runs in between, or whose look at the reader's
// position comes just before that entry is filled, meets the newest entry
// there with older ones still filled: it takes them oldest first, each one
// encoded, whether it starts there or has been working on the oldest.
TEST_F(PumpTest, BuffersAreEncodedInTheOrderTheyWereFilled) {
  struct Case {
    const char* name;
    int first;      // ring position of the oldest filled entry
    int older;      // entries filled before the newest
    bool mid_pass;  // the newest is published while the oldest is encoded
  };
  const Case cases[] = {
      {"the pass starts while the reader is between its stores", 0, 3, false},
      {"the same across the ring's end, with the ring full", 3, 5, false},
      {"the reader publishes while the pass encodes the oldest", 0, 3, true},
      {"the same across the ring's end", 4, 2, true},
  };
  const int fd = btui_av_cb.pcm_fd;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    btui_av_cb.codec_started = 0;
    btui_codec_start(0);
    btui_av_cb.pcm_fd = fd;
    for (int i = 0; i < c.first; i++) {  // round the ring, each buffer encoded at once
      WritePcm(BTUI_CODEC_BUF_SIZE);
      num_pcm_bufs_to_read = 1;
      btui_av_read_cycle();
      btui_av_encode_pass();
    }
    PacketFrames();
    WritePcm(c.older * BTUI_CODEC_BUF_SIZE);
    num_pcm_bufs_to_read = c.older;
    btui_av_read_cycle();
    tBTUI_PCM_BUF* newest = p_wav_hdr;
    ASSERT_EQ(newest, &btui_av_cb.buf[(c.first + c.older) % BTUI_NUM_PCM_BUFS]);
    // What the reader has done between its two stores.
    auto publish = [newest] {
      memset(newest->data, 0x5A, BTUI_CODEC_BUF_SIZE);
      newest->len = BTUI_CODEC_BUF_SIZE;
      newest->free = 0;
      newest->state = BTUI_PCM_FILLED;
    };
    const UINT32 base = btui_av_cb.buf_index;
    if (c.mid_pass) {
      // The encoder has claimed the oldest and waits for the stack's lock
      // before it encodes it.
      const tBTUI_PCM_BUF& oldest = btui_av_cb.buf[c.first];
      GKI_disable();
      std::thread sbc(btui_av_encode_pass);
      for (int i = 0; i < 5000 && oldest.state != BTUI_PCM_ENCODING; i++)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      EXPECT_EQ(oldest.state, BTUI_PCM_ENCODING);
      publish();
      GKI_enable();
      sbc.join();
    } else {
      publish();
      btui_av_encode_pass();
    }
    // Each entry's new number is its turn: oldest first, every one released.
    std::vector<UINT32> turns, in_order;
    for (int k = 0; k <= c.older; k++) {
      const tBTUI_PCM_BUF& b = btui_av_cb.buf[(c.first + k) % BTUI_NUM_PCM_BUFS];
      turns.push_back(b.state == BTUI_PCM_EMPTY ? b.index - base : ~0u);
      in_order.push_back((UINT32)k);
    }
    EXPECT_EQ(turns, in_order);
    EXPECT_EQ(PacketFrames().size(), 3u * (c.older + 1));
  }
}

TEST_F(PumpTest, FrameworkClosingThePcmConnection) {
  for (const bool sink_suspended : {false, true}) {
    SCOPED_TRACE(sink_suspended);
    av_fakes.Clear();
    btui_av_cb.av_state = BTUI_AV_STATE_STARTED;
    av_was_suspended_by_hs = sink_suspended;
    if (sv[0] < 0) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    }
    const int fd = sv[0];
    btui_codec_start(0);
    btui_av_cb.pcm_fd = fd;
    close(sv[1]);
    num_pcm_bufs_to_read = 1;
    btui_av_read_cycle();
    EXPECT_EQ(btui_av_cb.codec_started, 0);
    EXPECT_EQ(btui_av_cb.pcm_fd, -1);
    EXPECT_EQ(av_was_suspended_by_hs, 0);
    // Only a stream the sink had not suspended is suspended from here.
    EXPECT_EQ(av_fakes.stops.size(), sink_suspended ? 0u : 1u);
    EXPECT_EQ(btui_av_cb.av_state, sink_suspended ? BTUI_AV_STATE_STARTED : BTUI_AV_STATE_STOPPING);
    sv[0] = -1;
    sv[1] = -1;
  }
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
}

// The stream stop call-out on the stack task while the AVR task waits in a
// read: the reader lets go of the descriptor before it is closed, so a
// socket opened right after the stop, which gets the same number, keeps
// its bytes, and the pump asks for no suspend of its own.
TEST_F(PumpTest, StopDuringAReadLetsGoOfTheDescriptorFirst) {
  std::thread avr = ReadUntilItWaits(1);
  btui_codec_stop(0);
  int other[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
  UINT8 bytes[41];
  memset(bytes, 0x41, sizeof(bytes));
  ASSERT_EQ(write(other[1], bytes, sizeof(bytes)), (ssize_t)sizeof(bytes));
  avr.join();
  UINT8 got[64];
  EXPECT_EQ(recv(other[0], got, sizeof(got), MSG_DONTWAIT), (ssize_t)sizeof(bytes));
  EXPECT_EQ(btui_av_cb.buf[0].len, 0);
  EXPECT_TRUE(av_fakes.stops.empty());
  close(other[0]);
  close(other[1]);
}

// A stop that lands while the AVR task is inside a fill, with two bytes of
// a sample frame of the old connection in the staging buffer: the next
// stream, on a new connection, starts with that connection's own bytes.
TEST_F(PumpTest, StopDuringAFillLeavesNoOldAudioForTheNextStream) {
  WritePcm(BTUI_CODEC_BUF_SIZE + 2, 0x11);
  std::thread avr = ReadUntilItWaits(2);
  btui_codec_stop(0);
  int next[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, next), 0);
  std::vector<UINT8> pcm(BTUI_CODEC_BUF_SIZE, 0x22);
  ASSERT_EQ(write(next[1], pcm.data(), pcm.size()), (ssize_t)pcm.size());
  avr.join();

  btui_codec_start(0);
  btui_av_cb.pcm_fd = next[0];
  tBTUI_PCM_BUF* e = p_wav_hdr;
  num_pcm_bufs_to_read = 1;
  btui_av_read_cycle();
  ASSERT_EQ(e->len, BTUI_CODEC_BUF_SIZE);
  EXPECT_EQ(std::count(e->data, e->data + BTUI_CODEC_BUF_SIZE, 0x22), BTUI_CODEC_BUF_SIZE);
  close(next[1]);
}

TEST_F(PumpTest, OtherCodecTypes) {
  WritePcm(BTUI_CODEC_BUF_SIZE);
  btui_codec_start(1);  // ring and queue reset, the pump does not run
  EXPECT_EQ(btui_av_cb.codec_started, 0);
  EXPECT_EQ(btui_av_cb.buf[5].p_next, &btui_av_cb.buf[0]);
  EXPECT_EQ(btui_codec_readbuf(2), nullptr);
}

TEST_F(PumpTest, TasksReadAndEncodeOnTheirEvents) {
  const int fd = btui_av_cb.pcm_fd;
  GKI_create_task(sbc_encode_task, SBC_TASK, "SBC", nullptr, 0);
  GKI_create_task(av_src_read_task, AVR_TASK, "AVR", nullptr, 0);
  WritePcm(2 * BTUI_CODEC_BUF_SIZE);
  btui_codec_start(0);  // asks for an encode pass and a read of two buffers
  btui_av_cb.pcm_fd = fd;
  GKI_send_event(AVR_TASK, BTUI_AVR_EVT_READ);
  auto queued = [] {
    GKI_disable();
    const int n = btui_av_cb.outq.count;
    GKI_enable();
    return n;
  };
  for (int i = 0; i < 400 && queued() < 6; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(queued(), 6);
  GKI_send_event(SBC_TASK, BTUI_PUMP_EVT_STOP);
  GKI_send_event(AVR_TASK, BTUI_PUMP_EVT_STOP);
  GKI_shutdown();
}

TEST_F(PumpTest, PcmSocketIsOwnerOnlyAndChecksItsPeer) {
  char tmpl[] = "/tmp/kstd_av_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  ASSERT_EQ(mkdir((root + "/data").c_str(), 0755), 0);
  setenv("KSTD_ROOT", root.c_str(), 1);
  const int lfd = btui_av_pcm_listen();
  ASSERT_GE(lfd, 0);
  const std::string path = root + "/data/inc_data_path";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto connect_client = [&]() {
    const int c = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    EXPECT_EQ(connect(c, (struct sockaddr*)&a, sizeof(a)), 0);
    return c;
  };
  btui_av_cb.listen_fd = lfd;
  btui_av_cb.pcm_fd = -1;
  close(sv[0]);
  // A stranger is refused; the tick thread goes on waiting.
  setenv("KSTD_FRAMEWORK_UID", std::to_string(getuid() + 1).c_str(), 1);
  ASSERT_EQ(btui_av_create_tick_thread(), 0);
  const int stranger = connect_client();
  UINT8 b;
  EXPECT_EQ(recv(stranger, &b, 1, 0), 0);  // closed by the pump
  close(stranger);
  EXPECT_EQ(av_fakes.start_play, 0);
  // The framework's connection starts the stream.
  setenv("KSTD_FRAMEWORK_UID", std::to_string(getuid()).c_str(), 1);
  const int fw = connect_client();
  for (int i = 0; i < 200 && av_fakes.start_play == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(av_fakes.start_play, 1);
  EXPECT_TRUE(started_sent);
  // Close wakes the thread out of its tick wait and joins it.
  btui_codec_close(0);
  EXPECT_EQ(btui_av_cb.pcm_fd, -1);
  close(fw);
  close(lfd);
  unsetenv("KSTD_FRAMEWORK_UID");
  unsetenv("KSTD_ROOT");
  unlink(path.c_str());
  rmdir((root + "/data").c_str());
  rmdir(root.c_str());
  sv[0] = -1;
}

// The tick thread on a listening socket under a scratch root, with the
// clock and the SCO delay driven by the test.
class SocketTest : public PumpTest {
 protected:
  void SetUp() override {
    PumpTest::SetUp();
    char tmpl[] = "/tmp/kstd_sco_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    ASSERT_EQ(mkdir((root + "/data").c_str(), 0755), 0);
    setenv("KSTD_ROOT", root.c_str(), 1);
    setenv("KSTD_FRAMEWORK_UID", std::to_string(getuid()).c_str(), 1);
    btui_av_cb.listen_fd = btui_av_pcm_listen();
    ASSERT_GE(btui_av_cb.listen_fd, 0);
    close(sv[0]);
    sv[0] = -1;
    btui_av_cb.pcm_fd = -1;
    clock_ns = 1'000'000'000LL;
    delays.clear();
    saved_now = btui_av_now_ns;
    saved_delay = btui_av_delay_ns;
    btui_av_now_ns = [] { return clock_ns.load(); };
    btui_av_delay_ns = [](INT64 ns) {
      delays.push_back(ns);
      clock_ns += ns;
    };
  }
  void TearDown() override {
    btui_codec_close(0);
    btui_av_now_ns = saved_now;
    btui_av_delay_ns = saved_delay;
    for (int c : clients) close(c);
    close(btui_av_cb.listen_fd);
    unlink((root + "/data/inc_data_path").c_str());
    rmdir((root + "/data").c_str());
    rmdir(root.c_str());
    unsetenv("KSTD_FRAMEWORK_UID");
    unsetenv("KSTD_ROOT");
    PumpTest::TearDown();
  }
  void Connect() {
    const int c = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, (root + "/data/inc_data_path").c_str(), sizeof(a.sun_path) - 1);
    ASSERT_EQ(connect(c, (struct sockaddr*)&a, sizeof(a)), 0);
    clients.push_back(c);
  }
  static bool Eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 400; i++) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
  }
  static inline std::atomic<INT64> clock_ns;
  static inline std::vector<INT64> delays;
  INT64 (*saved_now)(void);
  void (*saved_delay)(INT64);
  std::string root;
  std::vector<int> clients;
};

TEST_F(SocketTest, ConnectionDuringScoIsDrainedUntilScoEnds) {
  kst_av_sco_status(1);
  ASSERT_EQ(btui_av_create_tick_thread(), 0);
  Connect();
  ASSERT_TRUE(Eventually([] { return (drain_until & 1) != 0; }));
  EXPECT_EQ(av_fakes.start_play, 0);
  EXPECT_TRUE(btui_av_cb.timer_running);
  btui_av_encode_pass();  // SCO still up: nothing
  EXPECT_EQ(av_fakes.start_play, 0);
  kst_av_sco_status(0);
  btui_av_encode_pass();  // the first pass after SCO requests the start
  EXPECT_EQ(av_fakes.start_play, 1);
  EXPECT_TRUE(started_sent);
  EXPECT_EQ(drain_until & 1, 0u);
  EXPECT_TRUE(delays.empty());
}

TEST_F(SocketTest, StartRightAfterScoWaitsHalfASecond) {
  kst_av_sco_status(1);
  kst_av_sco_status(0);
  clock_ns += 300'000'000LL;  // the framework connects 0.3 s later
  ASSERT_EQ(btui_av_create_tick_thread(), 0);
  Connect();
  ASSERT_TRUE(Eventually([] { return av_fakes.start_play == 1; }));
  EXPECT_EQ(delays, (std::vector<INT64>{500'000'000LL}));
}

TEST_F(SocketTest, StartedStreamOrClosingStateRequestsNothing) {
  btui_av_cb.av_state = BTUI_AV_STATE_STARTED;
  ASSERT_EQ(btui_av_create_tick_thread(), 0);
  Connect();
  ASSERT_TRUE(Eventually([] { return started_sent != 0; }));
  EXPECT_EQ(av_fakes.start_play, 0);  // resumed without a start request
  btui_codec_stop(0);
  btui_av_cb.av_state = BTUI_AV_STATE_DISCONNECTING;
  Connect();
  UINT8 b;
  EXPECT_EQ(recv(clients.back(), &b, 1, 0), 0);  // closed at once
  EXPECT_EQ(av_fakes.start_play, 0);
}

}  // namespace
