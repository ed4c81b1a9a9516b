// The two message sets as wholes: every slot, every byte, against the texts they must hold.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue.h"
#include "slots.h"

namespace {

// Captured before main, before anything can have run an initialiser.
const bool g_all_null_at_load = [] {
	for (const char **slot : catalogue_slots)
		if (*slot)
			return false;
	return true;
}();

bool is_ascii(const std::string &s)
{
	for (unsigned char c : s)
		if (c >= 0x80)
			return false;
	return true;
}

std::size_t count(const std::string &text, const std::string &what)
{
	std::size_t n = 0;
	for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		++n;
	return n;
}

// The slots whose UTF-8 text is pure ASCII, and so shared by both sets.
const std::set<std::size_t> kAsciiSlots = {
	3, 5, 6, 7, 9, 14, 15, 16, 20, 23, 25, 29, 30, 33, 34, 35, 36, 39, 45, 46,
	49, 51, 52, 55, 56, 59, 64, 68, 69, 70, 72, 74, 79, 80, 81, 83, 84, 85, 86,
	87, 94, 95, 96, 97, 99, 102, 105, 108, 110, 112, 116, 117, 118, 121, 122,
	123, 124, 125, 126, 129, 130, 131, 133, 135, 136, 138, 140, 141, 143, 144,
	147, 149, 150, 151, 153, 154, 155, 157, 158, 159, 160, 163, 165, 168, 170,
	173, 174, 176, 178, 179, 181, 184, 185, 186, 187, 188, 189, 190, 191, 192,
	194, 198,
};

const std::set<std::size_t> kOneTrailingBlank = {
	10, 14, 15, 18, 19, 22, 24, 27, 30, 31, 38, 48, 51, 54, 66, 71, 72, 78, 85,
	98, 101, 102, 103, 104, 106, 108, 109, 112, 116, 121, 125, 134, 137, 140,
	141, 142, 145, 183,
};

const std::vector<std::pair<std::size_t, std::size_t>> kSharedPairs = {
	{9, 122}, {33, 97}, {90, 92}, {130, 188},
};

struct Letter {
	const char *name;
	const char *utf8;
	const char *latin1;
	std::size_t occurrences;
	std::size_t slots;
};

const Letter kLetters[] = {
	{"a umlaut", "\xC3\xA4", "\xE4", 21, 20},
	{"o umlaut", "\xC3\xB6", "\xF6", 16, 15},
	{"u umlaut", "\xC3\xBC", "\xFC", 83, 74},
	{"A umlaut", "\xC3\x84", "\xC4", 1, 1},
	{"U umlaut", "\xC3\x9C", "\xDC", 1, 1},
	{"sharp s", "\xC3\x9F", "\xDF", 5, 5},
};

struct MessageSet {
	const char *name;
	void (*initialiser)();
	bool utf8;
	std::size_t slot_bytes;      // over the 199 slots, zeros not counted
	std::size_t constant_bytes;  // over the 195 constants, zeros counted
	std::size_t own_bytes;       // over the 96 constants beyond ASCII, zeros counted
	std::size_t longest;
	std::uint64_t digest;        // FNV-1a over the 199 texts with their zeros, in slot order
};

const MessageSet kSets[] = {
	{"utf8", set_lang_DEU_utf, true, 11170, 11242, 7250, 393, 0xb0b9e8fa553baa45},
	{"latin1", set_lang_DEU, false, 11043, 11116, 7124, 390, 0x20f1459bfd585544},
};

void PrintTo(const MessageSet &set, std::ostream *os)
{
	*os << set.name;
}

class EachSet : public ::testing::TestWithParam<MessageSet> {
protected:
	void SetUp() override
	{
		slots_ = slots_after(GetParam().initialiser);
		for (const char *p : slots_)
			ASSERT_NE(p, nullptr);
		for (const char *p : slots_)
			texts_.emplace_back(p);
	}

	const char *letter(const Letter &l) const { return GetParam().utf8 ? l.utf8 : l.latin1; }

