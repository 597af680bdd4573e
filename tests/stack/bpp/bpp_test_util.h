#pragma once
#include <string>
#include <vector>

#include "bpp_psp.h"
#include "bpp_ssp.h"

// xmllint's verdict on a body: its messages followed by "rc=<status>".
std::string xmllint(const std::string& body);

// A message written in packets of `room` bytes, with each packet's final
// flag and response code.
struct Packets {
  std::vector<std::string> pkts;
  std::vector<UINT8> finals, codes;
};
Packets sender_request(const tBPP_SOAP_MSG& m, UINT16 room);
Packets printer_answer(const tBPP_SOAP_ANSWER& a, UINT16 room);
