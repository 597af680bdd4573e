// Internal steps of the SBC encoder.
#pragma once
#include "sbc_api.h"

void SbcAnalysisInit(const tSBC_ENC_CB* p);
void SbcAnalysisFilter8(tSBC_ENC_CB* p);
void SbcAnalysisFilter4(tSBC_ENC_CB* p);
void sbc_enc_bit_alloc_mono(tSBC_ENC_CB* p);
void sbc_enc_bit_alloc_ste(tSBC_ENC_CB* p);
void EncPacking(tSBC_ENC_CB* p);
UINT8 sbc_enc_crc8(const UINT8* p_hdr, const UINT8* p_data, UINT32 data_bits);

// Test switch: the portable analysis path even where a vector one exists.
extern BOOLEAN sbc_enc_scalar_only;

extern const INT16 sbc_enc_as16Offset4[4][4];
extern const INT16 sbc_enc_as16Offset8[4][8];
