// The decode driver from outside: headers, bodies, sizes, end markers and the error texts.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "decoder.h"
#include "test_support.h"

namespace {

const std::string kCantRead = "\nError: Can not read input file";
const std::string kBadProperties = "\nError: Incorrect stream properties";
const std::string kCantWrite = "\nError: Can not write output file";
const std::string kDecodingError = "\nDecoding error = 1\n";

Bytes header(unsigned char properties, uint64_t sizeField)
{
	Bytes h = {properties, 0x00, 0x00, 0x80, 0x00};
	for (int i = 0; i < 8; i++)
		h.push_back(static_cast<unsigned char>(sizeField >> (8 * i)));
	return h;
}

constexpr uint64_t kNoSize = ~uint64_t{0};

// The body of stream under another header.
Bytes rehead(const Bytes &newHeader, const Bytes &stream)
{
	return concat(newHeader, Bytes(stream.begin() + 13, stream.end()));
}

TEST(DecodeHeader, StreamsShorterThanTheHeaderCannotBeRead)
{
	for (unsigned char properties : {0x5D, 0xE1}) {
		Bytes full = header(properties, kNoSize);
		for (size_t length = 0; length < full.size(); length++) {
			SCOPED_TRACE("length " + std::to_string(length));
			for (bool validating : {false, true}) {
				Bytes stream = prefix(full, length);
				Outcome o = validating ? decode_validating(stream) : decode_to_memory(stream);
				EXPECT_EQ(o.result, 1);
				EXPECT_EQ(o.text, kCantRead);
				EXPECT_TRUE(o.output.empty());
			}
		}
	}
}

TEST(DecodeHeader, TextIsAppendedToWhatTheBufferHolds)
{
	char errorText[kErrorTextSize] = "earlier";
	EXPECT_EQ(LZMADecodeData(g_OutBuffer, 3, errorText, 0), 1);
	EXPECT_EQ(std::string(errorText), "earlier" + kCantRead);
}

struct Case {
	const char *name;
	Bytes stream;
	int result;
	std::string text;
	Bytes output;
};

void expect_cases(const std::vector<Case> &cases)
{
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Outcome o = decode_to_memory(c.stream);
		EXPECT_EQ(o.result, c.result);
		EXPECT_EQ(o.text, c.text);
		EXPECT_TRUE(o.output == c.output) << "output of " << o.output.size() << " bytes, expected "
		                                  << c.output.size();
		// Validation decodes alike but writes nothing.
		Outcome v = decode_validating(c.stream);
		EXPECT_EQ(v.result, c.result);
		EXPECT_EQ(v.text, c.text);
		EXPECT_TRUE(v.output.empty());
	}
}

TEST(DecodeHeader, PropertiesAndEmptyBodies)
{
	Bytes hello = to_bytes("Hello, world\n");
	Bytes good = make_stream(hello, StreamOptions{});
	Bytes byte225 = good;
	byte225[0] = 225;
	Bytes byte255 = good;
	byte255[0] = 255;
	Bytes body5 = {0, 0, 0, 0, 0};
	expect_cases({
	    {"properties byte 225", byte225, 1, kBadProperties, {}},
	    {"properties byte 255", byte255, 1, kBadProperties, {}},
	    {"header only, end-marker mode", header(0x5D, kNoSize), 1, kDecodingError, {}},
	    {"header only, declared size 0", header(0x5D, 0), 1, kDecodingError, {}},
	    {"declared size 0, four body bytes", concat(header(0x5D, 0), prefix(body5, 4)), 1,
	     kDecodingError, {}},
	    {"declared size 0, five body bytes", concat(header(0x5D, 0), body5), 0, "", {}},
	    {"declared size 0, whole stream", rehead(header(0x5D, 0), good), 0, "", {}},
	});
}

