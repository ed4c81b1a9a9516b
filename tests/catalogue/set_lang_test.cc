// Which message set LANG chooses.
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "catalogue.h"
#include "child.h"
#include "slots.h"

namespace {

enum Outcome { kUtf8 = 10, kLatin1, kMixed, kEnvironmentChanged, kLocaleChanged };

struct Case {
	const char *lang;   // nullptr: unset
	const char *other;  // another locale variable set to de_DE.UTF-8, or nullptr
	Outcome expected;
};

const Case kCases[] = {
	{"de_DE.UTF-8", nullptr, kUtf8},
	{"de_DE.utf8", nullptr, kUtf8},
	{"en_US.UTF-8", nullptr, kUtf8},
	{"UTF", nullptr, kUtf8},
	{"Utf", nullptr, kUtf8},
	{"uTf", nullptr, kUtf8},
	{"xutfx", nullptr, kUtf8},
	{"de_DE.UTF-8", "LC_ALL", kUtf8},
	{"u-t-f", nullptr, kLatin1},
	{"ftu", nullptr, kLatin1},
	{"de_DE", nullptr, kLatin1},
	{"POSIX", nullptr, kLatin1},
	{"C", nullptr, kLatin1},
	{"de_DE.ISO-8859-15", nullptr, kLatin1},
	{"de_DE.ISO-8859-1", "LC_ALL", kLatin1},
	{"de_DE@euro", "LC_CTYPE", kLatin1},
	{"", nullptr, kLatin1},
	{nullptr, nullptr, kLatin1},
	{nullptr, "LC_ALL", kLatin1},
	{nullptr, "LC_CTYPE", kLatin1},
	{nullptr, "LC_MESSAGES", kLatin1},
	{nullptr, "LANGUAGE", kLatin1},
};

const char *const kLocaleVariables[] = {"LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANGUAGE"};

// Runs set_lang in a child with exactly the case's locale variables, starting
// from empty slots, and reports which set it chose.
Outcome run_set_lang(const Case &c, const Slots &utf8, const Slots &latin1)
{
	int status = in_child([&] {
		for (const char *name : kLocaleVariables)
			unsetenv(name);
		if (c.lang)
			setenv("LANG", c.lang, 1);
		if (c.other)
			setenv(c.other, "de_DE.UTF-8", 1);
		for (const char **slot : catalogue_slots)
			*slot = nullptr;

		set_lang();

		const char *lang = getenv("LANG");
		if ((lang == nullptr) != (c.lang == nullptr) || (lang && strcmp(lang, c.lang) != 0))
			return int(kEnvironmentChanged);
		if (strcmp(setlocale(LC_ALL, nullptr), "C") != 0)
			return int(kLocaleChanged);
		Slots now = current_slots();
		return int(now == utf8 ? kUtf8 : now == latin1 ? kLatin1 : kMixed);
	});
	return status < 0 ? kMixed : static_cast<Outcome>(status);
}

TEST(SetLang, ChoosesTheSetByUtfInLangAlone)
{
	Slots utf8 = slots_after(set_lang_DEU_utf);
	Slots latin1 = slots_after(set_lang_DEU);
	for (const Case &c : kCases) {
		SCOPED_TRACE(std::string("LANG=") + (c.lang ? "\"" + std::string(c.lang) + "\"" : "(unset)") +
			     (c.other ? std::string(" with ") + c.other + "=de_DE.UTF-8" : ""));
		EXPECT_EQ(run_set_lang(c, utf8, latin1), c.expected);
	}
}

}  // namespace
