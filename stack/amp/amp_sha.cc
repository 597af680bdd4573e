// SHA-224/SHA-256 (FIPS 180-2) and HMAC (RFC 2104) over them.
#include "amp_sha.h"

#include <string.h>

namespace {

// Computes SHA-224 and SHA-256 digests and builds HMAC on them. Input bytes collect in a 64-byte
// block, and each full block is mixed into eight 32-bit state words; the result step pads the last
// block and writes the state out in big-endian order. Both hashes share this core and differ in
// starting state and digest length. The USHA functions pick a hash by whichSha, and the HMAC
// functions run on top of them. Calls go reset, any number of inputs, optional final bits, then
// result. Error codes are chained on the basis that success is zero.
const uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
const uint32_t kH224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                           0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
const uint32_t kH256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The count must be 1 to 31, since 0 would shift by the full 32 bits, which C++ leaves undefined.
inline uint32_t rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// Mixes the full Message_Block into Intermediate_Hash and empties the block by resetting its
// index.
void process_block(SHA256Context* c) {
  uint32_t w[64];
  for (int t = 0; t < 16; t++) {
    const uint8_t* b = &c->Message_Block[t * 4];
    // Words are read high byte first on every platform: bytes 61 62 63 80 in hex become
    // 0x61626380.
    w[t] = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
  }
  // The 16 message words are extended to 64, each from words 2, 7, 15 and 16 places back, so t
  // must start at 16. Sums wrap modulo 2^32 as the algorithm requires.
  for (int t = 16; t < 64; t++) {
    uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t a = c->Intermediate_Hash[0], b = c->Intermediate_Hash[1], cc = c->Intermediate_Hash[2],
           d = c->Intermediate_Hash[3], e = c->Intermediate_Hash[4], f = c->Intermediate_Hash[5],
           g = c->Intermediate_Hash[6], h = c->Intermediate_Hash[7];
  // The rounds work on copies, because the old state is needed for the additions afterwards.
  for (int t = 0; t < 64; t++) {
    uint32_t t1 =
        h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[t] + w[t];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & cc) ^ (b & cc));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = cc;
    cc = b;
    b = a;
    a = t1 + t2;
  }
  // Adding the old state chains this block to the ones before it.
  c->Intermediate_Hash[0] += a;
  c->Intermediate_Hash[1] += b;
  c->Intermediate_Hash[2] += cc;
  c->Intermediate_Hash[3] += d;
  c->Intermediate_Hash[4] += e;
  c->Intermediate_Hash[5] += f;
  c->Intermediate_Hash[6] += g;
  c->Intermediate_Hash[7] += h;
  c->Message_Block_Index = 0;
}

int reset(SHA256Context* c, const uint32_t* h0) {
  if (!c) return shaNull;
  // Zeroing also clears the length, the block index and the Computed and Corrupted marks, so a
  // used or failed context can start again.
  memset(c, 0, sizeof(*c));
  memcpy(c->Intermediate_Hash, h0, sizeof(c->Intermediate_Hash));
  return shaSuccess;
}

// Counts bits; a message of 2^64 bits or more marks the context corrupted.
int add_length(SHA256Context* c, unsigned int bits) {
  uint32_t before = c->Length_Low;
  c->Length_Low += bits;
  // A sum smaller than the old value means the low word wrapped: 0xFFFFFFF8 plus 8 gives 0 and
  // carries 1 into the high word.
  if (c->Length_Low < before && ++c->Length_High == 0) c->Corrupted = shaInputTooLong;
  return c->Corrupted;
}

int input(SHA256Context* c, const uint8_t* bytes, unsigned int len) {
  if (!c) return shaNull;
  // Empty input succeeds even with a null pointer or after the digest has been computed.
  if (len == 0) return shaSuccess;
  if (!bytes) return shaNull;
  // Adding data after the digest was computed marks the context as failed, and it stays so until a
  // reset.
  if (c->Computed) return c->Corrupted = shaStateError;
  if (c->Corrupted) return c->Corrupted;
  while (len--) {
    c->Message_Block[c->Message_Block_Index++] = *bytes++;
    if (add_length(c, 8) != shaSuccess) break;
    // A full block is processed at once, so the index is below 64 whenever new bytes arrive and
    // finalize has room for its pad byte.
    if (c->Message_Block_Index == SHA256_Message_Block_Size) process_block(c);
  }
  return c->Corrupted;
}

