// The launcher's messages as a user's terminal receives them, byte for byte,
// in the two encodings that LANG chooses between.
#ifndef VQ_E2E_TEXTS_H
#define VQ_E2E_TEXTS_H

#include <string>

#include "usage_text.h"

struct Texts {
	const char *invalid_option_line;
	const char *usage_block;
	const char *no_temp_dir;
	const char *exit;
	const char *no_cwd;
	const char *assuming_before;  // the text around the base directory
	const char *assuming_after;
	const char *extracting;
};

// Literals are split after each escape so that no following letter is read
// as a further hex digit.
inline const Texts &utf8_texts()
{
	static const Texts t = {
		invalid_option_line_utf8,
		usage_block_utf8,
		"Es kann kein tempor\xC3\xA4" "res Verzeichnis zum Extrahieren des Inhalts des "
		"Installationsprogramms erstellt werden.",
		"Installation wird beendet...",
		"FEHLER: Aktuelles Verzeichnis kann nicht ermittelt werden.",
		"",
		" wird angenommen, Vorgang wird fortgesetzt.",
		"Dateien werden extrahiert, bitte warten. (Dies kann abh\xC3\xA4" "ngig von Ihrer "
		"Systemkonfiguration einige Zeit in Anspruch nehmen.)",
	};
	return t;
}

inline const Texts &latin1_texts()
{
	static const Texts t = {
		invalid_option_line_latin1,
		usage_block_latin1,
		"Es kann kein tempor\xE4" "res Verzeichnis zum Extrahieren des Inhalts des "
		"Installationsprogramms erstellt werden.",
		"Installation wird beendet...",
		"FEHLER: Aktuelles Verzeichnis kann nicht ermittelt werden.",
		"",
		" wird angenommen, Vorgang wird fortgesetzt.",
		"Dateien werden extrahiert, bitte warten. (Dies kann abh\xE4" "ngig von Ihrer "
		"Systemkonfiguration einige Zeit in Anspruch nehmen.)",
	};
	return t;
}

// LANG decides: "utf" anywhere in it, in any case, means UTF-8.
inline const Texts &texts_for_lang(const char *lang)
{
	std::string l = lang ? lang : "";
	for (char &c : l)
		if (c >= 'A' && c <= 'Z')
			c = static_cast<char>(c - 'A' + 'a');
	return l.find("utf") != std::string::npos ? utf8_texts() : latin1_texts();
}

inline std::string usage_block(const Texts &t)
{
	return t.usage_block;
}

inline std::string rejected_usage(const Texts &t)
{
	return t.invalid_option_line + usage_block(t);
}

inline std::string extraction_line(const Texts &t)
{
	return std::string("\n") + t.extracting + "\n\n";
}

inline std::string no_temp_dir_line(const Texts &t)
{
	return std::string(t.no_temp_dir) + " " + t.exit + "\n\n";
}

// The text is plain ASCII, the same in both sets.
inline std::string command_failed_line(const Texts &t, const std::string &command)
{
	return "Befehl '" + command + "' fehlgeschlagen. " + t.exit + "\n\n";
}

inline std::string no_cwd_line(const Texts &t, const std::string &base)
{
	return std::string(t.no_cwd) + " " + t.assuming_before + base + t.assuming_after + "\n\n";
}

#endif
