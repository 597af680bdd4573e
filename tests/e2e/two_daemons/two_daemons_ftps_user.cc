#include "two_daemons_ftps_user.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "kst_client_op.h"
#include "kst_if_api.h"
#include "two_daemons_client.h"

namespace two_daemons {

namespace {

constexpr uint16_t kSetName = 13, kSetMode = 12;

void serve_once(kstc::Connection& dtun, kstc::Connection& ftps, int* accesses) {
  kstc::Frame f;
  if (dtun.read_frame(&f, 20) == 1) {
    kstc::Signal s;
    if (kstc::decode_signal(f, &s)) {
      printf("B: %s\n", kstc::format_signal(s).c_str());
      kstc::answer_pairing(dtun, s, {true, "", 0});
    }
  }
  if (ftps.read_frame(&f, 20) == 1) {
    printf("B: FTPS %s%s\n", dump_msg_id(f.msg_id), kstc::ftps_format_frame(f).c_str());
    kstc::FtpsAccess a;
    if (kstc::ftps_decode_access(f, &a)) {
      (*accesses)++;
      kstc::ftps_answer(ftps, a.oper, true);
    }
  }
  fflush(stdout);
}

}  // namespace

void serve_ftps_allowing_all(int* accesses) {
  *accesses = 0;
  kstc::Connection dtun, ftps;
  ASSERT_TRUE(dtun.open());
  ASSERT_EQ(dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(dtun.call_method(kSetName, {'P', 'h', 'o', 'n', 'e', ' ', 'B', 0}));
  ASSERT_TRUE(dtun.call_method(kSetMode, {2}));
  ASSERT_TRUE(ftps.open());
  ASSERT_EQ(ftps.register_subsystem(kstc::kSubsysFtps), 0);
  ASSERT_TRUE(ftps.send_frame(kstc::kFtpsEnable, kstc::kSubsysFtps, {}));
  kstc::Frame f;
  ASSERT_EQ(ftps.read_frame(&f, 5000), 1);
  ASSERT_EQ(f.msg_id, kstc::kFtpsEnableEvt);
  mark_ready("visible");
  const std::string done = root() + "/../a.done";
  for (int64_t end = kstc::now_ms() + 120000; kstc::now_ms() < end;) {
    serve_once(dtun, ftps, accesses);
    if (access(done.c_str(), F_OK) == 0) break;
  }
  for (int i = 0; i < 20; i++) serve_once(dtun, ftps, accesses);  // the close
}

}  // namespace two_daemons
