// The classic two-call decoder interface over the SDK's buffer decoder.
#include "lzma_classic.h"

namespace lzma_classic {

namespace {

constexpr unsigned kMaxPropertiesByte = 9 * 5 * 5 - 1;
constexpr uint32_t kBaseProbs = 1846;
constexpr uint32_t kLiteralProbs = 768;

// The SDK advances its source pointer even by zero; null must not reach it.
const Byte kNoInput = 0;

void start(LzmaDecoderState *state)
{
	CLzmaDec *sdk = &state->sdk;
	sdk->prop.lc = static_cast<unsigned>(state->properties.lc);
	sdk->prop.lp = static_cast<unsigned>(state->properties.lp);
	sdk->prop.pb = static_cast<unsigned>(state->properties.pb);
	// The SDK would raise a small size to 4096 and let matches reach past the
	// dictionary that the caller allocated.
	sdk->prop.dicSize = state->properties.dictionarySize;
	sdk->probs = state->probs;
	sdk->numProbs = LzmaGetNumProbs(&state->properties);
	sdk->dic = state->dictionary;
	sdk->dicBufSize = state->properties.dictionarySize;
	LzmaDec_Init(sdk);
	state->remainLen = 0;
}

}  // namespace

uint32_t LzmaGetNumProbs(const LzmaProperties *properties)
{
	return kBaseProbs + (kLiteralProbs << (properties->lc + properties->lp));
}

int LzmaDecodeProperties(LzmaProperties *properties, const unsigned char *data, int size)
{
	if (size < kPropertiesSize || data[0] > kMaxPropertiesByte)
		return 1;
	unsigned d = data[0];
	properties->lc = static_cast<int32_t>(d % 9);
	properties->lp = static_cast<int32_t>(d / 9 % 5);
	properties->pb = static_cast<int32_t>(d / 45);
	uint32_t dictionarySize = 0;
	for (int i = 0; i < 4; i++)
		dictionarySize |= static_cast<uint32_t>(data[1 + i]) << (8 * i);
	properties->dictionarySize = dictionarySize == 0 ? 1 : dictionarySize;
	return 0;
}

int LzmaDecode(LzmaDecoderState *state, const unsigned char *in, uint32_t inSize,
               uint32_t *inProcessed, unsigned char *out, uint32_t outSize,
               uint32_t *outProcessed)
{
	*inProcessed = 0;
	*outProcessed = 0;
	if (state->remainLen == kStreamFinished)
		return 0;
	if (state->remainLen == kNeedsInit)
		start(state);

	SizeT inLength = inSize;
	SizeT outLength = outSize;
	ELzmaStatus status;
	SRes res = LzmaDec_DecodeToBuf(&state->sdk, out, &outLength, in ? in : &kNoInput,
	                               &inLength, LZMA_FINISH_ANY, &status);
	*inProcessed = static_cast<uint32_t>(inLength);
	*outProcessed = static_cast<uint32_t>(outLength);
	// Input that runs out is a failure: the caller has nothing more to give.
	if (res != SZ_OK || status == LZMA_STATUS_NEEDS_MORE_INPUT)
		return 1;
	if (status == LZMA_STATUS_FINISHED_WITH_MARK)
		state->remainLen = kStreamFinished;
	return 0;
}

}  // namespace lzma_classic
