/*
 * Converts between RFCOMM socket service messages and packed little-endian bytes, and waits for a
 * given message on a connection. Builders append fields in wire order; each decoder checks id and
 * minimum length first, then reads at fixed offsets. The address helpers here also serve the audio
 * gateway builders.
 */
#include "kst_client_bts.h"

#include <stdio.h>

namespace kstc {

namespace {

// Shifting as unsigned keeps negative values well defined: -1 becomes four FF bytes, and 0x1177
// becomes 77 11 00 00.
void put32(Bytes* b, int32_t v) {
  for (int i = 0; i < 4; i++) b->push_back((uint8_t)((uint32_t)v >> (8 * i)));
}
// Has no bounds check; the caller must know that o + 4 bytes exist.
int32_t get32(const Bytes& b, size_t o) {
  return (int32_t)((uint32_t)b[o] | (uint32_t)b[o + 1] << 8 | (uint32_t)b[o + 2] << 16 |
                   (uint32_t)b[o + 3] << 24);
}
// Longer parameters pass as well, and the decoders ignore the extra tail.
bool is(const Frame& f, uint16_t id, size_t len) {
  return f.msg_id == id && f.params.size() >= len;
}

}  // namespace

// Fields are checked and stored one by one, so after a false return out may already hold the
// leading bytes.
bool parse_addr(const std::string& s, uint8_t out[6]) {
  unsigned v[6];
  if (sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
    return false;
  for (int i = 0; i < 6; i++) {
    if (v[i] > 0xFF) return false;
    out[i] = (uint8_t)v[i];
  }
  return true;
}

std::string format_addr(const uint8_t* p, bool reversed) {
  char t[18];
  int i[6];
  for (int k = 0; k < 6; k++) i[k] = p[reversed ? 5 - k : k];
  snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", i[0], i[1], i[2], i[3], i[4], i[5]);
  return t;
}

Bytes bts_bind_req(int32_t rc_chan, int32_t sock) {
  Bytes b;
  put32(&b, rc_chan);
  put32(&b, sock);
  return b;
}

Bytes bts_listen_req(int32_t scn, bool auth, bool enc, bool master, int32_t lsock, int32_t port) {
  Bytes b;
  for (int32_t v : {scn, (int32_t)auth, (int32_t)enc, (int32_t)master, lsock, port}) put32(&b, v);
  return b;
}

Bytes bts_listen_cancel(int32_t sock) {
  Bytes b;
  put32(&b, 0);
  put32(&b, sock);
  return b;
}

Bytes bts_con_ind_ack(int32_t handle) {
  Bytes b;
  put32(&b, handle);
  return b;
}

// The 23 bytes are built even when addr doesn't parse, so only *ok tells the caller whether to
// send them.
Bytes bts_con_req(uint8_t scn, const std::string& addr, bool auth, bool enc, bool master,
                  int32_t dsock, bool* ok) {
  uint8_t a[6] = {};
  bool good = parse_addr(addr, a);
  if (ok) *ok = good;
  Bytes b = {scn};
  for (int i = 5; i >= 0; i--) b.push_back(a[i]);  // least significant byte first
  for (int32_t v : {(int32_t)auth, (int32_t)enc, (int32_t)master, dsock}) put32(&b, v);
  return b;
}

Bytes bts_close(int32_t scn, int32_t sock) {
  Bytes b;
  put32(&b, scn);
  put32(&b, sock);
  return b;
}

// A single zero byte leads, which puts scn and sock at offsets 1 and 5, as in the indication being
// answered.
Bytes bts_disc_ind_ack(int32_t scn, int32_t sock) {
  Bytes b = {0};
  put32(&b, scn);
  put32(&b, sock);
  return b;
}

bool decode(const Frame& f, BtsBindRsp* o) {
  if (!is(f, kBtsBindRsp, 12)) return false;
  *o = {get32(f.params, 0), get32(f.params, 4), get32(f.params, 8)};
  return true;
}

bool decode(const Frame& f, BtsListenRsp* o) {
  // Nothing is aligned: the one-byte scn at offset 4 pushes the next integers to 5, 9 and 13, 17
  // bytes in all.
  if (!is(f, kBtsListenRsp, 17)) return false;
  *o = {get32(f.params, 0), f.params[4], get32(f.params, 5), get32(f.params, 9),
        get32(f.params, 13)};
  return true;
}

bool decode(const Frame& f, BtsConInd* o) {
  if (!is(f, kBtsConInd, 15)) return false;
  o->status = f.params[0];
  o->handle = get32(f.params, 1);
  o->addr = format_addr(&f.params[5], true);
  o->lsock = get32(f.params, 11);
  return true;
}

bool decode(const Frame& f, BtsConRsp* o) {
  if (!is(f, kBtsConRsp, 20)) return false;
  o->status = f.params[0];
  o->handle = get32(f.params, 1);
  o->port = get32(f.params, 5);
  // The address is in reading order in this message, while the connect indication carries it
  // reversed.
  o->addr = format_addr(&f.params[9], false);
  o->scn = f.params[15];
  o->dsock = get32(f.params, 16);
  return true;
}

bool decode(const Frame& f, BtsDiscInd* o) {
  if (!is(f, kBtsDiscInd, 9)) return false;
  *o = {f.params[0], get32(f.params, 1), get32(f.params, 5)};
  return true;
}

bool decode(const Frame& f, BtsCloseCfm* o) {
  if (!is(f, kBtsCloseCfm, 5)) return false;
  *o = {f.params[0], get32(f.params, 1)};
  return true;
}

// f is reused for every read, so it holds the wanted frame only after true. The time limit covers
// the whole wait, not each frame.
bool wait_frame(Connection* c, uint16_t id, Frame* f, int timeout_ms) {
  int64_t end = now_ms() + timeout_ms;
  for (;;) {
    int64_t left = end - now_ms();
    if (left <= 0) return false;
    if (c->read_frame(f, (int)left) != 1) return false;
    if (f->msg_id == id) return true;
  }
}

}  // namespace kstc
