// Makes LZMA-alone test streams with the SDK's encoder, and the data they carry.
#include "stream_maker.h"

#include <cstdlib>
#include <random>

#include "LzmaEnc.h"

namespace {

// Builds streams by running the SDK encoder on generated data and filling in the size field by
// hand, so that a header can state a size the body does not have. The data makers use seeded
// engines and give the same bytes on every run, which lets tests expect exact output.
void *sdk_alloc(void *, size_t size) { return malloc(size); }
void sdk_free(void *, void *address) { free(address); }
ISzAlloc g_alloc = {sdk_alloc, sdk_free};

}  // namespace

Bytes make_stream(const Bytes &data, const StreamOptions &options)
{
	CLzmaEncProps props;
	// Sets every property to its default, so it must come before the assignments below.
	LzmaEncProps_Init(&props);
	props.level = 5;
	props.lc = options.lc;
	props.lp = options.lp;
	props.pb = options.pb;
	props.dictSize = options.dictionarySize;
	props.numThreads = 1;
	// Room for data that does not shrink, and for the end marker of empty data: 1000 bytes get 13
	// + 1000 + 500 + 1024 = 2537.
	Bytes stream(13 + data.size() + data.size() / 2 + 1024);
	SizeT bodySize = stream.size() - 13;
	SizeT propsSize = 5;
	// Property bytes go to offsets 0 to 4 and the body to 13 onwards, leaving 5 to 12 for the size
	// field. bodySize goes in as the capacity and comes back as the length used.
	SRes res = LzmaEncode(stream.data() + 13, &bodySize, data.data(), data.size(), &props,
	                      stream.data(), &propsSize, options.endMarker ? 1 : 0, nullptr,
	                      &g_alloc, &g_alloc);
	if (res != SZ_OK || propsSize != 5)
		abort();
	stream.resize(13 + bodySize);
	uint64_t field = options.declared ? options.declaredSize : ~uint64_t{0};
	// Low byte first: 100000 is stored as A0 86 01 and five zero bytes.
	for (int i = 0; i < 8; i++)
		stream[5 + i] = static_cast<unsigned char>(field >> (8 * i));
	return stream;
}

StreamOptions declared_size(uint64_t size, bool endMarker)
{
	StreamOptions options;
	options.endMarker = endMarker;
	options.declared = true;
	options.declaredSize = size;
	return options;
}

Bytes random_bytes(size_t size, uint32_t seed)
{
	std::mt19937 engine(seed);
	Bytes bytes(size);
	for (auto &b : bytes)
		b = static_cast<unsigned char>(engine());
	return bytes;
}

Bytes text_bytes(size_t size)
{
	static const std::string words[] = {"Vexil ", "Quelto ", "installer ", "archive ",
	                                    "stream\n", "chunk ", "decoder ", "pipe "};
	// The fixed seed makes a shorter text a prefix of any longer one.
	std::mt19937 engine(7);
	Bytes bytes;
	while (bytes.size() < size) {
		const std::string &w = words[engine() % 8];
		bytes.insert(bytes.end(), w.begin(), w.end());
	}
	bytes.resize(size);
	return bytes;
}

Bytes to_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

void set_dictionary_field(Bytes &stream, uint32_t value)
{
	for (int i = 0; i < 4; i++)
		stream[1 + i] = static_cast<unsigned char>(value >> (8 * i));
}
