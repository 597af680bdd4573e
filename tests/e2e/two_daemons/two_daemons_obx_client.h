// Phone A's OBEX client in the scenarios where this program's own stack
// opens a channel to a daemon's file transfer server: one client, its
// requests run to their answer while the test stack is driven.
#pragma once

#include <functional>
#include <string>

#include "obx_test_profile.h"
#include "sdp_api.h"

namespace two_daemons {

extern obxprof::Client obx_client;

// Drives the stack and the OBEX profile until cond holds or time runs out.
bool obx_until(const std::function<bool()>& cond, int seconds);

// The peer's file transfer record with the attributes asked for, or null.
tSDP_DISC_REC* ftp_record(const BD_ADDR peer, UINT16 attr);

// Sends a request and waits for its answer event; the answer's code (0xFE
// when the channel closed unanswered, 0xFF when nothing came).
UINT8 obx_request(const std::function<tOBX_STATUS()>& send, UINT8 evt);

// A whole Get by name and/or type; fails the test unless answered OK.
std::string obx_get(const char* name, const char* type);

}  // namespace two_daemons
