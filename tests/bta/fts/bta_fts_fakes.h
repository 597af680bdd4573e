// The managers the file transfer server calls, faked for its test and its
// fuzz target: profile messages go to the stack task's mailbox 1, the rest
// answer as a device with everything free.
#pragma once
#include "bt_types.h"

#define BTA_FTS_FAKE_SCN 11