TEST(DecodeBody, InconsistentBodiesFail)
{
	// A range code of all ones selects a repeated match before any byte.
	Bytes repeatFirst = concat(header(0x5D, kNoSize), {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
	// An encoder always starts the range code with a zero byte.
	Bytes good = make_stream(to_bytes("Hello, world\n"), StreamOptions{});
	Bytes nonzeroStart = good;
	nonzeroStart[13] = 1;
	expect_cases({
	    {"match before the first byte", repeatFirst, 1, kDecodingError, {}},
	    {"range code not starting with 0", nonzeroStart, 1, kDecodingError, {}},
	});
}

TEST(DecodeBody, RoundTripsAcrossChunkBoundaries)
{
	for (size_t size : {0, 1, 32767, 32768, 32769, 65536, 100000}) {
		SCOPED_TRACE("size " + std::to_string(size));
		Bytes data = text_bytes(size);
		expect_cases({
		    {"end marker", make_stream(data, StreamOptions{}), 0, "", data},
		    {"declared size", make_stream(data, declared_size(size)), 0, "", data},
		    {"declared size and end marker", make_stream(data, declared_size(size, true)), 0, "",
		     data},
		});
	}
}

// The body is copied in steps, releasing the source's pages behind it: the
// caller's bytes must survive that in anonymous and in file-backed memory.
TEST(DecodeBody, TheCallersStreamIsLeftIntact)
{
	Bytes data = random_bytes(3 << 20, 7);
	Bytes stream = make_stream(data, StreamOptions{});
	int32_t length = static_cast<int32_t>(stream.size());

	Outcome fromAnonymous = decode_to_memory(stream);
	EXPECT_EQ(fromAnonymous.result, 0);
	EXPECT_TRUE(fromAnonymous.output == data);

	Bytes heap = stream;
	int out = memory_file();
	char errorText[kErrorTextSize] = {};
	EXPECT_EQ(LZMADecodeData(heap.data(), length, errorText, out), 0);
	EXPECT_TRUE(heap == stream);
	EXPECT_TRUE(read_all(out) == data);
	close(out);

	int file = memory_file();
	ASSERT_EQ(write(file, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
	void *map = mmap(nullptr, stream.size(), PROT_READ, MAP_PRIVATE, file, 0);
	ASSERT_NE(map, MAP_FAILED);
	const unsigned char *mapped = static_cast<const unsigned char *>(map);
	out = memory_file();
	EXPECT_EQ(LZMADecodeData(mapped, length, errorText, out), 0);
	EXPECT_TRUE(Bytes(mapped, mapped + stream.size()) == stream);
	EXPECT_TRUE(read_all(out) == data);
	EXPECT_STREQ(errorText, "");
	close(out);
	munmap(map, stream.size());
	close(file);
}

TEST(DecodeBody, EveryPropertiesByteUpTo224Decodes)
{
	Bytes data = text_bytes(3000);
	for (int lc = 0; lc <= 8; lc++) {
		for (int lp = 0; lp <= 4; lp++) {
			for (int pb = 0; pb <= 4; pb++) {
				SCOPED_TRACE("lc " + std::to_string(lc) + " lp " + std::to_string(lp) + " pb " +
				             std::to_string(pb));
				StreamOptions options;
				options.lc = lc;
				options.lp = lp;
				options.pb = pb;
				Bytes stream = make_stream(data, options);
				ASSERT_EQ(stream[0], (pb * 5 + lp) * 9 + lc);
				Outcome o = decode_to_memory(stream);
				EXPECT_EQ(o.result, 0);
				EXPECT_EQ(o.text, "");
				EXPECT_TRUE(o.output == data);
			}
		}
	}
}

TEST(DecodeBody, DictionaryFieldZeroMeansOneByte)
{
	StreamOptions small;
	small.dictionarySize = 4096;
	Bytes run(70000, 'a');
	Bytes alternating;
	for (int i = 0; i < 5000; i++)
		alternating.push_back(i % 2 ? 'b' : 'a');
	std::vector<Case> cases;
	for (uint32_t field : {0u, 1u}) {
		Bytes runStream = make_stream(run, small);
		set_dictionary_field(runStream, field);
		Bytes alternatingStream = make_stream(alternating, small);
		set_dictionary_field(alternatingStream, field);
		// A run repeats the byte just before; "abab" reaches two bytes back.
		cases.push_back({"run", runStream, 0, "", run});
		cases.push_back({"two bytes back", alternatingStream, 1, kDecodingError, {}});
	}
	expect_cases(cases);
}

TEST(DecodeBody, DeclaredSizes)
{
	Bytes data = text_bytes(100);
	Bytes big = random_bytes(200000, 3);
	expect_cases({
	    {"stated size beyond the end marker", make_stream(data, declared_size(200, true)), 1, "",
	     data},
	    {"stated size 2^32 + 5 beyond the end marker",
	     make_stream(data, declared_size((uint64_t{1} << 32) + 5, true)), 1, "", data},
	    {"stated size 2^32 beyond the end marker",
	     make_stream(data, declared_size(uint64_t{1} << 32, true)), 1, "", data},
	    {"stated size beyond the body, no end marker",
	     rehead(header(0x5D, 200), make_stream(data, declared_size(100))), 1, kDecodingError, {}},
	    {"stated size below the data", make_stream(big, declared_size(100000)), 0, "",
	     prefix(big, 100000)},
	    {"stated size below the data, first bytes only",
	     rehead(header(0x5D, 3), make_stream(big, StreamOptions{})), 0, "", prefix(big, 3)},
	});
}

TEST(DecodeBody, TruncatedBodiesKeepTheChunksBeforeTheFailure)
{
	// Random bytes do not compress: half the body decodes to about half the data.
	Bytes data = random_bytes(100000, 1);
	Bytes markerStream = make_stream(data, StreamOptions{});
	Bytes declaredStream = make_stream(data, declared_size(data.size()));
	Bytes text = text_bytes(1000);
	Bytes small = make_stream(text, StreamOptions{});
	expect_cases({
	    {"end-marker mode, half the body", prefix(markerStream, 13 + 50000), 1, kDecodingError,
	     prefix(data, 32768)},
	    {"declared-size mode, half the body", prefix(declaredStream, 13 + 50000), 1,
	     kDecodingError, prefix(data, 32768)},
	    {"last byte missing", prefix(small, small.size() - 1), 1, kDecodingError, {}},
	});
}

TEST(DecodeBody, BytesAfterTheEndMarkerAreIgnored)
{
	Bytes data = text_bytes(50000);
	Bytes junk = random_bytes(1000, 2);
	Bytes zeros(64, 0);
	expect_cases({
	    {"random bytes after the marker", concat(make_stream(data, StreamOptions{}), junk), 0, "",
	     data},
	    {"zeros after the marker", concat(make_stream(data, StreamOptions{}), zeros), 0, "",
	     data},
	    {"data after the stated size", concat(make_stream(data, declared_size(data.size())), junk),
	     0, "", data},
	});
}

struct WriteFault {
	const char *name;
	int (*open_fd)(int *other);
};

int read_only(int *) { return open("/dev/null", O_RDONLY); }
int device_full(int *) { return open("/dev/full", O_WRONLY); }
int pipe_without_reader(int *)
{
	int fds[2];
	if (pipe(fds) != 0)
		return -1;
	close(fds[0]);
	return fds[1];
}

TEST(DecodeWrite, FailedWritesEndTheDecode)
{
	Bytes stream = make_stream(text_bytes(100000), StreamOptions{});
	Guarded guarded = place_before_guard(stream);
	void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
	for (const WriteFault &fault : {WriteFault{"read-only descriptor", read_only},
	                                WriteFault{"device full", device_full},
	                                WriteFault{"pipe without reader", pipe_without_reader}}) {
		SCOPED_TRACE(fault.name);
		int fd = fault.open_fd(nullptr);
		ASSERT_GE(fd, 0);
		char errorText[kErrorTextSize] = {};
		EXPECT_EQ(LZMADecodeData(guarded.bytes, static_cast<int32_t>(stream.size()), errorText, fd),
		          1);
		EXPECT_EQ(std::string(errorText), kCantWrite);
		close(fd);
	}
	signal(SIGPIPE, previous);
	release_guard(guarded);
}

TEST(DecodeWrite, ADescriptorThatTakesPartOfAChunkIsNotRetried)
{
	Bytes data = random_bytes(100000, 4);
	Bytes stream = make_stream(data, StreamOptions{});
	int fds[2];
	ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
	long page = sysconf(_SC_PAGESIZE);
	ASSERT_EQ(fcntl(fds[1], F_SETPIPE_SZ, page), page);
	char errorText[kErrorTextSize] = {};
	EXPECT_EQ(LZMADecodeData(stream.data(), static_cast<int32_t>(stream.size()), errorText, fds[1]),
	          1);
	EXPECT_EQ(std::string(errorText), kCantWrite);
	close(fds[1]);
	Bytes written = read_all(fds[0]);
	close(fds[0]);
	EXPECT_TRUE(written == prefix(data, static_cast<size_t>(page)));
}

TEST(WriteRoutines, OneWriteCallAndItsResult)
{
	int fd = memory_file();
	const char data[] = "abcdef";
	EXPECT_EQ(MyWriteFile(fd, data, 6), 6);
	EXPECT_EQ(MyWriteFileAndCheck(fd, data, 3), 1);
	EXPECT_TRUE(read_all(fd) == to_bytes("abcdefabc"));
	close(fd);
	// No call at all for an empty block, so even a bad descriptor passes.
	EXPECT_EQ(MyWriteFile(-1, data, 0), 0);
	EXPECT_EQ(MyWriteFileAndCheck(-1, data, 0), 1);
	EXPECT_EQ(MyWriteFile(-1, data, 6), -1);
	EXPECT_EQ(MyWriteFileAndCheck(-1, data, 6), 0);
}

TEST(WriteRoutines, ShortWriteIsReported)
{
	int fds[2];
	ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
	long page = sysconf(_SC_PAGESIZE);
	ASSERT_EQ(fcntl(fds[1], F_SETPIPE_SZ, page), page);
	Bytes data(static_cast<size_t>(page) * 2, 'x');
	EXPECT_EQ(MyWriteFile(fds[1], data.data(), static_cast<uint32_t>(data.size())), page);
	EXPECT_EQ(MyWriteFileAndCheck(fds[1], data.data(), 1), 0);
	close(fds[0]);
	close(fds[1]);
}

TEST(WriteRoutines, PrintErrorAppends)
{
	char buffer[kErrorTextSize] = "x";
	EXPECT_EQ(PrintError(buffer, kCantAllocateMessage), 1);
	EXPECT_EQ(PrintError(buffer, ""), 1);
	EXPECT_EQ(std::string(buffer), "x\nError: Can not allocate memory\nError: ");
}

}  // namespace
