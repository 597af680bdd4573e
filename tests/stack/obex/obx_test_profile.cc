/*
 * Plays both ends of an OBEX exchange through the shared server and client records. ServerCback
 * responds from inside the callback, while ClientCback only marks the next Put or Get packet as
 * due and leaves Drive to send it from the test's loop. StartPut and StartGet reset the transfer
 * state and send the first request. body_packet cuts the chunks of Put requests and Get responses
 * alike, and append_body collects them at the other end.
 */
#include "obx_test_profile.h"

#include <string.h>

namespace obxprof {

// The callbacks use these without a null check, so a test sets them before any event can arrive;
// Drive alone accepts a null client.
Server* server = nullptr;
Client* client = nullptr;

namespace {

void append_body(BT_HDR* p, std::vector<UINT8>* to) {
  UINT8* d;
  UINT16 l;
  BOOLEAN end;
  UINT8 n = OBX_ReadBodyHdr(p, &d, &l, &end);
  if (n) to->insert(to->end(), d, d + l);
  // Both a Body and an End-of-Body: take the end too.
  if (n == 2 && OBX_ReadByteStrHdr(p, OBX_HI_BODY_END, &d, &l, 0)) to->insert(to->end(), d, d + l);
}

// The next chunk of an object as a body header, in as much room as the
// packet has.
BT_HDR* body_packet(tOBX_HANDLE h, const std::vector<UINT8>& obj, size_t* off, bool* last,
                    bool first_put) {
  BT_HDR* p = OBX_HdrInit(h, 8106);
  // last is still unset here, so callers test the pointer before they read it.
  if (!p) return nullptr;
  // The name appears in the first packet only, because ServerCback takes it as the start of a new
  // object.
  if (first_put) {
    OBX_AddUtf8NameHdr(p, (const UINT8*)"object.bin");
    OBX_AddLengthHdr(p, (UINT32)obj.size());
  }
  UINT16 room = 0;
  UINT8* at = OBX_AddBodyStart(p, &room);
  // With room for 1000 bytes, an object of 2500 goes as 1000, 1000 and 500, and one of 2000 ends
  // with its second chunk. An empty object gives one empty chunk that is already the last.
  size_t n = std::min<size_t>(room, obj.size() - *off);
  memcpy(at, obj.data() + *off, n);
  *off += n;
  *last = *off == obj.size();
  OBX_AddBodyEnd(p, at, (UINT16)n, *last);
  return p;
}

}  // namespace

// Depends on seed and offset alone, so any byte can be checked without building the object. Seed 0
// gives 0x00 at offset 0 and 0x25 at offset 1.
UINT8 Pattern(UINT32 seed, UINT32 i) {
  UINT32 x = i * 2654435761u + seed * 40503u;
  return (UINT8)(x >> 13 ^ x >> 24);
}

std::vector<UINT8> Object(UINT32 seed, size_t size) {
  std::vector<UINT8> v(size);
  for (size_t i = 0; i < size; i++) v[i] = Pattern(seed, (UINT32)i);
  return v;
}

// Owns p_pkt and frees it once after the switch, so a case must leave by break, not return, and
// must not free it.
void ServerCback(tOBX_HANDLE h, tOBX_API_EVENT evt, tOBX_EVENT_PARAMS param, BT_HDR* p_pkt) {
  Server* s = server;
  s->events.push_back(evt);
  s->handle = h;
  switch (evt) {
    case OBX_CONNECT_REQ_EVT:
      s->connects++;
      // After a password check the engine has answered already.
      if (p_pkt && !OBX_CheckHdr(p_pkt, OBX_HI_AUTH_RSP) && !OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE))
        OBX_ConnectRsp(h, OBX_RSP_OK, nullptr);
      break;
    case OBX_PASSWORD_EVT:
      OBX_Password(h, (const UINT8*)s->password.data(), (UINT8)s->password.size(), nullptr, 0);
      break;
    case OBX_PUT_REQ_EVT: {
      if (p_pkt && OBX_CheckHdr(p_pkt, OBX_HI_NAME)) s->stored.clear();
      if (p_pkt) append_body(p_pkt, &s->stored);
      s->put_packets++;
      UINT8 code = param.put.final ? OBX_RSP_OK : OBX_RSP_CONTINUE;
      // put_packets runs across objects and is at least 1 here, so the default of 0 matches no
      // packet.
      if (s->forbid_at_put == s->put_packets) code = OBX_RSP_FORBIDDEN;
      if (param.put.final) {
        s->put_objects++;
        s->objects.push_back(s->stored);
      }
      OBX_PutRsp(h, code, nullptr);
      break;
    }
    case OBX_GET_REQ_EVT: {
      // A request still being sent gets a Continue until its final packet.
      if (p_pkt && !param.get.final) {
        s->get_objects++;
        OBX_GetRsp(h, OBX_RSP_CONTINUE, nullptr);
        break;
      }
      // A new Get names its object; continuations carry no name.
      if (p_pkt && (OBX_CheckHdr(p_pkt, OBX_HI_NAME) || OBX_CheckHdr(p_pkt, OBX_HI_TYPE))) {
        s->get_off = 0;
        s->get_objects++;
        s->last_get_hdrs = OBX_ReadNumHdrs(p_pkt, nullptr);
      }
      bool last;
      // body_packet advances get_off before the engine has accepted the response, so the old
      // offset is kept for a refusal.
      size_t at = s->get_off;
      BT_HDR* r = body_packet(h, s->served, &s->get_off, &last, false);
      if (r && OBX_GetRsp(h, last ? OBX_RSP_OK : OBX_RSP_CONTINUE, r) != OBX_SUCCESS) {
        s->get_off = at;  // not sent: the same chunk goes next time
        s->refused++;
        GKI_freebuf(r);
      }
      break;
    }
    case OBX_SETPATH_REQ_EVT:
      s->setpaths++;
      OBX_SetPathRsp(h, OBX_RSP_OK, nullptr);
      break;
    case OBX_ACTION_REQ_EVT:
      s->actions++;
      OBX_ActionRsp(h, OBX_RSP_OK, nullptr);
      break;
    case OBX_ABORT_REQ_EVT:
      s->aborts++;
      OBX_AbortRsp(h, OBX_RSP_OK, nullptr);
      break;
    case OBX_DISCONNECT_REQ_EVT:
      s->disconnects++;
      OBX_DisconnectRsp(h, OBX_RSP_OK, nullptr);
      break;
    case OBX_SESSION_REQ_EVT:
      if (param.sess.p_sess_info)
        s->sess_info.assign(param.sess.p_sess_info, param.sess.p_sess_info + OBX_SESSION_INFO_SIZE);
      // Only a suspend is answered here; for other session operations the callback just records
      // the information.
      if (param.sess.sess_op == OBX_SESS_OP_SUSPEND)
        OBX_SessionRsp(h, s->suspend_ok ? OBX_RSP_OK : OBX_RSP_FORBIDDEN, param.sess.nssn, 0,
                       nullptr);
      break;
    case OBX_SESSION_INFO_EVT:
      s->sess_info.assign(param.sess.p_sess_info, param.sess.p_sess_info + OBX_SESSION_INFO_SIZE);
      s->sess_ssn = param.sess.nssn;
      OBX_AddSuspendedSession(h, param.sess.peer_addr, param.sess.p_sess_info, param.sess.timeout,
                              param.sess.nssn, param.sess.obj_offset);
      break;
    case OBX_CLOSE_IND_EVT:
      s->closes++;
      break;
    default:
      break;
  }
  if (p_pkt) GKI_freebuf(p_pkt);
}

