// SHA-224/SHA-256 and keyed HMAC over them, the hash the AMP key
// derivation needs. The interface follows the published reference form
// (reset / input / final bits / result) so callers can feed data in pieces.
#pragma once
#include <stdint.h>

enum {
  shaSuccess = 0,
  shaNull = 1,          // null pointer argument
  shaInputTooLong = 2,  // more than 2^64 bits
  shaStateError = 3,    // input after the result, or final bits with 8 or more bits
  shaBadParam = 4,      // unknown selector
};

typedef enum { SHA1 = 0, SHA224 = 1, SHA256 = 2, SHA384 = 3, SHA512 = 4 } SHAversion;

#define SHA256_Message_Block_Size 64
#define SHA256HashSize 32
#define SHA224HashSize 28
#define USHAMaxHashSize SHA256HashSize

typedef struct {
  uint32_t Intermediate_Hash[SHA256HashSize / 4];
  uint32_t Length_Low, Length_High;  // message length in bits
  int_least16_t Message_Block_Index;
  uint8_t Message_Block[SHA256_Message_Block_Size];
  int Computed;
  int Corrupted;
} SHA256Context;
typedef SHA256Context SHA224Context;

typedef struct {
  int whichSha;
  union {
    SHA224Context sha224Context;
    SHA256Context sha256Context;
  } ctx;
} USHAContext;

typedef struct {
  int whichSha;
  int hashSize;
  int blockSize;
  USHAContext shaContext;
  uint8_t k_opad[SHA256_Message_Block_Size];
} HMACContext;

int SHA224Reset(SHA224Context* c);
int SHA224Input(SHA224Context* c, const uint8_t* bytes, unsigned int len);
int SHA224FinalBits(SHA224Context* c, uint8_t bits, unsigned int bit_count);
int SHA224Result(SHA224Context* c, uint8_t digest[SHA224HashSize]);
int SHA256Reset(SHA256Context* c);
int SHA256Input(SHA256Context* c, const uint8_t* bytes, unsigned int len);
int SHA256FinalBits(SHA256Context* c, uint8_t bits, unsigned int bit_count);
int SHA256Result(SHA256Context* c, uint8_t digest[SHA256HashSize]);

int USHAReset(USHAContext* c, SHAversion which);
int USHAInput(USHAContext* c, const uint8_t* bytes, unsigned int len);
int USHAFinalBits(USHAContext* c, uint8_t bits, unsigned int bit_count);
int USHAResult(USHAContext* c, uint8_t digest[USHAMaxHashSize]);
int USHABlockSize(SHAversion which);
int USHAHashSize(SHAversion which);
int USHAHashSizeBits(SHAversion which);

int hmac(SHAversion which, const unsigned char* text, int text_len, const unsigned char* key,
         int key_len, uint8_t digest[USHAMaxHashSize]);
int hmacReset(HMACContext* c, SHAversion which, const unsigned char* key, int key_len);
int hmacInput(HMACContext* c, const unsigned char* text, int text_len);
int hmacFinalBits(HMACContext* c, uint8_t bits, unsigned int bit_count);
int hmacResult(HMACContext* c, uint8_t digest[USHAMaxHashSize]);
