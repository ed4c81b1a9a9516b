// The SDK adapter: property parsing and decoding resumed across calls.
#include <gtest/gtest.h>

#include "lzma_classic.h"
#include "test_support.h"

namespace {

using lzma_classic::LzmaDecode;
using lzma_classic::LzmaDecoderState;
using lzma_classic::LzmaDecodeProperties;
using lzma_classic::LzmaProperties;

// Checks the decoder adapter where the caller owns the tables and feeds input by hand. After the
// table of property bytes, the decode tests call start to size the buffers from a stream's header
// and mark the state as fresh, then loop over LzmaDecode, moving the input position by consumed
// and collecting produced bytes. The state carries over between calls, so each stream needs a
// Decoder of its own.
TEST(DecodeProperties, FieldsFromTheFiveBytes)
{
	struct Row {
		Bytes bytes;
		int result;
		LzmaProperties expected;
	};
	// The first byte packs (pb * 5 + lp) * 9 + lc: 0x5D is 93 = (2 * 5 + 0) * 9 + 3. The largest
	// valid value is 0xE0 = 224, so 0xE1 is refused. The other four bytes are the dictionary size,
	// low byte first; zero becomes 1.
	const Row rows[] = {
	    {{0x00, 0x00, 0x10, 0x00, 0x00}, 0, {0, 0, 0, 4096}},
	    {{0x5D, 0x00, 0x00, 0x80, 0x00}, 0, {3, 0, 2, 8388608}},
	    {{0x5E, 0x01, 0x02, 0x03, 0x04}, 0, {4, 0, 2, 0x04030201}},
	    {{0x09, 0x00, 0x00, 0x00, 0x00}, 0, {0, 1, 0, 1}},
	    {{0x2C, 0xFF, 0x0F, 0x00, 0x00}, 0, {8, 4, 0, 4095}},
	    {{0xE0, 0xFF, 0xFF, 0xFF, 0xFF}, 0, {8, 4, 4, 0xFFFFFFFF}},
	    {{0xE1, 0x00, 0x00, 0x80, 0x00}, 1, {}},
	    {{0xFF, 0x00, 0x00, 0x80, 0x00}, 1, {}},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE("properties byte " + std::to_string(row.bytes[0]));
		LzmaProperties p{};
		ASSERT_EQ(LzmaDecodeProperties(&p, row.bytes.data(), 5), row.result);
		if (row.result != 0)
			continue;
		EXPECT_EQ(p.lc, row.expected.lc);
		EXPECT_EQ(p.lp, row.expected.lp);
		EXPECT_EQ(p.pb, row.expected.pb);
		EXPECT_EQ(p.dictionarySize, row.expected.dictionarySize);
	}
}

// The caller's side of the interface: tables it allocates, needs-init marker.
struct Decoder {
	LzmaDecoderState state;
	std::vector<uint16_t> probs;
	Bytes dictionary;
};

void start(Decoder &d, const Bytes &stream)
{
	ASSERT_EQ(LzmaDecodeProperties(&d.state.properties, stream.data(), 5), 0);
	d.probs.resize(lzma_classic::LzmaGetNumProbs(&d.state.properties));
	d.dictionary.resize(d.state.properties.dictionarySize);
	// The state holds raw pointers into d's vectors, so they must not be resized after this, and a
	// copy of d would still point into the original.
	d.state.probs = d.probs.data();
	d.state.dictionary = d.dictionary.data();
	d.state.remainLen = lzma_classic::kNeedsInit;
}

TEST(Decode, StopsAtTheEndMarkerAndNeverReadsBeyond)
{
	Bytes data = text_bytes(70000);
	Bytes stream = make_stream(data, StreamOptions{});
	Bytes body(stream.begin() + 13, stream.end());
	Guarded guarded = place_before_guard(body);
	Decoder d;
	start(d, stream);
	// The count claims bytes that lie in the guard page.
	const uint32_t claimed = static_cast<uint32_t>(body.size()) + 4096;
	Bytes out;
	uint32_t inPos = 0;
	unsigned char chunk[32768];
	// 70000 bytes fill chunks of 32768, 32768 and 4464; the bound of ten only ends a decoder that
	// never finishes.
	for (int calls = 0; calls < 10 && d.state.remainLen != lzma_classic::kStreamFinished; calls++) {
		uint32_t consumed, produced;
		// The body ends flush against the guard page, so reading one byte past the end marker
		// faults.
		ASSERT_EQ(LzmaDecode(&d.state, guarded.bytes + inPos, claimed - inPos, &consumed, chunk,
		                     sizeof chunk, &produced),
		          0);
		inPos += consumed;
		out.insert(out.end(), chunk, chunk + produced);
	}
	EXPECT_EQ(d.state.remainLen, lzma_classic::kStreamFinished);
	EXPECT_EQ(inPos, body.size());
	EXPECT_TRUE(out == data);
	for (int i = 0; i < 2; i++) {
		// Nonzero starting values show that a finished stream sets both counts to zero rather than
		// leaving them alone.
		uint32_t consumed = 99, produced = 99;
		EXPECT_EQ(LzmaDecode(&d.state, guarded.bytes + inPos, claimed - inPos, &consumed, chunk,
		                     sizeof chunk, &produced),
		          0);
		EXPECT_EQ(consumed, 0u);
		EXPECT_EQ(produced, 0u);
	}
	release_guard(guarded);
}

TEST(Decode, ResumesWhereTheLastCallStopped)
{
	// Tiny capacities leave matches half copied between calls.
	Bytes data = text_bytes(5000);
	StreamOptions options;
	// Less than the 5000 bytes of data, so the dictionary has to wrap around.
	options.dictionarySize = 4096;
	for (uint32_t capacity : {1u, 7u, 300u}) {
		SCOPED_TRACE("capacity " + std::to_string(capacity));
		Bytes stream = make_stream(data, options);
		Decoder d;
		start(d, stream);
		Bytes out;
		uint32_t inPos = 13;
		unsigned char chunk[300];
		for (;;) {
			uint32_t consumed, produced;
			ASSERT_EQ(LzmaDecode(&d.state, stream.data() + inPos,
			                     static_cast<uint32_t>(stream.size()) - inPos, &consumed, chunk,
			                     capacity, &produced),
			          0);
			ASSERT_LE(produced, capacity);
			inPos += consumed;
			out.insert(out.end(), chunk, chunk + produced);
			// Only a call at the end marker yields nothing: with capacity 300, call 17 gives the
			// last 200 bytes and call 18 none.
			if (produced == 0)
				break;
		}
		EXPECT_EQ(inPos, stream.size());
		EXPECT_TRUE(out == data);
	}
}

TEST(Decode, RunningOutOfInputFails)
{
	Bytes data = text_bytes(5000);
	Bytes stream = make_stream(data, StreamOptions{});
	// Up to 4 bytes cannot fill the range coder's 5-byte start, 5 fill just that, and size - 14 is
	// the body less its last byte.
	for (size_t cut : {size_t{0}, size_t{4}, size_t{5}, stream.size() / 2, stream.size() - 14}) {
		SCOPED_TRACE("body bytes " + std::to_string(cut));
		Decoder d;
		start(d, stream);
		unsigned char chunk[32768];
		uint32_t consumed, produced;
		int res = 0;
		uint32_t inPos = 0;
		for (int calls = 0; calls < 3 && res == 0; calls++) {
			res = LzmaDecode(&d.state, stream.data() + 13 + inPos,
			                 static_cast<uint32_t>(cut) - inPos, &consumed, chunk, sizeof chunk,
			                 &produced);
			inPos += consumed;
		}
		EXPECT_EQ(res, 1);
	}
}

}  // namespace