	Slots slots_;
	std::vector<std::string> texts_;
};

TEST(Catalogue, EverySlotIsNullUntilAnInitialiserRuns)
{
	EXPECT_TRUE(g_all_null_at_load);
}

TEST_P(EachSet, FillsEverySlotWithOneConstantPerDistinctText)
{
	std::set<const char *> distinct(slots_.begin(), slots_.end());
	EXPECT_EQ(distinct.size(), 195u);
	for (auto [a, b] : kSharedPairs)
		EXPECT_EQ(slots_[a], slots_[b]) << "slots " << a << " and " << b;

	std::map<std::string, const char *> by_text;
	for (std::size_t i = 0; i < catalogue_slot_count; ++i) {
		auto [it, fresh] = by_text.emplace(texts_[i], slots_[i]);
		EXPECT_TRUE(fresh || it->second == slots_[i]) << "slot " << i << " repeats a text in a constant of its own";
	}
}

// Catches a changed byte anywhere, which the totals below would miss when
// one letter stands in for another.
TEST_P(EachSet, EveryByteOfEveryText)
{
	std::uint64_t h = 0xcbf29ce484222325;
	for (const char *p : slots_) {
		const char *end = p + std::strlen(p) + 1;
		for (; p != end; ++p) {
			h ^= static_cast<unsigned char>(*p);
			h *= 0x100000001b3;
		}
	}
	EXPECT_EQ(h, GetParam().digest);
}

TEST_P(EachSet, ByteTotalsMatch)
{
	std::size_t slot_bytes = 0;
	for (const std::string &t : texts_)
		slot_bytes += t.size();
	EXPECT_EQ(slot_bytes, GetParam().slot_bytes);

	std::size_t constant_bytes = 0, own_bytes = 0, own = 0;
	for (const char *p : std::set<const char *>(slots_.begin(), slots_.end())) {
		std::size_t size = std::strlen(p) + 1;
		constant_bytes += size;
		if (!is_ascii(p)) {
			own_bytes += size;
			++own;
		}
	}
	EXPECT_EQ(constant_bytes, GetParam().constant_bytes);
	EXPECT_EQ(own, 96u);
	EXPECT_EQ(own_bytes, GetParam().own_bytes);
}

TEST_P(EachSet, LettersBeyondAsciiAreTheSixExpectedOnes)
{
	for (const Letter &l : kLetters) {
		SCOPED_TRACE(l.name);
		std::size_t occurrences = 0, slots = 0;
		for (const std::string &t : texts_) {
			std::size_t n = count(t, letter(l));
			occurrences += n;
			slots += n > 0;
		}
		EXPECT_EQ(occurrences, l.occurrences);
		EXPECT_EQ(slots, l.slots);
	}
	EXPECT_NE(texts_[73].find(letter(kLetters[3])), std::string::npos);
	EXPECT_NE(texts_[8].find(letter(kLetters[4])), std::string::npos);
	for (std::size_t slot : {1, 2, 75, 115, 175})
		EXPECT_NE(texts_[slot].find(letter(kLetters[5])), std::string::npos) << "slot " << slot;

	// No other byte above 0x7F, and no control byte, anywhere.
	std::size_t non_ascii_slots = 0;
	for (std::size_t i = 0; i < catalogue_slot_count; ++i) {
		std::string rest = texts_[i];
		for (const Letter &l : kLetters)
			for (std::size_t at; (at = rest.find(letter(l))) != std::string::npos;)
				rest.erase(at, std::strlen(letter(l)));
		EXPECT_TRUE(is_ascii(rest)) << "slot " << i;
		for (unsigned char c : texts_[i])
			EXPECT_GE(c, 0x20) << "slot " << i;
		non_ascii_slots += !is_ascii(texts_[i]);
	}
	EXPECT_EQ(non_ascii_slots, 97u);
}

TEST_P(EachSet, LengthsAndBlanks)
{
	std::set<std::size_t> one_blank, one_byte;
	std::size_t longest = 0;
	for (std::size_t i = 0; i < catalogue_slot_count; ++i) {
		const std::string &t = texts_[i];
		ASSERT_FALSE(t.empty()) << "slot " << i;
		EXPECT_NE(t.front(), ' ') << "slot " << i;
		if (t.size() >= 2 && t.back() == ' ' && t[t.size() - 2] != ' ')
			one_blank.insert(i);
		if (t.size() == 1)
			one_byte.insert(i);
		longest = std::max(longest, t.size());
	}
	EXPECT_EQ(one_blank, kOneTrailingBlank);
	EXPECT_EQ(one_byte, (std::set<std::size_t>{35, 84, 138, 187}));
	EXPECT_EQ(longest, GetParam().longest);
	EXPECT_EQ(texts_[28].size(), longest);

	// Slot 26 is slot 134 with a second blank at its end.
	EXPECT_EQ(texts_[26], texts_[134] + " ");
	EXPECT_EQ(texts_[26].substr(texts_[26].size() - 3), "]  ");
}

TEST_P(EachSet, ConversionsAreOnlyPlainSAndTheMenuNumbers)
{
	std::size_t s = 0, d = 0, with_conversions = 0;
	for (std::size_t i = 0; i < catalogue_slot_count; ++i) {
		const std::string &t = texts_[i];
		std::size_t percents = count(t, "%");
		EXPECT_EQ(percents, count(t, "%s") + count(t, "%d")) << "slot " << i << ": " << t;
		EXPECT_LE(percents, 2u) << "slot " << i;
		s += count(t, "%s");
		d += count(t, "%d");
		with_conversions += percents > 0;
	}
	EXPECT_EQ(s, 55u);
	EXPECT_EQ(d, 10u);
	EXPECT_EQ(with_conversions, 47u);

	const char *const *menu[] = {
		&ST_INSTALL_OPT01, &ST_INSTALL_OPT02, &ST_INSTALL_OPT03, &ST_INSTALL_OPT04, &ST_INSTALL_OPT05,
		&ST_INSTALL_OPT06, &ST_INSTALL_OPT07, &ST_INSTALL_OPT08, &ST_INSTALL_OPT09, &ST_INSTALL_OPT10,
	};
	for (const char *const *entry : menu) {
		std::string t = *entry;
		SCOPED_TRACE(t);
		EXPECT_EQ(t.rfind("%d. ", 0), 0u);
		EXPECT_EQ(count(t, "%d"), 1u);
		EXPECT_EQ(count(t, "%s"), entry == &ST_INSTALL_OPT09 ? 0u : 1u);
	}
}

TEST_P(EachSet, OnlyTheLicencePromptsHoldBackslashesAndDoubleQuotes)
{
	for (std::size_t i = 0; i < catalogue_slot_count; ++i) {
		const std::string &t = texts_[i];
		bool licence = slots_[i] == ST_QUES_LICENSE_ACCEPT || slots_[i] == ST_ER_INVALID_RESP_LICENSE;
		SCOPED_TRACE(t);
		EXPECT_EQ(count(t, "\\"), licence ? 12u : 0u);
		EXPECT_EQ(count(t, "\""), licence ? 4u : 0u);
		EXPECT_EQ(count(t, R"(\\\")"), licence ? 4u : 0u);
	}
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EachSet, ::testing::ValuesIn(kSets),
			 [](const ::testing::TestParamInfo<MessageSet> &info) { return std::string(info.param.name); });

TEST(Catalogue, PureAsciiTextsAreSharedAndTheRestHaveALatin1Constant)
{
	Slots utf8 = slots_after(set_lang_DEU_utf);
	Slots latin1 = slots_after(set_lang_DEU);
	std::set<std::size_t> shared;
	for (std::size_t i = 0; i < catalogue_slot_count; ++i) {
		if (utf8[i] == latin1[i])
			shared.insert(i);
		EXPECT_EQ(utf8[i] == latin1[i], is_ascii(utf8[i])) << "slot " << i;
	}
	EXPECT_EQ(shared, kAsciiSlots);

	// The doubled text beyond ASCII has one constant per set.
	EXPECT_EQ(latin1[90], latin1[92]);
	EXPECT_NE(latin1[90], utf8[90]);
	EXPECT_EQ(utf8[90], utf8[92]);
}

TEST(Catalogue, EachLatin1TextIsTheUtf8TextWithEachC3PairFolded)
{
	Slots utf8 = slots_after(set_lang_DEU_utf);
	Slots latin1 = slots_after(set_lang_DEU);
	std::size_t saved = 0, most = 0, most_at = 0;
	for (std::size_t i = 0; i < catalogue_slot_count; ++i) {
		std::size_t saved_before = saved;
		std::string expected;
		for (const char *p = utf8[i]; *p; ++p) {
			if (static_cast<unsigned char>(*p) == 0xC3) {
				++p;
				expected += static_cast<char>(static_cast<unsigned char>(*p) + 0x40);
				++saved;
			} else {
				expected += *p;
			}
		}
		EXPECT_EQ(std::string(latin1[i]), expected) << "slot " << i;
		for (unsigned char c : std::string(latin1[i]))
			EXPECT_FALSE(c >= 0x80 && c <= 0xC3) << "slot " << i;
		if (saved - saved_before > most) {
			most = saved - saved_before;
			most_at = i;
		}
	}
	EXPECT_EQ(saved, 127u);
	// The package description holds the most letters beyond ASCII.
	EXPECT_EQ(most, 5u);
	EXPECT_EQ(latin1[most_at], ST_DESCRIPTION_PKG);
}

TEST(Catalogue, InitialisersReplaceEachOtherCompletely)
{
	Slots utf8 = slots_after(set_lang_DEU_utf);
	Slots latin1 = slots_after(set_lang_DEU);
	EXPECT_EQ(slots_after(set_lang_DEU_utf), utf8);
	EXPECT_EQ(slots_after(set_lang_DEU_utf), utf8);
	EXPECT_EQ(slots_after(set_lang_DEU), latin1);
	EXPECT_EQ(slots_after(set_lang_DEU), latin1);
}

std::string text_after(void (*initialiser)(), const char *const *slot)
{
	initialiser();
	return *slot;
}

struct Sized {
	const char *const *slot;
	std::size_t utf8;
	std::size_t latin1;
};

TEST(Catalogue, SlotLengthsInBothSets)
{
	const Sized cases[] = {
		// The ten that the launcher prints.
		{&ST_ERR_INVALID_OPTION, 36, 35},
		{&ST_ER_NO_MEMORY, 51, 50},
		{&ST_INFO_SUPPORTED_OPTION, 20, 19},
		{&ST_ER_VQ01, 58, 58},
		{&ST_INFO_DISPLAY_HELP, 32, 32},
		{&ST_INFO_ASSUMING_CONTINUE, 45, 45},
		{&ST_ER_EXIT, 28, 28},
		{&ST_ER_NO_TEMP_DIR, 108, 107},
		{&ST_INFO_INSTALL_PATH, 55, 55},
		{&ST_INFO_EXTRACTING_FILES, 124, 123},
		// Others worth pinning.
		{&ST_ER_SUDO, 114, 114},
		{&ST_QUES_LICENSE_ACCEPT, 120, 120},
		{&ST_ER_INVALID_RESP_LICENSE, 89, 88},
		{&ST_QUES_PRODUCT_INSTALL_DIR, 71, 70},
		{&ST_IBP_INFO_06, 70, 69},
		{&ST_WARN_NO_MOZILLA_PATH, 393, 390},
		{&ST_IBP_ERR_11, 64, 63},
	};
	for (const Sized &c : cases) {
		EXPECT_EQ(text_after(set_lang_DEU_utf, c.slot).size(), c.utf8) << text_after(set_lang_DEU_utf, c.slot);
		EXPECT_EQ(text_after(set_lang_DEU, c.slot).size(), c.latin1) << text_after(set_lang_DEU_utf, c.slot);
	}
}

struct Exact {
	const char *const *slot;
	std::string utf8;
	std::string latin1;
};

TEST(Catalogue, TextsByteForByte)
{
	// The licence prompts are spelt as raw bytes, independent of any escaping.
	const Exact cases[] = {
		{&ST_ERR_INVALID_OPTION, "Unzul\xC3\xA4ssige Option wurde verwendet.",
		 "Unzul\xE4" "ssige Option wurde verwendet."},
		{&ST_INFO_SUPPORTED_OPTION, "Zul\xC3\xA4ssige Optionen:", "Zul\xE4ssige Optionen:"},
		{&ST_INFO_EXTRACTING_FILES,
		 "Dateien werden extrahiert, bitte warten. (Dies kann abh\xC3\xA4ngig von Ihrer Systemkonfiguration "
		 "einige Zeit in Anspruch nehmen.)",
		 "Dateien werden extrahiert, bitte warten. (Dies kann abh\xE4ngig von Ihrer Systemkonfiguration "
		 "einige Zeit in Anspruch nehmen.)"},
		{&ST_ER_EXIT, "Installation wird beendet...", "Installation wird beendet..."},
		{&ST_INFO_INSTALL_PATH, "Zur Installation von Vexil Quelto im Verzeichnis <DIR>.",
		 "Zur Installation von Vexil Quelto im Verzeichnis <DIR>."},
		{&ST_INFO_ASSUMING_CONTINUE, "%s wird angenommen, Vorgang wird fortgesetzt.",
		 "%s wird angenommen, Vorgang wird fortgesetzt."},
		{&ST_QUES_LICENSE_ACCEPT,
		 R"(Geben Sie \\\"akzeptieren\\\" ein, um die Lizenzbedingungen zu akzeptieren. Zum Beenden geben Sie \\\"ablehnen\\\" ein. )",
		 R"(Geben Sie \\\"akzeptieren\\\" ein, um die Lizenzbedingungen zu akzeptieren. Zum Beenden geben Sie \\\"ablehnen\\\" ein. )"},
		{&ST_ER_INVALID_RESP_LICENSE,
		 "Ung\xC3\xBC" R"(ltige Antwort; \\\"akzeptieren\\\" oder \\\"ablehnen\\\" erwartet. Erneut versuchen?)",
		 "Ung\xFC" R"(ltige Antwort; \\\"akzeptieren\\\" oder \\\"ablehnen\\\" erwartet. Erneut versuchen?)"},
		{&ST_QUES_PRODUCT_INSTALL_DIR,
		 "Geben Sie das Installationsverzeichnis f\xC3\xBCr Vexil Quelto 9.1 ein [%s]  ",
		 "Geben Sie das Installationsverzeichnis f\xFCr Vexil Quelto 9.1 ein [%s]  "},
		{&ST_LANG, "DEU", "DEU"},
		{&ST_SMALL_LANG, "deu", "deu"},
		{&ST_SMALL_N, "n", "n"},
		{&ST_CAPS_N, "N", "N"},
		{&ST_CAPS_Y, "J", "J"},
		{&ST_SMALL_Y, "j", "j"},
	};
	for (const Exact &c : cases) {
		EXPECT_EQ(text_after(set_lang_DEU_utf, c.slot), c.utf8);
		EXPECT_EQ(text_after(set_lang_DEU, c.slot), c.latin1);
	}
}

TEST(Catalogue, SingleCapitalUmlautsSitWhereExpected)
{
	set_lang_DEU();
	ASSERT_GE(std::strlen(ST_QUES_SKIP_MOZILLA_PATH), 82u);
	EXPECT_EQ(static_cast<unsigned char>(ST_QUES_SKIP_MOZILLA_PATH[81]), 0xDC);
	ASSERT_GE(std::strlen(ST_INFO_RELOGIN_FOR_MIME), 20u);
	EXPECT_EQ(static_cast<unsigned char>(ST_INFO_RELOGIN_FOR_MIME[19]), 0xC4);
}

}  // namespace
