// The slots of the catalogue and the two message sets they point into, all from messages.def.
#include "catalogue.h"

#include <stdlib.h>
#include <string.h>

#include <array>
#include <cstddef>

// The slots lie in memory in slot order, one pointer apart: their own section
// keeps other variables and AddressSanitizer's redzones from between them, and
// clang keeps the order of definitions, GCC only for no_reorder.
#if __has_attribute(no_reorder)
#define VQ_SLOT __attribute__((section("vq_catalogue_slots"), no_reorder))
#else
#define VQ_SLOT __attribute__((section("vq_catalogue_slots")))
#endif
#define VQ_MESSAGE(key, text) VQ_SLOT const char *key;
#define VQ_MESSAGE_AS(key, other) VQ_SLOT const char *key;
#include "messages.def"
#undef VQ_MESSAGE
#undef VQ_MESSAGE_AS
#undef VQ_SLOT

namespace {

constexpr bool is_continuation(unsigned char c)
{
	return (c & 0xC0) == 0x80;
}

constexpr bool is_ascii(const char *s)
{
	for (; *s; ++s)
		if (static_cast<unsigned char>(*s) >= 0x80)
			return false;
	return true;
}

// True when every character is ASCII or a two-byte sequence for U+0080 to
// U+00FF, the only ones that ISO-8859-1 can hold.
constexpr bool fits_latin1(const char *s)
{
	for (; *s; ++s) {
		unsigned char c = static_cast<unsigned char>(*s);
		if (c < 0x80)
			continue;
		if ((c != 0xC2 && c != 0xC3) || !is_continuation(static_cast<unsigned char>(s[1])))
			return false;
		++s;
	}
	return true;
}

// Bytes of the Latin-1 form, the terminating zero included.
constexpr std::size_t latin1_size(const char *s)
{
	std::size_t n = 1;
	for (; *s; ++s)
		if (!is_continuation(static_cast<unsigned char>(*s)))
			++n;
	return n;
}

template <std::size_t N>
constexpr std::array<char, N> to_latin1(const char *s)
{
	std::array<char, N> out{};
	std::size_t n = 0;
	for (; *s; ++s) {
		unsigned char c = static_cast<unsigned char>(*s);
		if (c >= 0x80) {
			c = static_cast<unsigned char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(s[1]) & 0x3F));
			++s;
		}
		out[n++] = static_cast<char>(c);
	}
	return out;
}

template <const char *Utf8>
constexpr std::array<char, latin1_size(Utf8)> latin1_text = to_latin1<latin1_size(Utf8)>(Utf8);

// A pure-ASCII text reads the same in both encodings and is shared, so only
// the others get a Latin-1 constant of their own.
template <const char *Utf8>
constexpr const char *latin1()
{
	if constexpr (is_ascii(Utf8)) {
		return Utf8;
	} else {
		static_assert(fits_latin1(Utf8), "message holds a character that Latin-1 lacks");
		return latin1_text<Utf8>.data();
	}
}

#define VQ_MESSAGE(key, text) constexpr char key##_utf8[] = text;
#define VQ_MESSAGE_AS(key, other)
#include "messages.def"
#undef VQ_MESSAGE
#undef VQ_MESSAGE_AS

void (*set_lang_func)();

}  // namespace

void set_lang_DEU_utf()
{
#define VQ_MESSAGE(key, text) key = key##_utf8;
#define VQ_MESSAGE_AS(key, other) key = other##_utf8;
#include "messages.def"
#undef VQ_MESSAGE
#undef VQ_MESSAGE_AS
}

void set_lang_DEU()
{
#define VQ_MESSAGE(key, text) key = latin1<key##_utf8>();
#define VQ_MESSAGE_AS(key, other) key = latin1<other##_utf8>();
#include "messages.def"
#undef VQ_MESSAGE
#undef VQ_MESSAGE_AS
}

void set_lang()
{
	const char *lang = getenv("LANG");
	set_lang_func = lang && strcasestr(lang, "utf") ? set_lang_DEU_utf : set_lang_DEU;
	set_lang_func();
}