void AnswerAuth(Client& c) {
  c.auth_held = false;
  // The count is tested before it drops: with auth_answers at 1 the first challenge is answered
  // and the second disconnects.
  if (c.auth_answers-- <= 0) {
    OBX_DisconnectReq(c.handle, nullptr);
    return;
  }
  OBX_AuthResponse(c.handle, (const UINT8*)c.password.data(), (UINT8)c.password.size(), nullptr, 0,
                   c.challenge_back);
}

void ClientCback(tOBX_HANDLE h, tOBX_API_EVENT evt, UINT8 code, tOBX_EVENT_PARAMS param,
                 BT_HDR* p_pkt) {
  Client* c = client;
  // events and codes grow together, one entry each per callback; AnswerAfter relies on their
  // indexes matching.
  c->events.push_back(evt);
  c->codes.push_back(code);
  c->last_evt = evt;
  c->last_code = code;
  switch (evt) {
    case OBX_CONNECT_RSP_EVT:
      c->connect_code = code;
      c->connected = code == OBX_RSP_OK;
      break;
    case OBX_PUT_RSP_EVT:
      // A Continue that arrives when no bytes are left also ends the Put, and put_code then holds
      // Continue.
      if (code == OBX_RSP_CONTINUE && c->put_off < c->put_src.size()) {
        c->put_due = true;
      } else {
        c->put_done = true;
        c->put_code = code;
      }
      break;
    case OBX_GET_RSP_EVT:
      // The body is taken before the code is looked at, so got is complete by the time get_done is
      // set.
      if (p_pkt) append_body(p_pkt, &c->got);
      if (code == OBX_RSP_CONTINUE) {
        c->get_due = true;
      } else {
        c->get_done = true;
        c->get_code = code;
      }
      break;
    case OBX_PASSWORD_EVT:
      c->auth_held = c->hold_auth;
      if (!c->hold_auth) AnswerAuth(*c);
      break;
    case OBX_SESSION_INFO_EVT:
    case OBX_SESSION_RSP_EVT:
      if (param.sess.p_sess_info)
        c->sess_info.assign(param.sess.p_sess_info, param.sess.p_sess_info + OBX_SESSION_INFO_SIZE);
      c->sess_ssn = param.sess.nssn;
      c->sess_offset = param.sess.obj_offset;
      break;
    case OBX_CLOSE_IND_EVT:
      c->closed = true;
      c->connected = false;
      break;
    default:
      break;
  }
  if (p_pkt) GKI_freebuf(p_pkt);
}

