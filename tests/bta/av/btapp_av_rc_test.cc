// Remote-control keys: the events the stand-in input node records for the
// sink's pass-through commands.
#include <fcntl.h>
#include <linux/input.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "btapp_av.h"
#include "gtest/gtest.h"

static BOOLEAN pass_thru = TRUE;
BOOLEAN kst_cfg_get_avrcp_pass_thru_status(void) {
  return pass_thru;
}

namespace {

struct Ev {
  UINT16 type, code;
  INT32 value;
  bool operator==(const Ev& o) const {
    return type == o.type && code == o.code && value == o.value;
  }
};

class RcKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kstd_rc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    ASSERT_EQ(mkdir((root + "/dev").c_str(), 0755), 0);
    node = root + "/dev/uinput";
    setenv("KSTD_ROOT", root.c_str(), 1);
    pass_thru = TRUE;
    btui_av_cb_clear();
  }
  void TearDown() override {
    unlink(node.c_str());
    rmdir((root + "/dev").c_str());
    rmdir(root.c_str());
    unsetenv("KSTD_ROOT");
  }
  void MakeNode() { close(open(node.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600)); }
  std::vector<Ev> Recorded() {
    std::vector<Ev> out;
    const int fd = open(node.c_str(), O_RDONLY);
    struct input_event ev;
    while (read(fd, &ev, sizeof(ev)) == (ssize_t)sizeof(ev)) {
      EXPECT_EQ(ev.time.tv_sec, 0);
      out.push_back({ev.type, ev.code, ev.value});
    }
    close(fd);
    return out;
  }
  static void Key(UINT8 id, UINT8 state) {
    tBTA_AV_REMOTE_CMD cmd{};
    cmd.rc_handle = 0;
    cmd.rc_id = id;
    cmd.key_state = state;
    cmd.opcode = 0x7C;
    handle_rc_passthrough_cmd(&cmd);
  }
  std::string root, node;
};

TEST_F(RcKeys, PassThroughBecomesKeyEvents) {
  MakeNode();
  ASSERT_EQ(btapp_rc_init(), 0);
  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  handle_rc_connect(0, peer);
  ASSERT_GE(uinput_fd, 0);
  const Ev syn = {EV_SYN, SYN_REPORT, 0};
  Key(0x44, 0);  // PLAY press: press and the quirk's release at once
  const std::vector<Ev> play = {{EV_KEY, KEY_PLAYCD, 1}, syn, {EV_KEY, KEY_PLAYCD, 0}, syn};
  EXPECT_EQ(Recorded(), play);
  Key(0x44, 1);  // the real release is dropped
  EXPECT_EQ(Recorded(), play);
  Key(0x45, 0);  // STOP as it comes
  Key(0x45, 1);
  Key(0x41, 0);  // volume up: not a key
  pass_thru = FALSE;
  Key(0x45, 0);  // logged, not written
  const std::vector<Ev> want = {{EV_KEY, KEY_PLAYCD, 1}, syn, {EV_KEY, KEY_PLAYCD, 0}, syn,
                                {EV_KEY, KEY_STOPCD, 1}, syn, {EV_KEY, KEY_STOPCD, 0}, syn};
  EXPECT_EQ(Recorded(), want);
  handle_rc_disconnect(0);
  EXPECT_EQ(uinput_fd, -1);
}

TEST_F(RcKeys, PlayWaitsWhileTheStreamOpensAndPauseCancelsIt) {
  MakeNode();
  ASSERT_EQ(btapp_rc_init(), 0);
  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  handle_rc_connect(0, peer);
  btui_av_cb.av_state = 9;
  Key(0x44, 0);
  Key(0x44, 1);
  EXPECT_EQ(rc_cb_get(0)->pending_play, 1);
  Key(0x46, 0);
  EXPECT_EQ(rc_cb_get(0)->pending_play, 0);
  EXPECT_TRUE(Recorded().empty());
  handle_rc_disconnect(0);
}

// A PLAY pressed while the open notice waits is played once the stream
// opened: 200 ms later the press (and its quirk release 30 ms on), then
// 100 ms later the release, which the quirk drops. A failed open drops it.
TEST_F(RcKeys, QueuedPlayIsPlayedAfterTheOpen) {
  static std::vector<UINT32> delays;
  delays.clear();
  btapp_rc_delay_ms = [](UINT32 ms) { delays.push_back(ms); };
  MakeNode();
  ASSERT_EQ(btapp_rc_init(), 0);
  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  handle_rc_connect(0, peer);
  BT_HDR pending{};
  btui_av_cb.p_pending_evt = &pending;
  Key(0x44, 0);
  EXPECT_TRUE(Recorded().empty());
  btui_av_cb.p_pending_evt = nullptr;
  btapp_rc_check_handle_pending_play(peer, TRUE);
  const Ev syn = {EV_SYN, SYN_REPORT, 0};
  EXPECT_EQ(Recorded(), (std::vector<Ev>{{EV_KEY, KEY_PLAYCD, 1}, syn, {EV_KEY, KEY_PLAYCD, 0}, syn}));
  EXPECT_EQ(delays, (std::vector<UINT32>{200, 30, 100}));
  EXPECT_EQ(rc_cb_get(0)->pending_play, 0);

  btui_av_cb.av_state = BTUI_AV_STATE_OPENING;
  Key(0x44, 0);
  btui_av_cb.av_state = 0;
  btapp_rc_check_handle_pending_play(peer, FALSE);
  EXPECT_EQ(rc_cb_get(0)->pending_play, 0);
  EXPECT_EQ(Recorded().size(), 4u);
  handle_rc_disconnect(0);
  btapp_rc_delay_ms = GKI_delay;
}

TEST_F(RcKeys, NoInputDeviceNoTarget) {
  EXPECT_EQ(btapp_rc_init(), -1);
}

}  // namespace
