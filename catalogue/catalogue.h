// The German message catalogue.  Each slot points at its text in the message
// set that the last initialiser chose; every slot is null until set_lang (or
// one of the two initialisers) has run.  Texts are printed as "%s" arguments.
#ifndef VQ_CATALOGUE_CATALOGUE_H
#define VQ_CATALOGUE_CATALOGUE_H

#define VQ_MESSAGE(key, text) extern const char *key;
#define VQ_MESSAGE_AS(key, other) extern const char *key;
#include "messages.def"
#undef VQ_MESSAGE
#undef VQ_MESSAGE_AS

// Fills every slot, in UTF-8 if LANG contains "utf" in any letter case and
// in Latin-1 otherwise (LANG empty or unset included).
void set_lang();
// Point every slot at its UTF-8 text.
void set_lang_DEU_utf();
// Point every slot at its Latin-1 text.
void set_lang_DEU();

#endif