void StartPut(const std::vector<UINT8>& object) {
  // Drive cuts later chunks from this copy, so the caller's object need not outlive the call.
  client->put_src = object;
  client->put_off = 0;
  client->put_done = false;
  client->put_due = false;
  bool last;
  BT_HDR* p = body_packet(client->handle, object, &client->put_off, &last, true);
  if (p && OBX_PutReq(client->handle, last, p) != OBX_SUCCESS) GKI_freebuf(p);
}

tOBX_STATUS StartGet(const char* name) {
  client->got.clear();
  client->get_done = false;
  client->get_due = false;
  BT_HDR* p = OBX_HdrInit(client->handle, 255);
  OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  OBX_AddTypeHdr(p, "x-test/object");
  // Sent as final, so ServerCback answers with the first chunk instead of a bare Continue.
  tOBX_STATUS st = OBX_GetReq(client->handle, TRUE, p);
  if (st != OBX_SUCCESS) GKI_freebuf(p);
  return st;
}

void Drive() {
  Client* c = client;
  if (!c || c->closed || c->manual) return;
  if (c->put_due) {
    // Cleared before sending, so that a response setting it again is not lost.
    c->put_due = false;
    bool last;
    BT_HDR* p = body_packet(c->handle, c->put_src, &c->put_off, &last, false);
    if (p && OBX_PutReq(c->handle, last, p) != OBX_SUCCESS) GKI_freebuf(p);
  }
  if (c->get_due) {
    c->get_due = false;
    // With no name or type header, the server carries on from get_off.
    OBX_GetReq(c->handle, TRUE, nullptr);
  }
}

// Returns int so that -1 stays distinct from every UINT8 code. Take n from events.size() before
// sending the request.
int AnswerAfter(const Client& c, size_t n, UINT8 evt) {
  for (size_t i = n; i < c.events.size(); i++)
    if (c.events[i] == evt) return c.codes[i];
  return -1;
}

}  // namespace obxprof
