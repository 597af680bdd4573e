#pragma once
#include <string>

// xmllint's verdict on a body: its messages followed by "rc=<status>".
std::string xmllint(const std::string& body);
