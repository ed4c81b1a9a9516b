// The classic LZMA SDK decoding interface (properties call plus a resumable
// decode call over caller-owned tables) on top of the SDK's buffer interface.
#ifndef VQ_DECODER_LZMA_CLASSIC_H
#define VQ_DECODER_LZMA_CLASSIC_H

#include <cstdint>

#include "LzmaDec.h"

namespace lzma_classic {

constexpr int32_t kNeedsInit = -2;
constexpr int32_t kStreamFinished = -1;
// The properties byte and the four bytes of the dictionary size.
constexpr int32_t kPropertiesSize = 5;

struct LzmaProperties {
	int32_t lc;
	int32_t lp;
	int32_t pb;
	uint32_t dictionarySize;
};

struct LzmaDecoderState {
	LzmaProperties properties;
	uint16_t *probs;             // LzmaGetNumProbs() cells, owned by the caller
	unsigned char *dictionary;   // properties.dictionarySize bytes, ditto
	int32_t remainLen;           // kNeedsInit before the first call
	CLzmaDec sdk;
};

// Cells of the probability table that the properties need.
uint32_t LzmaGetNumProbs(const LzmaProperties *properties);

// 0, or 1 for a properties byte above 224 or fewer than five bytes.
int LzmaDecodeProperties(LzmaProperties *properties, const unsigned char *data, int size);

// 0, or 1 on inconsistent data or when input runs out before the output
// limit or the end marker.  Never reads input beyond the end marker.
int LzmaDecode(LzmaDecoderState *state, const unsigned char *in, uint32_t inSize,
               uint32_t *inProcessed, unsigned char *out, uint32_t outSize,
               uint32_t *outProcessed);

}  // namespace lzma_classic

#endif
