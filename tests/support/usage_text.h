// What the launcher prints for "-h", and for a rejected argument, byte for
// byte, in the two encodings that LANG chooses between.
#ifndef VQ_TESTS_SUPPORT_USAGE_TEXT_H
#define VQ_TESTS_SUPPORT_USAGE_TEXT_H

// Literals are split after each escape so that no following letter is read
// as a further hex digit.
constexpr char usage_block_utf8[] =
	"\nZul\xC3\xA4" "ssige Optionen:\n"
	"\t[--install_path=<DIR>]: Zur Installation von Vexil Quelto im Verzeichnis <DIR>.\n"
	"\t[-h | --help]: Zur Anzeige dieser Hilfemeldung.\n\n";
constexpr char usage_block_latin1[] =
	"\nZul\xE4" "ssige Optionen:\n"
	"\t[--install_path=<DIR>]: Zur Installation von Vexil Quelto im Verzeichnis <DIR>.\n"
	"\t[-h | --help]: Zur Anzeige dieser Hilfemeldung.\n\n";

// A rejected argument prints this line in front of the block.
constexpr char invalid_option_line_utf8[] = "\nUnzul\xC3\xA4" "ssige Option wurde verwendet.";
constexpr char invalid_option_line_latin1[] = "\nUnzul\xE4" "ssige Option wurde verwendet.";

#endif
