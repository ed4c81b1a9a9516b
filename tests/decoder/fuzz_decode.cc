// libFuzzer entry: any bytes as a stream, validated without writing.
#include <cstddef>
#include <cstdint>

#include "decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// A large dictionary only costs memory; the decode paths are the same.
	constexpr uint32_t kMaxDictionary = 1 << 16;
	if (size >= 5) {
		uint32_t dictionary = data[1] | data[2] << 8 | data[3] << 16 | uint32_t{data[4]} << 24;
		if (dictionary > kMaxDictionary)
			return 0;
	}
	char errorText[kErrorTextSize] = {};
	LZMADecodeData(data, static_cast<int32_t>(size), errorText, 0);
	return 0;
}
