/*
 * Checks the BIP object builders against the streaming XML parser: a record is built into packets
 * of a given room, joined for a well-formedness check by xmllint, parsed back and compared with
 * its source. The builders are called again with the same continuation while they answer
 * BIP_BLD_MORE, and the parser takes the resulting packets in order between an init and a close.
 * Further tests feed the builders objects they must refuse and the parser objects it must ignore.
 * The last tests cover the application parameter walk and the checks on file names and image
 * handles that come from a peer.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bip_int.h"

namespace {

// Parses the pieces into a record buffer of the callers' size.
struct Parsed {
  // Aligned because rec() casts these bytes to record types that hold pointers. The parser is told
  // this size, so it bounds what a parsed object may take.
  alignas(8) UINT8 buf[4112];
  tBIP_XP_CTX ctx;
  // An unchecked cast: T has to be the record that belongs to the kind last given to parse().
  template <typename T>
  T* rec() {
    return reinterpret_cast<T*>(buf);
  }
  // Runs a whole parser life: init, one parse call per piece, close. The context and buffer are
  // set up anew at each call, so one Parsed can serve several objects, but a record read earlier
  // through rec() does not survive the next call.
  void parse(UINT8 kind, std::vector<std::string> pieces) {
    bip_xp_init(&ctx, kind, buf, sizeof(buf));
    for (auto& p : pieces) bip_xp_parse(&ctx, p.data(), static_cast<UINT32>(p.size()));
    bip_xp_close(&ctx);
  }
};

// Needs xmllint on the path: if the shell cannot find it, the exit status is not zero and the
// check fails. A failed ASSERT here leaves this helper alone, so the calling test goes on.
void expect_well_formed(const std::string& body) {
  char path[] = "/tmp/bip_xml_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(body.size()), write(fd, body.data(), body.size()));
  close(fd);
  // xmllint reports errors on stderr, while popen reads stdout, so the two are merged to get the
  // message into the failure text.
  std::string cmd = std::string("xmllint --noout ") + path + " 2>&1";
  FILE* f = popen(cmd.c_str(), "r");
  char out[512] = "";
  // Reads at most 511 bytes, which leaves the last one for the terminator. The reading has to come
  // before pclose, which ends the stream and yields the exit status.
  size_t n = fread(out, 1, sizeof(out) - 1, f);
  out[n] = 0;
  EXPECT_EQ(0, pclose(f)) << out << body;
  unlink(path);
}

// Calls a body builder until it is done; the packets it wrote.
template <typename F>
std::vector<std::string> build_packets(UINT16 room, F build) {
  std::vector<std::string> pkts;
  // A zeroed continuation means the start of the object. It is kept across the calls, as the
  // builder finds in it where the next packet goes on.
  tBIP_BLD_CONT cont{};
  // The limit turns a builder that keeps answering BIP_BLD_MORE into a failed test instead of an
  // endless loop.
  for (int i = 0; i < 1000; i++) {
    // The vector is one byte longer than the room the builder is told about.
    std::vector<char> buf(room + 1);
    UINT16 len = 0;
    UINT8 r = build(&cont, buf.data(), room, &len);
    EXPECT_NE(BIP_BLD_BAD, r);
    EXPECT_LE(len, room);
    pkts.emplace_back(buf.data(), len);
    // Both BIP_BLD_DONE and BIP_BLD_BAD end the loop, after the last packet has been stored. A bad
    // result has been reported by the check above.
    if (r != BIP_BLD_MORE) break;
  }
  return pkts;
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (auto& x : v) s += x;
  return s;
}

// A double star leaves the height open, so "1280**-1600*1200" gives 1280, 0, 1600 and 1200. A
// number too large for 16 bits is held at 0xFFFF instead of wrapping: 99999 would otherwise become
// 34463.
TEST(BipXml, PixelValues) {
  struct {
    const char* text;
    UINT16 w, h, w2, h2;
  } cases[] = {{"640*480", 640, 480, 0, 0},
               {"1280**-1600*1200", 1280, 0, 1600, 1200},
               {"160*120-640*480", 160, 120, 640, 480},
               {"99999*7", 0xFFFF, 7, 0, 0},
               {"", 0, 0, 0, 0}};
  for (auto& c : cases) {
    UINT16 w = 0, h = 0, w2 = 0, h2 = 0;
    bip_xp_pixel(c.text, strlen(c.text), &w, &h, &w2, &h2);
    EXPECT_EQ(c.w, w) << c.text;
    EXPECT_EQ(c.h, h) << c.text;
    EXPECT_EQ(c.w2, w2) << c.text;
    EXPECT_EQ(c.h2, h2) << c.text;
  }
}

// A listing written in small packets is well-formed, never overruns its
// room, and reads back entry for entry when it arrives in those packets.
TEST(BipXml, ListingAcrossPackets) {
  // The vector zeroes its entries, so strings not filled in below are empty.
  std::vector<tBIP_LIST_ENTRY> entries(60);
  for (size_t i = 0; i < entries.size(); i++) {
    snprintf(entries[i].handle, sizeof(entries[i].handle), "%07zu", 1000000 + i);
    // The modulo holds the counter to four digits, so each time is 16 characters long: entry 7
    // gets 20250101T120007Z.
    snprintf(entries[i].created, sizeof(entries[i].created), "20250101T12%04uZ",
             static_cast<unsigned>(i % 10000));
    // Entries 0, 3, 6 and so on keep an empty modified time, which covers the optional attribute
    // both present and absent.
    if (i % 3) strcpy(entries[i].modified, "20250202T101010Z");
  }
  entries[5].handle[0] = 0;  // no handle: not written
  for (UINT16 room : {UINT16(120), UINT16(400), UINT16(8000)}) {
    auto pkts = build_packets(room, [&](tBIP_BLD_CONT* c, char* b, UINT16 r, UINT16* l) {
      return bip_bld_img_list(c, b, r, entries.data(), static_cast<UINT16>(entries.size()), l);
    });
    if (room == 8000) {
      EXPECT_EQ(1u, pkts.size());
    }
    // 59 entries in more than 30 packets means fewer than two per packet on average, so the
    // continuation is used many times.
    if (room == 120) {
      EXPECT_GT(pkts.size(), 30u);
    }
    expect_well_formed(join(pkts));
    Parsed p;
    p.parse(BIP_XO_IMG_LIST, pkts);
    tBIP_IMG_LIST* l = p.rec<tBIP_IMG_LIST>();
    ASSERT_EQ(entries.size() - 1, l->num_entries) << room;
    // i walks the source and j the parsed list. After entry 5 is skipped they differ by one, so
    // source entry 6 is compared with parsed entry 5.
    for (size_t i = 0, j = 0; i < entries.size(); i++) {
      if (!entries[i].handle[0]) continue;
      EXPECT_STREQ(entries[i].handle, l->p_entries[j].handle);
      EXPECT_STREQ(entries[i].created, l->p_entries[j].created);
      EXPECT_STREQ(entries[i].modified, l->p_entries[j].modified);
      j++;
    }
  }
  // An element that cannot fit even an empty packet fails instead of looping.
  tBIP_BLD_CONT cont{};
  char buf[40];
  UINT16 len;
  UINT8 r;
  // This loop has no call limit: it ends only when the builder stops answering BIP_BLD_MORE.
  while ((r = bip_bld_img_list(&cont, buf, sizeof(buf), entries.data(), 2, &len)) == BIP_BLD_MORE) {
  }
  EXPECT_EQ(BIP_BLD_BAD, r);
}

TEST(BipXml, CapabilitiesRoundTrip) {
  // One zeroed block holds the record and both its arrays. The formats have the 384 bytes from 128
  // to 512 and the attachments the 512 bytes after them, so larger arrays need new offsets.
  alignas(8) UINT8 src[1024] = {};
  tBIP_IMG_CAPS* k = reinterpret_cast<tBIP_IMG_CAPS*>(src);
  tBIP_IMAGE_DESC* fmts = reinterpret_cast<tBIP_IMAGE_DESC*>(src + 128);
  tBIP_ATT_FORMAT* atts = reinterpret_cast<tBIP_ATT_FORMAT*>(src + 512);
  k->present = BIP_CAPS_PREF | BIP_CAPS_FILTER | BIP_CAPS_DPOF;
  k->preferred = {0, 1280, 960, 0, 0, "JPEG", BIP_TRANS_CROP};
  k->p_img_fmts = fmts;
  k->num_img_fmts = 3;
  fmts[0] = {65536, 160, 120, 640, 480, "JPEG", 0};
  fmts[1] = {0, 640, 480, 0, 0, "PNG", 0};
  // A height of 0 with an upper size stands for a fixed ratio and is written with two stars, as
  // the pixel check below expects.
  fmts[2] = {0, 1280, 0, 1600, 1200, "GIF", 0};
  k->p_att_fmts = atts;
  k->num_att_fmts = 2;
  strcpy(atts[0].content_type, "text/plain");
  strcpy(atts[0].charset, "UTF-8");
  strcpy(atts[1].content_type, "audio/basic");
  k->flt_created = k->flt_pixel = 1;
  k->standard_print = k->trimming = 1;
  k->number_sets = 3;
  for (UINT16 room : {UINT16(150), UINT16(4000)}) {
    auto pkts = build_packets(room, [&](tBIP_BLD_CONT* c, char* b, UINT16 r, UINT16* l) {
      return bip_bld_img_caps(c, b, r, k, l);
    });
    std::string body = join(pkts);
    expect_well_formed(body);
    // Each group once, whatever the packets.
    EXPECT_EQ(body.find("<filtering-parameters"), body.rfind("<filtering-parameters"));
    EXPECT_EQ(body.find("<DPOF-options"), body.rfind("<DPOF-options"));
    EXPECT_NE(std::string::npos, body.find("pixel=\"1280**-1600*1200\""));
    Parsed p;
    p.parse(BIP_XO_IMG_CAPS, pkts);
    tBIP_IMG_CAPS* g = p.rec<tBIP_IMG_CAPS>();
    EXPECT_EQ(k->present, g->present);
    // memcmp covers the whole struct, so the bytes behind the terminator of the encoding must be
    // zero in the parsed record too.
    EXPECT_EQ(0, memcmp(&k->preferred, &g->preferred, sizeof(k->preferred)));
    // Fatal on a wrong count, since the loop below indexes the parsed array.
    ASSERT_EQ(3, g->num_img_fmts);
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(0, memcmp(&fmts[i], &g->p_img_fmts[i], sizeof(fmts[i]))) << i;
    ASSERT_EQ(2, g->num_att_fmts);
    EXPECT_STREQ("UTF-8", g->p_att_fmts[0].charset);
    EXPECT_STREQ("audio/basic", g->p_att_fmts[1].content_type);
    EXPECT_EQ(1, g->flt_created);
    // Options not set in the source must read back as zero, here and for index_print.
    EXPECT_EQ(0, g->flt_modified);
    EXPECT_EQ(1, g->flt_pixel);
    EXPECT_EQ(3, g->number_sets);
    EXPECT_EQ(1, g->trimming);
    EXPECT_EQ(0, g->index_print);
  }
  // A format without encoding is a bad object.
  fmts[1].encoding[0] = 0;
  tBIP_BLD_CONT cont{};
  char buf[4000];
  UINT16 len;
  // The same room of 4000 was enough for the complete object above, so this failure comes from the
  // missing encoding and not from space.
  EXPECT_EQ(BIP_BLD_BAD, bip_bld_img_caps(&cont, buf, sizeof(buf), k, &len));
}

TEST(BipXml, PropertiesRoundTrip) {
  tBIP_IMAGE_DESC variants[2] = {{0, 640, 480, 0, 0, "JPEG", BIP_TRANS_FILL},
                                 {0, 160, 120, 0, 0, "GIF", 0}};
  tBIP_ATTACHMENT att[1] = {};
  strcpy(att[0].content_type, "text/plain");
  // The ampersand, angle brackets and space force the builder to escape the name. The parser must
  // undo it, as the comparison with the plain text below shows.
  strcpy(att[0].name, "a&b <c>.txt");
  att[0].size = 5000;
  strcpy(att[0].created, "20250101T000000Z");
  tBIP_IMG_PROPS props = {};
  props.native = {1200000, 1600, 1200, 0, 0, "JPEG", 0};
  props.p_variants = variants;
  props.num_variants = 2;
  props.p_attachments = att;
  props.num_attachments = 1;
  strcpy(props.handle, "1000001");
  for (UINT16 room : {UINT16(150), UINT16(4000)}) {
    auto pkts = build_packets(room, [&](tBIP_BLD_CONT* c, char* b, UINT16 r, UINT16* l) {
      return bip_bld_img_props(c, b, r, &props, l);
    });
    std::string body = join(pkts);
    expect_well_formed(body);
    // No friendly name: the root holds the version and the handle only.
    EXPECT_EQ(0u, body.find("<image-properties version=\"1.0\" handle=\"1000001\">\n<native "));
    // An element the schema does not know is skipped with its children.
    body.insert(body.find("<variant"), "<extra a=\"1\"><variant encoding=\"BAD\"/></extra>");
    Parsed p;
    // The body goes in as one piece, because the inserted element has moved the packet boundaries.
    p.parse(BIP_XO_IMG_PROPS, {body});
    tBIP_IMG_PROPS* g = p.rec<tBIP_IMG_PROPS>();
    EXPECT_STREQ("1000001", g->handle);
    EXPECT_EQ(0, memcmp(&props.native, &g->native, sizeof(props.native)));
    // Taking the variant nested in the unknown element would give three here, with the encoding
    // BAD in first place.
    ASSERT_EQ(2, g->num_variants);
    EXPECT_EQ(BIP_TRANS_FILL, g->p_variants[0].transformation);
    EXPECT_STREQ("GIF", g->p_variants[1].encoding);
    ASSERT_EQ(1, g->num_attachments);
    EXPECT_STREQ("a&b <c>.txt", g->p_attachments[0].name);
    EXPECT_EQ(5000u, g->p_attachments[0].size);
  }
  props.native.w = 0;  // the native format needs its pixel
  tBIP_BLD_CONT cont{};
  char buf[4000];
  UINT16 len;
  EXPECT_EQ(BIP_BLD_BAD, bip_bld_img_props(&cont, buf, sizeof(buf), &props, &len));
}

TEST(BipXml, Descriptors) {
  char buf[600];
  UINT16 len;
  // A descriptor without any size is accepted when the fourth argument is 7, giving an empty pixel
  // attribute, and refused when it is 9.
  tBIP_IMAGE_DESC d = {0, 0, 0, 0, 0, "JPEG", 0};
  EXPECT_EQ(BIP_BLD_DONE, bip_bld_img_descriptor(buf, sizeof(buf), &d, 7, &len));
  EXPECT_NE(nullptr, strstr(buf, "pixel=\"\""));
  EXPECT_EQ(BIP_BLD_BAD, bip_bld_img_descriptor(buf, sizeof(buf), &d, 9, &len));
  d = {65536, 160, 120, 640, 480, "JPEG", BIP_TRANS_CROP};
  ASSERT_EQ(BIP_BLD_DONE, bip_bld_img_descriptor(buf, sizeof(buf), &d, 9, &len));
  // With 9 only the first size is written and 65536 goes out as size. With 7 the same record gives
  // the range 160*120-640*480 and maxsize.
  EXPECT_EQ(
      std::string("<image-descriptor version=\"1.0\">\n<image encoding=\"JPEG\" pixel=\"160*120\" "
                  "size=\"65536\" transformation=\"crop\"/>\n</image-descriptor>\n"),
      std::string(buf, len));
  ASSERT_EQ(BIP_BLD_DONE, bip_bld_img_descriptor(buf, sizeof(buf), &d, 7, &len));
  EXPECT_NE(nullptr, strstr(buf, "pixel=\"160*120-640*480\" maxsize=\"65536\""));
  expect_well_formed(std::string(buf, len));
  Parsed p;
  p.parse(BIP_XO_IMG_DESC, {std::string(buf, len)});
  // The limit written as maxsize comes back in the same field that a plain size would use.
  EXPECT_EQ(0, memcmp(&d, p.rec<tBIP_IMAGE_DESC>(), sizeof(d)));
  // Too little room is a bad object, never an overrun.
  EXPECT_EQ(BIP_BLD_BAD, bip_bld_img_descriptor(buf, 60, &d, 7, &len));

  tBIP_ATT_DESC a = {};
  // With no field present the builder succeeds and writes nothing, which is different from a bad
  // object.
  EXPECT_EQ(BIP_BLD_DONE, bip_bld_att_desc(buf, sizeof(buf), &a, &len));
  EXPECT_EQ(0, len);
  a.present = BIP_ATT_CTYPE | BIP_ATT_NAME;
  strcpy(a.content_type, "text/plain");
  strcpy(a.name, "notes \"1\".txt");
  // No bit in present covers the size, yet the memcmp below requires it to come back.
  a.size = 12;
  ASSERT_EQ(BIP_BLD_DONE, bip_bld_att_desc(buf, sizeof(buf), &a, &len));
  expect_well_formed(std::string(buf, len));
  p.parse(BIP_XO_ATT_DESC, {std::string(buf, len)});
  EXPECT_EQ(0, memcmp(&a, p.rec<tBIP_ATT_DESC>(), sizeof(a)));

  tBIP_FILTER f = {};
  f.present = BIP_FLT_CREATED | BIP_FLT_MODIFIED | BIP_FLT_PIXEL;
  strcpy(f.created_start, "20250101T000000Z");
  strcpy(f.created_end, "20251231T235959Z");
  // Only the start is given, so the modified range must survive the round trip with an empty end.
  strcpy(f.modified_start, "20250601T000000Z");
  f.w = 1280;
  f.w2 = 1600;
  f.h2 = 1200;
  ASSERT_EQ(BIP_BLD_DONE, bip_bld_img_hdl_desc(buf, sizeof(buf), &f, &len));
  EXPECT_NE(nullptr, strstr(buf, "created=\"20250101T000000Z-20251231T235959Z\""));
  EXPECT_NE(nullptr, strstr(buf, "pixel=\"1280**-1600*1200\""));
  expect_well_formed(std::string(buf, len));
  p.parse(BIP_XO_IMG_HDL_DESC, {std::string(buf, len)});
  EXPECT_EQ(0, memcmp(&f, p.rec<tBIP_FILTER>(), sizeof(f)));
}

// A peer's object of another kind than asked for, or nested deeper than the
// element stack, leaves the record as it was.
TEST(BipXml, ForeignAndDeepObjects) {
  Parsed p;
  p.parse(BIP_XO_IMG_CAPS,
          {"<images-listing version=\"1.0\"><image handle=\"1\"/></images-listing>"});
  tBIP_IMG_CAPS zero = {};
  // Parsed leaves its buffer uninitialised, so this comparison also relies on bip_xp_init clearing
  // the record.
  EXPECT_EQ(0, memcmp(&zero, p.buf, sizeof(zero)));
  std::string deep = "<images-listing>";
  for (int i = 0; i < 40; i++) deep += "<image handle=\"9\">";
  for (int i = 0; i < 40; i++) deep += "</image>";
  deep += "<image handle=\"8\"/></images-listing>";
  p.parse(BIP_XO_IMG_LIST, {deep});
  // Of the 40 nested images only the outermost counts. The image after them is found only if the
  // parser keeps the depth right past its stack and returns to the listing's level.
  ASSERT_EQ(2, p.rec<tBIP_IMG_LIST>()->num_entries);
  EXPECT_STREQ("9", p.rec<tBIP_IMG_LIST>()->p_entries[0].handle);
  EXPECT_STREQ("8", p.rec<tBIP_IMG_LIST>()->p_entries[1].handle);
}

}  // namespace

namespace {

// Items are walked by their own lengths and matched by tag; nothing is read
// past the header, and an item of the wrong size is not taken.
TEST(BipParams, AppParamsByTag) {
  // The list of wanted tags ends with 0. v[i] receives the address of the value for tags[i], or
  // null when it was not found, and the return value counts those found.
  const UINT8 tags[] = {1, 2, 3, 0};
  UINT8* v[3];
  const UINT8 two[] = {1, 2, 0x00, 0x10, 3, 1, 0x01};
  EXPECT_EQ(2, bip_int_walk_app_params(two, sizeof(two), tags, v));
  EXPECT_EQ(two + 2, v[0]);
  EXPECT_EQ(nullptr, v[1]);
  EXPECT_EQ(two + 6, v[2]);
  // Unknown and wrongly sized items are stepped over by their length.
  const UINT8 odd[] = {0x55, 3, 9, 9, 9, 2, 4, 1, 2, 3, 4, 2, 2, 0x00, 0x05};
  EXPECT_EQ(1, bip_int_walk_app_params(odd, sizeof(odd), tags, v));
  // The first item takes 2 + 3 bytes and the second 2 + 4, so the well-sized item starts at 11 and
  // its value at 13.
  EXPECT_EQ(odd + 13, v[1]);
  // An item running past the header ends the walk.
  const UINT8 cut[] = {3, 1, 1, 1, 2, 0x00};
  EXPECT_EQ(1, bip_int_walk_app_params(cut, sizeof(cut), tags, v));
  EXPECT_EQ(nullptr, v[0]);
  EXPECT_EQ(0, bip_int_walk_app_params(nullptr, 0, tags, v));
  // The largest length byte counts in full (and ends a walk it runs past).
  std::vector<UINT8> big = {0x55, 0xFE};
  big.resize(256 + 4);
  big[256] = 1;
  big[257] = 2;
  EXPECT_EQ(1, bip_int_walk_app_params(big.data(), static_cast<UINT16>(big.size()), tags, v));
  EXPECT_EQ(big.data() + 258, v[0]);
  // The length claims 254 bytes where 5 follow, so the walk ends without a match.
  const UINT8 wrap[] = {2, 0xFE, 2, 0, 0, 0, 0};
  EXPECT_EQ(0, bip_int_walk_app_params(wrap, sizeof(wrap), tags, v));
}

TEST(BipParams, PeerNamesStayInTheFolder) {
  char path[64];
  // Only the complete names "." and ".." are refused for their dots, so "..jpg" passes. Either
  // kind of slash, a control character or an empty name is refused.
  struct {
    const char* name;
    BOOLEAN ok;
  } cases[] = {{"photo.jpg", TRUE}, {"..", FALSE},       {".", FALSE}, {"../etc/passwd", FALSE},
               {"a/b.jpg", FALSE},  {"a\\b.jpg", FALSE}, {"", FALSE},  {"x\n.jpg", FALSE},
               {"..jpg", TRUE}};
  for (auto& c : cases) {
    EXPECT_EQ(c.ok, bip_int_served_path(path, sizeof(path), "/sdcard/img", c.name)) << c.name;
  }
  ASSERT_TRUE(bip_int_served_path(path, sizeof(path), "/sdcard/img/", "photo.jpg"));
  EXPECT_STREQ("/sdcard/img/photo.jpg", path);
  // The full path needs 21 characters and a terminator. With 16 bytes the call fails instead of
  // returning a shortened path.
  EXPECT_FALSE(bip_int_served_path(path, 16, "/sdcard/img", "photo.jpg"));
  EXPECT_TRUE(bip_int_valid_img_hdl("1000001"));
  // A handle is exactly seven digits: these have six, eight, seven with other characters among
  // them, or none.
  for (const char* h : {"100001", "10000012", "../1234", "100000a", ""})
    EXPECT_FALSE(bip_int_valid_img_hdl(h)) << h;
}

}  // namespace
