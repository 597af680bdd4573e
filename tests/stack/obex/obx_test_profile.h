// A small OBEX profile for tests: a server that stores what is put and
// serves an object on Get, and a client that puts and gets objects packet
// by packet from the test's loop. Used on the loopback and between phones.
#pragma once
#include <string>
#include <vector>

#include "obx_api.h"

namespace obxprof {

struct Server {
  tOBX_HANDLE handle = 0;
  std::vector<UINT8> stored;                // the object of the last Put
  std::vector<std::vector<UINT8>> objects;  // every object put whole, in order
  std::vector<UINT8> served;                // the object every Get answers with
  size_t get_off = 0;
  std::string password;   // answers the password event
  int forbid_at_put = 0;  // answer that Put packet (1-based) with Forbidden
  int put_packets = 0, put_objects = 0, get_objects = 0, closes = 0, connects = 0;
  int refused = 0;  // responses the engine did not take
  int aborts = 0, setpaths = 0, actions = 0, disconnects = 0;
  UINT8 last_get_hdrs = 0;  // headers of the last Get request the profile saw
  bool suspend_ok = true;
  // The last session information handed over by the engine.
  std::vector<UINT8> sess_info;
  UINT8 sess_ssn = 0;
  std::vector<UINT8> events;
};

struct Client {
  tOBX_HANDLE handle = 0;
  bool connected = false, closed = false;
  UINT8 connect_code = 0;
  std::vector<UINT8> put_src;
  size_t put_off = 0;
  bool put_due = false, put_done = false;
  UINT8 put_code = 0;
  std::vector<UINT8> got;
  bool get_due = false, get_done = false;
  UINT8 get_code = 0;
  UINT8 last_code = 0, last_evt = 0;
  std::string password;    // answers a challenge
  int auth_answers = 100;  // challenges answered before the client gives up
  bool challenge_back = false;
  bool hold_auth = false;  // keep a challenge for the test to answer (AnswerAuth)
  bool auth_held = false;
  bool manual = false;  // the test sends every request itself
  std::vector<UINT8> sess_info;
  UINT8 sess_ssn = 0;
  UINT32 sess_offset = 0;
  std::vector<UINT8> events, codes;
};

extern Server* server;
extern Client* client;

void ServerCback(tOBX_HANDLE h, tOBX_API_EVENT evt, tOBX_EVENT_PARAMS param, BT_HDR* p_pkt);
void ClientCback(tOBX_HANDLE h, tOBX_API_EVENT evt, UINT8 code, tOBX_EVENT_PARAMS param,
                 BT_HDR* p_pkt);

// The byte at offset i of a test object.
UINT8 Pattern(UINT32 seed, UINT32 i);
std::vector<UINT8> Object(UINT32 seed, size_t size);

// Starts a Put of the object; Drive sends each packet when it is due.
void StartPut(const std::vector<UINT8>& object);
// Sends a Get request for the name; Drive asks for each next response.
tOBX_STATUS StartGet(const char* name);
// Answers the client's challenge with its password, or disconnects once it
// answered auth_answers of them.
void AnswerAuth(Client& c);
// Sends what the client owes: the next Put packet or the next Get request.
void Drive();
// The code of the first evt among the client's events after its first n
// (those before the request), or -1: the answer, whatever came after it.
int AnswerAfter(const Client& c, size_t n, UINT8 evt);

}  // namespace obxprof
