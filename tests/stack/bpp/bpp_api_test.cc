// The printing API's messages as the stack task receives them, and the
// routing of file results.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bpp_int.h"
#include "obx_test_env.h"

namespace {

// Checks the printing calls at the message level. Posted runs calls on the stack task and returns
// what they sent, and As reads a saved body as its message type. The last two tests bypass both:
// one inspects a live message for the texts it owns, the other feeds event numbers straight to the
// decoder. In a Seen, chnl comes from the header's offset field and handle from layer_specific.
struct Seen {
  UINT16 event;
  UINT8 chnl, handle;
  std::vector<UINT8> body;  // the message as posted
};

// Runs fn on the stack task and returns the messages it posted.
std::vector<Seen> Posted(const std::function<void()>& fn) {
  std::vector<Seen> out;
  obxtest::Run([&] {
    obxtest::fake.other = [&](BT_HDR* p) {
      UINT16 n = GKI_get_buf_size(p);
      const UINT8* b = reinterpret_cast<const UINT8*>(p);
      out.push_back({p->event, static_cast<UINT8>(p->offset),
                     static_cast<UINT8>(p->layer_specific), std::vector<UINT8>(b, b + n)});
      // These messages own a separate attribute list that no handler frees here. The copy in body
      // keeps the old list pointers, so a test may read op and job_id from it but not the
      // attributes.
      if (p->event == BPP_CL_API_GET_EVT || p->event == BPP_SR_API_GET_RSP_EVT)
        bpp_free_attr_list(&reinterpret_cast<tBPP_API_SOAP_MSG*>(p)->list);
    };
    fn();
    obxtest::Pump();
  });
  return out;
}

template <typename T>
const T* As(const Seen& s) {
  return reinterpret_cast<const T*>(s.body.data());
}

TEST(BppApi, PasswordAndUserIdAreCutToTheirFields) {
  auto m = Posted([] { BPP_Password(2, "abcdefghijklmnopqrst", std::string(40, 'u').c_str()); });
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].event, BPP_SR_API_PSWD_EVT);
  EXPECT_EQ(m[0].handle, 2);
  const tBPP_AUTH_MSG* a = As<tBPP_AUTH_MSG>(m[0]);
  EXPECT_EQ(a->pswd_len, 16);
  EXPECT_EQ(a->uid_len, 30);
  // The texts follow the struct, password first; reading it as a C string also proves a terminator
  // after the 16th of the 20 characters.
  const char* text = reinterpret_cast<const char*>(a + 1);
  EXPECT_EQ(std::string(text), "abcdefghijklmnop");
}

TEST(BppApi, AbortDocIsAnAbortWithoutJobAndACancelJobWithOne) {
  auto m = Posted([] {
    BPP_AbortDoc(0, BPP_CHNL_STATUS);
    // 300 needs more than one byte: a job id narrowed to UINT8 would arrive as 44.
    BPP_AbortDoc(300, BPP_CHNL_STATUS);
  });
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].event, BPP_CL_API_ABORT_EVT);
  EXPECT_EQ(m[0].chnl, BPP_CHNL_JOB);
  EXPECT_EQ(m[1].event, BPP_CL_API_GET_EVT);
  EXPECT_EQ(m[1].chnl, BPP_CHNL_STATUS);
  EXPECT_EQ(m[1].handle, BPP_HANDLE_NONE);
  EXPECT_EQ(As<tBPP_API_SOAP_MSG>(m[1])->op, BPP_SOAP_CANCEL_JOB);
  EXPECT_EQ(As<tBPP_API_SOAP_MSG>(m[1])->job_id, 300u);
}

// An answer's record is copied: the caller's texts may be gone when the
// stack task writes it.
TEST(BppApi, AttributeAnswerOwnsItsTexts) {
  std::string name = "Office printer";
  tBPP_ATTR items[2] = {};
  items[0].type = BPP_ATTR_TEXT;
  items[0].p = name.c_str();
  items[0].len = static_cast<UINT16>(name.size());
  items[1].type = BPP_ATTR_NUM;
  items[1].value = 300;
  tBPP_ATTR_LIST list = {};
  list.p_attr = items;
  list.count = 2;
  std::string copied;
  UINT32 num = 0;
  std::vector<Seen> out;
  obxtest::Run([&] {
    obxtest::fake.other = [&](BT_HDR* p) {
      auto* s = reinterpret_cast<tBPP_API_SOAP_MSG*>(p);
      EXPECT_EQ(p->event, BPP_SR_API_GET_RSP_EVT);
      ASSERT_EQ(s->list.count, 2);
      EXPECT_NE(s->list.p_attr[0].p, name.c_str());
      copied = static_cast<const char*>(s->list.p_attr[0].p);
      num = s->list.p_attr[1].value;
      bpp_free_attr_list(&s->list);
    };
    BPP_GetPrAttrsRsp(1, BPP_CHNL_JOB, &list, 0);
    // Overwritten in place before Pump delivers the message: a list still pointing at name would
    // yield fourteen x's.
    name.assign(name.size(), 'x');
    obxtest::Pump();
  });
  EXPECT_EQ(copied, "Office printer");
  EXPECT_EQ(num, 300u);
}

TEST(BppApi, FileResultEventsCarryHandleAndChannel) {
  // The literal 0x6249 pins the number layout itself, while the bpp_ci_event rows only prove that
  // encoding and decoding agree. The last row is a plain API event, which must come back undecoded
  // and unchanged.
  struct {
    UINT16 posted, last, event;
    UINT8 handle, chnl;
    bool decoded;
  } cases[] = {
      {0x6249, BPP_CL_LAST_EVT, BPP_CL_CI_OPEN_EVT, 1, BPP_CHNL_JOB, true},
      {bpp_ci_event(BPP_SR_CI_WRITE_EVT, 3, BPP_CHNL_STATUS), BPP_SR_LAST_EVT,
       BPP_SR_CI_WRITE_EVT, 3, BPP_CHNL_STATUS, true},
      {bpp_ci_event(BPP_CL_CI_READ_EVT, 2, BPP_CHNL_REF_OBJ), BPP_CL_LAST_EVT,
       BPP_CL_CI_READ_EVT, 2, BPP_CHNL_REF_OBJ, true},
      {BPP_CL_API_FREE_MEM_EVT, BPP_CL_LAST_EVT, BPP_CL_API_FREE_MEM_EVT, 0, 0, false},
  };
  for (const auto& c : cases) {
    BT_HDR h = {};
    h.event = c.posted;
    EXPECT_EQ(bpp_decode_ci_event(&h, c.last), c.decoded) << std::hex << c.posted;
    EXPECT_EQ(h.event, c.event);
    if (c.decoded) {
      EXPECT_EQ(h.layer_specific, c.handle);
      EXPECT_EQ(h.offset, c.chnl);
    }
  }
}

}  // namespace