// Pads with the given final byte (bits already in place, marker bit set).
void finalize(SHA256Context* c, uint8_t pad_byte) {
  c->Message_Block[c->Message_Block_Index++] = pad_byte;
  // The last 8 bytes hold the length. A 55-byte message leaves the index at 56 and fits in one
  // block; a 56-byte message leaves 57, so this block is zero-filled and the length goes into
  // another.
  if (c->Message_Block_Index > SHA256_Message_Block_Size - 8) {
    while (c->Message_Block_Index < SHA256_Message_Block_Size)
      c->Message_Block[c->Message_Block_Index++] = 0;
    process_block(c);
  }
  while (c->Message_Block_Index < SHA256_Message_Block_Size - 8)
    c->Message_Block[c->Message_Block_Index++] = 0;
  // The bit count is stored high byte first, and must be written before the length fields are
  // cleared below.
  for (int i = 0; i < 4; i++) {
    c->Message_Block[56 + i] = (uint8_t)(c->Length_High >> (24 - 8 * i));
    c->Message_Block[60 + i] = (uint8_t)(c->Length_Low >> (24 - 8 * i));
  }
  process_block(c);
  memset(c->Message_Block, 0, sizeof(c->Message_Block));
  c->Length_Low = c->Length_High = 0;
  // From here on result reads the finished state and does not pad again.
  c->Computed = 1;
}

