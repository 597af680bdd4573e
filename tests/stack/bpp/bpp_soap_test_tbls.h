// A small printer-side table set: GetPrinterAttributes with its requested
// attribute names, CreateJob with Copies and JobName. Shared by the tests
// and the fuzz target.
#pragma once
#include "bpp_soap.h"

extern const tBPP_SOAP_TBLS bpp_test_tbls;