// Ends a message whose length is not a whole number of bytes. The extra bits sit at the top of the
// byte. With a count of 0 nothing is finalized, and result does the padding.
int final_bits(SHA256Context* c, uint8_t bits, unsigned int bit_count) {
  static const uint8_t masks[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  static const uint8_t marks[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
  if (!c) return shaNull;
  if (bit_count == 0) return shaSuccess;
  if (c->Corrupted) return c->Corrupted;
  if (c->Computed || bit_count >= 8) return c->Corrupted = shaStateError;
  if (add_length(c, bit_count) != shaSuccess) return c->Corrupted;
  // The mask keeps the message bits and the mark sets the 1 bit after them: for 0xB5 with 3 bits,
  // 0xA0 | 0x10 gives 0xB0.
  finalize(c, (uint8_t)((bits & masks[bit_count]) | marks[bit_count]));
  return shaSuccess;
}

int result(SHA256Context* c, uint8_t* digest, int size) {
  if (!c || !digest) return shaNull;
  if (c->Corrupted) return c->Corrupted;
  if (!c->Computed) finalize(c, 0x80);
  for (int i = 0; i < size; i++)
    digest[i] = (uint8_t)(c->Intermediate_Hash[i >> 2] >> (8 * (3 - (i & 3))));
  return shaSuccess;
}

}  // namespace

int SHA224Reset(SHA224Context* c) {
  return reset(c, kH224);
}
int SHA256Reset(SHA256Context* c) {
  return reset(c, kH256);
}
int SHA224Input(SHA224Context* c, const uint8_t* b, unsigned int n) {
  return input(c, b, n);
}
int SHA256Input(SHA256Context* c, const uint8_t* b, unsigned int n) {
  return input(c, b, n);
}
int SHA224FinalBits(SHA224Context* c, uint8_t bits, unsigned int n) {
  return final_bits(c, bits, n);
}
int SHA256FinalBits(SHA256Context* c, uint8_t bits, unsigned int n) {
  return final_bits(c, bits, n);
}
int SHA224Result(SHA224Context* c, uint8_t d[SHA224HashSize]) {
  // Only the first 28 of the 32 state bytes are written.
  return result(c, d, SHA224HashSize);
}
int SHA256Result(SHA256Context* c, uint8_t d[SHA256HashSize]) {
  return result(c, d, SHA256HashSize);
}

int USHAReset(USHAContext* c, SHAversion which) {
  if (!c) return shaNull;
  // The choice is stored even when it is unsupported, so later calls on this context also return
  // shaBadParam.
  c->whichSha = which;
  switch (which) {
    case SHA224:
      return SHA224Reset(&c->ctx.sha224Context);
    case SHA256:
      return SHA256Reset(&c->ctx.sha256Context);
    default:
      return shaBadParam;
  }
}

int USHAInput(USHAContext* c, const uint8_t* bytes, unsigned int len) {
  if (!c) return shaNull;
  switch (c->whichSha) {
    case SHA224:
      return SHA224Input(&c->ctx.sha224Context, bytes, len);
    case SHA256:
      return SHA256Input(&c->ctx.sha256Context, bytes, len);
    default:
      return shaBadParam;
  }
}

int USHAFinalBits(USHAContext* c, uint8_t bits, unsigned int bit_count) {
  if (!c) return shaNull;
  switch (c->whichSha) {
    case SHA224:
      return SHA224FinalBits(&c->ctx.sha224Context, bits, bit_count);
    case SHA256:
      return SHA256FinalBits(&c->ctx.sha256Context, bits, bit_count);
    default:
      return shaBadParam;
  }
}

// Writes 28 or 32 bytes depending on the hash and leaves the rest of the buffer as it was.
int USHAResult(USHAContext* c, uint8_t digest[USHAMaxHashSize]) {
  if (!c) return shaNull;
  switch (c->whichSha) {
    case SHA224:
      return SHA224Result(&c->ctx.sha224Context, digest);
    case SHA256:
      return SHA256Result(&c->ctx.sha256Context, digest);
    default:
      return shaBadParam;
  }
}

// Block, hash and hash-bit sizes for SHA-1, -224, -256, -384, -512.
static const int kBlockSize[5] = {64, 64, 64, 128, 128};
static const int kHashSize[5] = {20, 28, 32, 48, 64};

static int size_index(SHAversion which) {
  // Values outside the range are clamped to the table ends. Those between are used directly as
  // indexes, so the enumerators must follow the table order.
  return which <= SHA1 ? 0 : which >= SHA512 ? 4 : which;
}
int USHABlockSize(SHAversion which) {
  return kBlockSize[size_index(which)];
}
int USHAHashSize(SHAversion which) {
  return kHashSize[size_index(which)];
}
int USHAHashSizeBits(SHAversion which) {
  return kHashSize[size_index(which)] * 8;
}

// Prepares both padded keys and starts the inner hash. The outer key stays in the context until
// hmacResult.
int hmacReset(HMACContext* c, SHAversion which, const unsigned char* key, int key_len) {
  if (!c) return shaNull;
  if (which != SHA224 && which != SHA256) return shaBadParam;
  if (key_len < 0 || (!key && key_len > 0)) return shaNull;
  uint8_t k_ipad[SHA256_Message_Block_Size];
  uint8_t tempkey[USHAMaxHashSize];
  int block = USHABlockSize(which);
  c->whichSha = which;
  c->hashSize = USHAHashSize(which);
  c->blockSize = block;
  // A key longer than a block is replaced by its hash: a 100-byte key becomes 32 bytes with
  // SHA-256.
  if (key_len > block) {
    USHAContext t;
    // The chain stops at the first failure, and err becomes 0 or 1, not the code itself.
    int err = USHAReset(&t, which) || USHAInput(&t, key, key_len) || USHAResult(&t, tempkey);
    if (err) return err;
    key = tempkey;
    key_len = c->hashSize;
  }
  for (int i = 0; i < block; i++) {
    // A short key is extended with zeros, so a 32-byte key leaves k_ipad bytes 32 to 63 at 0x36.
    uint8_t k = i < key_len ? key[i] : 0;
    k_ipad[i] = k ^ 0x36;
    c->k_opad[i] = k ^ 0x5c;
  }
  int err = USHAReset(&c->shaContext, which) || USHAInput(&c->shaContext, k_ipad, block);
  // The key may point into tempkey, so these buffers can be cleared only after the loop.
  memset(k_ipad, 0, sizeof(k_ipad));
  memset(tempkey, 0, sizeof(tempkey));
  return err ? shaStateError : shaSuccess;
}

int hmacInput(HMACContext* c, const unsigned char* text, int text_len) {
  if (!c || text_len < 0) return shaNull;
  return USHAInput(&c->shaContext, text, (unsigned int)text_len);
}

int hmacFinalBits(HMACContext* c, uint8_t bits, unsigned int bit_count) {
  if (!c) return shaNull;
  return USHAFinalBits(&c->shaContext, bits, bit_count);
}

int hmacResult(HMACContext* c, uint8_t digest[USHAMaxHashSize]) {
  if (!c || !digest) return shaNull;
  int err = USHAResult(&c->shaContext, digest);
  if (err) return err;
  // The finished inner hash frees the context for the outer one, which hashes k_opad followed by
  // the inner digest. The caller's digest buffer holds the inner value in between.
  err = USHAReset(&c->shaContext, (SHAversion)c->whichSha);
  if (!err) err = USHAInput(&c->shaContext, c->k_opad, c->blockSize);
  if (!err) err = USHAInput(&c->shaContext, digest, c->hashSize);
  if (!err) err = USHAResult(&c->shaContext, digest);
  // Without the outer key the context cannot give another result until hmacReset runs again.
  memset(c->k_opad, 0, sizeof(c->k_opad));
  return err;
}

// The message comes before the key in the argument list. A failed step skips the rest, and the
// context with its key material is cleared either way.
int hmac(SHAversion which, const unsigned char* text, int text_len, const unsigned char* key,
         int key_len, uint8_t digest[USHAMaxHashSize]) {
  HMACContext c;
  int err = hmacReset(&c, which, key, key_len);
  if (!err) err = hmacInput(&c, text, text_len);
  if (!err) err = hmacResult(&c, digest);
  memset(&c, 0, sizeof(c));
  return err;
}
